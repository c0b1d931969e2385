// The countdown every watchdog of the board shares (the Super-I/O ones, the
// board monitor's, the HQ3's and the BMC's): armed or not, a deadline on the
// board clock, and the resets it caused. An expiry resets the board, which
// here is recorded and shown, not carried out.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "kernel/clock.h"
#include "sim/port_bus.h"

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
    // Countdowns that ran out, whether or not they reset the board.
    long Expiries();
    // A reset an outside controller reports (the bridged BMC's watchdog).
    void RecordReset();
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
    long expiries_ = 0;
};

// The fixed 4-byte sequences the HX5810F and the HQ3 take before they change
// their watchdog state; the latch keeps the last four bytes written.
inline constexpr std::array<uint8_t, 4> kWatchdogArmSequence = {0x55, 0xAA, 0x5A, 0xA5};
inline constexpr std::array<uint8_t, 4> kWatchdogDisarmSequence = {0xAA, 0x55, 0xA5, 0x5A};

class SequenceLatch {
  public:
    enum class Match { kNone, kArm, kDisarm };
    Match Push(uint8_t byte);

  private:
    std::array<uint8_t, 4> last_{};
};

// The PC87417's watchdog I/O block (logical device 4): offset 0x0F selects
// the bank of 0x10-0x1F; in bank 3, 0x10 bit 0 enables the countdown and a
// 1 written to bit 7 reloads it, 0x11 holds the minutes.
class Pc87417WatchdogPorts : public PortDevice {
  public:
    static constexpr uint16_t kDefaultBase = 0x0500;
    static constexpr uint16_t kPortCount = 0x20;
    static constexpr uint16_t kBankSelect = 0x0F;
    static constexpr uint16_t kControl = 0x10;
    static constexpr uint16_t kMinutes = 0x11;
    static constexpr uint8_t kWatchdogBank = 3;
    static constexpr uint8_t kEnable = 0x01;
    static constexpr uint8_t kReload = 0x80;

    explicit Pc87417WatchdogPorts(WatchdogTimer* timer) : timer_(timer) {}
    uint8_t Read(uint16_t offset) override;
    void Write(uint16_t offset, uint8_t value) override;
    void Reset();

  private:
    WatchdogTimer* timer_;
    std::mutex mutex_;
    std::array<uint8_t, 0x10> low_{};
    std::array<std::array<uint8_t, 0x10>, 8> banks_{};
};

// Minutes as ticks of the board clock.
inline long MinutesToTicks(long minutes) {
    return minutes * 60 * HZ;
}

}  // namespace qarn::sim
