// The Finch backplane boards (FinchA, B and C: three, four or five bays), up
// to four on one channel. Each carries a banked monitor whose analog inputs
// sense the drives and two configuration lines and which switches the
// board's cooling fan, a remote temperature sensor that the monitor's
// sub-address register moves, and an LED controller with the bays' power
// lines and the select bits of each bay's LED pattern.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/chip.h"
#include "sim/monitor.h"
#include "sim/smbus.h"
#include "sim/smbus_gate.h"

namespace qarn::sim {

namespace finch {
inline constexpr int kMaxBays = 5;
// Monitor registers beyond the family's own (sim/monitor.h).
inline constexpr uint8_t kConfigBit1 = 0x20;
inline constexpr uint8_t kConfigBit0 = 0x21;
inline constexpr uint8_t kBay5Sense = 0x22;
inline constexpr uint8_t kBay4Sense = 0x25;
inline constexpr uint8_t kBay1Sense = 0x26;
inline constexpr uint8_t kFan1 = 0x28;
inline constexpr uint8_t kFan2 = 0x29;
inline constexpr uint8_t kFanDrive = 0x5B;    // 0x00 stops the fans, 0xFF full
inline constexpr uint8_t kBay3Enable = 0x5D;  // bit 0: bay 3's input is measured
inline constexpr uint8_t kSenseBank = 5;
inline constexpr uint8_t kBay2Sense = 0x50;      // bank 5
inline constexpr uint8_t kBay3Sense = 0x51;      // bank 5
inline constexpr double kLineMillivolts = 2500;  // a drive in its bay, a configuration line set
// The remote sensor answers at 0x48 + bits 4-6 of the sub-address register.
inline constexpr uint8_t kSensorBase7 = 0x48;
inline constexpr uint8_t kSensorBits = 0x70;
inline constexpr uint8_t kDefaultSensorByte = 0xC8;
// LED controller registers.
inline constexpr uint8_t kLedInput = 0x00;  // bits 3-7: bays 1-5 powered
inline constexpr uint8_t kLedSelectA = 0x01;
inline constexpr uint8_t kLedSelectB = 0x09;
}  // namespace finch

// The monitor: a W83782D-type register file whose value registers the board
// wires to its bays.
class FinchMonitor : public MonitorChip {
  public:
    FinchMonitor(uint8_t address7, int bays);

    W8378x& core() { return core_; }
    void SetDrive(int bay, bool present);  // bays 0-4
    void SetConfig(int line, bool set);    // lines 0-1
    uint8_t FanDrive();
    uint8_t SensorAddress7();

    void Reset() override;
    uint8_t ReadRegister(uint8_t reg) override;
    void WriteRegister(uint8_t reg, uint8_t value) override;

  private:
    uint8_t Sense(bool high) const;
    uint8_t BaySense(int bay) const;

    const int bays_;
    W8378x core_;
    std::mutex mutex_;
    std::array<bool, finch::kMaxBays> drive_{};
    std::array<bool, 2> config_{};
    uint8_t fanDrive_ = 0xFF;
    bool bay3Enabled_ = false;
};

// The LED controller: an input register with the power lines, and latches.
class FinchLeds : public SmbusDevice {
  public:
    FinchLeds() { Reset(); }
    void SetPowered(int bay, bool powered);
    // "ok", "failed", "rebuild" or "spare" from the bay's two select bits.
    std::string Pattern(int bay);
    uint8_t Latch(uint8_t reg);
    void Reset();

    bool ReadByteData(uint8_t command, uint8_t* value) override;
    bool WriteByteData(uint8_t command, uint8_t value) override;

  private:
    std::mutex mutex_;
    std::array<uint8_t, 256> regs_{};
    std::array<bool, finch::kMaxBays> powered_{};
};

class FinchSensorBus;

class FinchBackplane : public Chip {
  public:
    FinchBackplane(int position, int channel, int bays, uint8_t sensorByte);
    ~FinchBackplane() override;

    int position() const { return position_; }
    int channel() const { return channel_; }
    FinchMonitor& monitor() { return monitor_; }
    FinchLeds& leds() { return leds_; }
    bool present() const { return present_; }
    uint8_t sensorByte() const { return sensorByte_; }

    void AttachTo(PlacedChip& placed, Smbus* smbus);

    void Reset() override;
    std::vector<ChipInput> Inputs() override;
    std::vector<ChipOutput> Outputs() override;

  private:
    const int position_;
    const int channel_;
    const int bays_;
    const uint8_t sensorByte_;
    std::atomic<bool> present_{true};
    FinchMonitor monitor_;
    MonitorSmbusPort monitorPort_;
    SmbusGate monitorGate_;
    FinchLeds leds_;
    SmbusGate ledGate_;
    std::shared_ptr<FinchSensorBus> sensors_;
};

std::unique_ptr<PlacedChip> MakeFinchBackplane(const ChipContext& context,
                                               const ChipOptions& options, std::string* error);

}  // namespace qarn::sim
