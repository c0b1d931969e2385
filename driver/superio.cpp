// Super-I/O configuration access, the SMBus multiplexer drivers, the
// Super-I/O detection at load and the board monitor emulated from a PC87366.
#include "driver/orlo.h"
#include "driver/smbus.h"
#include "kernel/port_io.h"

namespace qarn::orlo {

namespace {

// Register access takes two steps: the number goes to the index port, then the value passes
// through the data port. The enter and exit keys go to the index port too.
constexpr uint16_t kConfigIndex = 0x2E;
constexpr uint16_t kConfigData = 0x2F;
constexpr uint8_t kEnterKey = 0x87;
constexpr uint8_t kExitKey = 0xAA;

// Configuration registers.
constexpr uint8_t kLogicalDevice = 0x07;
constexpr uint8_t kDeviceId = 0x20;
constexpr uint8_t kActivate = 0x30;
constexpr uint8_t kBaseHigh = 0x60;
constexpr uint8_t kBaseLow = 0x61;

constexpr uint8_t kIdPC97317 = 0xDF;
constexpr uint8_t kIdPC87417 = 0xEE;
constexpr uint8_t kIdPC87366 = 0xE9;

constexpr uint8_t kGpioDevice = 7;  // PC97317 and PC87417
constexpr uint8_t kPC87366FanDevice = 9;
constexpr uint8_t kPC87366VlmDevice = 0x0D;

// Registers 0x60 and 0x61 belong to the selected logical device, so the select has to come first,
// and it stays in force afterwards. High 0x0A and low 0x20 give 0x0A * 256 + 0x20 = 0x0A20. No
// enter key is sent here.
int32_t DeviceBase(uint8_t device) {
    WriteW627Reg(kLogicalDevice, device);
    return ReadW627Reg(kBaseHigh) * 256 + ReadW627Reg(kBaseLow);
}

// Read-modify-write of some bits of a GPIO port.
void SetPortBits(int32_t port, uint8_t bits, bool on) {
    // The other bits go back as they were read, so a change made to the port between the read and
    // the write would be lost.
    auto p = static_cast<uint16_t>(port);
    uint8_t v = inb(p);
    v = on ? static_cast<uint8_t>(v | bits) : static_cast<uint8_t>(v & ~bits);
    outb(v, p);
}

// --- PC87366 emulation ---

// Fan logical device, fan at offset i (0, 3, 6).
constexpr uint8_t kFanSlowOverflow = 0x06;  // latched flags, write 1 to clear
constexpr uint8_t kFanReady = 0x01;
// Voltage and temperature logical device.
constexpr uint16_t kVlmChannel = 9;
constexpr uint16_t kVlmControl = 10;
constexpr uint16_t kVlmReading = 11;
constexpr uint8_t kVlmConvert = 0x80;
constexpr int kPC87366MaxPolls = 2048;
constexpr uint8_t kChassisRegister = 0x2B;
constexpr uint8_t kPC87366VendorAnswer = 0xE9;

uint16_t FanPort(int offset) {
    return static_cast<uint16_t>(PC87366FanBase + offset);
}
uint16_t VlmPort(int offset) {
    return static_cast<uint16_t>(PC87366VLMBase + offset);
}

// The offset i picks a fan's own registers: for i = 3 the status is at base + 11 and the count at
// base + 10.
uint8_t ReadPC87366Fan(int i) {
    uint16_t status = FanPort(i + 8);
    uint8_t v = inb(status);
    // Writing the status back as read clears just the latched flags that were set, before the wait
    // for a ready count.
    if ((v & kFanSlowOverflow) != 0)
        outb(v, status);
    // Gives up silently and reads the count all the same.
    for (int n = 0; n < kPC87366MaxPolls; ++n) {
        if ((inb(status) & kFanReady) != 0)
            break;
    }
    return inb(FanPort(i + 7));
}

uint8_t ReadPC87366Channel(uint8_t channel) {
    // The channel has to be selected before the control and reading registers are used, because
    // they then act for that channel.
    outb(channel, VlmPort(kVlmChannel));
    outb(static_cast<uint8_t>(inb(VlmPort(kVlmControl)) | kVlmConvert), VlmPort(kVlmControl));
    // The wait is bounded: after 2048 polls the reading register is returned whatever the bit
    // says.
    for (int n = 0; n < kPC87366MaxPolls; ++n) {
        if ((inb(VlmPort(kVlmControl)) & kVlmConvert) != 0)
            break;
    }
    return inb(VlmPort(kVlmReading));
}

// The voltage or temperature channel behind a monitor register; -1 for none.
int PC87366Channel(uint8_t address, uint8_t reg) {
    struct Map {
        uint8_t reg;
        uint8_t channel;
    };
    static constexpr Map kChannels[] = {
        {0x20, 2}, {0x22, 10}, {0x23, 1}, {0x24, 5}, {0x27, 12}, {0x05, 7},
    };
    // These registers map to a channel at any address. Only register 0x00 also needs the address,
    // because it stands for channel 6 at 0x5A or 0x5B and for channel 11 at 0x92 or 0x93.
    for (const Map& m : kChannels) {
        if (m.reg == reg)
            return m.channel;
    }
    if (reg == 0x00) {
        if (address == 0x5A || address == 0x5B)
            return 6;
        if (address == 0x92 || address == 0x93)
            return 11;
    }
    return -1;
}

}  // namespace

// The index write and the data read belong together: another index write between them would make
// this return a different register.
uint8_t ReadW627Reg(uint8_t index) {
    outb(index, kConfigIndex);
    return inb(kConfigData);
}

void WriteW627Reg(uint8_t index, uint8_t value) {
    outb(index, kConfigIndex);
    outb(value, kConfigData);
}

// The chip opens its configuration registers only after the key has been written twice in a row.
void UnlockW627() {
    outb(kEnterKey, kConfigIndex);
    outb(kEnterKey, kConfigIndex);
}

void LockW627() {
    outb(kExitKey, kConfigIndex);
}

// --- multiplexer drivers ---

void SetSMBusSelect(int32_t channel) {
    // The multiplexer stays as it is when an IPMI card is present or the caller asks to keep the
    // channel. Select types other than the two below also change nothing.
    if (g_nIsIPMICardExist || channel == kChannelKeep)
        return;
    if (g_MBConf.SMBusSelectType == kSelectPC87417)
        SetSMBusSelectPC87417(channel);
    else if (g_MBConf.SMBusSelectType == kSelectPC97317)
        SetSMBusSelectPC97317(channel);
}

void SetSMBusSelectPC87417(int32_t channel) {
    constexpr uint8_t kHigh = 0x20;  // bit 5
    constexpr uint8_t kLow = 0x10;   // bit 4
    int32_t port = SMBusSwitchBaseAddr + 6;
    // The channel is a two-bit number on bits 5 and 4, and values other than 0, 1 and 2 select 3.
    // Channels 1 and 2 need two writes, so going from 2 to 1 passes briefly through 0, and from 1
    // to 2 through 3.
    switch (channel) {
        case 0:
            SetPortBits(port, kHigh | kLow, false);
            break;
        case 1:
            SetPortBits(port, kHigh, false);
            SetPortBits(port, kLow, true);
            break;
        case 2:
            SetPortBits(port, kHigh, true);
            SetPortBits(port, kLow, false);
            break;
        default:
            SetPortBits(port, kHigh | kLow, true);
            break;
    }
}

void SetSMBusSelectPC97317(int32_t channel) {
    constexpr uint8_t kLine = 0x10;  // bit 4 of both ports
    // The same two-bit code, with each bit on a port of its own: channel 1 gives high 0 and low 1,
    // channel 2 gives high 1 and low 0, and values other than 0 to 2 set both.
    bool high = channel != 0 && channel != 1;
    bool low = channel != 0 && channel != 2;
    SetPortBits(CPU1FanSwitchPortBase + 4, kLine, high);
    SetPortBits(CPU1FanSwitchPortBase, kLine, low);
}

void SetSMBusSelect820(int32_t channel) {
    constexpr uint8_t kPinSelect = 0x2B;
    constexpr uint8_t kGpioPins = 0x30;  // GP23 and GP24 as GPIO
    constexpr uint8_t kGpioDevice820 = 8;
    constexpr uint8_t kDirection = 0xF0;
    constexpr uint8_t kData = 0xF1;
    constexpr uint8_t kInversion = 0xF2;
    constexpr uint8_t kMuxMask = 0xE7;  // clears bits 3 and 4
    uint8_t bits = 0;
    // Bit 4 carries the low digit of the channel and bit 3 the high one, so channel 1 is 0x10 and
    // channel 2 is 0x08.
    switch (channel) {
        case 0:
            bits = 0x00;
            break;
        case 1:
            bits = 0x10;
            break;
        case 2:
            bits = 0x08;
            break;
        default:
            bits = 0x18;
            break;
    }
    // Configuration mode stays open over the whole sequence, and the GPIO device must be selected
    // before registers 0xF0 to 0xF2 are touched, since those differ per device.
    UnlockW627();
    WriteW627Reg(kPinSelect, static_cast<uint8_t>(ReadW627Reg(kPinSelect) | kGpioPins));
    WriteW627Reg(kLogicalDevice, kGpioDevice820);
    // Inversion and direction are cleared for the two pins before the data is written, so they
    // drive the level as given. Data 0xFF with channel 2 becomes (0xFF & 0xE7) | 0x08 = 0xEF.
    WriteW627Reg(kInversion, static_cast<uint8_t>(ReadW627Reg(kInversion) & kMuxMask));
    WriteW627Reg(kDirection, static_cast<uint8_t>(ReadW627Reg(kDirection) & kMuxMask));
    WriteW627Reg(kData, static_cast<uint8_t>((ReadW627Reg(kData) & kMuxMask) | bits));
    LockW627();
}

// --- detection ---

int32_t GetPC97317Pointer() {
    WriteW627Reg(kLogicalDevice, kGpioDevice);
    ReadW627Reg(kActivate);  // read as the firmware does; its value is not needed
    return ReadW627Reg(kBaseHigh) * 256 + ReadW627Reg(kBaseLow);
}

void DetectSMBusSelect() {
    // The device id decides both the multiplexer type and which port bases are read from the
    // configuration registers.
    switch (ReadW627Reg(kDeviceId)) {
        case kIdPC97317:
            g_MBConf.SMBusSelectType = kSelectPC97317;
            // With an IPMI card SetSMBusSelect returns early, so it needs no port base.
            if (!g_nIsIPMICardExist)
                CPU1FanSwitchPortBase = GetPC97317Pointer();
            break;
        case kIdPC87417:
            g_MBConf.SMBusSelectType = kSelectPC87417;
            SMBusSwitchBaseAddr = DeviceBase(kGpioDevice);
            CPU1FanSwitchPortBase = SMBusSwitchBaseAddr;
            break;
        case kIdPC87366:
            g_MBConf.SMBusSelectType = kSelectPC87366;
            PC87366FanBase = DeviceBase(kPC87366FanDevice);
            PC87366VLMBase = DeviceBase(kPC87366VlmDevice);
            break;
        default:
            g_MBConf.SMBusSelectType = kSelectOther;
            break;
    }
    // Called last, when the select type and the port bases of the chip found are already set.
    DetectMonitorIC();
}

// --- PC87366 emulation ---

int32_t ReadNSPC87366Held(uint8_t address, uint8_t reg, uint8_t* value) {
    // Expects the caller to hold LM78_Semaphore. Registers in this switch answer at any address;
    // the rest go through the channel map. Returns 1 with *value filled, or 0.
    switch (reg) {
        // The register number becomes the fan offset: 0x29 gives (0x29 - 0x28) * 3 = 3, the second
        // fan.
        case 0x28:
        case 0x29:
        case 0x2A:
            *value = ReadPC87366Fan((reg - 0x28) * 3);
            return 1;
        case 0x42:
            *value = ReadW627Reg(kChassisRegister);
            return 1;
        case 0x4B:
            *value = inb(FanPort(5));
            return 1;
        case 0x4F:
            *value = kPC87366VendorAnswer;
            return 1;
        // These map to the odd fan ports 1, 3 and 5: 0x5A gives 1 * 2 + 1 = 3.
        case 0x59:
        case 0x5A:
        case 0x5B:
            *value = inb(FanPort((reg - 0x59) * 2 + 1));
            return 1;
        default:
            break;
    }
    int channel = PC87366Channel(address, reg);
    if (channel < 0)
        return 0;  // no such register: the caller's byte stays as it was
    *value = ReadPC87366Channel(static_cast<uint8_t>(channel));
    return 1;
}

int32_t ORLOIO_ReadNSPC87366(uint8_t address, uint8_t reg, uint8_t* value) {
    // The channel select, conversion and poll of one reading, and the
    // configuration index/data pair, must not interleave with another caller's.
    SemaphoreHold bus(LM78_Semaphore);
    return ReadNSPC87366Held(address, reg, value);
}

}  // namespace qarn::orlo
