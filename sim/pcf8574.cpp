/*
 * Models the expander as two bytes under one mutex: the latch, written over the SMBus, and the
 * levels driven from outside, set by SetOutside, SetPin and the p0 to p7 inputs. A pin reads high
 * only where both bits are 1.
 */
#include "sim/pcf8574.h"

#include <string>

namespace qarn::sim {

void Pcf8574::Reset() {
    std::lock_guard lock(mutex_);
    // outside_ is kept, as a reset of the chip does not change what drives its pins.
    latch_ = 0xFF;  // power-on: every pin an input, pulled high
}

void Pcf8574::SetOutside(uint8_t levels) {
    std::lock_guard lock(mutex_);
    outside_ = levels;
}

void Pcf8574::SetPin(int pin, bool high) {
    std::lock_guard lock(mutex_);
    if (pin < 0 || pin > 7)
        return;
    uint8_t bit = static_cast<uint8_t>(1 << pin);
    outside_ = high ? outside_ | bit : outside_ & static_cast<uint8_t>(~bit);
}

uint8_t Pcf8574::Latch() {
    std::lock_guard lock(mutex_);
    return latch_;
}

uint8_t Pcf8574::Pins() {
    std::lock_guard lock(mutex_);
    return latch_ & outside_;
}

std::vector<ChipInput> Pcf8574::Inputs() {
    std::vector<ChipInput> inputs;
    for (int pin = 0; pin < 8; ++pin)
        inputs.push_back({"p" + std::to_string(pin), InputUnit::kFlag,
                          [this, pin](double v) { SetPin(pin, v != 0); }});
    return inputs;
}

bool Pcf8574::SendByte(uint8_t value) {
    std::lock_guard lock(mutex_);
    latch_ = value;
    return true;
}

bool Pcf8574::ReceiveByte(uint8_t* value) {
    std::lock_guard lock(mutex_);
    *value = latch_ & outside_;
    return true;
}

bool Pcf8574::WriteByteData(uint8_t /*command*/, uint8_t value) {
    std::lock_guard lock(mutex_);
    // The command byte would reach the port first, but this value replaces it at once, so only the
    // value is kept.
    latch_ = value;
    return true;
}

bool Pcf8574::ReadByteData(uint8_t command, uint8_t* value) {
    std::lock_guard lock(mutex_);
    // The command stays in the latch afterwards. With outside levels 0x3C, command 0xF0 reads
    // 0x30.
    latch_ = command;
    *value = latch_ & outside_;
    return true;
}

}  // namespace qarn::sim
