/*
 * Models two kinds of monitor chip as register files over physical inputs. Setters store
 * millivolts, degrees and rpm as doubles, and a register read converts them with the board's
 * voltage scales and the fan divisors programmed at that moment. Writes to measured registers are
 * dropped, while most others land in plain storage that later reads return. Each chip's mutex
 * guards this state; ReadLocked, ResetLocked and WriteHxWatchdog take no lock of their own. The
 * watchdog registers are plain storage too until AttachWatchdog supplies a timer.
 */
#include "sim/monitor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace qarn::sim {

namespace {

// Input networks of the maker's boards. The positive rails are the same on
// every chip; the negative rails differ by chip and, on the HX5810F, by the
// vendor id it carries.
constexpr VoltageScale kVcore{16, 0};
constexpr VoltageScale kV33{16, 0};
constexpr VoltageScale kV5{26.896, 0};
constexpr VoltageScale kV12{60.8, 0};

// Indexed by register minus kVin0, so the order must follow 0x20-0x26. A negative slope turns a
// negative rail into a positive byte: -12000 mV over -55.63 is 215.7, read as 216.
const std::array<VoltageScale, 7> kW8378xScales = {
    kVcore,
    kVcore,
    kV33,
    kV5,
    kV12,
    VoltageScale{-33600.0 / 604, 0},
    VoltageScale{-14544.0 / 604, 0},
};
// Here the negative rails are shifted by an offset instead: -12000 mV gives (-12000 + 14914.3) /
// 82.29 = 35.4, read as 35. Through kHxAltScales the same rail reads 189, so the table must match
// the vendor id.
const std::array<VoltageScale, 7> kHxWinbondScales = {
    kVcore,
    kVcore,
    kV33,
    kV5,
    kV12,
    VoltageScale{16.0 * 288 / 56, -2900.0 * 288 / 56},
    VoltageScale{16.0 * 176 / 56, -2454.0 * 176 / 56},
};
const std::array<VoltageScale, 7> kHxAltScales = {
    kVcore,
    kVcore,
    kV33,
    kV5,
    kV12,
    VoltageScale{-38400.0 / 604, 0},
    VoltageScale{-14544.0 / 604, 0},
};
// The HX5810F's channels 0-5: +5 V standby through the +5 V divider, then the
// CMOS battery, +2.5 V, +1.5 V/VTT, the NVRAM battery and +3.3 V standby
// straight onto the 16 mV inputs.
constexpr VoltageScale kAuxDirect{16, 0};
const std::array<VoltageScale, w8378x::kAuxChannels> kHxAuxScales = {
    kV5, kAuxDirect, kAuxDirect, kAuxDirect, kAuxDirect, kAuxDirect,
};
// The HQ3 has two of them, +5 V standby and the battery, in registers 0 and 1.
const std::array<VoltageScale, 6> kHq3Scales = {kV5,  kAuxDirect, kVcore,
                                                kV33, kV5,        VoltageScale{64, 0}};

// Rails as a healthy board shows them until the board sets its own.
constexpr std::array<double, 7> kNominalRails = {1500, 1500, 3300, 5000, 12000, -12000, -5000};
constexpr std::array<double, w8378x::kAuxChannels> kNominalAux = {5000, 3100, 2500,
                                                                  1500, 3200, 3300};

uint8_t ChipIdOf(W8378xKind kind) {
    switch (kind) {
        case W8378xKind::kW83781D:
            return 0x10;
        case W8378xKind::kW83782D:
            return 0x30;
        case W8378xKind::kHX5810F:
            return 0x31;
    }
    return 0;
}

const std::array<VoltageScale, 7>& ScalesOf(W8378xKind kind, uint16_t vendorId) {
    if (kind != W8378xKind::kHX5810F)
        return kW8378xScales;
    return vendorId == W8378x::kAltVendor ? kHxAltScales : kHxWinbondScales;
}

// Fields 0 to 3 give 1, 2, 4 and 8. The mask lets callers pass a shifted register with higher bits
// still set: 0x50 >> 4 is 5, which keeps 1 and gives 2.
int DivisorOfField(uint8_t field) {
    return 1 << (field & 0x03);
}

}  // namespace

uint8_t VoltageToRaw(const VoltageScale& scale, double millivolts) {
    double raw = std::round((millivolts - scale.intercept) / scale.slope);
    // The clamp precedes the cast because converting an out-of-range double to uint8_t is
    // undefined. With a slope of 60.8, 20000 mV gives 329 and reads as 255.
    return static_cast<uint8_t>(std::clamp(raw, 0.0, 255.0));
}

