/*
 * Keeps watchdog time without a thread or callback: an expiry is noticed only when a later call
 * compares the deadline with the board clock. The public timer methods other than RecordReset
 * therefore settle an overdue countdown through Expire before they read or change the state, so a
 * late Stop still counts the expiry. The PC87417 port block turns control writes into Start and
 * Stop calls. It holds its own lock while the timer takes its lock, so the two nest in that order.
 */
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
    // With 0 seconds left the deadline equals the current tick, so the countdown runs out here.
    Expire();
}

WatchdogState WatchdogTimer::State() {
    std::lock_guard lock(mutex_);
    Expire();
    // Adding HZ - 1 rounds up: one tick left shows 1 second, HZ + 1 ticks show 2.
    long left = armed_ ? static_cast<long>((deadline_ - clock_->Jiffies() + HZ - 1) / HZ) : 0;
    return WatchdogState{armed_, left, resets_};
}

void WatchdogTimer::RecordReset() {
    std::lock_guard lock(mutex_);
    ++expiries_;
    ++resets_;
}

long WatchdogTimer::Expiries() {
    std::lock_guard lock(mutex_);
    Expire();
    return expiries_;
}

void WatchdogTimer::SetResetsBoard(bool on) {
    std::lock_guard lock(mutex_);
    Expire();
    resetsBoard_ = on;
}

void WatchdogTimer::Expire() {
    if (armed_ && clock_->Jiffies() >= deadline_) {
        armed_ = false;
        ++expiries_;
        if (resetsBoard_)
            ++resets_;
    }
}

SequenceLatch::Match SequenceLatch::Push(uint8_t byte) {
    // The oldest byte drops out first, so a sequence matches wherever it starts in the stream.
    for (size_t i = 0; i + 1 < last_.size(); ++i) last_[i] = last_[i + 1];
    last_.back() = byte;
    if (last_ == kWatchdogArmSequence)
        return Match::kArm;
    if (last_ == kWatchdogDisarmSequence)
        return Match::kDisarm;
    return Match::kNone;
}

void Pc87417WatchdogPorts::Reset() {
    std::lock_guard lock(mutex_);
    low_.fill(0);
    for (auto& bank : banks_) bank.fill(0);
    timer_->Stop();
}

uint8_t Pc87417WatchdogPorts::Read(uint16_t offset) {
    std::lock_guard lock(mutex_);
    if (offset < 0x10)
        return low_[offset];
    if (offset >= kPortCount)
        return 0xFF;
    uint8_t bank = low_[kBankSelect] & 0x07;
    uint8_t value = banks_[bank][offset - 0x10];
    // The enable bit comes from the timer, so it reads 0 after an expiry although the stored byte
    // keeps it set.
    if (bank == kWatchdogBank && offset == kControl)
        value = static_cast<uint8_t>((value & ~kEnable) | (timer_->Armed() ? kEnable : 0));
    return value;
}

void Pc87417WatchdogPorts::Write(uint16_t offset, uint8_t value) {
    std::lock_guard lock(mutex_);
    if (offset < 0x10) {
        low_[offset] = value;
        return;
    }
    if (offset >= kPortCount)
        return;
    uint8_t bank = low_[kBankSelect] & 0x07;
    if (bank != kWatchdogBank || offset != kControl) {
        banks_[bank][offset - 0x10] = value;
        return;
    }
    // The reload bit reads back 0.
    banks_[bank][0] = static_cast<uint8_t>(value & ~kReload);
    // Minutes take effect only on a control write; changing them alone leaves a running countdown
    // as it is.
    long ticks = MinutesToTicks(banks_[bank][kMinutes - 0x10]);
    if (!(value & kEnable) || ticks == 0)
        timer_->Stop();
    else if ((value & kReload) || !timer_->Armed())
        timer_->Start(ticks);
}

}  // namespace qarn::sim
