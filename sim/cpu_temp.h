// An LM75-class temperature sensor on the SMBus, as the boards use for CPU
// temperatures: register 0 holds the temperature, 1 the configuration, 2 the
// hysteresis and 3 the over-temperature limit. A byte read of a temperature
// register gives whole degrees (the high byte of the chip's 9-bit value).
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "sim/chip.h"
#include "sim/smbus.h"

namespace qarn::sim {

class CpuTempSensor : public Chip, public SmbusDevice {
  public:
    static constexpr uint8_t kTemperature = 0;
    static constexpr uint8_t kConfig = 1;
    static constexpr uint8_t kHysteresis = 2;
    static constexpr uint8_t kOverTemperature = 3;

    CpuTempSensor();

    void SetTemperature(double celsius);

    void Reset() override;
    std::vector<ChipInput> Inputs() override;

    bool SendByte(uint8_t value) override;
    bool ReceiveByte(uint8_t* value) override;
    bool WriteByteData(uint8_t command, uint8_t value) override;
    bool ReadByteData(uint8_t command, uint8_t* value) override;
    // Words travel high byte first, as the chip sends them.
    bool WriteWordData(uint8_t command, uint16_t value) override;
    bool ReadWordData(uint8_t command, uint16_t* value) override;

  private:
    uint16_t WordLocked(uint8_t reg) const;

    std::mutex mutex_;
    double celsius_ = 40;
    uint8_t pointer_ = 0;
    uint8_t config_ = 0;
    std::array<uint16_t, 2> limits_{};  // hysteresis, over-temperature (9-bit, left-aligned)
};

}  // namespace qarn::sim
