// A PCF8574-type 8-bit port expander: no registers, one port. A byte sent
// sets the output latch; a byte received reads the pins, each the AND of its
// latch and what drives it from outside (quasi-bidirectional: a pin with its
// latch at 1 is an input pulled high).
#pragma once

#include <cstdint>
#include <mutex>

#include "sim/chip.h"
#include "sim/smbus.h"

namespace qarn::sim {

class Pcf8574 : public Chip, public SmbusDevice {
  public:
    Pcf8574() { Reset(); }

    // Outside drive of the pins: a 0 bit pulls that pin low.
    void SetOutside(uint8_t levels);
    void SetPin(int pin, bool high);
    uint8_t Latch();
    uint8_t Pins();

    void Reset() override;
    std::vector<ChipInput> Inputs() override;

    bool SendByte(uint8_t value) override;
    bool ReceiveByte(uint8_t* value) override;
    // The chip knows no command byte: a byte-data write is two port writes,
    // and a byte-data read first writes its command byte to the port.
    bool WriteByteData(uint8_t command, uint8_t value) override;
    bool ReadByteData(uint8_t command, uint8_t* value) override;

  private:
    std::mutex mutex_;
    uint8_t latch_ = 0xFF;
    uint8_t outside_ = 0xFF;
};

}  // namespace qarn::sim