uint8_t FanCount(double rpm, int divisor) {
    long turns = std::lround(rpm);
    if (turns <= 0 || divisor <= 0)
        return 255;
    // At divisor 2, 3000 rpm gives 1350000 / 6000 = 225, but 2000 rpm gives 337 and is held at
    // 255; divisor 4 brings it back into range at 168. A very fast fan stops at 1, not 0.
    long count = 1350000L / (turns * divisor);
    return static_cast<uint8_t>(std::clamp(count, 1L, 255L));
}

uint8_t TemperatureByte(double celsius) {
    long degrees = std::clamp(std::lround(celsius), -128L, 127L);
    // The mask keeps the low eight bits, so -5 becomes 0xFB.
    return static_cast<uint8_t>(degrees & 0xFF);
}

bool MonitorSmbusPort::SendByte(uint8_t value) {
    pointer_ = value;
    return true;
}

bool MonitorSmbusPort::ReceiveByte(uint8_t* value) {
    *value = chip_->ReadRegister(pointer_);
    return true;
}

bool MonitorSmbusPort::WriteByteData(uint8_t command, uint8_t value) {
    // Byte-data transfers move the pointer as well, so a ReceiveByte that follows reads this same
    // register.
    pointer_ = command;
    chip_->WriteRegister(command, value);
    return true;
}

bool MonitorSmbusPort::ReadByteData(uint8_t command, uint8_t* value) {
    pointer_ = command;
    *value = chip_->ReadRegister(command);
    return true;
}

// scales_ is chosen from vendorId_, not from the parameter, so vendorId_ must stay declared before
// it in the class. The constructor calls ResetLocked without the lock because no other thread can
// know the object yet.
W8378x::W8378x(W8378xKind kind, uint16_t vendorId, uint8_t serialAddress)
    : kind_(kind),
      vendorId_(kind == W8378xKind::kHX5810F ? vendorId : kWinbondVendor),
      chipId_(ChipIdOf(kind)),
      serialAddress_(serialAddress),
      scales_(ScalesOf(kind, vendorId_)) {
    std::copy(kNominalRails.begin(), kNominalRails.end(), millivolts_.begin());
    auxMillivolts_ = kNominalAux;
    celsius_ = {25, 40, 40};
    ResetLocked();
}

// Also stops the timer, which a write of kConfigInit does not: that path runs ResetLocked alone.
void W8378x::Reset() {
    std::lock_guard lock(mutex_);
    ResetLocked();
    if (watchdog_)
        watchdog_->Stop();
}

// Puts back register storage only. Rails, temperatures, speeds and fan feeds stay as they are, so
// readings go on from the same physical state, and the selected bank returns to 0.
void W8378x::ResetLocked() {
    using namespace w8378x;
    regs_.fill(0);
    for (auto& page : bankPage_) page.fill(0);
    hxBank3Low_.fill(0);
    regs_[kConfig] = 0x01;
    regs_[kVidFanDiv] = 0x50;  // fans 1 and 2 at divisor 2
    regs_[kSerialAddress] = serialAddress_;
    regs_[kTempAddress] = 0x01;
    regs_[kPinControl] = 0x44;  // fan 3 at divisor 2
    regs_[kBank] = kHighByteVendor;
    if (kind_ == W8378xKind::kW83782D)
        regs_[0x5A] = regs_[0x5B] = 0xFF;  // PWM outputs at full speed
    // The intrusion latch is battery-backed: a reset keeps it.
}

// Takes the fan counted from 0. Each shift brings that fan's two-bit field to the bottom of the
// byte; the third fan's field lies in kPinControl, not beside the other two.
int W8378x::FanDivisor(int fan) const {
    using namespace w8378x;
    switch (fan) {
        case 0:
            return DivisorOfField(regs_[kVidFanDiv] >> 4);
        case 1:
            return DivisorOfField(regs_[kVidFanDiv] >> 6);
        default:
            return DivisorOfField(regs_[kPinControl] >> 6);
    }
}

