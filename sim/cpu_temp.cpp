/*
 * Simulates a temperature sensor that is given degrees Celsius and answers bus transfers with chip
 * registers. The low two bits of a command go into pointer_, which later receive bytes reuse, and
 * WordLocked turns the register it names into one 16-bit word for both kinds of read. Byte reads
 * take the high half of that word, word reads swap it into bus order. One mutex guards the
 * changing state, and WordLocked expects its caller to hold it.
 */
#include "sim/cpu_temp.h"

#include <algorithm>
#include <cmath>

namespace qarn::sim {

namespace {

// The chip's 9-bit two's complement value in half degrees, left-aligned in
// 16 bits.
uint16_t HalfDegreeWord(double celsius) {
    // Clamping keeps the value within nine bits, -128 to 127.5 degrees, so a hotter input stays at
    // the top instead of turning negative. 40.5 gives 81, or 0x2880, whose high byte is 40; -0.5
    // gives 0xFF80.
    long halves = std::clamp(std::lround(celsius * 2), -256L, 255L);
    return static_cast<uint16_t>((halves & 0x1FF) << 7);
}

uint16_t Swap(uint16_t word) {
    return static_cast<uint16_t>(word << 8 | word >> 8);
}

}  // namespace

CpuTempSensor::CpuTempSensor(bool messageLed) : messageLed_(messageLed) {
    Reset();
}

bool CpuTempSensor::IsLedRegister(uint8_t reg) const {
    return messageLed_ && (reg == kLed || reg == kLedControl);
}

std::string CpuTempSensor::MessageLed() {
    std::lock_guard lock(mutex_);
    // Force-off wins over blink and blink over steady, so the order of the tests matters.
    if (ledControl_ & kLedForceOff)
        return "off";
    if (led_ & kLedBlink)
        return "blink";
    return (led_ & kLedSteady) ? "on" : "off";
}

std::vector<ChipOutput> CpuTempSensor::Outputs() {
    if (!messageLed_)
        return {};
    return {{"led.message", [this] { return MessageLed(); }, nullptr}};
}

void CpuTempSensor::Reset() {
    std::lock_guard lock(mutex_);
    pointer_ = 0;
    config_ = 0;
    led_ = 0;
    ledControl_ = 0;
    // celsius_ is left alone, so the last temperature set still reads after a reset.
    limits_ = {HalfDegreeWord(75), HalfDegreeWord(80)};
}

void CpuTempSensor::SetTemperature(double celsius) {
    std::lock_guard lock(mutex_);
    celsius_ = celsius;
}

std::vector<ChipInput> CpuTempSensor::Inputs() {
    return {{"temp", InputUnit::kCelsius, [this](double v) { SetTemperature(v); }}};
}

uint16_t CpuTempSensor::WordLocked(uint8_t reg) const {
    switch (reg & 0x03) {
        case kTemperature:
            return HalfDegreeWord(celsius_);
        case kConfig:
            return static_cast<uint16_t>(config_ << 8);
        case kHysteresis:
            return limits_[0];
        default:
            return limits_[1];
    }
}

bool CpuTempSensor::SendByte(uint8_t value) {
    std::lock_guard lock(mutex_);
    pointer_ = value & 0x03;
    return true;
}

bool CpuTempSensor::ReceiveByte(uint8_t* value) {
    std::lock_guard lock(mutex_);
    *value = static_cast<uint8_t>(WordLocked(pointer_) >> 8);
    return true;
}

bool CpuTempSensor::WriteByteData(uint8_t command, uint8_t value) {
    std::lock_guard lock(mutex_);
    // This has to come before the masking: 0x81 & 0x03 is 1, so an LED write would otherwise land
    // in the configuration. LED accesses leave pointer_ as it was.
    if (IsLedRegister(command)) {
        (command == kLed ? led_ : ledControl_) = value;
        return true;
    }
    pointer_ = command & 0x03;
    if (pointer_ == kConfig)
        config_ = value;
    else if (pointer_ != kTemperature)
        limits_[pointer_ - kHysteresis] = static_cast<uint16_t>(value << 8);
    return true;
}

bool CpuTempSensor::ReadByteData(uint8_t command, uint8_t* value) {
    std::lock_guard lock(mutex_);
    if (IsLedRegister(command)) {
        *value = command == kLed ? led_ : ledControl_;
        return true;
    }
    pointer_ = command & 0x03;
    *value = static_cast<uint8_t>(WordLocked(pointer_) >> 8);
    return true;
}

bool CpuTempSensor::WriteWordData(uint8_t command, uint16_t value) {
    std::lock_guard lock(mutex_);
    pointer_ = command & 0x03;
    // 75 degrees arrives as 0x004B and becomes 0x4B00, the layout limits_ keeps; the mask below
    // drops the seven unused bits.
    uint16_t word = Swap(value);
    if (pointer_ == kConfig)
        config_ = static_cast<uint8_t>(word >> 8);
    else if (pointer_ != kTemperature)
        limits_[pointer_ - kHysteresis] = static_cast<uint16_t>(word & 0xFF80);
    return true;
}

bool CpuTempSensor::ReadWordData(uint8_t command, uint16_t* value) {
    std::lock_guard lock(mutex_);
    pointer_ = command & 0x03;
    *value = Swap(WordLocked(pointer_));
    return true;
}

}  // namespace qarn::sim
