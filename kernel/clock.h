// The tick clock shared by the kernel layer and the simulated board. Real
// time runs at HZ ticks a second; virtual time only moves when someone sleeps
// or advances it, so tests never wait on driver ticks.
#pragma once

#include <atomic>
#include <cstdint>

namespace qarn {

inline constexpr long HZ = 100;  // one tick is 10 ms

class Clock {
  public:
    enum class Mode { kReal, kVirtual };

    explicit Clock(Mode mode = Mode::kReal);

    Mode mode() const { return mode_; }
    // Ticks since the clock was made.
    uint64_t Jiffies() const;
    // Sleeps for the given ticks: waits in real time, advances in virtual time.
    void SleepTicks(long ticks);
    // Moves virtual time forward (no effect in real time).
    void Advance(long ticks);

  private:
    Mode mode_;
    int64_t startNs_;
    std::atomic<uint64_t> virtualTicks_{0};
};

// The clock the driver runs on; set once by the host before the module loads.
Clock& SystemClock();
void SetSystemClock(Clock* clock);

}  // namespace qarn
