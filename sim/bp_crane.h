// The Crane and Egret backplane boards (the Ibis boards are Egret boards
// with another name): a monitor at 0x5A on the board's channel with the
// board temperature, two fan counts and four registers of I/O lines (the
// drives' present lines, on Egret also the locator LED and the message LED
// pattern), and the FRU EEPROMs whose answer tells the board is there.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sim/chip.h"
#include "sim/fru_eeprom.h"
#include "sim/monitor.h"
#include "sim/smbus.h"
#include "sim/smbus_gate.h"

namespace qarn::sim {

// Registers of the board monitor.
namespace lsmon {
inline constexpr uint8_t kAddress7 = 0x2D;  // 0x5A in 8-bit form
inline constexpr uint8_t kTemp = 0x26;
inline constexpr uint8_t kFan1 = 0x28;
inline constexpr uint8_t kFan2 = 0x29;
inline constexpr uint8_t kFanDivisor = 0x47;       // bits 4-5 fan 1, bits 6-7 fan 2
inline constexpr uint8_t kFanDivisorReset = 0x50;  // both fans at divisor 2
inline constexpr uint8_t kIoFirst = 0x48;          // 0x48-0x4B: I/O lines
inline constexpr int kIoRegisters = 4;
inline constexpr uint8_t kIo48 = 0x48;
inline constexpr uint8_t kIo49 = 0x49;
inline constexpr uint8_t kIo4A = 0x4A;
inline constexpr uint8_t kIo4B = 0x4B;
// 0x4B on Egret: a low pulse on bit 0 toggles the locator LED; bit 2 is
// its line, high while the LED is off.
inline constexpr uint8_t kLocatorToggle = 0x01;
inline constexpr uint8_t kLocatorLine = 0x04;
// 0x48 on Egret: the message LED's pattern lines.
inline constexpr uint8_t kMessagePattern = 0xF0;
}  // namespace lsmon

enum class LsKind { kCrane, kEgret, kIbis };

// Where a bay's present line sits: register and bit. A drive pulls it low.
struct DriveLine {
    uint8_t reg;
    uint8_t bit;
};

class LsMonitor : public MonitorChip {
  public:
    explicit LsMonitor(LsKind kind);

    LsKind kind() const { return kind_; }
    // The bays whose present line the board wires: 6 on Crane, 4 on Egret.
    int WiredBays() const;

    void SetTemperature(double celsius);
    void SetFanRpm(int fan, double rpm);   // fans 1-2
    void SetDrive(int bay, bool present);  // bays 0-5
    // The locator LED as its panel button leaves it.
    void SetLocator(bool on);

    bool Locator();
    // The toggle line (bit 0 of 0x4B) reads 0, not ready, for the next
    // `reads` reads of 0x4B (-1: for good).
    void SetLocatorNotReady(int reads);
    uint8_t MessagePattern();  // 0x48 bits 4-7 on Egret
    // The latch bits of an I/O register, for tests.
    uint8_t Latch(uint8_t reg);

    void Reset() override;
    uint8_t ReadRegister(uint8_t reg) override;
    void WriteRegister(uint8_t reg, uint8_t value) override;

  private:
    uint8_t InputMask(uint8_t reg) const;
    uint8_t InputLevels(uint8_t reg) const;
    int FanCountLocked(int fan) const;

    const LsKind kind_;
    std::mutex mutex_;
    std::array<uint8_t, 256> regs_{};
    double celsius_ = 30;
    std::array<double, 2> rpm_{};
    std::array<bool, 6> drive_{};
    bool locator_ = false;
    int locatorNotReady_ = 0;
};

// One Crane or Egret board: its monitor and FRU EEPROMs on the SMBus,
// silent while the board is out.
class LsBackplane : public Chip {
  public:
    // `channel` is the board's SMBus channel; `position` names its inputs.
    LsBackplane(LsKind kind, int position, int channel);

    LsMonitor& monitor() { return monitor_; }
    int channel() const { return channel_; }
    void SetPresent(bool present) { present_ = present; }

    // Attaches the devices; the placed chip detaches them when it goes.
    void AttachTo(PlacedChip& placed, Smbus* smbus);

    void Reset() override;
    std::vector<ChipInput> Inputs() override;
    std::vector<ChipOutput> Outputs() override;

  private:
    struct Fru {
        int channel;
        uint8_t address7;
        std::unique_ptr<FruEeprom> eeprom;
        std::unique_ptr<SmbusGate> gate;
    };

    const LsKind kind_;
    const int position_;
    const int channel_;
    std::atomic<bool> present_{true};
    LsMonitor monitor_;
    MonitorSmbusPort monitorPort_;
    SmbusGate monitorGate_;
    std::vector<Fru> frus_;
};

std::unique_ptr<PlacedChip> MakeCraneBackplane(const ChipContext& context,
                                               const ChipOptions& options, std::string* error);
std::unique_ptr<PlacedChip> MakeEgretBackplane(const ChipContext& context,
                                               const ChipOptions& options, std::string* error);

}  // namespace qarn::sim