uint8_t W8378x::ReadRegister(uint8_t reg) {
    using namespace w8378x;
    // A feed may ask another chip (or this one's PWM) first, so it runs
    // before the lock.
    double fedRpm = 0;
    if (reg >= kFan1 && reg < kFan1 + 3) {
        int fan = reg - kFan1;
        double own = 0;
        {
            // The speed is copied under a short lock that ends before the feed runs: a feed
            // calling PwmDuty on this chip takes the same mutex and would deadlock.
            std::lock_guard lock(mutex_);
            own = rpm_[fan];
        }
        fedRpm = feeds_[fan] ? feeds_[fan](own) : own;
    }
    std::lock_guard lock(mutex_);
    // In bank 3 of the HX5810F these fan numbers are plain storage, and fedRpm goes unused.
    return ReadLocked(reg, fedRpm);
}

// Accepts "fan1" to "fan3", the names Inputs gives them, and replaces an earlier feed. It takes no
// lock, so it must be called before registers are read from other threads.
bool W8378x::FeedFan(const std::string& input, FanFeed feed) {
    for (int i = 1; i <= 3; ++i) {
        if (input == "fan" + std::to_string(i)) {
            feeds_[i - 1] = std::move(feed);
            return true;
        }
    }
    return false;
}

double W8378x::PwmDuty(uint8_t reg) {
    using namespace w8378x;
    std::lock_guard lock(mutex_);
    // regs_ holds the bank 0 values, so the duty does not depend on which bank is selected now.
    uint8_t value = regs_[reg];
    if (kind_ == W8378xKind::kHX5810F && (reg == kHxPwm1 || reg == kHxPwm2)) {
        // A disabled output leaves the fan at full speed.
        if ((value & kHxPwmEnable) == 0)
            return 1.0;
        // For example, 0x85 gives 5 / 15, a third of full speed, while 0x05 lacks the enable bit
        // and has already returned 1.0.
        return (value & kHxPwmDuty) / 15.0;
    }
    if (kind_ == W8378xKind::kW83782D && (reg == kW82Pwm1 || reg == kW82Pwm2))
        return value / 255.0;
    return 1.0;
}

std::vector<ChipOutput> W8378x::Outputs() {
    using namespace w8378x;
    std::vector<uint8_t> pwms;
    if (kind_ == W8378xKind::kHX5810F)
        pwms = {kHxPwm1, kHxPwm2};
    else if (kind_ == W8378xKind::kW83782D)
        pwms = {kW82Pwm1, kW82Pwm2};
    std::vector<ChipOutput> out;
    // The lambdas capture this, so the chip must outlive the entries. The list stays empty for a
    // W83781D.
    for (uint8_t reg : pwms) {
        char name[32];
        // The shift turns the 7-bit address into its 8-bit form: 0x2D is printed as 0x5a.
        std::snprintf(name, sizeof name, "pwm.0x%02x.0x%02x", serialAddress_ << 1, reg);
        out.push_back(
            {name, [this, reg] { return std::to_string(std::lround(PwmDuty(reg) * 100)) + "%"; },
             [this, reg] { return PwmDuty(reg); }});
    }
    return out;
}

// The caller holds mutex_. The order of the tests decides what a register number means in the
// selected bank, and WriteRegister tests in the same order so that reads and writes meet the same
// storage.
uint8_t W8378x::ReadLocked(uint8_t reg, double fedRpm) {
    using namespace w8378x;
    int bank = regs_[kBank] & kBankMask;
    // This must come first: the low page of bank 3 hides the voltage, temperature and fan
    // registers that the tests below would otherwise answer.
    if (kind_ == W8378xKind::kHX5810F && bank == 3 && reg < 0x40) {
        if (watchdog_ && reg == kHxWatchdogState)
            return watchdog_->Armed() ? kHxArmed : 0;
        return hxBank3Low_[reg];
    }
    if (kind_ == W8378xKind::kHX5810F && reg < kAux0 + kAuxChannels)
        return VoltageToRaw(kHxAuxScales[reg - kAux0], auxMillivolts_[reg - kAux0]);
    // The window 0x50-0x5F follows the bank, so kChipId and the PWM registers answer in bank 0
    // only. kBank lies outside it and can be reached from every bank, which is the way back to
    // bank 0.
    if (reg >= 0x50 && reg <= 0x5F && bank != 0) {
        // Banks 1 and 2 hold temperatures 2 and 3 in 9 bits: degrees in
        // 0x50, the half degree in bit 7 of 0x51.
        if ((bank == 1 || bank == 2) && (reg == 0x50 || reg == 0x51)) {
            // Counting in half degrees keeps both registers consistent: 25.5 C is 51, giving 25
            // and 0x80. The shift rounds down, so -0.5 C is -1, giving 0xFF and 0x80, that is -1 +
            // 0.5.
            long halves = std::clamp(std::lround(celsius_[bank] * 2), -256L, 255L);
            if (reg == 0x50)
                return static_cast<uint8_t>((halves >> 1) & 0xFF);
            return (halves & 1) ? 0x80 : 0x00;
        }
        return bankPage_[bank][reg - 0x50];
    }
    if (reg >= kVin0 && reg < kVin0 + 7)
        return VoltageToRaw(scales_[reg - kVin0], millivolts_[reg - kVin0]);
    switch (reg) {
        case kTemp1:
            return TemperatureByte(celsius_[0]);
        case kFan1:
        case kFan1 + 1:
        case kFan1 + 2:
            return FanCount(fedRpm, FanDivisor(reg - kFan1));
        case kIntStatus1:
            return 0;
        // Reading does not clear the latch; that takes a write to kChassisClear.
        case kIntStatus2:
            return chassisLatch_ ? kChassisBit : 0;
        case kChassisClear:
            return regs_[reg] & static_cast<uint8_t>(~kChassisClearBit);
        case kVendorId:
            // Reset sets kHighByteVendor, so vendor id 0x5CA3 first reads as 0x5C; clearing that
            // bit in kBank shows 0xA3.
            return (regs_[kBank] & kHighByteVendor) ? vendorId_ >> 8 : vendorId_ & 0xFF;
        case kChipId:
            return chipId_;
        default:
            return regs_[reg];
    }
}

