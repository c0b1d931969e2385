// A locator LED behind an I/O expander whose one byte is read and written
// as register 0: bit 6 is the toggle line (a low pulse toggles the LED),
// bit 7 an input that reads 1 while the LED is off. The toggle line reads
// back the latch; a knob makes it read 0 (not ready) for the next k reads
// or for good.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "sim/chip.h"
#include "sim/smbus.h"

namespace qarn::sim {

class LocatorExpander : public Chip, public SmbusDevice {
  public:
    static constexpr uint8_t kToggle = 0x40;
    static constexpr uint8_t kIsOff = 0x80;
    static constexpr int kNeverReady = -1;

    LocatorExpander() { Reset(); }

    // The toggle line reads 0 for the next `reads` reads (kNeverReady: always).
    void SetNotReady(int reads);
    bool LocatorOn();

    void Reset() override;
    std::vector<ChipOutput> Outputs() override;

    // The one byte, whether the bus carries it with a command byte or not.
    bool SendByte(uint8_t value) override { return WriteByteData(0, value); }
    bool ReceiveByte(uint8_t* value) override { return ReadByteData(0, value); }
    bool WriteByteData(uint8_t command, uint8_t value) override;
    bool ReadByteData(uint8_t command, uint8_t* value) override;

  private:
    std::mutex mutex_;
    uint8_t latch_ = 0xFF;
    bool on_ = false;
    int notReady_ = 0;
};

}  // namespace qarn::sim
