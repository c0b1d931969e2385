// An LM75-class temperature sensor on the SMBus, as the boards use for CPU
// temperatures: register 0 holds the temperature, 1 the configuration, 2 the
// hysteresis and 3 the over-temperature limit. A byte read of a temperature
// register gives whole degrees (the high byte of the chip's 9-bit value).
// The part at 0/0x90 of the boards with a type-1 message LED also drives
// that LED: register 0x81 bit 0 lights it, bit 1 blinks it, and bit 3 of
// register 0x83 forces it off.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

#include "sim/chip.h"
#include "sim/smbus.h"

namespace qarn::sim {

class CpuTempSensor : public Chip, public SmbusDevice {
  public:
    static constexpr uint8_t kTemperature = 0;
    static constexpr uint8_t kConfig = 1;
    static constexpr uint8_t kHysteresis = 2;
    static constexpr uint8_t kOverTemperature = 3;

    static constexpr uint8_t kLed = 0x81;
    static constexpr uint8_t kLedSteady = 0x01;
    static constexpr uint8_t kLedBlink = 0x02;
    static constexpr uint8_t kLedControl = 0x83;
    static constexpr uint8_t kLedForceOff = 0x08;

    explicit CpuTempSensor(bool messageLed = false);

    void SetTemperature(double celsius);

    void Reset() override;
    std::vector<ChipInput> Inputs() override;
    // "led.message off|on|blink" on the part that drives the LED.
    std::vector<ChipOutput> Outputs() override;
    std::string MessageLed();

    bool SendByte(uint8_t value) override;
    bool ReceiveByte(uint8_t* value) override;
    bool WriteByteData(uint8_t command, uint8_t value) override;
    bool ReadByteData(uint8_t command, uint8_t* value) override;
    // Words travel high byte first, as the chip sends them.
    bool WriteWordData(uint8_t command, uint16_t value) override;
    bool ReadWordData(uint8_t command, uint16_t* value) override;

  private:
    uint16_t WordLocked(uint8_t reg) const;
    bool IsLedRegister(uint8_t reg) const;

    const bool messageLed_;
    uint8_t led_ = 0;
    uint8_t ledControl_ = 0;
    std::mutex mutex_;
    double celsius_ = 40;
    uint8_t pointer_ = 0;
    uint8_t config_ = 0;
    std::array<uint16_t, 2> limits_{};  // hysteresis, over-temperature (9-bit, left-aligned)
};

}  // namespace qarn::sim
