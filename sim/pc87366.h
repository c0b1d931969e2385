// The PC87366 Super-I/O, whose logical devices carry the board's monitoring:
// a fan speed device (logical device 9) and a voltage and temperature device
// (logical device 0x0D), each a bank of I/O ports at the base its
// configuration registers hold.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "sim/superio.h"

namespace qarn::sim {

namespace pc87366 {
inline constexpr uint8_t kId = 0xE9;
inline constexpr uint8_t kFanDevice = 9;
inline constexpr uint8_t kVlmDevice = 0x0D;
// Global register whose bit 4 shows the chassis cover switch (1 = open).
inline constexpr uint8_t kChassisStatus = 0x2B;
inline constexpr uint8_t kChassisBit = 0x10;

// Fan device, fan k = 0..2: PWM configuration at 2k, duty at 2k + 1;
// threshold at 6 + 3k, count at 7 + 3k, control/status at 8 + 3k.
constexpr uint16_t FanThreshold(int k) {
    return static_cast<uint16_t>(6 + 3 * k);
}
constexpr uint16_t FanCount(int k) {
    return static_cast<uint16_t>(7 + 3 * k);
}
constexpr uint16_t FanStatus(int k) {
    return static_cast<uint16_t>(8 + 3 * k);
}
inline constexpr uint8_t kFanEnable = 0x01;
inline constexpr uint8_t kFanSlow = 0x02;       // count above threshold; write 1 to clear
inline constexpr uint8_t kFanOverflow = 0x04;   // count saturated; write 1 to clear
inline constexpr uint8_t kFanDivisorShift = 5;  // bits 5-6: divisor 1, 2, 4, 8

// Voltage and temperature device.
inline constexpr uint16_t kVlmChannel = 9;
inline constexpr uint16_t kVlmControl = 10;  // bit 7: write 1 to convert, reads 1 when ready
inline constexpr uint16_t kVlmReading = 11;
inline constexpr uint8_t kVlmReady = 0x80;
inline constexpr int kVlmChannels = 14;
}  // namespace pc87366

// The fan tachometers count a 122,880 Hz-per-rpm clock: count =
// 122,880 / (rpm x divisor), 255 when the fan stands or is too slow.
class Pc87366Fans : public PortDevice {
  public:
    static constexpr uint16_t kPortCount = 16;
    Pc87366Fans() { Reset(); }
    void Reset();
    void SetRpm(int fan, double rpm);  // fans 1-3
    uint8_t Read(uint16_t offset) override;
    void Write(uint16_t offset, uint8_t value) override;

  private:
    uint8_t Count(int k) const;
    void Measure(int k);
    std::mutex mutex_;
    std::array<uint8_t, kPortCount> regs_{};
    std::array<double, 3> rpm_{};
};

class Pc87366Vlm : public PortDevice {
  public:
    static constexpr uint16_t kPortCount = 16;
    Pc87366Vlm() { Reset(); }
    void Reset();
    void SetChannelRaw(int channel, uint8_t raw);
    uint8_t Read(uint16_t offset) override;
    void Write(uint16_t offset, uint8_t value) override;

  private:
    std::mutex mutex_;
    std::array<uint8_t, kPortCount> regs_{};
    std::array<uint8_t, pc87366::kVlmChannels> raw_{};
};

// Raw byte of a thermistor input at the given temperature, from the curve of
// the thermistor and divider the boards fit.
uint8_t ThermistorRaw(double celsius);

class Pc87366 : public SuperIo {
  public:
    Pc87366();

    Pc87366Fans& fans() { return fans_; }
    Pc87366Vlm& vlm() { return vlm_; }

    // Channels wired to rails (1, 2, 5, 6, 7, 10) or thermistors (11, 12).
    bool SetChannelVoltage(int channel, double millivolts);
    bool SetChannelTemperature(int channel, double celsius);
    void SetChassisOpen(bool open);

    void Reset() override;
    std::vector<ChipInput> Inputs() override;

  protected:
    uint8_t ReadConfig(uint8_t device, uint8_t reg) override;

  private:
    Pc87366Fans fans_;
    Pc87366Vlm vlm_;
    bool chassisOpen_ = false;  // guarded by the configuration lock
};

}  // namespace qarn::sim