void W8378x::WriteRegister(uint8_t reg, uint8_t value) {
    using namespace w8378x;
    std::lock_guard lock(mutex_);
    int bank = regs_[kBank] & kBankMask;
    if (kind_ == W8378xKind::kHX5810F && bank == 3 && reg < 0x40) {
        // Without a timer both registers fall through to plain storage.
        if (watchdog_ && (reg == kHxWatchdogState || reg == kHxWatchdogMinutes))
            WriteHxWatchdog(reg, value);
        else
            hxBank3Low_[reg] = value;
        return;
    }
    if (kind_ == W8378xKind::kHX5810F && reg < kAux0 + kAuxChannels)
        return;  // measured values
    if (reg >= 0x50 && reg <= 0x5F && bank != 0) {
        if ((bank == 1 || bank == 2) && (reg == 0x50 || reg == 0x51))
            return;  // measured values
        bankPage_[bank][reg - 0x50] = value;
        return;
    }
    if (reg >= kVin0 && reg <= kFan1 + 2)
        return;  // measured values
    switch (reg) {
        case kConfig:
            // ResetLocked is used because mutex_ is already held. The written byte is not kept, so
            // kConfig then reads 0x01.
            if (value & kConfigInit)
                ResetLocked();
            else
                regs_[reg] = value;
            return;
        case kIntStatus1:
        case kIntStatus2:
        case kVendorId:
        case kChipId:
            return;
        case kChassisClear:
            if (value & kChassisClearBit)
                chassisLatch_ = chassisOpen_;  // an open cover latches again
            regs_[reg] = value & static_cast<uint8_t>(~kChassisClearBit);
            return;
        // Writing 0xAF over 0x50 stores 0xA0, which sets fans 1 and 2 to divisor 4.
        case kVidFanDiv:
            // The low nibble shows the VID pins and cannot be written.
            regs_[reg] = static_cast<uint8_t>((value & 0xF0) | (regs_[reg] & 0x0F));
            return;
        default:
            regs_[reg] = value;
            return;
    }
}

void W8378x::SetVoltage(int channel, double millivolts) {
    std::lock_guard lock(mutex_);
    if (channel >= 0 && channel < 7)
        millivolts_[channel] = millivolts;
}

// Any kind accepts the value, but only the HX5810F has registers that show it.
void W8378x::SetAuxVoltage(int channel, double millivolts) {
    std::lock_guard lock(mutex_);
    if (channel >= 0 && channel < w8378x::kAuxChannels)
        auxMillivolts_[channel] = millivolts;
}

// Sensors count from 1 and celsius_ from 0. Sensor 1 is read at kTemp1, sensors 2 and 3 through
// banks 1 and 2.
void W8378x::SetTemperature(int sensor, double celsius) {
    std::lock_guard lock(mutex_);
    if (sensor >= 1 && sensor <= 3)
        celsius_[sensor - 1] = celsius;
}

