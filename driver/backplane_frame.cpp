#include "driver/backplane_frame.h"

#include <cstring>

#include "driver/bp_crane.h"
#include "driver/bp_finch.h"
#include "driver/bp_heron.h"
#include "driver/bp_wren.h"
#include "driver/orlo.h"
#include "driver/smbus.h"
#include "platform/fru.h"

namespace qarn::orlo {

namespace {

struct PositionAddresses {
    int32_t idsel1, idsel0;
    uint8_t seeprom, tempSensor, cmdExpander, statusExpander;
    uint8_t monitor, monitorSub, remoteSensor, ledDriver;
    uint8_t heronSeeprom, heronSensor, heronDrive, heronPower;
    uint8_t powerEeprom[4];
    uint8_t lsMonitor, lsPowerExpander;
};

// clang-format off
constexpr PositionAddresses kPositions[kBackPlanePositions] = {
    // select  Wren: seeprom sensor cmd status  Finch: monitor sub sensor led  Heron: seeprom sensor drive power  power EEPROMs  Crane/Egret
    {0, 0,  0xAF, 0x9F, 0x4D, 0x4F,  0x51, 0x2F, 0x95, 0x31,  0xAD, 0x99, 0x49, 0x43,  {0xA1, 0xA3, 0xA7, 0xA6},  0x5A, 0x40},
    {0, 1,  0xA7, 0x9B, 0x45, 0x47,  0x55, 0x3F, 0x97, 0x35,  0xA5, 0x91, 0x41, 0,     {0, 0, 0, 0},              0,    0},
    {1, 0,  0xAD, 0x9D, 0x49, 0x4B,  0x59, 0x4F, 0x99, 0x39,  0,    0,    0,    0,     {0, 0, 0, 0},              0,    0},
    {1, 1,  0xA5, 0x99, 0x41, 0x43,  0x5D, 0x5F, 0x9B, 0x3D,  0,    0,    0,    0,     {0, 0, 0, 0},              0,    0},
};
// clang-format on

constexpr int32_t kInitialFanLevel = 4;

// Power cage kinds with a presence expander.
constexpr int32_t kCageExpander43 = 1;
constexpr int32_t kCageExpander41 = 3;

// Boards whose FRU and power devices sit on channel 3 instead of 2.
bool OnChannel3Board(int32_t mbIndex) {
    return mbIndex == 11 || mbIndex == 21;
}

// The FRU header's first bytes, enough for the length of the image.
constexpr uint32_t kFruHeaderBytes = 10;
constexpr uint32_t kFruUnit = 8;

// A device the model does not have, short for the device table.
constexpr DeviceLocation x = {kNoDeviceChannel, 0};

// Where a backplane or power-cage FRU answers, by the model word's value.
struct FruLocation {
    int32_t kinds[2];  // the word's values of this row; a second may repeat the first
    uint8_t channel, address;
    uint8_t board3Channel, board3Address;  // on boards 11 and 21
};

// clang-format off
constexpr FruLocation kBackplaneFru[] = {
    {{BP_CRANE, BP_CRANE},       2, 0xA6,  3, 0xA6},
    {{BP_HERON_1U, BP_HERON_2U}, 3, 0xAD,  3, 0xAD},
    {{BP_EGRET, BP_EGRET},       2, 0xA4,  2, 0xA4},
};
constexpr FruLocation kPowerCageFru[] = {
    {{1, 1}, 3, 0xA7,  3, 0xA7},
    {{2, 3}, 2, 0xAD,  3, 0xAF},
    {{4, 4}, 1, 0xA1,  1, 0xA1},
};
// clang-format on

// The FRU of the row naming `kind`; 0 without a read when none does.
template <size_t N>
int32_t ReadFruAt(const FruLocation (&table)[N], int32_t kind, FruInfoRecord* fru) {
    const SysModelInfo& model = g_SysModel[g_nSysModelIndex];
    for (const FruLocation& at : table) {
        if (at.kinds[0] != kind && at.kinds[1] != kind)
            continue;
        if (OnChannel3Board(model.nMBIndex))
            return GetIpmiSEEPROM(at.board3Channel, at.board3Address, fru);
        return GetIpmiSEEPROM(at.channel, at.address, fru);
    }
    return 0;
}

}  // namespace

// --- the null family ---
// Each request is done without a value and leaves the caller's record as it
// came, so a reconfigure reports what the caller sent.

void NONE_CheckBackPlane() {
    for (BackPlaneRecord& r : pBP->Records) r.Exist = 0;
}
void NONE_CheckBackPlaneDrive() {}
void NONE_CheckBackPlaneLEDFan() {
    for (BackPlaneRecord& r : pBP->Records) r.LEDFanExist = 0;
}
void NONE_Test() {}
int32_t NONE_GetBackPlaneStatusFromIDSEL(LM78Attr*, int32_t) {
    return 1;
}
int32_t NONE_CtlBackPlaneFromIDSEL(BPConf*, int32_t) {
    return 1;
}
int32_t NONE_CtlBackPlaneFromSCSIID(BPConf*, int32_t, int32_t) {
    return 1;
}

namespace {

// clang-format off
constexpr BackPlaneDriverOps kNone = {
    NONE_CheckBackPlaneDrive, NONE_CheckBackPlaneLEDFan, NONE_Test, NONE_CheckBackPlane,
    NONE_GetBackPlaneStatusFromIDSEL, NONE_CtlBackPlaneFromIDSEL, NONE_CtlBackPlaneFromSCSIID};
constexpr BackPlaneDriverOps kWren = {
    Wren_CheckBackPlaneDrive, Wren_CheckBackPlaneLEDFan, Wren_Test, Wren_CheckBackPlane,
    Wren_GetBackPlaneStatusFromIDSEL, Wren_CtlBackPlaneFromIDSEL, Wren_CtlBackPlaneFromSCSIID};
constexpr BackPlaneDriverOps kHeron = {
    Heron_CheckBackPlaneDrive, NONE_CheckBackPlaneLEDFan, NONE_Test, Heron_CheckBackPlane,
    Heron_GetBackPlaneStatusFromIDSEL, Heron_CtlBackPlaneFromIDSEL, Heron_CtlBackPlaneFromSCSIID};
constexpr BackPlaneDriverOps kFinch = {
    Finch_CheckBackPlaneDrive, Finch_CheckBackPlaneLEDFan, Finch_Test, Finch_CheckBackPlane,
    Finch_GetBackPlaneStatusFromIDSEL, Finch_CtlBackPlaneFromIDSEL, Finch_CtlBackPlaneFromSCSIID};
constexpr BackPlaneDriverOps kCrane = {
    Crane_CheckBackPlaneDrive, NONE_CheckBackPlaneLEDFan, NONE_Test, Crane_CheckBackPlane,
    Crane_GetBackPlaneStatusFromIDSEL, Crane_CtlBackPlaneFromIDSEL, NONE_CtlBackPlaneFromSCSIID};
constexpr BackPlaneDriverOps kEgret = {
    Egret_CheckBackPlaneDrive, NONE_CheckBackPlaneLEDFan, NONE_Test, Egret_CheckBackPlane,
    Egret_GetBackPlaneStatusFromIDSEL, Egret_CtlBackPlaneFromIDSEL, NONE_CtlBackPlaneFromSCSIID};
// clang-format on

}  // namespace

// clang-format off
const BackPlaneDriverOps g_DrvInfo[kSysModelCount] = {
    kWren,   //  0 Wren
    kFinch,  //  1 FinchA
    kFinch,  //  2 FinchB
    kFinch,  //  3 FinchC
    kHeron,  //  4 Halvor
    kHeron,  //  5 Malvec
    kNone,   //  6 Dorvan
    kNone,   //  7 Kelmo
    kHeron,  //  8 Halvor-P
    kHeron,  //  9 Malvec-P
    kNone,   // 10 QB-62
    kFinch,  // 11 Burdan-P
    kNone,   // 12 QB-65
    kNone,   // 13 Clevan
    kNone,   // 14 Fenrow
    kNone,   // 15 Fenrow-M
    kNone,   // 16 QB-61
    kNone,   // 17 QB-64
    kNone,   // 18 QB-41
    kNone,   // 19 Bristan
    kNone,   // 20 Bristan
    kCrane,  // 21 Bristan-N
    kCrane,  // 22 Bristan-N
    kEgret,  // 23 Fennoc-N
    kCrane,  // 24 Nethro
    kEgret,  // 25 Sedmor
    kNone,   // 26 QB-45
    kNone,   // 27 QB-24
    kNone,   // 28 Tansel
    kNone,   // 29 QB-44
    kNone,   // 30 Fenrow-M2
    kEgret,  // 31 Sedmor-N2
    kNone,   // 32 QB-51
    kCrane,  // 33 Nethro-N2
    kNone,   // 34 QB-42
};

// Entries 0-6: board monitor, board FRU, fan multiplexer, power expander,
// three power FRUs; only the power expander is read (by the power-module
// probe). Entries 7-10: backplane positions 0-3.
const DeviceLocation g_DeviceInfo[kSysModelCount][kDeviceEntries] = {
    //  monitor board-fru fan-mux power        fru1 fru2 fru3  bp0         bp1         bp2         bp3
    /*  0 */ {x, x, x, x,           x, x, x,  {3, 0x9F}, {3, 0x9B}, {3, 0x9D}, {3, 0x99}},
    /*  1 */ {x, x, x, x,           x, x, x,  {3, 0x51}, {3, 0x55}, {3, 0x59}, {3, 0x5D}},
    /*  2 */ {x, x, x, x,           x, x, x,  {3, 0x51}, {3, 0x55}, {3, 0x59}, {3, 0x5D}},
    /*  3 */ {x, x, x, x,           x, x, x,  {3, 0x51}, {3, 0x55}, {3, 0x59}, {3, 0x5D}},
    /*  4 */ {x, x, x, x,           x, x, x,  {3, 0x99}, x,         x,         x},
    /*  5 */ {x, x, x, {3, 0x43},   x, x, x,  {3, 0x99}, {3, 0x91}, x,         x},
    /*  6 */ {x, x, x, x,           x, x, x,  x,         x,         x,         x},
    /*  7 */ {x, x, x, x,           x, x, x,  x,         x,         x,         x},
    /*  8 */ {x, x, x, x,           x, x, x,  {3, 0x99}, x,         x,         x},
    /*  9 */ {x, x, x, {3, 0x43},   x, x, x,  {3, 0x99}, {3, 0x91}, x,         x},
    /* 10 */ {x, x, x, x,           x, x, x,  x,         x,         x,         x},
    /* 11 */ {x, x, x, x,           x, x, x,  {2, 0x51}, {2, 0x55}, {2, 0x59}, {2, 0x5D}},
    /* 12 */ {x, x, x, x,           x, x, x,  x,         x,         x,         x},
    /* 13 */ {x, x, x, x,           x, x, x,  x,         x,         x,         x},
    /* 14 */ {x, x, x, x,           x, x, x,  x,         x,         x,         x},
    /* 15 */ {x, x, x, x,           x, x, x,  x,         x,         x,         x},
    /* 16 */ {x, x, x, x,           x, x, x,  x,         x,         x,         x},
    /* 17 */ {x, x, x, x,           x, x, x,  x,         x,         x,         x},
    /* 18 */ {x, x, x, x,           x, x, x,  x,         x,         x,         x},
    /* 19 */ {x, x, x, x,           x, x, x,  x,         x,         x,         x},
    /* 20 */ {x, x, x, {2, 0x41},   x, x, x,  x,         x,         x,         x},
    /* 21 */ {x, x, x, x,           x, x, x,  {2, 0xA7}, x,         x,         x},
    /* 22 */ {x, x, x, {2, 0x41},   x, x, x,  {2, 0xA7}, x,         x,         x},
    /* 23 */ {x, x, x, x,           x, x, x,  {1, 0xA1}, x,         x,         x},
    /* 24 */ {x, x, x, {3, 0x41},   x, x, x,  {3, 0xA7}, x,         x,         x},
    /* 25 */ {x, x, x, x,           x, x, x,  {1, 0xA1}, x,         x,         x},
    /* 26 */ {x, x, x, x,           x, x, x,  x,         x,         x,         x},
    /* 27 */ {x, x, x, x,           x, x, x,  x,         x,         x,         x},
    /* 28 */ {x, x, x, x,           x, x, x,  x,         x,         x,         x},
    /* 29 */ {x, x, x, x,           x, x, x,  x,         x,         x,         x},
    /* 30 */ {x, x, x, x,           x, x, x,  x,         x,         x,         x},
    /* 31 */ {x, x, x, x,           x, x, x,  {1, 0xA1}, x,         x,         x},
    /* 32 */ {x, x, x, x,           x, x, x,  x,         x,         x,         x},
    /* 33 */ {x, x, x, {3, 0x41},   x, x, x,  {3, 0xA7}, x,         x,         x},
    /* 34 */ {x, x, x, x,           x, x, x,  x,         x,         x,         x},
};
// clang-format on

BackPlaneBlock BP;
BackPlaneBlock* const pBP = &BP;

void ResetBackPlaneBlock() {
    std::memset(&BP, 0, sizeof BP);
    ResetHeronState();
}

void InitBackPlaneCompAddress() {
    const SysModelInfo& model = g_SysModel[g_nSysModelIndex];
    for (int p = 0; p < kBackPlanePositions; ++p) {
        const PositionAddresses& a = kPositions[p];
        BackPlaneRecord& r = pBP->Records[p];
        r.IDSEL1 = a.idsel1;
        r.IDSEL0 = a.idsel0;
        r.SeepromAddr = a.seeprom;
        r.TempSensorAddr = a.tempSensor;
        r.CmdExpanderAddr = a.cmdExpander;
        r.StatusExpanderAddr = a.statusExpander;
        r.MonitorAddr = a.monitor;
        r.MonitorSubAddrValue = a.monitorSub;
        r.RemoteSensorAddr = a.remoteSensor;
        r.LedDriverAddr = a.ledDriver;
        r.HeronSeepromAddr = a.heronSeeprom;
        r.HeronSensorAddr = a.heronSensor;
        r.HeronDriveExpanderAddr = a.heronDrive;
        r.HeronPowerExpanderAddr = a.heronPower;
        std::memcpy(r.PowerEepromAddr, a.powerEeprom, sizeof r.PowerEepromAddr);
        r.LSMonitorAddr = a.lsMonitor;
        r.LSPowerExpanderAddr = a.lsPowerExpander;
        for (int bay = 0; bay < kBaysPerBackplane; ++bay) {
            r.Slots[bay].ScsiId = model.nBPDriveID[p][bay];
            r.Slots[bay].DriveExist = 0;
        }
        r.Exist = 0;
        r.LEDFanExist = 0;
        r.FanLevel = kInitialFanLevel;
    }
}

int32_t DetectPowerModules() {
    pBP->PowerModuleMask = 0;
    uint8_t b = 0;
    int32_t module1 = 0, module2 = 0;
    const DeviceLocation& at = g_DeviceInfo[g_nSysModelIndex][kDevicePowerExpander];
    // A cage whose expander does not answer leaves b at 0: both modules
    // count as installed, a false alarm rather than an unwatched supply.
    switch (g_SysModel[g_nSysModelIndex].SysModelCaps.nPowerCageType) {
        case kCageExpander43:
            QARNSMB_I2C_ReadCommand(at.channel, at.address, 0, &b);
            module1 = (b & 0x05) == 0;
            module2 = (b & 0x0A) == 0;
            break;
        case kCageExpander41:
            QARNSMB_I2C_ReadCommand(at.channel, at.address, 0, &b);
            module1 = (b & 0x80) == 0;
            module2 = (b & 0x40) == 0;
            break;
        default:
            break;
    }
    int32_t mask = module1 | (module2 << 1);
    pBP->PowerModuleMask = mask;
    StoreConfWord(g_MBConf.PowerModuleConnect, mask);
    return mask;
}

const BackPlaneDriverOps& RunningBackPlaneOps() {
    return g_DrvInfo[g_nSysModelIndex];
}

uint8_t BackPlaneChannel(int32_t position) {
    return g_DeviceInfo[g_nSysModelIndex][kDeviceBackPlane0 + position].channel;
}

void scabp_main() {
    // Board configuration set the records up with the first model row's
    // SCSI ids; the detected model's are wanted.
    InitBackPlaneCompAddress();
    pBP->BPCount = 0;
    const BackPlaneDriverOps& ops = RunningBackPlaneOps();
    ops.CheckBackPlane();
    ops.CheckBackPlaneDrive();
    ops.CheckBackPlaneLEDFan();
    ops.Test();
}

int32_t GetBackPlaneFromIDSEL(int32_t idsel1, int32_t idsel0, int32_t* position) {
    for (int32_t p = 0; p < kBackPlanePositions; ++p) {
        const BackPlaneRecord& r = pBP->Records[p];
        if (r.IDSEL1 == idsel1 && r.IDSEL0 == idsel0) {
            *position = p;
            return 1;
        }
    }
    return 0;
}

// The sixth bay is not searched.
constexpr int kSearchedBays = 5;

int32_t GetBackPlaneSlotFromSCSIID(int32_t scsiId, int32_t* position, int32_t* bay) {
    for (int32_t p = 0; p < kBackPlanePositions; ++p) {
        const BackPlaneRecord& r = pBP->Records[p];
        if (r.Exist == 0)
            continue;
        for (int32_t b = 0; b < kSearchedBays; ++b) {
            if (r.Slots[b].ScsiId == scsiId) {
                *position = p;
                *bay = b;
                return 1;
            }
        }
    }
    return 0;
}

uint32_t Service_ReadSEEPROM(uint8_t channel, uint8_t address, uint32_t count, uint8_t* buffer) {
    uint32_t i = 0;
    for (; i < count; ++i) {
        uint8_t reg = static_cast<uint8_t>(i);
        if (QARNSMB_I2C_ReadCommand(channel, address, reg, &buffer[i]) != 1 &&
            QARNSMB_I2C_ReadCommand(channel, address, reg, &buffer[i]) != 1)
            break;
    }
    return i;
}

int32_t GetIpmiSEEPROM(uint8_t channel, uint8_t address, FruInfoRecord* fru) {
    // Zero per call: bytes an EEPROM that stops answering leaves unread
    // must not carry the image of the EEPROM read before.
    uint8_t buffer[kFruImageLen] = {};
    Service_ReadSEEPROM(channel, address, kFruHeaderBytes, buffer);
    int32_t units = GetFruTotalLength(buffer, fru, kFruHeaderBytes);
    if (units < 0)
        return 0;
    uint32_t length = units == 0 ? kFruImageLen : units * kFruUnit;
    if (length > kFruImageLen)
        length = kFruImageLen;
    Service_ReadSEEPROM(channel, address, length, buffer);
    return ParseIpmiFru(buffer, fru) == 1 ? 1 : 0;
}

int32_t GetBackplane1Fru(FruInfoRecord* fru) {
    return ReadFruAt(kBackplaneFru, g_SysModel[g_nSysModelIndex].nBPType, fru);
}

int32_t GetPowerCageFru(FruInfoRecord* fru) {
    return ReadFruAt(kPowerCageFru, g_SysModel[g_nSysModelIndex].SysModelCaps.nPowerCageType, fru);
}

uint8_t GetLocatorLEDStatus() {
    const ModelCaps& caps = g_SysModel[g_nSysModelIndex].SysModelCaps;
    if (caps.nMsgLEDType == 0 || caps.nLocatorLED != 1)
        return 0;
    // The plug reading and the locator LED's toggle pulse write 0x4B under
    // the backplane lock: a write-back between them would undo theirs or
    // cut the pulse short.
    uint8_t value = 0;
    SCABP_Open();
    Egret_LocatorStatus(&value);
    SCABP_Close();
    return value;
}

void SCABP_Open() {
    down(&SCABP_Semaphore);
}

void SCABP_Close() {
    up(&SCABP_Semaphore);
}

}  // namespace qarn::orlo
