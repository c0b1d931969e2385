/*
 * Forwards tick reads and sleeps to the system clock; the queue is unused.
 */
#include "kernel/sched.h"

namespace qarn {

unsigned long jiffies() {
    return static_cast<unsigned long>(SystemClock().Jiffies());
}

long sleep_on_timeout(WaitQueue*, long ticks) {
    SystemClock().SleepTicks(ticks);
    return 0;
}

}  // namespace qarn