void W8378x::SetFanRpm(int fan, double rpm) {
    std::lock_guard lock(mutex_);
    if (fan >= 1 && fan <= 3)
        rpm_[fan - 1] = rpm;
}

// Closing the cover leaves the latch set. It clears only when kChassisClearBit is written while
// the cover is closed.
void W8378x::SetChassisOpen(bool open) {
    std::lock_guard lock(mutex_);
    chassisOpen_ = open;
    if (open)
        chassisLatch_ = true;
}

// Channels are numbered from 0, but sensors and fans from 1, as their setters expect. The setters
// capture this, so the chip must outlive the list.
std::vector<ChipInput> W8378x::Inputs() {
    std::vector<ChipInput> inputs;
    for (int i = 0; i < 7; ++i)
        inputs.push_back({"in" + std::to_string(i), InputUnit::kMillivolt,
                          [this, i](double v) { SetVoltage(i, v); }});
    if (kind_ == W8378xKind::kHX5810F)
        for (int i = 0; i < w8378x::kAuxChannels; ++i)
            inputs.push_back({"aux" + std::to_string(i), InputUnit::kMillivolt,
                              [this, i](double v) { SetAuxVoltage(i, v); }});
    for (int i = 1; i <= 3; ++i)
        inputs.push_back({"temp" + std::to_string(i), InputUnit::kCelsius,
                          [this, i](double v) { SetTemperature(i, v); }});
    for (int i = 1; i <= 3; ++i)
        inputs.push_back(
            {"fan" + std::to_string(i), InputUnit::kRpm, [this, i](double v) { SetFanRpm(i, v); }});
    inputs.push_back({"chassis", InputUnit::kFlag, [this](double v) { SetChassisOpen(v != 0); }});
    return inputs;
}

Hq3::Hq3(uint8_t vendorByte, uint8_t chipId) : vendorByte_(vendorByte), chipId_(chipId) {
    // The values stand in VoltageSlot order: standby, battery, core, 3.3 V, 5 V and 12 V.
    millivolts_ = {kNominalAux[0], kNominalAux[1], 1500, 3300, 5000, 12000};
    Reset();
}

// Maps a register to its index in both kHq3Scales and millivolts_, so the three must change
// together. -1 marks a register that measures no voltage, which callers must test before indexing.
int Hq3::VoltageSlot(uint8_t reg) {
    switch (reg) {
        case hq3::k5VSB:
            return 0;
        case hq3::kBattery:
            return 1;
        case hq3::kVcore:
            return 2;
        case hq3::kV33:
            return 3;
        case hq3::kV5:
            return 4;
        case hq3::kV12:
            return 5;
        default:
            return -1;
    }
}

// The physical inputs are kept, so voltages and temperatures read the same after a reset.
void Hq3::Reset() {
    std::lock_guard lock(mutex_);
    regs_.fill(0);
    regs_[hq3::kFanDivisor] = 0x50;  // both fans at divisor 2
}

void W8378x::AttachWatchdog(Clock* clock) {
    std::lock_guard lock(mutex_);
    watchdog_ = std::make_unique<WatchdogTimer>(clock);
}

// The caller holds mutex_ and has checked that watchdog_ exists.
void W8378x::WriteHxWatchdog(uint8_t reg, uint8_t value) {
    if (reg == kHxWatchdogMinutes) {
        hxBank3Low_[reg] = value;
        // While disarmed, the minutes are only stored, and the arm sequence below picks them up.
        // While armed, the write restarts the countdown at once with the new value.
        if (watchdog_->Armed())
            watchdog_->Start(MinutesToTicks(value));
        return;
    }
    // Each byte goes to the latch, which matches across separate writes. It is not stored, since
    // the state register reads back from the timer.
    switch (sequence_.Push(value)) {
        case SequenceLatch::Match::kArm:
            watchdog_->Start(MinutesToTicks(hxBank3Low_[kHxWatchdogMinutes]));
            break;
        case SequenceLatch::Match::kDisarm:
            watchdog_->Stop();
            break;
        case SequenceLatch::Match::kNone:
            break;
    }
}

void Hq3::AttachWatchdog(Clock* clock) {
    std::lock_guard lock(mutex_);
    watchdog_ = std::make_unique<WatchdogTimer>(clock);
}

