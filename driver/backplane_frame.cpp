#include "driver/backplane_frame.h"

#include <cstring>

#include "driver/orlo.h"
#include "driver/smbus.h"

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

constexpr PositionAddresses kPositions[kBackPlanePositions] = {
    {0,
     0,
     0xAF,
     0x9F,
     0x4D,
     0x4F,
     0x51,
     0x2F,
     0x95,
     0x31,
     0xAD,
     0x99,
     0x49,
     0x43,
     {0xA1, 0xA3, 0xA7, 0xA6},
     0x5A,
     0x40},
    {0, 1, 0xA7, 0x9B, 0x45, 0x47, 0x55, 0x3F, 0x97, 0x35, 0xA5, 0x91, 0x41, 0, {0, 0, 0, 0}, 0, 0},
    {1, 0, 0xAD, 0x9D, 0x49, 0x4B, 0x59, 0x4F, 0x99, 0x39, 0, 0, 0, 0, {0, 0, 0, 0}, 0, 0},
    {1, 1, 0xA5, 0x99, 0x41, 0x43, 0x5D, 0x5F, 0x9B, 0x3D, 0, 0, 0, 0, {0, 0, 0, 0}, 0, 0},
};

constexpr int32_t kInitialFanLevel = 4;

// Power cage kinds with a presence expander, and where it answers.
constexpr int32_t kCageExpander43 = 1;
constexpr int32_t kCageExpander41 = 3;
constexpr uint8_t kCage43Channel = 3;
constexpr uint8_t kCage43Address = 0x43;
constexpr uint8_t kCage41Channel = 2;
constexpr uint8_t kCage41Address = 0x41;

// The null family: each request is done without a value and leaves the
// caller's record as it came, so a probe reports nothing connected.
void NoneStep() {}
int32_t NoneStatus(LM78Attr*, int32_t) {
    return 1;
}
int32_t NoneCtl(BPConf*, int32_t) {
    return 1;
}
int32_t NoneCtlScsi(BPConf*, int32_t, int32_t) {
    return 1;
}

constexpr BackPlaneDriverOps kNullFamilyOps = {
    NoneStep, NoneStep, NoneStep, NoneStep, NoneStatus, NoneCtl, NoneCtlScsi,
};

}  // namespace

BackPlaneBlock BP;
BackPlaneBlock* const pBP = &BP;

void ResetBackPlaneBlock() {
    std::memset(&BP, 0, sizeof BP);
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
    // A cage whose expander does not answer leaves b at 0: both modules
    // count as installed.
    switch (g_SysModel[g_nSysModelIndex].SysModelCaps.nPowerCageType) {
        case kCageExpander43:
            QARNSMB_I2C_ReadCommand(kCage43Channel, kCage43Address, 0, &b);
            module1 = (b & 0x05) == 0;
            module2 = (b & 0x0A) == 0;
            break;
        case kCageExpander41:
            QARNSMB_I2C_ReadCommand(kCage41Channel, kCage41Address, 0, &b);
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
    return kNullFamilyOps;
}

void scabp_main() {}

int32_t GetBackPlaneFromIDSEL(int32_t idsel1, int32_t idsel0, int32_t* position) {
    for (int32_t p = 0; p < kBackPlanePositions; ++p) {
        if (kPositions[p].idsel1 == idsel1 && kPositions[p].idsel0 == idsel0) {
            *position = p;
            return 1;
        }
    }
    return 0;
}

int32_t GetBackPlaneSlotFromSCSIID(int32_t, int32_t*, int32_t*) {
    return 0;
}

int32_t GetIpmiSEEPROM(uint8_t, uint8_t, FruInfoRecord*) {
    return 0;
}
int32_t GetBackplane1Fru(FruInfoRecord*) {
    return 0;
}
int32_t GetPowerCageFru(FruInfoRecord*) {
    return 0;
}

uint8_t GetLocatorLEDStatus() {
    return 0;
}

}  // namespace qarn::orlo
