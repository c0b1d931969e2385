// The daemon's per-pass duties beside the polls: the watchdog kick, clearing
// the chassis-intrusion latch, the event-action lock-out and the locator LED.
#pragma once

#include <cstdint>
#include <functional>

namespace qarn {

// The kick is timed on a monotonic clock, in whole seconds: a wall clock set
// back must not hold the kicks off while the watchdog runs out.
using KickClock = std::function<int64_t()>;
// null puts the monotonic clock back; tests put in their own.
void SetKickClock(KickClock clock);
int64_t KickClockNow();
// The last kick, or the last pass with the watchdog disarmed; set first
// when the segment is created.
extern int64_t LastAsrKick;

void ASR_ResetTimer();  // kicks the watchdog while it is armed
void ClearChassisIntrusion();
void CheckEventActionLoopPrevent();
// The locator LED's state into its object, on models with a message LED;
// the backplane poll's first step.
void GetLocatorLEDStatus();

}  // namespace qarn