uint8_t Hq3::ReadRegister(uint8_t reg) {
    std::lock_guard lock(mutex_);
    // Voltage registers are converted before the switch, which therefore lists only the other
    // special registers.
    if (int slot = VoltageSlot(reg); slot >= 0)
        return VoltageToRaw(kHq3Scales[slot], millivolts_[slot]);
    switch (reg) {
        case hq3::kTempSystem:
            return TemperatureByte(systemCelsius_);
        case hq3::kTempCpu:
            return TemperatureByte(cpuCelsius_);
        case hq3::kFan1:
            return FanCount(rpm_[0], DivisorOfField(regs_[hq3::kFanDivisor] >> 4));
        case hq3::kFan2:
            return FanCount(rpm_[1], DivisorOfField(regs_[hq3::kFanDivisor] >> 6));
        case hq3::kVendorId:
            return vendorByte_;
        case hq3::kChipId:
            return chipId_;
        default:
            return regs_[reg];
    }
}

void Hq3::WriteRegister(uint8_t reg, uint8_t value) {
    std::lock_guard lock(mutex_);
    // Sequence bytes go to the latch and are not stored.
    if (watchdog_ && reg == kWatchdogSequence) {
        SequenceLatch::Match m = sequence_.Push(value);
        // Arming needs bit 0 of kWatchdogEnable at the moment the sequence completes; setting it
        // afterwards does not start the timer. Disarming works without it.
        if (m == SequenceLatch::Match::kArm && (regs_[kWatchdogEnable] & 1))
            watchdog_->Start(MinutesToTicks(regs_[kWatchdogMinutes]));
        else if (m == SequenceLatch::Match::kDisarm)
            watchdog_->Stop();
        return;
    }
    // An armed timer restarts from value because regs_ does not hold it yet. There is no return
    // here: the switch below must still store the minutes for the next arming.
    if (watchdog_ && reg == kWatchdogMinutes && watchdog_->Armed())
        watchdog_->Start(MinutesToTicks(value));
    switch (reg) {
        case hq3::kTempSystem:
        case hq3::kTempCpu:
        case hq3::kFan1:
        case hq3::kFan2:
        case hq3::kVendorId:
        case hq3::kChipId:
            return;
        default:
            // Voltage registers are measured values too, so writes to them are dropped.
            if (VoltageSlot(reg) < 0)
                regs_[reg] = value;
            return;
    }
}

// Takes a register number, unlike the channel index of W8378x::SetVoltage, and ignores one that is
// no voltage register.
void Hq3::SetVoltage(uint8_t reg, double millivolts) {
    std::lock_guard lock(mutex_);
    if (int slot = VoltageSlot(reg); slot >= 0)
        millivolts_[slot] = millivolts;
}

void Hq3::SetTemperature(uint8_t reg, double celsius) {
    std::lock_guard lock(mutex_);
    if (reg == hq3::kTempSystem)
        systemCelsius_ = celsius;
    else if (reg == hq3::kTempCpu)
        cpuCelsius_ = celsius;
}

void Hq3::SetFanRpm(int fan, double rpm) {
    std::lock_guard lock(mutex_);
    if (fan >= 1 && fan <= 2)
        rpm_[fan - 1] = rpm;
}

std::vector<ChipInput> Hq3::Inputs() {
    std::vector<ChipInput> inputs;
    struct Rail {
        const char* name;
        uint8_t reg;
    };
    // The names follow the register numbers as on the W8378x: in2 is 0x22 there and here, so in1
    // is left out. Each lambda copies the register because rail ends with its iteration.
    for (Rail rail :
         {Rail{"aux0", hq3::k5VSB}, Rail{"aux1", hq3::kBattery}, Rail{"in0", hq3::kVcore},
          Rail{"in2", hq3::kV33}, Rail{"in3", hq3::kV5}, Rail{"in4", hq3::kV12}})
        inputs.push_back({rail.name, InputUnit::kMillivolt,
                          [this, reg = rail.reg](double v) { SetVoltage(reg, v); }});
    inputs.push_back(
        {"temp1", InputUnit::kCelsius, [this](double v) { SetTemperature(hq3::kTempSystem, v); }});
    inputs.push_back(
        {"temp2", InputUnit::kCelsius, [this](double v) { SetTemperature(hq3::kTempCpu, v); }});
    for (int i = 1; i <= 2; ++i)
        inputs.push_back(
            {"fan" + std::to_string(i), InputUnit::kRpm, [this, i](double v) { SetFanRpm(i, v); }});
    return inputs;
}

}  // namespace qarn::sim
