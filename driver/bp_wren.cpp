/*
 * Runs five-bay backplanes through a temperature sensor and two port expanders on SMBus. A mode
 * byte written to the status expander decides what its next read shows and what the next frame on
 * the command expander acts on, so status reads, fan commands and drive-power commands each send
 * their mode first. The check routines fill the shared records, boards before drives and LED/fan
 * modules, because the later two skip boards whose Exist is 0. Requests take the backplane
 * semaphore and dispatch to the routines, which take no such lock themselves, so a direct caller
 * must keep each mode and command sequence whole.
 */
#include "driver/bp_wren.h"

#include <cerrno>

#include "driver/backplane_frame.h"
#include "driver/orlo.h"
#include "driver/smbus.h"
#include "kernel/printk.h"
#include "kernel/semaphore.h"

namespace qarn::orlo {

namespace {

// Mode bytes of the status expander: what a read shows, and which function
// the next command addresses.
constexpr uint8_t kModePlug = 0x9F;    // drive power on again
constexpr uint8_t kModePower = 0xBF;   // drive warm power-off
constexpr uint8_t kModeConfig = 0xDF;  // drive power-off
constexpr uint8_t kModeFans = 0xFF;    // cooling fans

// Command frames of the command expander.
constexpr uint8_t kFrameNop = 0xFF;
// The fan frames are the same bytes as the drive-power frames of bays 0 and 4 (0x3F and 0xBF).
// Only the mode byte sent beforehand tells a fan command from a drive command.
constexpr uint8_t kFansOff = 0x3F;
constexpr uint8_t kFansOn = 0xBF;
constexpr uint8_t kDrivePowerFrameBase = 0x1F;  // + (bay + 1) * 32
constexpr uint8_t kBayStep = 32;

// Configuration bits; fan status bits.
constexpr uint8_t kConfigLedFan = 0x04;
constexpr uint8_t kFan1Bit = 0x01;
constexpr uint8_t kFan2Bit = 0x02;

constexpr int32_t kLedBays = 5;  // bays 0-4 have LEDs and power commands
constexpr int32_t kSixthBay = 5;
constexpr int32_t kLowestLevel = 1;
constexpr int32_t kHighestLevel = 4;
constexpr uint8_t kTemperatureRegister = 0;

// The four LED patterns: the frame around a bay's command, the command base.
struct LedPattern {
    // Sent before and after the bay's command. Rows are indexed directly by the DRIVE_LED_ codes,
    // so the table must keep the order of their values.
    uint8_t frame;
    // The bay number is added to it: failed on bay 3 is 0xE9 + 3 = 0xEC.
    uint8_t commandBase;
};
// clang-format off
constexpr LedPattern kLedPatterns[] = {
    {0xE7, 0xE1},  // OK
    {0xEF, 0xE9},  // failed
    {0xF7, 0xF1},  // rebuild
    {0xFF, 0xF9},  // hot spare
};
// Fan levels 1-4: two commands, each followed by a no-operation.
constexpr uint8_t kLevelCommands[4][2] = {
    {0x5F, 0x7F},
    {0xDF, 0x7F},
    {0x5F, 0x1F},
    {0xDF, 0x1F},
};
// clang-format on

BackPlaneRecord& Record(int32_t position) {
    return pBP->Records[position];
}

// Clears the read flag in bit 0 of the stored address, as a write needs it 0: 0x41 becomes 0x40.
uint8_t WriteAddress(uint8_t address) {
    return static_cast<uint8_t>(address & 0xFE);
}

// The three frame routines use position 0's channel.
void SetSecondPCFMode(const BackPlaneRecord& r, uint8_t mode) {
    QARNSMB_I2C_WriteCommand(BackPlaneChannel(0), WriteAddress(r.StatusExpanderAddr), 0, mode);
}

void SetPrimaryPCFNOP(const BackPlaneRecord& r) {
    QARNSMB_I2C_WriteCommand(BackPlaneChannel(0), WriteAddress(r.CmdExpanderAddr), 0, kFrameNop);
}

void SetPrimaryPCFLEDNOP(const BackPlaneRecord& r, int pattern) {
    QARNSMB_I2C_WriteCommand(BackPlaneChannel(0), WriteAddress(r.CmdExpanderAddr), 0,
                             kLedPatterns[pattern].frame);
}

void SendCommand(int32_t position, uint8_t command) {
    QARNSMB_I2C_WriteCommand(BackPlaneChannel(position),
                             WriteAddress(Record(position).CmdExpanderAddr), 0, command);
}

int32_t ReadTemperature(int32_t position, uint8_t* value) {
    return QARNSMB_I2C_ReadCommand(BackPlaneChannel(position), Record(position).TempSensorAddr,
                                   kTemperatureRegister, value);
}

int32_t ReadStatus(int32_t position, uint8_t* value) {
    return QARNSMB_I2C_ReadCommand(BackPlaneChannel(position), Record(position).StatusExpanderAddr,
                                   0, value);
}

// Mode byte, then the status expander read into `*byte`; a failed read
// leaves the byte as it was.
int32_t ReadUnderMode(int32_t position, uint8_t mode, uint8_t* byte) {
    // The mode must still be in force when the read follows, so both belong under one hold of the
    // lock. Callers start the byte at 0 so that a failed read looks like no bits set.
    SetSecondPCFMode(Record(position), mode);
    return ReadStatus(position, byte);
}

// LEDFanExist comes from Wren_CheckBackPlaneLEDFan or BackPlaneReConfigure. Until one of them has
// found the module, LED and fan commands return 0 without bus traffic.
bool LedFanReady(int32_t position) {
    const BackPlaneRecord& r = Record(position);
    return r.Exist != 0 && r.LEDFanExist != 0;
}

// --- drive LED patterns ---

int32_t DriveLedPattern(int32_t position, int32_t bay, int pattern) {
    if (!LedFanReady(position))
        return 0;
    const BackPlaneRecord& r = Record(position);
    // Goes out before the bay is checked, so a bay outside 0-4 gets this frame and no command.
    SetPrimaryPCFLEDNOP(r, pattern);
    if (bay < 0 || bay >= kLedBays)
        return 0;
    // A rebuild on bay 2 sends 0xF7, then 0xF1 + 2 = 0xF3, then 0xF7 again. LED commands have
    // codes of their own and send no mode byte.
    SendCommand(position, static_cast<uint8_t>(kLedPatterns[pattern].commandBase + bay));
    SetPrimaryPCFLEDNOP(r, pattern);
    return 1;
}

// --- cooling fans ---

int32_t FanCommand(int32_t position, uint8_t command) {
    if (!LedFanReady(position))
        return 0;
    const BackPlaneRecord& r = Record(position);
    // Fan mode has to precede the command: under a drive-power mode the same 0x3F would address
    // the drive in bay 0.
    SetSecondPCFMode(r, kModeFans);
    SetPrimaryPCFNOP(r);
    SendCommand(position, command);
    SetPrimaryPCFNOP(r);
    return 1;
}

// --- drive power ---

int32_t DrivePower(int32_t position, int32_t bay, uint8_t mode, bool sayNoDrive) {
    // Bay 5 passes this test although it has no power command; it is turned away further down. The
    // test also guards the Slots index that follows.
    if (bay < 0 || bay > kSixthBay)
        return 0;
    const BackPlaneRecord& r = Record(position);
    if (r.Exist == 0 || r.Slots[bay].DriveExist == 0)
        return 0;
    SetSecondPCFMode(r, mode);
    SetPrimaryPCFNOP(r);
    // The mode byte and the no-operation have already gone out here; no drive command follows, and
    // the result is 0.
    if (bay == kSixthBay) {
        if (sayNoDrive)
            printk("<1>[DrivePowerOff] No drive to poweroff!\n");
        return 0;
    }
    // Puts bay + 1 in the top three bits and ones in the low five: bay 0 gives 32 + 31 = 0x3F, bay
    // 4 gives 160 + 31 = 0xBF.
    SendCommand(position, static_cast<uint8_t>((bay + 1) * kBayStep + kDrivePowerFrameBase));
    SetPrimaryPCFNOP(r);
    return 1;
}

// --- status reads ---

int32_t StatusUnderMode(int32_t position, uint8_t mode, uint8_t* value) {
    // The caller's byte is cleared for an absent board, so no old value is taken for a status.
    if (Record(position).Exist == 0) {
        *value = 0;
        return 0;
    }
    SetSecondPCFMode(Record(position), mode);
    return ReadStatus(position, value);
}

}  // namespace

int32_t DriveOkLEDPat(int32_t position, int32_t bay) {
    return DriveLedPattern(position, bay, DRIVE_LED_OK);
}
int32_t DriveFailedLEDPat(int32_t position, int32_t bay) {
    return DriveLedPattern(position, bay, DRIVE_LED_FAILED);
}
int32_t DriveRaidRebuildLEDPat(int32_t position, int32_t bay) {
    return DriveLedPattern(position, bay, DRIVE_LED_REBUILD);
}
int32_t DriveHotSpareLEDPat(int32_t position, int32_t bay) {
    return DriveLedPattern(position, bay, DRIVE_LED_HOT_SPARE);
}

int32_t DisableCoolingFan(int32_t position) {
    return FanCommand(position, kFansOff);
}
int32_t EnableCoolingFan(int32_t position) {
    return FanCommand(position, kFansOn);
}

// Levels 1-4 pick rows 0-3 of the command table: level 3 sends 0x5F and 0x1F, each followed by a
// no-operation, all in fan mode.
int32_t AdjustCoolingFan(int32_t position, int32_t level) {
    if (!LedFanReady(position))
        return 0;
    BackPlaneRecord& r = Record(position);
    // A level already applied needs no bus traffic. This comes before the range check, so it
    // compares against whatever the record holds.
    if (level == r.FanLevel)
        return 1;
    if (level < kLowestLevel || level > kHighestLevel)
        return 0;
    const uint8_t* commands = kLevelCommands[level - kLowestLevel];
    SetSecondPCFMode(r, kModeFans);
    SetPrimaryPCFNOP(r);
    bool written = true;
    for (int i = 0; i < 2; ++i) {
        // The write stands before the && so that the second command is sent even when the first
        // one failed.
        written = QARNSMB_I2C_WriteCommand(BackPlaneChannel(position),
                                           WriteAddress(r.CmdExpanderAddr), 0, commands[i]) == 1 &&
                  written;
        SetPrimaryPCFNOP(r);
    }
    // The level counts as applied only when the board took both commands:
    // otherwise the next request for it must write again.
    if (written)
        r.FanLevel = level;
    // Also returned when a write failed; only the unchanged FanLevel shows that the level was not
    // applied.
    return 1;
}

// Power-off, warm power-off and reactivation send the same frame for a bay. The mode byte alone
// makes the difference: 0xDF, 0xBF or 0x9F.
int32_t DrivePowerOff(int32_t position, int32_t bay) {
    return DrivePower(position, bay, kModeConfig, true);
}
int32_t DriveWarmPowerOff(int32_t position, int32_t bay) {
    return DrivePower(position, bay, kModePower, false);
}
int32_t DrivePowerReactive(int32_t position, int32_t bay) {
    return DrivePower(position, bay, kModePlug, false);
}

// The temperature has its own sensor, so no mode byte is needed.
int32_t BackPlaneTemperature(int32_t position, uint8_t* value) {
    if (Record(position).Exist == 0) {
        *value = 0;
        return 0;
    }
    return ReadTemperature(position, value);
}
int32_t BackPlaneDrivePlugStatus(int32_t position, uint8_t* value) {
    return StatusUnderMode(position, kModePlug, value);
}
// The mode for this read is also the one for a warm power-off, and it stays set afterwards. That
// is why each fan or drive-power command sends its own mode and relies on nothing left over.
int32_t BackPlaneDrivePowerStatus(int32_t position, uint8_t* value) {
    return StatusUnderMode(position, kModePower, value);
}
int32_t BackPlaneConfig(int32_t position, uint8_t* value) {
    return StatusUnderMode(position, kModeConfig, value);
}
int32_t BackPlaneFanStatus(int32_t position, uint8_t* value) {
    return StatusUnderMode(position, kModeFans, value);
}

void BackPlaneReConfigure(int32_t position, BPConf* conf) {
    BackPlaneRecord& r = Record(position);
    uint8_t value = 0;
    // One read decides whether the board is there; the rest of the record follows from it.
    r.Exist = ReadTemperature(position, &value) == 1 ? 1 : 0;
    conf->Connect = r.Exist;
    // An absent board clears the record as well as the reply, so later LED, fan and power commands
    // for it stop at their own checks.
    if (r.Exist == 0) {
        for (BackPlaneSlot& s : r.Slots) s.DriveExist = 0;
        r.LEDFanExist = 0;
        conf->LEDFanConnect = 0;
        conf->CoolingFan1Connect = 0;
        conf->CoolingFan2Connect = 0;
        for (int32_t& d : conf->DriveConnect) d = 0;
        return;
    }
    // A read that fails counts as 0: a board that does not answer shows
    // no drives and no module, not the mode byte's bits.
    uint8_t plug = 0;
    ReadUnderMode(position, kModePlug, &plug);
    // Here a 1 bit means present: 0x12 flags bays 1 and 4. The flags are overwritten, so a pulled
    // drive loses its flag.
    for (int bay = 0; bay < kLedBays; ++bay) r.Slots[bay].DriveExist = (plug >> bay) & 1;
    r.Slots[kSixthBay].DriveExist = 0;
    for (int bay = 0; bay < kBaysPerBackplane; ++bay)
        conf->DriveConnect[bay] = r.Slots[bay].DriveExist;

    uint8_t config = 0;
    ReadUnderMode(position, kModeConfig, &config);
    // Stored as well as reported, because LED and fan commands are refused while it is 0.
    r.LEDFanExist = (config & kConfigLedFan) != 0 ? 1 : 0;
    conf->LEDFanConnect = r.LEDFanExist;

    uint8_t fans = 0;
    ReadUnderMode(position, kModeFans, &fans);
    // The two fan bits go only to the caller; the record does not keep them.
    conf->CoolingFan1Connect = (fans & kFan1Bit) != 0 ? 1 : 0;
    conf->CoolingFan2Connect = (fans & kFan2Bit) != 0 ? 1 : 0;
}

// Probes each position with one read. Exist is only raised and BPCount only added to, so both must
// be clear beforehand for a correct count.
void Wren_CheckBackPlane() {
    for (int32_t p = 0; p < kBackPlanePositions; ++p) {
        uint8_t value = 0;
        if (ReadTemperature(p, &value) == 1) {
            Record(p).Exist = 1;
            ++pBP->BPCount;
        }
    }
}

// Needs Exist from the board check. Flags are only raised, unlike in BackPlaneReConfigure, which
// can also clear them.
void Wren_CheckBackPlaneDrive() {
    for (int32_t p = 0; p < kBackPlanePositions; ++p) {
        BackPlaneRecord& r = Record(p);
        if (r.Exist == 0)
            continue;
        // A failed read counts as 0: no drive is flagged.
        uint8_t plug = 0;
        ReadUnderMode(p, kModePlug, &plug);
        for (int bay = 0; bay < kLedBays; ++bay) {
            if ((plug >> bay) & 1)
                r.Slots[bay].DriveExist = 1;
        }
        // Set for each present board without a plug bit behind it, as the plug byte is used for
        // bays 0-4 only.
        r.Slots[kSixthBay].DriveExist = 1;
    }
}

// Run after the board check; LED patterns and fan commands work only on boards this has flagged.
void Wren_CheckBackPlaneLEDFan() {
    for (int32_t p = 0; p < kBackPlanePositions; ++p) {
        BackPlaneRecord& r = Record(p);
        if (r.Exist == 0)
            continue;
        uint8_t config = 0;
        ReadUnderMode(p, kModeConfig, &config);
        if (config & kConfigLedFan)
            r.LEDFanExist = 1;
    }
}

void Wren_Test() {}

// The request operations hold the backplane lock: a mode byte and the read
// or command after it must not interleave with another caller's, or a fan
// command lands under a drive-power mode and powers a drive off.

int32_t Wren_GetBackPlaneStatusFromIDSEL(LM78Attr* attr, int32_t position) {
    SemaphoreHold hold(SCABP_Semaphore);
    // The five reads share one signature, so the switch only picks the routine and the error
    // handling below is written once.
    int32_t (*read)(int32_t, uint8_t*) = nullptr;
    switch (attr->Command) {
        case BP_TEMPERATURE:
            read = BackPlaneTemperature;
            break;
        case BP_DRIVE_PLUG:
            read = BackPlaneDrivePlugStatus;
            break;
        case BP_DRIVE_POWER:
            read = BackPlaneDrivePowerStatus;
            break;
        case BP_CONFIG:
            read = BackPlaneConfig;
            break;
        case BP_FAN_STATUS:
            read = BackPlaneFanStatus;
            break;
        // Both commands succeed with no bus traffic and leave Raw as it was.
        case 34:
        case BP_PLUS5V:
            return 1;
        default:
            return -EINVAL;
    }
    uint8_t value = 0;
    // An absent board and a failed read end alike here: the caller is told to try again.
    if (read(position, &value) != 1)
        return -EAGAIN;  // Raw stays as the caller sent it
    // Only the low byte changes: Raw 0x0500 with value 0x2A becomes 0x052A.
    attr->Raw = (attr->Raw & ~0xFF) | value;
    return 1;
}

int32_t Wren_CtlBackPlaneFromIDSEL(BPConf* conf, int32_t position) {
    SemaphoreHold hold(SCABP_Semaphore);
    // A known command returns 1 whatever its routine reported, so a missing drive or module does
    // not show in the result. Only an unknown command is an error.
    switch (conf->Command) {
        case DRIVE_POWER_OFF:
            DrivePowerOff(position, conf->Slot);
            return 1;
        case DRIVE_WARM_POWER_OFF:
            DriveWarmPowerOff(position, conf->Slot);
            return 1;
        case DRIVE_POWER_REACTIVE:
            DrivePowerReactive(position, conf->Slot);
            return 1;
        case COOLING_FAN_DISABLE:
            DisableCoolingFan(position);
            return 1;
        case COOLING_FAN_ENABLE:
            EnableCoolingFan(position);
            return 1;
        case COOLING_FAN_ADJUST:
            // Only the low byte of Parameter is the level: 0x0103 asks for level 3.
            AdjustCoolingFan(position, conf->Parameter & 0xFF);
            return 1;
        case BACKPLANE_RECONFIGURE:
            BackPlaneReConfigure(position, conf);
            return 1;
        default:
            return -EINVAL;
    }
}

// The bay is taken from the argument, not from conf->Slot as in the power commands. Here too the
// routine's own result is dropped.
int32_t Wren_CtlBackPlaneFromSCSIID(BPConf* conf, int32_t position, int32_t bay) {
    SemaphoreHold hold(SCABP_Semaphore);
    switch (conf->Command) {
        case DRIVE_LED_OK:
            DriveOkLEDPat(position, bay);
            return 1;
        case DRIVE_LED_FAILED:
            DriveFailedLEDPat(position, bay);
            return 1;
        case DRIVE_LED_REBUILD:
            DriveRaidRebuildLEDPat(position, bay);
            return 1;
        case DRIVE_LED_HOT_SPARE:
            DriveHotSpareLEDPat(position, bay);
            return 1;
        default:
            return -EINVAL;
    }
}

}  // namespace qarn::orlo
