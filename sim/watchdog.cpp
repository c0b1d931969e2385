#include "sim/watchdog.h"

namespace qarn::sim {

void WatchdogTimer::Start(long ticks) {
    std::lock_guard lock(mutex_);
    Expire();
    armed_ = true;
    deadline_ = clock_->Jiffies() + static_cast<uint64_t>(ticks < 0 ? 0 : ticks);
}

void WatchdogTimer::Stop() {
    std::lock_guard lock(mutex_);
    Expire();
    armed_ = false;
}

bool WatchdogTimer::Armed() {
    std::lock_guard lock(mutex_);
    Expire();
    return armed_;
}

long WatchdogTimer::TicksLeft() {
    std::lock_guard lock(mutex_);
    Expire();
    return armed_ ? static_cast<long>(deadline_ - clock_->Jiffies()) : 0;
}

void WatchdogTimer::SetSecondsLeft(long seconds) {
    std::lock_guard lock(mutex_);
    Expire();
    if (!armed_)
        return;
    deadline_ = clock_->Jiffies() + static_cast<uint64_t>(seconds < 0 ? 0 : seconds * HZ);
    Expire();
}

WatchdogState WatchdogTimer::State() {
    std::lock_guard lock(mutex_);
    Expire();
    long left = armed_ ? static_cast<long>((deadline_ - clock_->Jiffies() + HZ - 1) / HZ) : 0;
    return WatchdogState{armed_, left, resets_};
}

void WatchdogTimer::SetResetsBoard(bool on) {
    std::lock_guard lock(mutex_);
    Expire();
    resetsBoard_ = on;
}

void WatchdogTimer::Expire() {
    if (armed_ && clock_->Jiffies() >= deadline_) {
        armed_ = false;
        if (resetsBoard_)
            ++resets_;
    }
}

}  // namespace qarn::sim
