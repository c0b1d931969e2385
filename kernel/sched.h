// Ticks and timed sleeps on the shared Clock. The driver has no thread or
// timer of its own; its only waiting is a timed sleep in the caller's context.
#pragma once

#include "kernel/clock.h"

namespace qarn {

// Ticks since the clock started (HZ a second).
unsigned long jiffies();

// A queue a process sleeps on. Nothing in the driver ever wakes one, so a
// sleep always runs to its time-out.
struct WaitQueue {};

// Sleeps the caller for the given ticks; returns the ticks left (always 0).
long sleep_on_timeout(WaitQueue* queue, long ticks);

}  // namespace qarn
