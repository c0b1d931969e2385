#include "driver/smbus.h"

#include "driver/ipmi_services.h"
#include "driver/orlo.h"
#include "kernel/port_io.h"
#include "kernel/printk.h"

namespace qarn::orlo {

namespace {

constexpr int32_t kDefaultI2CBase = 0xE800;

// Host controller registers (offsets from I2C_BasePort).
constexpr uint16_t kHostStatus = 0;
constexpr uint16_t kHostControl = 2;
constexpr uint16_t kHostCommand = 3;
constexpr uint16_t kHostAddress = 4;
constexpr uint16_t kHostData0 = 5;

constexpr uint8_t kStatusClearAll = 0xFF;
constexpr uint8_t kStatusLowBits = 0x0F;
constexpr uint8_t kStatusInterrupt = 0x02;  // finished without error, not busy
constexpr uint8_t kStartByte = 0x44;        // start, byte protocol
constexpr uint8_t kStartByteData = 0x48;    // start, byte-data protocol
constexpr uint8_t kReadBit = 0x01;

// I/O expanders (0x40-0x4F) speak receive/send byte.
bool UsesByteProtocol(uint8_t address) {
    return (address & 0xF0) == 0x40;
}

uint16_t HostPort(uint16_t offset) {
    return static_cast<uint16_t>(I2C_BasePort + offset);
}

// Devices the PC87366 emulation answers for on channel 0.
bool IsPC87366Device(uint8_t address) {
    switch (address) {
        case 0x5A:
        case 0x5B:
        case 0x90:
        case 0x91:
        case 0x92:
        case 0x93:
            return true;
        default:
            return false;
    }
}

// Switches the multiplexer when the transfer needs another channel.
void FollowChannel(uint8_t channel) {
    if (channel != g_MBConf.SMBusChannel) {
        SetSMBusSelect(channel);
        g_MBConf.SMBusChannel = channel;
    }
}

bool RunTransfer(SmbTransfer* t) {
    for (;;) {
        switch (SmbTransferStep(t)) {
            case SmbStep::kCallAfterDelay:
                block_sleep_tick(t->delay);
                break;
            case SmbStep::kDone:
                return true;
            case SmbStep::kFailed:
                return false;
        }
    }
}

// The transfer itself, from the channel switch to the result: the bus lock
// is the caller's business.
int32_t ReadOnBus(uint8_t channel, uint8_t address, uint8_t command, uint8_t* value) {
    FollowChannel(channel);
    SmbTransfer t = SmbReadTransfer(address, command);
    if (!RunTransfer(&t))
        return 0;
    *value = t.data;
    return 1;
}

int32_t WriteOnBus(uint8_t channel, uint8_t address, uint8_t command, uint8_t value) {
    FollowChannel(channel);
    SmbTransfer t = SmbWriteTransfer(address, command, value);
    return RunTransfer(&t) ? 1 : 0;
}

}  // namespace

int32_t I2C_BasePort = kDefaultI2CBase;
int32_t g_nIsIPMICardExist = 0;
int32_t CPU1FanSwitchPortBase = 0xEC80;
int32_t SMBusSwitchBaseAddr = 0;
int32_t PC87366FanBase = 0;
int32_t PC87366VLMBase = 0;

void ResetBusState() {
    I2C_BasePort = kDefaultI2CBase;
    g_nIsIPMICardExist = 0;
    CPU1FanSwitchPortBase = 0xEC80;
    SMBusSwitchBaseAddr = 0;
    PC87366FanBase = 0;
    PC87366VLMBase = 0;
}

// --- the transfer state machine ---

SmbTransfer SmbReadTransfer(uint8_t address, uint8_t command) {
    return SmbTransfer{true, UsesByteProtocol(address), address, command,
                       0,    SmbState::kClearStatus,    0,       0};
}

SmbTransfer SmbWriteTransfer(uint8_t address, uint8_t command, uint8_t value) {
    return SmbTransfer{false, UsesByteProtocol(address), address, command,
                       value, SmbState::kClearStatus,    0,       0};
}

namespace {

SmbStep StepClearStatus(SmbTransfer* t) {
    outb(kStatusClearAll, HostPort(kHostStatus));
    t->state = SmbState::kStart;
    t->delay = 1;
    return SmbStep::kCallAfterDelay;
}

SmbStep StepStart(SmbTransfer* t) {
    uint8_t target = t->read ? static_cast<uint8_t>(t->address | kReadBit)
                             : static_cast<uint8_t>(t->address & ~kReadBit);
    if (t->byteProtocol) {
        // Receive byte has no command; send byte carries the value in it.
        outb(target, HostPort(kHostAddress));
        if (!t->read)
            outb(t->data, HostPort(kHostCommand));
        outb(kStartByte, HostPort(kHostControl));
    } else {
        outb(t->command, HostPort(kHostCommand));
        outb(target, HostPort(kHostAddress));
        if (!t->read)
            outb(t->data, HostPort(kHostData0));
        outb(kStartByteData, HostPort(kHostControl));
    }
    t->state = SmbState::kPoll;
    t->poll = 0;
    t->delay = 1;  // before poll 1
    return SmbStep::kCallAfterDelay;
}

SmbStep StepPoll(SmbTransfer* t) {
    ++t->poll;
    uint8_t status = inb(HostPort(kHostStatus));
    if ((status & kStatusLowBits) == kStatusInterrupt) {
        if (t->read)
            t->data = inb(HostPort(kHostData0));
        t->state = SmbState::kDone;
        return SmbStep::kDone;
    }
    if (t->poll >= kSmbMaxPolls) {
        t->state = SmbState::kFailed;
        return SmbStep::kFailed;
    }
    // Before poll k: ((k - 1) div 4) + 1 ticks.
    t->delay = t->poll / 4 + 1;
    return SmbStep::kCallAfterDelay;
}

}  // namespace

SmbStep SmbTransferStep(SmbTransfer* t) {
    switch (t->state) {
        case SmbState::kClearStatus:
            return StepClearStatus(t);
        case SmbState::kStart:
            return StepStart(t);
        case SmbState::kPoll:
            return StepPoll(t);
        case SmbState::kDone:
            return SmbStep::kDone;
        case SmbState::kFailed:
            break;
    }
    return SmbStep::kFailed;
}

// --- transfers ---

void I2C_Open() {
    down(&LM78_Semaphore);
}

void I2C_Close() {
    up(&LM78_Semaphore);
}

int32_t QARNSMB_I2C_ReadCommand(uint8_t channel, uint8_t address, uint8_t command, uint8_t* value) {
    if (g_nIsIPMICardExist)
        return QARNSMB_IPMI_ReadCommand(channel, address, command, value);
    if (g_MBConf.SMBusSelectType == kSelectPC87366 && channel == 0 && IsPC87366Device(address))
        return ORLOIO_ReadNSPC87366(address, command, value);
    I2C_Open();
    int32_t rc = ReadOnBus(channel, address, command, value);
    I2C_Close();
    return rc;
}

int32_t QARNSMB_I2C_WriteCommand(uint8_t channel, uint8_t address, uint8_t command, uint8_t value) {
    if (g_nIsIPMICardExist)
        return QARNSMB_IPMI_WriteCommand(channel, address, command, &value);
    I2C_Open();
    int32_t rc = WriteOnBus(channel, address, command, value);
    I2C_Close();
    return rc;
}

int32_t QARNSMB_I2C_ReadCommandHeld(uint8_t channel, uint8_t address, uint8_t command,
                                    uint8_t* value) {
    if (g_nIsIPMICardExist)
        return QARNSMB_IPMI_ReadCommandHeld(channel, address, command, value);
    if (g_MBConf.SMBusSelectType == kSelectPC87366 && channel == 0 && IsPC87366Device(address))
        return ReadNSPC87366Held(address, command, value);
    return ReadOnBus(channel, address, command, value);
}

int32_t QARNSMB_I2C_WriteCommandHeld(uint8_t channel, uint8_t address, uint8_t command,
                                     uint8_t value) {
    if (g_nIsIPMICardExist)
        return QARNSMB_IPMI_WriteCommandHeld(channel, address, command, &value);
    return WriteOnBus(channel, address, command, value);
}

// --- load ---

void smb_main() {
    g_nIsIPMICardExist = QARNSMB_IPMI_CheckIPMIExist();
    DetectSMBusSelect();
}

void DetectMonitorIC() {
    constexpr uint8_t kVendorId = 0x4F;
    constexpr uint8_t kChipId = 0x58;
    constexpr uint8_t kHQ3VendorId = 0x4E;
    constexpr uint8_t kHXChipId = 0x31;

    g_MBConf.WBLM78Connect = kMonitorNone;
    SetSMBusSelect(0);
    // A failed read leaves 0 here, which matches no vendor.
    uint8_t vendor = 0;
    uint8_t chip = 0;
    QARNSMB_I2C_ReadCommand(0, kBoardMonitorRead, kVendorId, &vendor);
    if (vendor == 0xA3 || vendor == 0x5C) {
        QARNSMB_I2C_ReadCommand(0, kBoardMonitorRead, kChipId, &chip);
        g_MBConf.WBLM78Connect = chip == kHXChipId ? kMonitorHX5810F : kMonitorW8378x;
    } else if (vendor == 0x12 || vendor == 0xC3) {
        QARNSMB_I2C_ReadCommand(0, kBoardMonitorRead, kChipId, &chip);
        if (chip == kHXChipId)
            g_MBConf.WBLM78Connect = kMonitorHX5810FAlt;
    } else if (vendor == 0xE9) {
        g_MBConf.WBLM78Connect = kMonitorPC87366;
    } else {
        uint8_t hq3Vendor = 0;
        QARNSMB_I2C_ReadCommand(0, kHQ3Read, kHQ3VendorId, &hq3Vendor);
        if (hq3Vendor == 0x94 || hq3Vendor == 0x5C) {
            QARNSMB_I2C_ReadCommand(0, kHQ3Read, kChipId, &chip);
            if (chip == 0x56 || chip == 0x10)
                g_MBConf.WBLM78Connect = kMonitorHQ3;
        }
    }
    if (g_MBConf.WBLM78Connect == kMonitorNone) {
        printk("<1>Error(orlo): Can't load orlo driver! \n");
        printk("<1>The mother board doesn't have monitoring chip. \n");
    }
    if (g_MBConf.WBLM78Connect == kMonitorHX5810F || g_MBConf.WBLM78Connect == kMonitorHX5810FAlt) {
        SetSMBusSelect(0);
        g_MBConf.SMBusChannel = 0;
    }
}

}  // namespace qarn::orlo
