/*
 * Models Super I/O chips as an index and data port pair over banked configuration registers, plus
 * GPIO blocks whose pins give a multiplexer channel. A port write first passes the key check in
 * SuperIo::Write and then reaches WriteConfig, where some chips also steer a watchdog timer. Reset
 * rebuilds the registers from the lists given to SetPowerOn and SetFirmware, so those survive it.
 * The channel is worked out from the current registers and pins at each call and is not stored.
 */
#include "sim/superio.h"

#include <algorithm>

namespace qarn::sim {

using namespace superio;

SuperIo::SuperIo(uint8_t deviceId, bool needsKey) : deviceId_(deviceId), needsKey_(needsKey) {
    ResetLocked();
}

void SuperIo::Reset() {
    std::lock_guard lock(mutex_);
    ResetLocked();
}

// Takes no lock, because Reset and SetPowerOn already hold it. The order matters: zeros, the
// device id, power-on values, then firmware, so firmware wins where both name a register. The
// values go in through Stored, so no WriteConfig side effect runs.
void SuperIo::ResetLocked() {
    global_.fill(0);
    for (auto& device : devices_) device.fill(0);
    global_[kDeviceId] = deviceId_;
    index_ = 0;
    enterCount_ = 0;
    unlocked_ = !needsKey_;
    for (const ConfigWrite& w : powerOn_) Stored(w.device, w.reg) = w.value;
    for (const ConfigWrite& w : firmware_) Stored(w.device, w.reg) = w.value;
}

std::string SuperIo::MessageLed() {
    std::lock_guard lock(mutex_);
    if (led_ == SuperIoLed::kGlobal2C) {
        // Bits 3 to 5 hold the mode: 0x38 gives 7, on, and 0x18 gives 3, blink.
        switch ((Stored(0, 0x2C) >> 3) & 0x07) {
            case 0:
                return "off";
            case 7:
                return "on";
            case 3:
                return "blink";
            default:
                return "other";
        }
    }
    // Here the mode is in bits 6 and 7: 0x40 is on, 0x80 is blink.
    switch ((Stored(9, 0xF3) >> 6) & 0x03) {
        case 0:
            return "off";
        case 1:
            return "on";
        case 2:
            return "blink";
        default:
            return "other";
    }
}

std::vector<ChipOutput> SuperIo::Outputs() {
    if (led_ == SuperIoLed::kNone)
        return {};
    // The reader captures this chip and asks it at each call, so the output must not be used after
    // the chip is gone.
    return {{"led.message", [this] { return MessageLed(); }, nullptr}};
}

// Registers below 0x30 are shared by all logical devices and ignore the device number; the rest
// are banked. Device 9, register 0xF3 is entry 0xC3 of bank 9. The caller holds the lock.
uint8_t& SuperIo::Stored(uint8_t device, uint8_t reg) {
    if (reg < 0x30)
        return global_[reg];
    return devices_[device & 0x0F][reg - 0x30];
}

void SuperIo::WriteConfig(uint8_t device, uint8_t reg, uint8_t value) {
    if (reg == kDeviceId || reg == kRevision)
        return;  // identification is read-only
    Stored(device, reg) = value;
}

uint8_t SuperIo::Read(uint16_t offset) {
    std::lock_guard lock(mutex_);
    // Outside the key sequence the chip does not decode its ports.
    if (!unlocked_)
        return 0xFF;
    if (offset == 0)
        return index_;
    return ReadConfig(global_[kLogicalDevice], index_);
}

void SuperIo::Write(uint16_t offset, uint8_t value) {
    std::lock_guard lock(mutex_);
    if (offset == 0 && needsKey_) {
        if (!unlocked_) {
            // The two key bytes must follow each other on the index port; any other value there
            // starts the count again.
            enterCount_ = value == kEnterKey ? enterCount_ + 1 : 0;
            if (enterCount_ == 2) {
                unlocked_ = true;
                enterCount_ = 0;
            }
            return;
        }
        // Checked before the index is stored, so on a keyed chip this value locks the ports and
        // cannot select a register.
        if (value == kExitKey) {
            unlocked_ = false;
            return;
        }
    }
    if (!unlocked_)
        return;
    if (offset == 0)
        index_ = value;
    else
        WriteConfig(global_[kLogicalDevice], index_, value);
}

uint8_t SuperIo::Register(uint8_t device, uint8_t reg) {
    std::lock_guard lock(mutex_);
    return ReadConfig(device, reg);
}

void SuperIo::SetRegister(uint8_t device, uint8_t reg, uint8_t value) {
    std::lock_guard lock(mutex_);
    WriteConfig(device, reg, value);
}

uint16_t SuperIo::IoBase(uint8_t device) {
    std::lock_guard lock(mutex_);
    // A high byte of 0x02 and a low byte of 0x90 give 0x0290.
    return static_cast<uint16_t>(Stored(device, kBaseHigh) << 8 | Stored(device, kBaseLow));
}

void SuperIo::SetPowerOn(std::vector<ConfigWrite> values) {
    std::lock_guard lock(mutex_);
    powerOn_ = std::move(values);
    ResetLocked();
}

// Laid over the current registers without a reset, unlike SetPowerOn, so other settings, the index
// and the lock state stay. Later resets replay the list.
void SuperIo::SetFirmware(std::vector<ConfigWrite> writes) {
    std::lock_guard lock(mutex_);
    firmware_ = std::move(writes);
    for (const ConfigWrite& w : firmware_) Stored(w.device, w.reg) = w.value;
}

bool SuperIo::Unlocked() {
    std::lock_guard lock(mutex_);
    return unlocked_;
}

GpioPorts::GpioPorts(std::vector<uint16_t> dataOffsets) : dataOffsets_(std::move(dataOffsets)) {
    Reset();
}

void GpioPorts::Reset() {
    std::lock_guard lock(mutex_);
    regs_.fill(0);
    // Pins that nothing outside pulls down read high.
    outside_.fill(0xFF);
    for (auto [offset, value] : firmware_) regs_[offset % kPortCount] = value;
}

void GpioPorts::SetFirmware(std::vector<std::pair<uint16_t, uint8_t>> writes) {
    {
        // The inner scope releases the lock before Reset takes it again.
        std::lock_guard lock(mutex_);
        firmware_ = std::move(writes);
    }
    Reset();
}

int GpioPorts::PortOf(uint16_t offset) const {
    auto it = std::find(dataOffsets_.begin(), dataOffsets_.end(), offset);
    return it == dataOffsets_.end() ? -1 : static_cast<int>(it - dataOffsets_.begin());
}

uint8_t GpioPorts::Read(uint16_t offset) {
    if (offset >= kPortCount)
        return 0xFF;
    // A data port reads as its pins, not as the last value written. PinLevels takes the lock
    // itself.
    if (PortOf(offset) >= 0)
        return PinLevels(offset);
    std::lock_guard lock(mutex_);
    return regs_[offset];
}

void GpioPorts::Write(uint16_t offset, uint8_t value) {
    std::lock_guard lock(mutex_);
    if (offset < kPortCount)
        regs_[offset] = value;
}

uint8_t GpioPorts::PinLevels(uint16_t offset) {
    std::lock_guard lock(mutex_);
    if (PortOf(offset) < 0 || offset + 1 >= kPortCount)
        return 0xFF;
    // The register after the data port is its direction, where 1 drives the pin. With data 0x10,
    // direction 0x30 and outside 0xEF the result is 0xDF: pin 4 driven high, pin 5 driven low, the
    // rest from outside.
    uint8_t drive = regs_[offset + 1];
    return static_cast<uint8_t>((regs_[offset] & drive) | (outside_[offset] & ~drive));
}

void GpioPorts::SetOutsideLevels(uint16_t offset, uint8_t levels) {
    std::lock_guard lock(mutex_);
    if (offset < kPortCount)
        outside_[offset] = levels;
}

void NationalSuperIo::Reset() {
    SuperIo::Reset();
    gpio_.Reset();
}

// The two channel bits come from bit 4 of two different ports. Undriven pins with high outside
// levels give channel 3.
int Pc97317::MuxChannel() {
    int high = (gpio().PinLevels(4) >> 4) & 1;
    int low = (gpio().PinLevels(0) >> 4) & 1;
    return high << 1 | low;
}

// Without a clock there is no timer and no watchdog ports, which is why the methods below test for
// both. Data ports sit at even offsets, each followed by its direction register.
Pc87417::Pc87417(Clock* clock) : NationalSuperIo(kId, {0, 2, 4, 6}) {
    if (clock) {
        timer_ = std::make_unique<WatchdogTimer>(clock);
        timer_->SetResetsBoard(false);
        ports_ = std::make_unique<Pc87417WatchdogPorts>(timer_.get());
    }
    // The watchdog block's base as the chip comes up.
    SetPowerOn({{kWatchdogDevice, kBaseHigh, Pc87417WatchdogPorts::kDefaultBase >> 8},
                {kWatchdogDevice, kBaseLow, Pc87417WatchdogPorts::kDefaultBase & 0xFF}});
}

void Pc87417::Reset() {
    NationalSuperIo::Reset();
    if (ports_)
        ports_->Reset();
    if (timer_)
        timer_->SetResetsBoard(false);
}

// Runs after the base has stored the value. An expiry resets the board only while the route bit is
// set.
void Pc87417::WriteConfig(uint8_t device, uint8_t reg, uint8_t value) {
    SuperIo::WriteConfig(device, reg, value);
    if (reg == kResetRouting && timer_)
        timer_->SetResetsBoard((value & kRouteBit) != 0);
}

int Pc87417::MuxChannel() {
    // One read supplies both bits, so they belong to the same moment: bits 5 and 4 as 1 and 0 give
    // channel 2.
    uint8_t pins = gpio().PinLevels(6);
    return ((pins >> 5) & 1) << 1 | ((pins >> 4) & 1);
}

W83627::W83627(uint8_t id) : SuperIo(id, true) {
    SetPowerOn({{kGpioDevice, kGpioDirection, 0xFF}});  // every pin an input
}

// The caller holds the lock. A pin that is not selected as GPIO, or is an input, reads 1 whatever
// the data register holds.
int W83627::PinLevel(int bit) {
    // Bit 3 of the port is GP23 (selected by 0x2B bit 4), bit 4 is GP24
    // (0x2B bit 5).
    uint8_t select = bit == 3 ? 0x10 : 0x20;
    bool isGpio = (Stored(0, kPinSelect) & select) != 0;
    bool drives = (Stored(kGpioDevice, kGpioDirection) & (1 << bit)) == 0;
    if (!isGpio || !drives)
        return 1;
    // The inversion register flips the driven level: data 0 with its inversion bit set gives 1.
    uint8_t level = Stored(kGpioDevice, kGpioData) ^ Stored(kGpioDevice, kGpioInversion);
    return (level >> bit) & 1;
}

W83977::W83977(uint8_t id, Clock* clock) : W83627(id) {
    if (clock)
        timer_ = std::make_unique<WatchdogTimer>(clock);
    if (timer_)
        timer_->SetResetsBoard(false);
}

void W83977::Reset() {
    W83627::Reset();
    if (timer_) {
        timer_->Stop();
        timer_->SetResetsBoard(false);
    }
}

uint8_t W83977::ReadConfig(uint8_t device, uint8_t reg) {
    uint8_t value = Stored(device, reg);
    // The timeout flag is derived, not stored: it shows while the timer has expired more often
    // than was last acknowledged.
    if (timer_ && device == kWatchdogDevice && reg == kStatus && timer_->Expiries() > expiriesSeen_)
        value |= 0x01;
    return value;
}

void W83977::WriteConfig(uint8_t device, uint8_t reg, uint8_t value) {
    SuperIo::WriteConfig(device, reg, value);
    if (!timer_)
        return;
    if (reg == kRouting) {
        // Only bit 3 set with bit 2 clear routes an expiry to a board reset; 0x0C does not.
        timer_->SetResetsBoard((value & 0x0C) == 0x08);
        return;
    }
    if (device != kWatchdogDevice)
        return;
    bool active = (Stored(device, kActivate) & 1) != 0;
    uint8_t minutes = Stored(device, kMinutes);
    // Writing the status with bit 0 clear acknowledges the expiries so far; a later one raises the
    // flag again.
    if (reg == kStatus && !(value & 0x01))
        expiriesSeen_ = timer_->Expiries();
    // The timer runs only while the device is active and the minutes are not 0. Writing minutes
    // restarts the count, but writing the activate bit again leaves a running count alone. Minutes
    // 5 written while inactive start nothing until activation.
    if ((reg == kMinutes || reg == kActivate) && (!active || minutes == 0))
        timer_->Stop();
    else if (reg == kMinutes || (reg == kActivate && !timer_->Armed()))
        timer_->Start(MinutesToTicks(minutes));
}

int W83627::MuxChannel() {
    // One lock covers both pins, so they form a matching pair. Bit 3 is the high half: GP23 at 1
    // and GP24 at 0 give channel 2.
    std::lock_guard lock(mutex_);
    return PinLevel(3) << 1 | PinLevel(4);
}

}  // namespace qarn::sim
