#include "driver/bp_crane.h"

#include <cerrno>

#include "driver/backplane_frame.h"
#include "driver/board_config.h"
#include "driver/smbus.h"
#include "platform/sys_model.h"

namespace qarn::orlo {

namespace {

// Monitor registers.
constexpr uint8_t kTemperature = 0x26;
constexpr uint8_t kFan1Count = 0x28;
constexpr uint8_t kFan2Count = 0x29;
constexpr uint8_t kFanDivisor = 0x47;
constexpr uint8_t kFanDivisorValue = 0x22;
constexpr int32_t kFanDivisorSettleTicks = 50;
constexpr uint8_t kIo48 = 0x48;
constexpr uint8_t kIo49 = 0x49;
constexpr uint8_t kIo4A = 0x4A;
constexpr uint8_t kIo4B = 0x4B;
// The I/O-line programming before each plug reading.
constexpr uint8_t kIo4BMask = 0x13;
constexpr uint8_t kIo49Set = 0x54;
constexpr uint8_t kIo48Set = 0x50;
// 0x4B on Egret: bit 2 is the locator LED line (0 while lit); bit 0 is
// written back set after a locator read.
constexpr uint8_t kLocatorLine = 0x04;
constexpr uint8_t kLocatorRelease = 0x01;
constexpr uint8_t kCountDoubleBelow = 0x80;
constexpr uint8_t kProbeRegister = 0x00;

// A bay's present line in the monitor's I/O registers (low: a drive).
struct PlugLine {
    uint8_t reg, bit;
};
// clang-format off
constexpr PlugLine kPlugLines[kBPBays] = {
    {kIo49, 0x80}, {kIo49, 0x20}, {kIo49, 0x08}, {kIo4B, 0x10}, {kIo48, 0x20}, {kIo48, 0x80},
};
// clang-format on

// What tells the two families apart.
struct Traits {
    int32_t bays;        // bays with a present line
    uint8_t io4AMask;    // 0x4A is masked with this before sensing
    bool sensesIo48;     // 0x48 programmed and read (bays 5 and 6)
    uint8_t fanStatus;   // command 33's fixed value
    bool doublesCounts;  // counts below 0x80 shifted left by one
    bool readsFan2;      // command 36 reads 0x29; otherwise 0, result 0
    bool powerStatus;    // command 39 reads the power expander
    bool locator;        // command 139 reads the locator LED
};

// clang-format off
constexpr Traits kCrane = {6, 0x13, true,  1, false, false, true,  false};
constexpr Traits kEgret = {4, 0x1F, false, 3, true,  true,  false, true};
// clang-format on

// Each family writes the fan divisor once in the module's life.
int32_t g_CraneDivisorSet = 0;
int32_t g_EgretDivisorSet = 0;

int32_t& DivisorOnce(const Traits& t) {
    return &t == &kCrane ? g_CraneDivisorSet : g_EgretDivisorSet;
}

uint8_t MonitorChannel() {
    return BackPlaneChannel(0);
}

uint8_t MonitorAddress() {
    return pBP->Records[0].LSMonitorAddr;
}

int32_t ReadMonitor(uint8_t reg, uint8_t* value) {
    return QARNSMB_I2C_ReadCommand(MonitorChannel(), MonitorAddress(), reg, value);
}

void WriteMonitor(uint8_t reg, uint8_t value) {
    QARNSMB_I2C_WriteCommand(MonitorChannel(), MonitorAddress(), reg, value);
}

// Reads, changes and writes back one I/O register; 0 when the read failed
// and nothing was written.
int32_t Program(uint8_t reg, uint8_t andMask, uint8_t orMask) {
    uint8_t v = 0;
    if (!ReadMonitor(reg, &v))
        return 0;
    WriteMonitor(reg, static_cast<uint8_t>((v & andMask) | orMask));
    return 1;
}

uint8_t DoubledCount(uint8_t count) {
    return count < kCountDoubleBelow ? static_cast<uint8_t>(count << 1) : count;
}

// A failed read leaves the byte 0.
int32_t ReadInto(uint8_t reg, uint8_t* value) {
    *value = 0;
    uint8_t v = 0;
    if (!ReadMonitor(reg, &v))
        return 0;
    *value = v;
    return 1;
}

int32_t Temperature(uint8_t* value) {
    return ReadInto(kTemperature, value);
}

// The programming is not kept by the monitor: it is repeated before every
// reading. A failed read fails the bitmap, so a silent monitor reads as no
// drives rather than as every line pulled low.
int32_t PlugStatus(const Traits& t, uint8_t* value) {
    *value = 0;
    if (!Program(kIo4A, t.io4AMask, 0) || !Program(kIo4B, kIo4BMask, 0) ||
        !Program(kIo49, 0xFF, kIo49Set) || (t.sensesIo48 && !Program(kIo48, 0xFF, kIo48Set)))
        return 0;
    uint8_t regs[3] = {kIo48, kIo49, kIo4B};
    uint8_t read[3] = {};
    for (int i = 0; i < 3; ++i) {
        if (regs[i] == kIo48 && !t.sensesIo48)
            continue;
        if (!ReadMonitor(regs[i], &read[i]))
            return 0;
    }
    uint8_t bitmap = 0;
    for (int bay = 0; bay < t.bays; ++bay) {
        const PlugLine& line = kPlugLines[bay];
        uint8_t v = line.reg == kIo48 ? read[0] : line.reg == kIo49 ? read[1] : read[2];
        if (v & line.bit)
            bitmap |= static_cast<uint8_t>(1u << bay);
    }
    *value = bitmap;
    return 1;
}

int32_t Fan1Speed(const Traits& t, uint8_t* value) {
    int32_t& once = DivisorOnce(t);
    if (!once) {
        WriteMonitor(kFanDivisor, kFanDivisorValue);
        once = 1;
        myWait10MS(kFanDivisorSettleTicks);
    }
    int32_t ok = ReadInto(kFan1Count, value);
    if (ok && t.doublesCounts)
        *value = DoubledCount(*value);
    return ok;
}

int32_t Fan2Speed(const Traits& t, uint8_t* value) {
    *value = 0;
    if (!t.readsFan2)
        return 0;
    int32_t ok = ReadInto(kFan2Count, value);
    if (ok)
        *value = DoubledCount(*value);
    return ok;
}

void CheckBackPlane() {
    for (int32_t p = 0; p < kBackPlanePositions; ++p) {
        const DeviceLocation& at = g_DeviceInfo[g_nSysModelIndex][kDeviceBackPlane0 + p];
        if (at.channel == kNoDeviceChannel)
            continue;
        uint8_t v = 0;
        if (QARNSMB_I2C_ReadCommand(at.channel, at.address, kProbeRegister, &v)) {
            pBP->Records[p].Exist = 1;
            ++pBP->BPCount;
        }
    }
}

// Bay flags from a plug bitmap whose reading gave `ok`: no drives when it
// failed; bays past the family's count are empty.
void StoreDriveFlags(const Traits& t, int32_t ok, uint8_t bitmap) {
    BackPlaneRecord& r = pBP->Records[0];
    for (int bay = 0; bay < kBPBays; ++bay)
        r.Slots[bay].DriveExist = ok && bay < t.bays && !(bitmap & (1u << bay)) ? 1 : 0;
}

void CheckBackPlaneDrive(const Traits& t) {
    if (!pBP->Records[0].Exist)
        return;
    uint8_t bitmap = 0;
    int32_t ok = PlugStatus(t, &bitmap);
    StoreDriveFlags(t, ok, bitmap);
}

void ReConfigure(const Traits& t, int32_t position, BPConf* conf) {
    if (position != 0)
        return;
    BackPlaneRecord& r = pBP->Records[0];
    const DeviceLocation& at = g_DeviceInfo[g_nSysModelIndex][kDeviceBackPlane0];
    uint8_t v = 0;
    r.Exist = at.channel != kNoDeviceChannel &&
                      QARNSMB_I2C_ReadCommand(at.channel, at.address, kProbeRegister, &v)
                  ? 1
                  : 0;
    conf->Connect = r.Exist;
    if (!r.Exist) {
        for (BackPlaneSlot& s : r.Slots) s.DriveExist = 0;
        r.LEDFanExist = 0;
        for (int32_t& word : conf->DriveConnect) word = 0;
        conf->LEDFanConnect = 0;
        conf->CoolingFan1Connect = 0;
        conf->CoolingFan2Connect = 0;
        return;
    }
    uint8_t bitmap = 0;
    int32_t ok = PlugStatus(t, &bitmap);
    StoreDriveFlags(t, ok, bitmap);
    for (int bay = 0; bay < kBPBays; ++bay) conf->DriveConnect[bay] = r.Slots[bay].DriveExist;
    const ModelCaps& caps = g_SysModel[g_nSysModelIndex].SysModelCaps;
    conf->LEDFanConnect = r.LEDFanExist;
    conf->CoolingFan1Connect = caps.bBPFan1Speed;
    conf->CoolingFan2Connect = caps.bBPFan2Speed;
}

void StoreRaw(LM78Attr* attr, uint8_t value) {
    attr->Raw = (attr->Raw & ~0xFF) | value;
}

int32_t GetStatus(const Traits& t, LM78Attr* attr) {
    uint8_t value = 0;
    int32_t result = 1;
    bool store = true;
    switch (attr->Command) {
        case BP_TEMPERATURE:
            result = Temperature(&value);
            break;
        case BP_DRIVE_PLUG:
            result = PlugStatus(t, &value);
            break;
        case BP_FAN_STATUS:
            value = t.fanStatus;
            break;
        case BP_FAN1_SPEED:
            result = Fan1Speed(t, &value);
            break;
        case BP_FAN2_SPEED:
            result = Fan2Speed(t, &value);
            break;
        case BP_POWER_STATUS:
            if (t.powerStatus)
                result = Crane_ReadPowerStatus(&value);
            else
                store = false;
            break;
        case BP_LOCATOR_STATUS:
            if (t.locator)
                Egret_LocatorStatus(&value);
            else
                store = false;
            break;
        default:
            store = false;
            break;
    }
    if (store)
        StoreRaw(attr, value);
    return result;
}

int32_t Control(const Traits& t, BPConf* conf, int32_t position) {
    switch (conf->Command) {
        case BACKPLANE_RECONFIGURE:
            ReConfigure(t, position, conf);
            return 1;
        case DRIVE_POWER_OFF:
        case DRIVE_WARM_POWER_OFF:
        case DRIVE_POWER_REACTIVE:
        case COOLING_FAN_DISABLE:
        case COOLING_FAN_ENABLE:
        case COOLING_FAN_ADJUST:
            return 1;
        default:
            return -EINVAL;
    }
}

// The request entries hold the backplane lock for their whole run.
int32_t LockedStatus(const Traits& t, LM78Attr* attr) {
    SCABP_Open();
    int32_t result = GetStatus(t, attr);
    SCABP_Close();
    return result;
}

int32_t LockedControl(const Traits& t, BPConf* conf, int32_t position) {
    SCABP_Open();
    int32_t result = Control(t, conf, position);
    SCABP_Close();
    return result;
}

}  // namespace

void Crane_CheckBackPlane() {
    CheckBackPlane();
}
void Egret_CheckBackPlane() {
    CheckBackPlane();
}
void Crane_CheckBackPlaneDrive() {
    CheckBackPlaneDrive(kCrane);
}
void Egret_CheckBackPlaneDrive() {
    CheckBackPlaneDrive(kEgret);
}
int32_t Crane_GetBackPlaneStatusFromIDSEL(LM78Attr* attr, int32_t) {
    return LockedStatus(kCrane, attr);
}
int32_t Egret_GetBackPlaneStatusFromIDSEL(LM78Attr* attr, int32_t) {
    return LockedStatus(kEgret, attr);
}
int32_t Crane_CtlBackPlaneFromIDSEL(BPConf* conf, int32_t position) {
    return LockedControl(kCrane, conf, position);
}
int32_t Egret_CtlBackPlaneFromIDSEL(BPConf* conf, int32_t position) {
    return LockedControl(kEgret, conf, position);
}

int32_t Crane_BackPlaneTemperature(uint8_t* value) {
    return Temperature(value);
}
int32_t Egret_BackPlaneTemperature(uint8_t* value) {
    return Temperature(value);
}
int32_t Crane_BackPlaneDrivePlugStatus(uint8_t* value) {
    return PlugStatus(kCrane, value);
}
int32_t Egret_BackPlaneDrivePlugStatus(uint8_t* value) {
    return PlugStatus(kEgret, value);
}
int32_t Crane_BackPlaneFan1Speed(uint8_t* value) {
    return Fan1Speed(kCrane, value);
}
int32_t Egret_BackPlaneFan1Speed(uint8_t* value) {
    return Fan1Speed(kEgret, value);
}
int32_t Crane_BackPlaneFan2Speed(uint8_t* value) {
    return Fan2Speed(kCrane, value);
}
int32_t Egret_BackPlaneFan2Speed(uint8_t* value) {
    return Fan2Speed(kEgret, value);
}

// On the board's own channel, where the model's device list puts the
// expander; the list's power-FRU entry it once took has no channel.
int32_t Crane_ReadPowerStatus(uint8_t* value) {
    *value = 0;
    uint8_t v = 0;
    if (!QARNSMB_I2C_ReadCommand(MonitorChannel(), pBP->Records[0].LSPowerExpanderAddr, 0, &v))
        return 0;
    *value = v;
    return 1;
}

int32_t Egret_LocatorStatus(uint8_t* value) {
    *value = 0;
    uint8_t v = 0;
    if (!ReadMonitor(kIo4B, &v))
        return 0;
    *value = (v & kLocatorLine) ? 0 : 1;
    WriteMonitor(kIo4B, static_cast<uint8_t>(v | kLocatorRelease));
    return 1;
}

void Crane_BackPlaneReConfigure(int32_t position, BPConf* conf) {
    ReConfigure(kCrane, position, conf);
}
void Egret_BackPlaneReConfigure(int32_t position, BPConf* conf) {
    ReConfigure(kEgret, position, conf);
}

void ResetCraneEgretState() {
    g_CraneDivisorSet = 0;
    g_EgretDivisorSet = 0;
}

}  // namespace qarn::orlo
