/*
 * Counts time in ticks of 1/HZ second, either from the monotonic clock or from a counter that
 * moves only when told to. In virtual mode SleepTicks returns at once after adding its ticks, so
 * waiting code runs without delay.
 */
#include "kernel/clock.h"

#include <time.h>

namespace qarn {

namespace {

int64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

constexpr int64_t kNsPerTick = 1000000000 / HZ;

Clock* g_systemClock = nullptr;

}  // namespace

Clock::Clock(Mode mode) : mode_(mode), startNs_(MonotonicNs()) {}

uint64_t Clock::Jiffies() const {
    if (mode_ == Mode::kVirtual)
        return virtualTicks_.load();
    return static_cast<uint64_t>((MonotonicNs() - startNs_) / kNsPerTick);
}

void Clock::SleepTicks(long ticks) {
    if (ticks <= 0)
        return;
    if (mode_ == Mode::kVirtual) {
        virtualTicks_ += static_cast<uint64_t>(ticks);
        return;
    }
    // If HZ is 100, 250 ticks become 2 s and 500000000 ns.
    int64_t ns = ticks * kNsPerTick;
    timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    // A signal ends nanosleep early with the remaining time in ts, so the loop sleeps only the
    // rest.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

void Clock::Advance(long ticks) {
    if (mode_ == Mode::kVirtual && ticks > 0)
        virtualTicks_ += static_cast<uint64_t>(ticks);
}

Clock& SystemClock() {
    static Clock fallback(Clock::Mode::kReal);
    return g_systemClock ? *g_systemClock : fallback;
}

// The clock is not owned and must outlive its use; null brings back the real fallback.
void SetSystemClock(Clock* clock) {
    g_systemClock = clock;
}

}  // namespace qarn
