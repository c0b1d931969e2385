/*
 * Finds three-bay backplanes on SMBus, reads which bays hold a drive and sets drive and panel
 * LEDs. A board exists when its temperature sensor answers; one port expander then serves both the
 * plug pins and the LEDs. The check routines fill the shared records in pBP, and the board check
 * must run before the drive check, which skips records whose Exist is 0. Requests take the
 * backplane semaphore and dispatch by command to the routines below, which take no such lock
 * themselves. Drive LEDs are changed by reading the expander back, panel LEDs from a shadow byte
 * shared by the module.
 */
#include "driver/bp_heron.h"

#include "driver/backplane_frame.h"
#include "driver/orlo.h"
#include "driver/smbus.h"
#include "kernel/semaphore.h"
#include "platform/sys_model.h"

namespace qarn::orlo {

namespace {

constexpr int32_t kHeronBays = 3;
constexpr uint8_t kPlugBits = 0x07;     // bits 0-2: 0 = drive present
constexpr uint8_t kFirstLedBit = 0x08;  // bits 3-5: the bays' LEDs, 1 = OK
constexpr uint8_t kPanelBit6 = 0x40;    // fan LED (power LED on 2U panels)
constexpr uint8_t kPanelBit7 = 0x80;    // thermal LED
constexpr uint8_t kDrivePowerFixed = 0x38;
constexpr uint8_t kTemperatureRegister = 0;
// Retries after the first attempt, so a probe makes at most 12 reads.
constexpr int kSensorRetries = 11;
// Values compared with the model's nBPFormFactor; a model with another value matches no panel row.
constexpr int32_t kPanel1U = 1;
constexpr int32_t kPanel2U = 2;

// The panel LED byte as last written, for the whole module.
uint8_t g_ucLEDStatus = 0xFF;

// The position indexes the array unchecked, so callers must pass a valid one.
BackPlaneRecord& Record(int32_t position) {
    return pBP->Records[position];
}

int32_t ReadSensor(int32_t position, uint8_t* value) {
    return QARNSMB_I2C_ReadCommand(BackPlaneChannel(position), Record(position).HeronSensorAddr,
                                   kTemperatureRegister, value);
}

int32_t ReadDriveExpander(int32_t position, uint8_t* value) {
    return QARNSMB_I2C_ReadCommand(BackPlaneChannel(position),
                                   Record(position).HeronDriveExpanderAddr, 0, value);
}

// Bit 0 of an SMBus address byte is the read flag. The record's address is used as it stands for
// reads and has the bit cleared here, so 0x71 would be written to as 0x70.
void WriteDriveExpander(int32_t position, uint8_t value) {
    QARNSMB_I2C_WriteCommand(BackPlaneChannel(position),
                             static_cast<uint8_t>(Record(position).HeronDriveExpanderAddr & 0xFE),
                             0, value);
}

// Drive flags of bays 0-2 from the expander byte; a failed read means no
// drives rather than whatever the byte held.
void SetDriveFlags(BackPlaneRecord& r, bool readOk, uint8_t byte, bool clearOthers) {
    // A plug bit of 0 means present: byte 0x05 flags bay 1 alone. With clearOthers false the flags
    // are only raised, so a bay that reads empty keeps its old flag.
    for (int bay = 0; bay < kHeronBays; ++bay) {
        bool present = readOk && ((byte >> bay) & 1) == 0;
        if (present)
            r.Slots[bay].DriveExist = 1;
        else if (clearOthers)
            r.Slots[bay].DriveExist = 0;
    }
}

int32_t DriveLed(int32_t position, int32_t bay, bool ok) {
    if (Record(position).Exist == 0)
        return 0;
    uint8_t byte = 0;
    if (ReadDriveExpander(position, &byte) != 1)
        return 0;
    // Checked after the read, so a bad bay costs one bus read but writes nothing.
    if (bay < 0 || bay >= kHeronBays)
        return 0;
    // Bay 1 gives 0x08 << 1 = 0x10. Turning it off in a byte read as 0x3A leaves 0x2A, and 0x2F
    // goes out once the plug bits are added.
    uint8_t bit = static_cast<uint8_t>(kFirstLedBit << bay);
    byte = ok ? byte | bit : byte & static_cast<uint8_t>(~bit);
    // The plug pins go back as 1: a 0 latched there would hold the pin low
    // and a pulled drive would still read present.
    WriteDriveExpander(position, byte | kPlugBits);
    return 1;
}

// One panel LED: its bit of the shadow byte, written whole to the board.
void PanelLed(int32_t position, uint8_t bit, bool on) {
    // An absent board leaves the shadow byte unchanged too.
    if (Record(position).Exist == 0)
        return;
    // From 0xFF, switching bit 6 off gives 0xBF, and bit 7 after it 0x3F. The table below changes
    // no other bits, so the plug pins go out as 1 here as well.
    g_ucLEDStatus = on ? g_ucLEDStatus | bit : g_ucLEDStatus & static_cast<uint8_t>(~bit);
    WriteDriveExpander(position, g_ucLEDStatus);
}

// One row ties a command on one panel form to an LED. The position is the board that carries the
// LED, not the one the caller named. On a 2U panel the fan and thermal commands share bit 7, so
// the latest of them decides what it shows.
struct PanelAction {
    int32_t code;
    int32_t form;
    int32_t position;
    uint8_t bit;
    bool on;
};
// clang-format off
constexpr PanelAction kPanelActions[] = {
    {COOLING_FAN_OK,     kPanel1U, 0, kPanelBit6, true},
    {COOLING_FAN_FAILED, kPanel1U, 0, kPanelBit6, false},
    {THERMAL_OK,         kPanel1U, 0, kPanelBit7, true},
    {THERMAL_FAIL,       kPanel1U, 0, kPanelBit7, false},
    {COOLING_FAN_OK,     kPanel2U, 1, kPanelBit7, true},
    {COOLING_FAN_FAILED, kPanel2U, 1, kPanelBit7, false},
    {THERMAL_OK,         kPanel2U, 1, kPanelBit7, true},
    {THERMAL_FAIL,       kPanel2U, 1, kPanelBit7, false},
    {POWER_OK,           kPanel2U, 1, kPanelBit6, true},
    {POWER_FAIL,         kPanel2U, 1, kPanelBit6, false},
};
// clang-format on

}  // namespace

// Resets the shadow only; nothing goes to the board until the next panel LED command.
void ResetHeronState() {
    g_ucLEDStatus = 0xFF;
}

uint8_t HeronPanelShadow() {
    return g_ucLEDStatus;
}

int32_t Heron_DriveOkLEDPat(int32_t position, int32_t bay) {
    return DriveLed(position, bay, true);
}
int32_t Heron_DriveFailedLEDPat(int32_t position, int32_t bay) {
    return DriveLed(position, bay, false);
}
// A bay has a single LED bit, so a rebuild shows the same as a failure.
int32_t Heron_DriveRaidRebuildLEDPat(int32_t position, int32_t bay) {
    return DriveLed(position, bay, false);
}
// Reports success without touching the expander: the LED stays as it was.
int32_t Heron_DriveHotSpareLEDPat(int32_t, int32_t) {
    return 1;
}

int32_t Heron_BackPlaneTemperature(int32_t position, uint8_t* value) {
    if (Record(position).Exist == 0)
        return 0;
    return ReadSensor(position, value);
}

// Hands out the raw plug bits, where 0 is a drive: 0x06 means only bay 0 is filled.
int32_t Heron_BackPlaneDrivePlugStatus(int32_t position, uint8_t* value) {
    if (Record(position).Exist == 0)
        return 0;
    uint8_t byte = 0;
    if (ReadDriveExpander(position, &byte) != 1)
        return 0;
    *value = byte & kPlugBits;
    return 1;
}

// No bus traffic: a present board gets the same fixed byte each time.
int32_t Heron_BackPlaneDrivePowerStatus(int32_t position, uint8_t* value) {
    if (Record(position).Exist == 0)
        return 0;
    *value = kDrivePowerFixed;
    return 1;
}

// Equal first and second reads settle the value. Reads of 0x03, 0x01 and 0x01 return 0x01, and the
// third would be returned even if it matched neither. When the second read fails the first one
// stands; when the third fails the result is 0.
int32_t Heron_ReadPowerStatus(uint8_t* value) {
    const BackPlaneRecord& r = Record(0);
    if (r.Exist == 0)
        return 0;
    auto read = [&](uint8_t* byte) {
        return QARNSMB_I2C_ReadCommand(BackPlaneChannel(0), r.HeronPowerExpanderAddr, 0, byte);
    };
    uint8_t a = 0, b = 0;
    if (read(&a) != 1)
        return 0;
    // A second look that disagrees means the supplies were changing: a
    // third read decides.
    if (read(&b) == 1 && b != a && read(&a) != 1)
        return 0;
    *value = a;
    return 1;
}

void Heron_BackPlaneReConfigure(int32_t position, BPConf* conf) {
    BackPlaneRecord& r = Record(position);
    r.Exist = 0;
    // A sensor address of 0 marks a position without a board, which is reported absent with no
    // probing.
    if (r.HeronSensorAddr != 0) {
        uint8_t value = 0;
        for (int i = 0; i <= kSensorRetries && r.Exist == 0; ++i)
            r.Exist = ReadSensor(position, &value) == 1 ? 1 : 0;
    }
    conf->Connect = r.Exist;
    conf->LEDFanConnect = 0;
    conf->CoolingFan1Connect = 0;
    conf->CoolingFan2Connect = 0;
    if (r.Exist == 0) {
        for (BackPlaneSlot& s : r.Slots) s.DriveExist = 0;
        r.LEDFanExist = 0;
        for (int32_t& d : conf->DriveConnect) d = 0;
        return;
    }
    uint8_t byte = 0;
    // The second read happens only when the first one fails.
    bool ok = ReadDriveExpander(position, &byte) == 1 || ReadDriveExpander(position, &byte) == 1;
    // Clearing is asked for here, so a drive pulled since the last probe loses its flag.
    SetDriveFlags(r, ok, byte, true);
    // Slots past the third are reported as the record holds them, since this probe does not set
    // them.
    for (int bay = 0; bay < kBaysPerBackplane; ++bay)
        conf->DriveConnect[bay] = r.Slots[bay].DriveExist;
    conf->LEDFanConnect = r.LEDFanExist;
}

// One read per position decides. Exist is only raised and BPCount only added to, so a second run
// without clearing them would count the boards again.
void Heron_CheckBackPlane() {
    for (int32_t p = 0; p < kBackPlanePositions; ++p) {
        if (Record(p).HeronSensorAddr == 0)
            continue;
        uint8_t value = 0;
        if (ReadSensor(p, &value) == 1) {
            Record(p).Exist = 1;
            ++pBP->BPCount;
        }
    }
}

// Flags are only raised here: a failed read or an empty bay leaves them as they were.
void Heron_CheckBackPlaneDrive() {
    for (int32_t p = 0; p < kBackPlanePositions; ++p) {
        BackPlaneRecord& r = Record(p);
        if (r.Exist == 0)
            continue;
        uint8_t byte = 0;
        bool ok = ReadDriveExpander(p, &byte) == 1;
        SetDriveFlags(r, ok, byte, false);
    }
}

// The request operations hold the backplane lock, the control ones too: the
// drive LED read-modify-write and the panel shadow byte must not interleave
// with another caller's.

int32_t Heron_GetBackPlaneStatusFromIDSEL(LM78Attr* attr, int32_t position) {
    SemaphoreHold hold(SCABP_Semaphore);
    int32_t rc = 0;
    uint8_t value = 0;
    switch (attr->Command) {
        case BP_TEMPERATURE:
            rc = Heron_BackPlaneTemperature(position, &value);
            break;
        case BP_DRIVE_PLUG:
            rc = Heron_BackPlaneDrivePlugStatus(position, &value);
            break;
        case BP_DRIVE_POWER:
            rc = Heron_BackPlaneDrivePowerStatus(position, &value);
            break;
        case BP_POWER_STATUS:
            rc = Heron_ReadPowerStatus(&value);
            break;
        // An unknown command succeeds and leaves Raw alone.
        default:
            return 1;
    }
    // Only the low byte is replaced: Raw 0x1234 with value 0x07 becomes 0x1207.
    if (rc == 1)
        attr->Raw = (attr->Raw & ~0xFF) | value;
    return rc;
}

int32_t Heron_CtlBackPlaneFromIDSEL(BPConf* conf, int32_t position) {
    SemaphoreHold hold(SCABP_Semaphore);
    if (conf->Command == BACKPLANE_RECONFIGURE) {
        Heron_BackPlaneReConfigure(position, conf);
        return 1;
    }
    int32_t form = g_SysModel[g_nSysModelIndex].SysModelCaps.nBPFormFactor;
    // A command without a row for the form, such as POWER_OK on a 1U panel, sends nothing and
    // still returns 1.
    for (const PanelAction& a : kPanelActions) {
        if (a.code == conf->Command && a.form == form)
            PanelLed(a.position, a.bit, a.on);
    }
    return 1;
}

int32_t Heron_CtlBackPlaneFromSCSIID(BPConf* conf, int32_t position, int32_t bay) {
    SemaphoreHold hold(SCABP_Semaphore);
    switch (conf->Command) {
        case DRIVE_LED_OK:
            Heron_DriveOkLEDPat(position, bay);
            break;
        case DRIVE_LED_FAILED:
            Heron_DriveFailedLEDPat(position, bay);
            break;
        case DRIVE_LED_REBUILD:
            Heron_DriveRaidRebuildLEDPat(position, bay);
            break;
        case DRIVE_LED_HOT_SPARE:
            Heron_DriveHotSpareLEDPat(position, bay);
            break;
        // Unknown commands are ignored, and the LED routines' results are dropped, so the caller
        // gets 1 in each case.
        default:
            break;
    }
    return 1;
}

}  // namespace qarn::orlo
