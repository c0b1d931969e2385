/*
 * Simulates the monitoring side of the Super-I/O: fan tachometers, a voltage and temperature
 * converter, and the chassis switch. Physical values enter through the setters or the callbacks
 * from Inputs(), and port reads turn them into register bytes. A fan count is worked out afresh on
 * each read, while a voltage or temperature is a snapshot taken when a conversion is started, so a
 * driver selects the channel, converts, then reads. Resets clear registers but keep the physical
 * values. Each port bank has its own mutex.
 */
#include "sim/pc87366.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "sim/monitor.h"

namespace qarn::sim {

using namespace pc87366;

namespace {

// Degrees Celsius for each raw byte of the boards' thermistor inputs.
constexpr int16_t kThermistorCurve[256] = {
    100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100,  //
    100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 99,  98,  96,  95,  93,  92,   //
    90,  89,  88,  87,  85,  84,  83,  82,  81,  80,  79,  78,  77,  76,  75,  74,   //
    73,  73,  72,  71,  70,  69,  69,  68,  67,  66,  66,  65,  64,  64,  63,  62,   //
    62,  61,  60,  60,  59,  58,  58,  57,  57,  56,  56,  55,  54,  54,  53,  53,   //
    52,  52,  51,  51,  50,  50,  49,  49,  48,  48,  47,  47,  46,  46,  45,  45,   //
    44,  44,  43,  43,  42,  42,  41,  41,  40,  40,  39,  39,  39,  38,  38,  37,   //
    37,  36,  36,  36,  35,  35,  34,  34,  34,  33,  33,  32,  32,  32,  31,  31,   //
    30,  30,  30,  29,  29,  28,  28,  27,  27,  27,  26,  26,  26,  25,  25,  25,   //
    24,  24,  24,  23,  23,  23,  22,  22,  21,  21,  21,  20,  20,  20,  19,  19,   //
    18,  18,  17,  17,  17,  16,  16,  16,  15,  15,  15,  14,  14,  14,  13,  13,   //
    13,  12,  12,  12,  11,  11,  10,  10,  9,   9,   9,   8,   8,   8,   7,   7,    //
    6,   6,   6,   5,   5,   4,   4,   4,   3,   3,   2,   2,   1,   1,   1,   0,    //
    0,   -1,  -1,  -2,  -2,  -3,  -3,  -4,  -4,  -5,  -5,  -6,  -6,  -6,  -7,  -7,   //
    -8,  -8,  -9,  -9,  -10, -10, -10, -10, -10, -10, -10, -10, -10, -10, -10, -10,  //
    -10, -10, -10, -10, -10, -10, -10, -10, -10, -10, -10, -10, -10, -10, -10, -10,  //
};

// How the boards wire the voltage channels: rail mV = raw * slope.
struct RailChannel {
    int channel;
    VoltageScale scale;
    // Millivolts the constructor puts on the rail.
    double nominal;
};
// This table also decides which channels SetChannelVoltage accepts and which "in" inputs exist. On
// channel 1 a raw step is 2967 / 128 = 23.18 mV, so 5000 mV lies near raw 216.
constexpr RailChannel kRails[] = {
    {1, {2967.0 / 128, 0}, 5000},      // +5 V
    {2, {2967.0 / 256, 0}, 1500},      // Vcore 1
    {5, {157251.0 / 2560, 0}, 12000},  // +12 V
    {6, {2967.0 / 128, 0}, 5000},      // +5 V standby
    {7, {2967.0 / 128, 0}, 3300},      // +3.3 V standby
    {10, {2967.0 / 128, 0}, 3300},     // +3.3 V
};
constexpr int kThermistorChannels[] = {11, 12};  // CPU 1, system

// Bits 5-6 hold the power of two: status 0x21 has 1 there, which gives divisor 2.
int DivisorOf(uint8_t status) {
    return 1 << ((status >> kFanDivisorShift) & 0x03);
}

}  // namespace

// Works in whole degrees. 40 gives raw 104, the first entry of 40; 97 is not in the curve and
// gives raw 28, which stands for 96. Anything from 100 up gives raw 0.
uint8_t ThermistorRaw(double celsius) {
    long degrees = std::lround(celsius);
    // The curve falls with the raw byte: the first byte at or below the
    // temperature reads back as the nearest value the input can show.
    for (int raw = 0; raw < 256; ++raw) {
        if (kThermistorCurve[raw] <= degrees)
            return static_cast<uint8_t>(raw);
    }
    // Reached only below -10 degrees, the lowest value in the curve.
    return 255;
}

// Leaves rpm_ alone: the fans keep turning through a chip reset.
void Pc87366Fans::Reset() {
    std::lock_guard lock(mutex_);
    regs_.fill(0);
    for (int k = 0; k < 3; ++k) {
        // A count cannot exceed 255, so the slow flag stays off until a driver lowers the
        // threshold.
        regs_[FanThreshold(k)] = 0xFF;
        regs_[FanStatus(k)] = kFanEnable | (1 << kFanDivisorShift);  // running, divisor 2
    }
}

void Pc87366Fans::SetRpm(int fan, double rpm) {
    std::lock_guard lock(mutex_);
    // Callers number fans from 1, the registers and rpm_ from 0; other numbers are ignored.
    if (fan >= 1 && fan <= 3)
        rpm_[fan - 1] = rpm;
}

// The caller holds mutex_. At 3000 rpm with divisor 2 the count is 122880 / 6000 = 20, the
// fraction dropped. A disabled fan gives 0, which the clamp keeps a running fan from ever giving.
uint8_t Pc87366Fans::Count(int k) const {
    uint8_t status = regs_[FanStatus(k)];
    if (!(status & kFanEnable))
        return 0;
    long turns = std::lround(rpm_[k]);
    // Also keeps a standing fan from dividing by zero below.
    if (turns <= 0)
        return 255;
    long count = 122880L / (turns * DivisorOf(status));
    return static_cast<uint8_t>(std::clamp(count, 1L, 255L));
}

// Each look at a fan is a measurement: it latches the slow and overflow
// flags, which stay until written with 1.
void Pc87366Fans::Measure(int k) {
    // The caller holds mutex_. Flags are only added here, so a fan that recovers still shows its
    // earlier fault until Write clears it.
    uint8_t count = Count(k);
    uint8_t& status = regs_[FanStatus(k)];
    if (!(status & kFanEnable))
        return;
    if (count == 255)
        status |= kFanOverflow;
    if (count > regs_[FanThreshold(k)])
        status |= kFanSlow;
}

uint8_t Pc87366Fans::Read(uint16_t offset) {
    std::lock_guard lock(mutex_);
    if (offset >= kPortCount)
        return 0xFF;
    // Reading the count latches flags as well, so a driver that polls only counts finds them in
    // the status later. A status read measures first, so the byte returned already includes the
    // present speed.
    for (int k = 0; k < 3; ++k) {
        if (offset == pc87366::FanCount(k)) {
            Measure(k);
            return Count(k);
        }
        if (offset == FanStatus(k))
            Measure(k);
    }
    return regs_[offset];
}

void Pc87366Fans::Write(uint16_t offset, uint8_t value) {
    std::lock_guard lock(mutex_);
    if (offset >= kPortCount)
        return;
    for (int k = 0; k < 3; ++k) {
        if (offset == pc87366::FanCount(k))
            return;  // the count is measured
        if (offset == FanStatus(k)) {
            uint8_t flags = kFanSlow | kFanOverflow;
            // A flag survives only if it was set and the written bit is 0; writing 1 to a clear
            // flag does not set it. With both flags set, writing 0x23 keeps overflow (0x04), drops
            // slow and stores 0x21 from the value, giving 0x25.
            uint8_t kept = regs_[offset] & flags & static_cast<uint8_t>(~value);
            regs_[offset] = static_cast<uint8_t>((value & ~flags) | kept);
            return;
        }
    }
    regs_[offset] = value;
}

void Pc87366Vlm::Reset() {
    std::lock_guard lock(mutex_);
    regs_.fill(0);
}

// Does not touch the reading register: a new level shows only after the next conversion.
void Pc87366Vlm::SetChannelRaw(int channel, uint8_t raw) {
    std::lock_guard lock(mutex_);
    if (channel >= 0 && channel < kVlmChannels)
        raw_[channel] = raw;
}

uint8_t Pc87366Vlm::Read(uint16_t offset) {
    std::lock_guard lock(mutex_);
    return offset < kPortCount ? regs_[offset] : 0xFF;
}

void Pc87366Vlm::Write(uint16_t offset, uint8_t value) {
    std::lock_guard lock(mutex_);
    if (offset >= kPortCount)
        return;
    switch (offset) {
        case kVlmChannel:
            // A new channel has no reading until it is converted.
            regs_[kVlmChannel] = value;
            // The old byte stays in the reading register; the dropped ready bit is what marks it
            // as stale.
            regs_[kVlmControl] &= static_cast<uint8_t>(~kVlmReady);
            return;
        case kVlmControl:
            // Ready is stripped first and set again only once the reading is stored. The
            // conversion finishes within this write, so the next read of the control register
            // already shows ready. A write without bit 7 just clears it.
            regs_[kVlmControl] = value & static_cast<uint8_t>(~kVlmReady);
            if (value & kVlmReady) {
                int channel = regs_[kVlmChannel];
                // The channel register takes any byte, so numbers from 14 up must be kept out of
                // raw_; they read 0.
                regs_[kVlmReading] = channel < kVlmChannels ? raw_[channel] : 0;
                regs_[kVlmControl] |= kVlmReady;
            }
            return;
        case kVlmReading:
            return;
        default:
            regs_[offset] = value;
            return;
    }
}

// Starts the board in a healthy state: every rail at its nominal voltage, the CPU at 40 and the
// system at 30 degrees.
Pc87366::Pc87366() : SuperIo(kId, false) {
    for (const RailChannel& rail : kRails) SetChannelVoltage(rail.channel, rail.nominal);
    SetChannelTemperature(11, 40);
    SetChannelTemperature(12, 30);
}

// False means the channel is not wired to a rail, and nothing changes. The scale must come from
// the same table row, since the slopes differ between channels.
bool Pc87366::SetChannelVoltage(int channel, double millivolts) {
    for (const RailChannel& rail : kRails) {
        if (rail.channel == channel) {
            vlm_.SetChannelRaw(channel, VoltageToRaw(rail.scale, millivolts));
            return true;
        }
    }
    return false;
}

bool Pc87366::SetChannelTemperature(int channel, double celsius) {
    if (std::find(std::begin(kThermistorChannels), std::end(kThermistorChannels), channel) ==
        std::end(kThermistorChannels))
        return false;
    vlm_.SetChannelRaw(channel, ThermistorRaw(celsius));
    return true;
}

void Pc87366::SetChassisOpen(bool open) {
    std::lock_guard lock(mutex_);
    chassisOpen_ = open;
}

// chassisOpen_ keeps its value, as the cover switch is not part of the chip.
void Pc87366::Reset() {
    SuperIo::Reset();
    fans_.Reset();
    vlm_.Reset();
}

// Takes no lock, so the caller must hold the configuration lock that guards chassisOpen_. The
// register is global, so device is not checked. Bit 4 comes from the switch whatever is stored
// there; the other bits read back as stored.
uint8_t Pc87366::ReadConfig(uint8_t device, uint8_t reg) {
    if (reg == kChassisStatus) {
        uint8_t rest = Stored(device, reg) & static_cast<uint8_t>(~kChassisBit);
        return chassisOpen_ ? rest | kChassisBit : rest;
    }
    return Stored(device, reg);
}

// The callbacks hold this, so they must not be called once the chip is gone. Names carry the
// channel or fan number, as in in1, temp11 and fan3.
std::vector<ChipInput> Pc87366::Inputs() {
    std::vector<ChipInput> inputs;
    for (const RailChannel& rail : kRails)
        inputs.push_back({"in" + std::to_string(rail.channel), InputUnit::kMillivolt,
                          [this, ch = rail.channel](double v) { SetChannelVoltage(ch, v); }});
    for (int channel : kThermistorChannels)
        inputs.push_back({"temp" + std::to_string(channel), InputUnit::kCelsius,
                          [this, channel](double v) { SetChannelTemperature(channel, v); }});
    for (int fan = 1; fan <= 3; ++fan)
        inputs.push_back({"fan" + std::to_string(fan), InputUnit::kRpm,
                          [this, fan](double v) { fans_.SetRpm(fan, v); }});
    inputs.push_back({"chassis", InputUnit::kFlag, [this](double v) { SetChassisOpen(v != 0); }});
    return inputs;
}

}  // namespace qarn::sim
