// Hardware-monitor chips as register models: the W83781D/W83782D family, the
// HX5810F (two vendor ids) and the HQ3. Readings are converted from the
// physical inputs at the moment a register is read.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

#include "sim/chip.h"
#include "sim/smbus.h"
#include "sim/watchdog.h"

namespace qarn::sim {

// A monitor's register file as its ISA and SMBus interfaces both see it.
class MonitorChip : public Chip {
  public:
    virtual uint8_t ReadRegister(uint8_t reg) = 0;
    virtual void WriteRegister(uint8_t reg, uint8_t value) = 0;
};

// The input network in front of one voltage channel: the rail in mV is
// raw * slope + intercept, as the board's resistor divider makes it.
struct VoltageScale {
    double slope;
    double intercept;
};

// Raw byte for a rail voltage, rounded and held to 0..255.
uint8_t VoltageToRaw(const VoltageScale& scale, double millivolts);
// Fan count of a tachometer input: 1,350,000 / (rpm x divisor); 255 when the
// fan stands or turns too slowly for the divisor.
uint8_t FanCount(double rpm, int divisor);
// 8-bit two's complement degrees, rounded and held to -128..127.
uint8_t TemperatureByte(double celsius);

// The SMBus face of a monitor: byte-data transfers are register accesses;
// send byte sets the register pointer that receive byte then reads.
class MonitorSmbusPort : public SmbusDevice {
  public:
    explicit MonitorSmbusPort(MonitorChip* chip) : chip_(chip) {}
    MonitorChip* chip() const { return chip_; }
    bool SendByte(uint8_t value) override;
    bool ReceiveByte(uint8_t* value) override;
    bool WriteByteData(uint8_t command, uint8_t value) override;
    bool ReadByteData(uint8_t command, uint8_t* value) override;

  private:
    MonitorChip* chip_;
    uint8_t pointer_ = 0;
};

enum class W8378xKind { kW83781D, kW83782D, kHX5810F };

// Register numbers of the family (bank 0 unless noted).
namespace w8378x {
inline constexpr uint8_t kAux0 = 0x00;  // HX5810F 0x00-0x05: six more voltage channels
inline constexpr int kAuxChannels = 6;
inline constexpr uint8_t kVin0 = 0x20;  // 0x20-0x26: seven voltage channels
inline constexpr uint8_t kTemp1 = 0x27;
inline constexpr uint8_t kFan1 = 0x28;  // 0x28-0x2A: fan counts
inline constexpr uint8_t kConfig = 0x40;
inline constexpr uint8_t kIntStatus1 = 0x41;
inline constexpr uint8_t kIntStatus2 = 0x42;
inline constexpr uint8_t kChassisClear = 0x46;
inline constexpr uint8_t kVidFanDiv = 0x47;
inline constexpr uint8_t kSerialAddress = 0x48;
inline constexpr uint8_t kTempAddress = 0x4A;
inline constexpr uint8_t kPinControl = 0x4B;
inline constexpr uint8_t kBank = 0x4E;
inline constexpr uint8_t kVendorId = 0x4F;
inline constexpr uint8_t kChipId = 0x58;
// PWM outputs: the HX5810F has 0x59 and 0x5A (bit 7 enables the output,
// bits 0-3 the duty in 15ths, bits 4-6 other settings); the W83782D has 0x5A
// and 0x5B (the duty in 255ths, full speed at reset).
inline constexpr uint8_t kHxPwm1 = 0x59;
inline constexpr uint8_t kHxPwm2 = 0x5A;
inline constexpr uint8_t kHxPwmEnable = 0x80;
inline constexpr uint8_t kHxPwmDuty = 0x0F;
inline constexpr uint8_t kW82Pwm1 = 0x5A;
inline constexpr uint8_t kW82Pwm2 = 0x5B;

inline constexpr uint8_t kConfigInit = 0x80;  // kConfig: back to power-on values
inline constexpr uint8_t kChassisBit = 0x10;  // kIntStatus2: cover was opened
inline constexpr uint8_t kChassisClearBit = 0x80;
inline constexpr uint8_t kBankMask = 0x07;
inline constexpr uint8_t kHighByteVendor = 0x80;  // kBank: 0x4F shows the high byte
}  // namespace w8378x

class W8378x : public MonitorChip {
  public:
    static constexpr uint16_t kWinbondVendor = 0x5CA3;
    static constexpr uint16_t kAltVendor = 0x12C3;

    // `vendorId` matters for the HX5810F only, which ships under two ids and
    // with a different -12 V/-5 V input network for each.
    W8378x(W8378xKind kind, uint16_t vendorId, uint8_t serialAddress);

    W8378xKind kind() const { return kind_; }

    void SetVoltage(int channel, double millivolts);  // channels 0-6
    // The HX5810F's own channels 0-5 (registers 0x00-0x05): standby rails,
    // batteries and the low core-logic rails.
    void SetAuxVoltage(int channel, double millivolts);
    void SetTemperature(int sensor, double celsius);  // sensors 1-3
    void SetFanRpm(int fan, double rpm);              // fans 1-3
    void SetChassisOpen(bool open);

