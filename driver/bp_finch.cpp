/*
 * Runs backplane boards that each carry a monitor chip, whose analog inputs reveal drives, and an
 * LED controller. The load-time checks fill the records in pBP, and the probe has to come first
 * because the drive, fan and LED passes skip a position whose Exist is 0. Later requests enter
 * through the three functions at the end, which take the backplane lock, pick a handler by command
 * and call the FinchE functions, which take no lock themselves. A reconfigure request probes one
 * board again and brings its record and the caller's BPConf up to date together.
 */
#include "driver/bp_finch.h"

#include <cerrno>

#include "driver/backplane_frame.h"
#include "driver/smbus.h"
#include "kernel/printk.h"
#include "platform/sys_model.h"

namespace qarn::orlo {

namespace {

// Monitor registers (bank 0 unless noted).
constexpr uint8_t kProbe = 0x00;
constexpr uint8_t kConfigBit1 = 0x20;
constexpr uint8_t kConfigBit0 = 0x21;
constexpr uint8_t kBay5Sense = 0x22;
constexpr uint8_t kPlus5V = 0x23;
constexpr uint8_t kPlus12V = 0x24;
constexpr uint8_t kBay4Sense = 0x25;
constexpr uint8_t kBay1Sense = 0x26;
constexpr uint8_t kTemperature = 0x27;
constexpr uint8_t kFan1Count = 0x28;
constexpr uint8_t kFan2Count = 0x29;
constexpr uint8_t kBankSelect = 0x4E;
constexpr uint8_t kBankKeep = 0x80;
constexpr uint8_t kMaxBank = 7;
constexpr uint8_t kFanOutput = 0x5B;
constexpr uint8_t kBay3Enable = 0x5D;
constexpr uint8_t kBay3EnableBit = 0x01;
constexpr uint8_t kSenseBank = 5;
constexpr uint8_t kBay2Sense = 0x50;  // bank 5
constexpr uint8_t kBay3Sense = 0x51;  // bank 5
constexpr uint8_t kNoFan = 0xFF;
constexpr uint8_t kFanOff = 0x00;
constexpr uint8_t kFanOn = 0xFF;

// A drive, or a configuration line set, reads above this.
constexpr int32_t kSenseMillivolts = 1200;
constexpr int kMillivoltShift = 4;  // 16 mV a count

// LED controller registers.
constexpr uint8_t kLedPowerLines = 0x00;  // bits 3-7: bays 1-5 powered
constexpr int kPowerLineShift = 3;
constexpr uint8_t kSelectA = 0x01;
constexpr uint8_t kSelectB = 0x09;

// The controller's start-up writes, in order.
struct RegisterWrite {
    uint8_t reg, value;
};
// clang-format off
constexpr RegisterWrite kLedStartUp[] = {
    {0x14, 0x00}, {0x13, 0x00}, {0x12, 0x00}, {0x02, 0x00}, {0x03, 0xF8},
    {0x04, 0x00}, {0x0A, 0x00}, {0x0B, 0x00}, {0x0C, 0x00},
};
// clang-format on

constexpr int32_t kLedSlots = 5;

// Select A and B of each bay's LED: register and bit.
struct LedSelects {
    // Bays 1-3 have one bit in each select register, while bays 4 and 5 have both bits in select
    // B. ApplyPattern looks at regA to tell the two layouts apart.
    uint8_t regA, bitA, regB, bitB;
};
// clang-format off
constexpr LedSelects kLedSelects[kLedSlots] = {
    {kSelectA, 0x01, kSelectB, 0x01},
    {kSelectA, 0x02, kSelectB, 0x02},
    {kSelectA, 0x04, kSelectB, 0x04},
    {kSelectB, 0x20, kSelectB, 0x08},
    {kSelectB, 0x40, kSelectB, 0x10},
};
// clang-format on

// The patterns as their two select bits.
struct LedPattern {
    bool a, b;
};
// The four patterns use up the four combinations of two bits, so a further pattern would need
// something other than the select bits.
constexpr LedPattern kOk = {true, true};
constexpr LedPattern kFailed = {false, false};
constexpr LedPattern kRebuild = {true, false};
constexpr LedPattern kHotSpare = {false, true};

// Fan levels 1-4 of the level routine, as fan output values.
constexpr uint8_t kFanLevelOutput[] = {0x9F, 0xBF, 0xDF, 0xFF};

// The position is used as an index without a check, so callers must pass one from 0 to
// kBackPlanePositions - 1.
BackPlaneRecord& Record(int32_t position) {
    return pBP->Records[position];
}

bool Present(int32_t position) {
    return Record(position).Exist != 0;
}

// Looked up at each call, so the model index has to be settled before bays are sensed:
// nBPDriveBays decides which inputs are read.
const ModelCaps& Caps() {
    return g_SysModel[g_nSysModelIndex].SysModelCaps;
}

int32_t ReadMonitor(int32_t position, uint8_t reg, uint8_t* value) {
    return QARNSMB_I2C_ReadCommand(BackPlaneChannel(position), Record(position).MonitorAddr, reg,
                                   value);
}

// No result comes back to the caller, so a fan function's 1 means the write was issued, not that
// the board took it.
void WriteMonitor(int32_t position, uint8_t reg, uint8_t value) {
    QARNSMB_I2C_WriteCommand(BackPlaneChannel(position), Record(position).MonitorAddr, reg, value);
}

int32_t ReadLeds(int32_t position, uint8_t reg, uint8_t* value) {
    return QARNSMB_I2C_ReadCommand(BackPlaneChannel(position), Record(position).LedDriverAddr, reg,
                                   value);
}

void WriteLeds(int32_t position, uint8_t reg, uint8_t value) {
    QARNSMB_I2C_WriteCommand(BackPlaneChannel(position), Record(position).LedDriverAddr, reg,
                             value);
}

// The comparison is strict. At 16 mV a count, raw 75 is exactly 1200 mV and reads as nothing
// there; raw 76 is 1216 mV and reads as a drive.
bool AboveSense(uint8_t raw) {
    int32_t millivolts = 0;
    BackPlaneVoltageTranslate(raw, &millivolts);
    return millivolts > kSenseMillivolts;
}

// One analog input: 1 a drive (or a line set), 0 none. A failed read is
// none; *ok turns 0 on it.
int32_t Sense(int32_t position, uint8_t reg, int32_t* ok) {
    uint8_t raw = 0;
    // The flag is cleared here but never set, so a caller starts it at 1 and may share it over
    // several bays; one failed read then marks the whole pass.
    if (!ReadMonitor(position, reg, &raw)) {
        *ok = 0;
        return 0;
    }
    return AboveSense(raw) ? 1 : 0;
}

// An input of bank 5, with the switch there and back around its read.
int32_t SenseBank5(int32_t position, uint8_t reg, int32_t* ok) {
    uint8_t monitor = Record(position).MonitorAddr;
    SetBPBank(monitor, kSenseBank);
    int32_t sensed = Sense(position, reg, ok);
    // Switched back even when the read failed, because the other register reads assume bank 0 and
    // do not select it themselves.
    SetBPBank(monitor, 0);
    return sensed;
}

// The bay inputs in bay order; bays past the model's count are not read.
struct BayInput {
    uint8_t reg;
    bool bank5;
    int32_t fromBays;  // read only when nBPDriveBays is above this
};
// clang-format off
constexpr BayInput kBayInputs[kLedSlots] = {
    {kBay1Sense, false, 0}, {kBay2Sense, true, 0}, {kBay3Sense, true, 0},
    {kBay4Sense, false, 3}, {kBay5Sense, false, 4},
};
// clang-format on

bool BayRead(int bay) {
    // With four bays, bay 4 is read (4 > 3) and bay 5 is not (4 > 4 is false). Bays 1-3 have a
    // limit of 0, so they are read for any count above 0.
    return Caps().nBPDriveBays > kBayInputs[bay].fromBays;
}

int32_t SenseBay(int32_t position, int bay, int32_t* ok) {
    const BayInput& in = kBayInputs[bay];
    return in.bank5 ? SenseBank5(position, in.reg, ok) : Sense(position, in.reg, ok);
}

void EnableBay3(int32_t position) {
    uint8_t v = 0;
    // The old value is needed to keep the register's other bits, so a failed read means no write.
    if (ReadMonitor(position, kBay3Enable, &v))
        WriteMonitor(position, kBay3Enable, static_cast<uint8_t>(v | kBay3EnableBit));
}

// A fan answers when its count reads and is not 0xFF.
bool FanAnswers(int32_t position, uint8_t reg) {
    uint8_t v = 0;
    // A failed read and a count of 0xFF give the same answer, so callers cannot tell a silent
    // monitor from a missing fan.
    return ReadMonitor(position, reg, &v) && v != kNoFan;
}

// Sets or clears one bit of an LED select register; a register whose read
// failed is left alone.
void UpdateSelect(int32_t position, uint8_t reg, uint8_t bitA, bool a, uint8_t bitB, bool b) {
    uint8_t v = 0;
    if (!ReadLeds(position, reg, &v))
        return;
    // A mask of 0 changes nothing whichever way its flag points, which lets a caller update a
    // single bit by passing 0 and false for the other. Bits outside both masks are written back as
    // read.
    v = static_cast<uint8_t>(a ? v | bitA : v & ~bitA);
    v = static_cast<uint8_t>(b ? v | bitB : v & ~bitB);
    WriteLeds(position, reg, v);
}

int32_t ApplyPattern(int32_t position, int32_t slot, LedPattern pattern, const char* noDrive) {
    if (!Present(position))
        return 0;
    // The slot must be checked before it indexes kLedSelects. A null noDrive rejects a bad slot
    // without a message, as the hot spare pattern does.
    if (slot < 0 || slot >= kLedSlots) {
        if (noDrive)
            printk("%s", noDrive);
        return 0;
    }
    const LedSelects& s = kLedSelects[slot];
    // Two registers are involved, so each gets its own read and write with the other mask at 0.
    if (s.regA == kSelectA) {
        UpdateSelect(position, kSelectA, s.bitA, pattern.a, 0, false);
        UpdateSelect(position, kSelectB, 0, false, s.bitB, pattern.b);
    } else {
        // Both bits share select B and change in one write. For slot 3 and the rebuild pattern (a
        // set, b clear), 0x20 is set and 0x08 is cleared.
        UpdateSelect(position, kSelectB, s.bitA, pattern.a, s.bitB, pattern.b);
    }
    return 1;
}

int32_t ReadStatusRegister(int32_t position, uint8_t reg, uint8_t* value) {
    // Presence is taken from the record, not the bus, so a board plugged in since the last probe
    // gives 0 until it is reconfigured.
    if (!Present(position))
        return 0;
    return ReadMonitor(position, reg, value);
}

// Bay flags of a board now present, into its record and, with a record,
// into words 4-9. Each sensed bay is set or cleared.
void SenseBaysAgain(int32_t position, BPConf* conf) {
    BackPlaneRecord& r = Record(position);
    for (int bay = 0; bay < kLedSlots; ++bay) {
        // A bay past the model's count is skipped entirely: its flag and its word in conf keep
        // what they held.
        if (!BayRead(bay))
            continue;
        // This flag is not looked at afterwards; a bay whose read fails is recorded as empty.
        int32_t ok = 1;
        r.Slots[bay].DriveExist = SenseBay(position, bay, &ok);
        conf->DriveConnect[bay] = r.Slots[bay].DriveExist;
    }
    // The sixth slot has no sense input in kBayInputs, so it is reported empty each time.
    r.Slots[5].DriveExist = 0;
    conf->DriveConnect[5] = 0;
}

// clang-format off
struct StatusRow {
    // A row's reader must return exactly 1 for success, since GetStatus turns any other result
    // into -EAGAIN. A null reader means the command is accepted with Raw left alone.
    int32_t command;
    int32_t (*read)(int32_t position, uint8_t* value);
};
constexpr StatusRow kStatusTable[] = {
    {BP_TEMPERATURE,  BackPlaneTemperatureFinchE},
    {BP_DRIVE_PLUG,   BackPlaneDrivePlugStatusFinchE},
    {BP_DRIVE_POWER,  BackPlaneDrivePowerStatusFinchE},
    {BP_CONFIG,       BackPlaneConfigFinchE},
    {BP_FAN_STATUS,   BackPlaneFanStatusFinchE},
    {34,              nullptr},  // done, nothing stored
    {BP_FAN1_SPEED,   BackPlaneFan1SpeedFinchE},
    {BP_FAN2_SPEED,   BackPlaneFan2SpeedFinchE},
    {BP_PLUS12V,      BackPlane12VFinchE},
    {BP_PLUS5V,       BackPlane5VFinchE},
};
// clang-format on

int32_t GetStatus(LM78Attr* attr, int32_t position) {
    for (const StatusRow& row : kStatusTable) {
        if (row.command != attr->Command)
            continue;
        if (!row.read)
            return 1;
        uint8_t value = 0;
        if (row.read(position, &value) != 1)
            return -EAGAIN;  // Raw keeps what it held
        // Only the low byte is replaced: a Raw of 0x1234 and a reading of 0x56 give 0x1256.
        attr->Raw = (attr->Raw & ~0xFF) | value;
        return 1;
    }
    return -EINVAL;
}

// The handlers' own results are dropped, so 1 says the command is known. Enabling the fan of an
// absent board, for example, writes nothing and still answers 1.
int32_t Control(BPConf* conf, int32_t position) {
    switch (conf->Command) {
        case COOLING_FAN_DISABLE:
            DisableCoolingFanFinchE(position);
            return 1;
        case COOLING_FAN_ENABLE:
            EnableCoolingFanFinchE(position);
            return 1;
        case BACKPLANE_RECONFIGURE:
            BackPlaneReConfigureFinchE(position, conf);
            return 1;
        // Accepted without touching the board, so callers get 1 for these commands instead of
        // -EINVAL.
        case DRIVE_POWER_OFF:
        case DRIVE_WARM_POWER_OFF:
        case DRIVE_POWER_REACTIVE:
        case COOLING_FAN_ADJUST:
            return 1;
        default:
            return -EINVAL;
    }
}

int32_t DriveLed(BPConf* conf, int32_t position, int32_t slot) {
    switch (conf->Command) {
        case DRIVE_LED_OK:
            DriveOkLEDPatFinchE(position, slot);
            return 1;
        case DRIVE_LED_FAILED:
            DriveFailedLEDPatFinchE(position, slot);
            return 1;
        case DRIVE_LED_REBUILD:
            DriveRaidRebuildLEDPatFinchE(position, slot);
            return 1;
        case DRIVE_LED_HOT_SPARE:
            DriveHotSpareLEDPatFinchE(position, slot);
            return 1;
        default:
            return -EINVAL;
    }
}

}  // namespace

// The value is widened before the shift, so the largest count, 255, gives 4080 rather than being
// cut to a byte.
void BackPlaneVoltageTranslate(uint8_t raw, int32_t* millivolts) {
    *millivolts = static_cast<int32_t>(raw) << kMillivoltShift;
}

// Every board's bank register is reached on backplane 0's channel.
void SetBPBank(uint8_t monitorAddress, uint8_t bank) {
    if (bank > kMaxBank)
        return;
    uint8_t channel = BackPlaneChannel(0);
    uint8_t v = 0;
    // Without the old value there is no bit 7 to keep, so a failed read ends the call before the
    // write. Bits 3-6 are written as 0: an old value of 0x83 with bank 5 becomes 0x85.
    if (!QARNSMB_I2C_ReadCommand(channel, monitorAddress, kBankSelect, &v))
        return;
    QARNSMB_I2C_WriteCommand(channel, monitorAddress, kBankSelect,
                             static_cast<uint8_t>((v & kBankKeep) | bank));
}

void Finch_CheckBackPlane() {
    for (int32_t p = 0; p < kBackPlanePositions; ++p) {
        uint8_t v = 0;
        // The value read is ignored; a read that succeeds is what proves the board is there.
        // BPCount is added to and not reset, so a second run would count the same boards again.
        if (ReadMonitor(p, kProbe, &v)) {
            Record(p).Exist = 1;
            ++pBP->BPCount;
        }
    }
}

// Load: a sensed drive sets its flag; nothing here clears one.
void Finch_CheckBackPlaneDrive() {
    for (int32_t p = 0; p < kBackPlanePositions; ++p) {
        if (!Present(p))
            continue;
        BackPlaneRecord& r = Record(p);
        int32_t ok = 1;
        for (int bay = 0; bay < kLedSlots; ++bay) {
            // Must come before bay 3 is sensed in this same pass, since its input is measured only
            // once the enable bit is set.
            if (bay == 2)
                EnableBay3(p);
            if (BayRead(bay) && SenseBay(p, bay, &ok))
                r.Slots[bay].DriveExist = 1;
        }
        r.Slots[5].DriveExist = 0;
    }
}

void Finch_CheckBackPlaneLEDFan() {
    for (int32_t p = 0; p < kBackPlanePositions; ++p) {
        // Fan 2 is read only when fan 1 does not answer; either one is enough.
        // AdjustCoolingFanFinchE refuses a board without this flag.
        if (Present(p) && (FanAnswers(p, kFan1Count) || FanAnswers(p, kFan2Count)))
            Record(p).LEDFanExist = 1;
    }
}

// Exist must already be set, because DriveOkLEDPatFinchE does nothing for an absent board. The
// start-up writes go first, and then all five slots are set to the OK pattern, whatever the
// model's bay count.
void InitNewBackPlaneLED(int32_t position) {
    for (const RegisterWrite& w : kLedStartUp) WriteLeds(position, w.reg, w.value);
    for (int32_t slot = 0; slot < kLedSlots; ++slot) DriveOkLEDPatFinchE(position, slot);
}

void Finch_Test() {
    for (int32_t p = 0; p < kBackPlanePositions; ++p)
        if (Present(p))
            InitNewBackPlaneLED(p);
}

int32_t DriveOkLEDPatFinchE(int32_t position, int32_t slot) {
    return ApplyPattern(position, slot, kOk,
                        "<1>[DriveOkLEDPatFinchE] No drive to set LED patten!\n");
}
int32_t DriveFailedLEDPatFinchE(int32_t position, int32_t slot) {
    return ApplyPattern(position, slot, kFailed,
                        "<1>[DriveFailedLEDPatFinchE] No drive to set LED patten!\n");
}
int32_t DriveRaidRebuildLEDPatFinchE(int32_t position, int32_t slot) {
    return ApplyPattern(position, slot, kRebuild,
                        "<1>[DriveRaidRebuildLEDPatFinchE] No drive to set LED patten!\n");
}
int32_t DriveHotSpareLEDPatFinchE(int32_t position, int32_t slot) {
    return ApplyPattern(position, slot, kHotSpare, nullptr);
}

int32_t DisableCoolingFanFinchE(int32_t position) {
    WriteMonitor(position, kFanOutput, kFanOff);
    return 1;
}

int32_t EnableCoolingFanFinchE(int32_t position) {
    if (!Present(position))
        return 0;
    WriteMonitor(position, kFanOutput, kFanOn);
    return 1;
}

int32_t AdjustCoolingFanFinchE(int32_t position, int32_t level) {
    BackPlaneRecord& r = Record(position);
    if (!Present(position) || !r.LEDFanExist)
        return 0;
    // A level equal to the recorded one counts as done and causes no bus traffic.
    if (level == r.FanLevel)
        return 1;
    if (level < 1 || level > 4) {
        printk("<1>[AdjustCoolingFanFinchE] Cannot adjust fan speed!\n");
        return 0;
    }
    r.FanLevel = level;
    // Levels count from 1 and the table from 0, so level 2 writes 0xBF. The range check above
    // keeps the index within 0-3.
    WriteMonitor(position, kFanOutput, kFanLevelOutput[level - 1]);
    return 1;
}

int32_t BackPlaneTemperatureFinchE(int32_t position, uint8_t* value) {
    return ReadStatusRegister(position, kTemperature, value);
}
int32_t BackPlaneFan1SpeedFinchE(int32_t position, uint8_t* value) {
    return ReadStatusRegister(position, kFan1Count, value);
}
int32_t BackPlaneFan2SpeedFinchE(int32_t position, uint8_t* value) {
    return ReadStatusRegister(position, kFan2Count, value);
}
// The rails are returned as raw counts, not as millivolts.
int32_t BackPlane12VFinchE(int32_t position, uint8_t* value) {
    return ReadStatusRegister(position, kPlus12V, value);
}
int32_t BackPlane5VFinchE(int32_t position, uint8_t* value) {
    return ReadStatusRegister(position, kPlus5V, value);
}

// Bit k set means bay k+1 holds a drive, so drives in bays 1 and 3 give 0x05. This is the reverse
// of the Crane and Egret readings, where a set bit is an empty bay. After a failed read the bits
// are still stored but the result is 0, and GetStatus then leaves Raw alone.
int32_t BackPlaneDrivePlugStatusFinchE(int32_t position, uint8_t* value) {
    if (!Present(position))
        return 0;
    int32_t ok = 1;
    uint8_t bits = 0;
    for (int bay = 0; bay < kLedSlots; ++bay)
        if (BayRead(bay) && SenseBay(position, bay, &ok))
            bits |= static_cast<uint8_t>(1u << bay);
    *value = bits;
    return ok;
}

int32_t BackPlaneDrivePowerStatusFinchE(int32_t position, uint8_t* value) {
    if (!Present(position))
        return 0;
    uint8_t v = 0;
    // The power lines sit in bits 3-7, and the shift brings bay 1 down to bit 0: 0xA8 becomes
    // 0x15, meaning bays 1, 3 and 5 are powered.
    if (!ReadLeds(position, kLedPowerLines, &v))
        return 0;
    *value = static_cast<uint8_t>(v >> kPowerLineShift);
    return 1;
}

int32_t BackPlaneConfigFinchE(int32_t position, uint8_t* value) {
    if (!Present(position))
        return 0;
    uint8_t raw = 0, bits = 0;
    if (!ReadMonitor(position, kConfigBit0, &raw))
        return 0;
    if (AboveSense(raw))
        bits |= 0x01;
    if (!ReadMonitor(position, kConfigBit1, &raw))
        return 0;
    if (AboveSense(raw))
        bits |= 0x02;
    int32_t result = 1;
    uint8_t count = 0;
    if (ReadMonitor(position, kFan1Count, &count) && count != kNoFan) {
        bits |= 0x04;
    } else {
        // Reached when fan 1 failed to read or showed no fan. From here fan 2's read alone decides
        // the result, so a failed fan 1 read does not by itself fail the call.
        result = ReadMonitor(position, kFan2Count, &count);
        if (result && count != kNoFan)
            bits |= 0x04;
    }
    *value = bits;
    return result;
}

// Bit 0 is fan 1 and bit 1 is fan 2. A failed fan 1 read leaves *value untouched, while a failed
// fan 2 read stores fan 1's bit and returns 0.
int32_t BackPlaneFanStatusFinchE(int32_t position, uint8_t* value) {
    if (!Present(position))
        return 0;
    uint8_t count = 0, bits = 0;
    if (!ReadMonitor(position, kFan1Count, &count))
        return 0;
    if (count != kNoFan)
        bits |= 0x01;
    int32_t result = ReadMonitor(position, kFan2Count, &count);
    if (result && count != kNoFan)
        bits |= 0x02;
    *value = bits;
    return result;
}

void BackPlaneReConfigureFinchE(int32_t position, BPConf* conf) {
    BackPlaneRecord& r = Record(position);
    // Saved before the probe overwrites Exist, as it is the only way to tell a newly found board
    // from one already known.
    const int32_t wasPresent = r.Exist;
    uint8_t v = 0;
    r.Exist = ReadMonitor(position, kProbe, &v) ? 1 : 0;
    conf->Connect = r.Exist;
    if (!r.Exist) {
        // With the board gone, drive and fan flags are cleared in both the record and conf, so
        // neither goes on showing what the old board held.
        for (BackPlaneSlot& s : r.Slots) s.DriveExist = 0;
        r.LEDFanExist = 0;
        for (int32_t& word : conf->DriveConnect) word = 0;
        conf->LEDFanConnect = 0;
        conf->CoolingFan1Connect = 0;
        conf->CoolingFan2Connect = 0;
        return;
    }
    // A board the load did not find gets what the load gives one: bay 3's
    // input measured and its LEDs started.
    if (!wasPresent) {
        // Has to happen before SenseBaysAgain measures bay 3. The LED start-up also relies on
        // Exist having been set by the probe above.
        EnableBay3(position);
        InitNewBackPlaneLED(position);
    }
    SenseBaysAgain(position, conf);
    // Unlike the check at load, both fans are read whatever the first one says, because each has
    // its own word in conf.
    int32_t fan1 = FanAnswers(position, kFan1Count) ? 1 : 0;
    conf->CoolingFan1Connect = fan1;
    int32_t fan2 = FanAnswers(position, kFan2Count) ? 1 : 0;
    conf->CoolingFan2Connect = fan2;
    // On models without this capability, the record's LEDFanExist and the caller's LEDFanConnect
    // stay as they were.
    if (Caps().bBPLEDFan == 1) {
        r.LEDFanExist = fan1 || fan2;
        conf->LEDFanConnect = r.LEDFanExist;
    }
}

// The request entries hold the backplane lock for their whole run, so a
// bank switch, its read and the switch back are never interleaved.
int32_t Finch_GetBackPlaneStatusFromIDSEL(LM78Attr* attr, int32_t position) {
    SCABP_Open();
    // The result is held in a variable so that the lock is released on error results as well.
    int32_t result = GetStatus(attr, position);
    SCABP_Close();
    return result;
}

int32_t Finch_CtlBackPlaneFromIDSEL(BPConf* conf, int32_t position) {
    SCABP_Open();
    int32_t result = Control(conf, position);
    SCABP_Close();
    return result;
}

// Here bay counts from 0, so 4 is the fifth bay. An unknown command gives -EINVAL, but a bay out
// of range still gives 1, since DriveLed drops the pattern functions' results.
int32_t Finch_CtlBackPlaneFromSCSIID(BPConf* conf, int32_t position, int32_t bay) {
    SCABP_Open();
    int32_t result = DriveLed(conf, position, bay);
    SCABP_Close();
    return result;
}

}  // namespace qarn::orlo
