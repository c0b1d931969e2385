// The countdown every watchdog of the board shares (the Super-I/O ones, the
// board monitor's, the HQ3's and the BMC's): armed or not, a deadline on the
// board clock, and the resets it caused. An expiry resets the board, which
// here is recorded and shown, not carried out.
#pragma once

#include <cstdint>
#include <mutex>

#include "kernel/clock.h"

namespace qarn::sim {

struct WatchdogState {
    bool armed;
    long leftSeconds;  // rounded up; 0 when disarmed
    long resets;
};

class WatchdogTimer {
  public:
    explicit WatchdogTimer(Clock* clock) : clock_(clock) {}

    // Starts (or restarts) the countdown of `ticks`.
    void Start(long ticks);
    void Stop();
    bool Armed();
    // Ticks left, 0 when disarmed.
    long TicksLeft();
    // Moves the deadline so that `seconds` remain; nothing when disarmed.
    void SetSecondsLeft(long seconds);
    WatchdogState State();
    // Whether an expiry resets the board (it always disarms the countdown).
    void SetResetsBoard(bool on);

  private:
    void Expire();  // lock held

    Clock* clock_;
    std::mutex mutex_;
    bool armed_ = false;
    bool resetsBoard_ = true;
    uint64_t deadline_ = 0;
    long resets_ = 0;
};

}  // namespace qarn::sim