    void Reset() override;
    std::vector<ChipInput> Inputs() override;
    // "pwm.0xAA.0xRR" for each PWM output (AA its 8-bit SMBus address).
    std::vector<ChipOutput> Outputs() override;
    bool FeedFan(const std::string& input, FanFeed feed) override;
    uint8_t ReadRegister(uint8_t reg) override;
    void WriteRegister(uint8_t reg, uint8_t value) override;

    // The HX5810F's watchdog in bank 3: 0x21 the minutes (a write reloads),
    // 0x20 changes state only on the exact arm or disarm sequence and reads
    // bit 7 set while armed. Runs on the board clock once attached.
    static constexpr uint8_t kHxWatchdogState = 0x20;
    static constexpr uint8_t kHxWatchdogMinutes = 0x21;
    static constexpr uint8_t kHxArmed = 0x80;
    void AttachWatchdog(Clock* clock);
    WatchdogTimer* Watchdog() override { return watchdog_.get(); }

    // The duty of a PWM output, 0..1; 1 for a register that is none.
    double PwmDuty(uint8_t reg);

  private:
    void WriteHxWatchdog(uint8_t reg, uint8_t value);  // lock held
    uint8_t ReadLocked(uint8_t reg, double fedRpm);
    void ResetLocked();
    int FanDivisor(int fan) const;

    const W8378xKind kind_;
    const uint16_t vendorId_;
    const uint8_t chipId_;
    const uint8_t serialAddress_;
    const std::array<VoltageScale, 7>& scales_;

    std::mutex mutex_;
    std::array<uint8_t, 256> regs_{};
    std::array<std::array<uint8_t, 16>, 8> bankPage_{};  // 0x50-0x5F in banks 1-7
    std::array<uint8_t, 0x40> hxBank3Low_{};             // HX5810F 0x00-0x3F in bank 3

    std::array<double, 7> millivolts_{};
    std::array<double, w8378x::kAuxChannels> auxMillivolts_{};
    std::array<double, 3> celsius_{};
    std::array<double, 3> rpm_{};
    std::array<FanFeed, 3> feeds_{};  // set before any traffic, read unlocked
    bool chassisOpen_ = false;
    bool chassisLatch_ = false;
    std::unique_ptr<WatchdogTimer> watchdog_;
    SequenceLatch sequence_;
};

namespace hq3 {
inline constexpr uint8_t k5VSB = 0x00;
inline constexpr uint8_t kBattery = 0x01;
inline constexpr uint8_t kTempSystem = 0x13;
inline constexpr uint8_t kVcore = 0x20;
inline constexpr uint8_t kV33 = 0x22;
inline constexpr uint8_t kV5 = 0x23;
inline constexpr uint8_t kV12 = 0x24;
inline constexpr uint8_t kTempCpu = 0x27;
inline constexpr uint8_t kFan1 = 0x28;
inline constexpr uint8_t kFan2 = 0x29;
inline constexpr uint8_t kVendorId = 0x4E;
inline constexpr uint8_t kChipId = 0x58;
inline constexpr uint8_t kFanDivisor = 0xA1;  // bits 4-5 fan 1, bits 6-7 fan 2
}  // namespace hq3

class Hq3 : public MonitorChip {
  public:
    static constexpr uint8_t kDefaultAddress = 0x77;
    // Two revisions are known: vendor byte 0x94 with id 0x56, 0x5C with 0x10.
    Hq3(uint8_t vendorByte, uint8_t chipId);

    // k5VSB, kBattery, kVcore, kV33, kV5, kV12
    void SetVoltage(uint8_t reg, double millivolts);
    void SetTemperature(uint8_t reg, double celsius);  // kTempSystem, kTempCpu
    void SetFanRpm(int fan, double rpm);               // fans 1-2

    void Reset() override;
    std::vector<ChipInput> Inputs() override;
    uint8_t ReadRegister(uint8_t reg) override;
    void WriteRegister(uint8_t reg, uint8_t value) override;

    // The watchdog: 0xB2 minutes (a write reloads), 0xB3 enable, the arm
    // and disarm sequences written to 0xB1.
    static constexpr uint8_t kWatchdogSequence = 0xB1;
    static constexpr uint8_t kWatchdogMinutes = 0xB2;
    static constexpr uint8_t kWatchdogEnable = 0xB3;
    void AttachWatchdog(Clock* clock);
    WatchdogTimer* Watchdog() override { return watchdog_.get(); }

  private:
    static int VoltageSlot(uint8_t reg);

    const uint8_t vendorByte_;
    const uint8_t chipId_;

    std::mutex mutex_;
    std::array<uint8_t, 256> regs_{};
    std::array<double, 6> millivolts_{};  // by VoltageSlot
    double systemCelsius_ = 25;
    double cpuCelsius_ = 40;
    std::array<double, 2> rpm_{};
    std::unique_ptr<WatchdogTimer> watchdog_;
    SequenceLatch sequence_;
};

}  // namespace qarn::sim
