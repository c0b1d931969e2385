/*
 * Works out the server model and records it in the backplane block and g_MBConf.
 * DetectSysModelType tries the board's FRU SEEPROM, then the DMI names, then a probe of the
 * backplane positions, and stops at the first source that gives an id; kNoModel means a source
 * found nothing. The id then selects the model row, which ModelDependentInit reads later, so
 * detection has to come first.
 */
#include "driver/model_detect.h"

#include <cstring>

#include "driver/backplane_frame.h"
#include "driver/dmi_memory.h"
#include "driver/orlo.h"
#include "driver/smbus.h"
#include "kernel/port_io.h"
#include "platform/board_tables.h"
#include "platform/fru.h"
#include "platform/sys_model.h"

namespace qarn::orlo {

namespace {

constexpr int32_t kProductNameOffset = 5;  // of the system and base-board structures

// The two rows of a power-cage pair share a name; the name gives the first.
constexpr int32_t kBristan = 19;
constexpr int32_t kBristanN = 21;
constexpr uint8_t kCageChannel = 2;
constexpr uint8_t kCageAddress = 0x41;

// The Finch backplane probe.
constexpr uint8_t kFinchChannel = 3;
constexpr uint8_t kFinchSubAddrRegister = 0x4A;
constexpr uint8_t kFinchSensorLow = 0xC0;
constexpr uint8_t kFinchSensorHigh = 0xDF;
constexpr int32_t kFinchCModel = kModelFinchC;

// The chipset's power-management index/data pair and the bus-speed strap.
constexpr uint16_t kPmIndexPort = 0xCD6;
constexpr uint16_t kPmDataPort = 0xCD7;
constexpr uint8_t kPmRegMisc = 0x34;
constexpr uint8_t kPmMiscClear = 0x30;  // bits 4 and 5
constexpr uint8_t kPmRegStrap = 0x42;
constexpr uint8_t kPmStrap400 = 0x04;  // set: the 400 MHz bus
constexpr int32_t kFsbSensorScheme = 2;

// A name the DMI table does not have reads as empty, which matches nothing.
void ReadDmiName(char (&out)[kDmiTextSize], int32_t type) {
    std::memset(out, 0, sizeof out);
    DmiReader& dmi = DriverDmi();
    dmi.DmiOpen();
    dmi.GetDmiString(out, type, kProductNameOffset);
    dmi.DmiClose();
}

// A Bristan or Bristan-N with the kind-3 cage: its expander answers.
int32_t ApplyPowerCageVariant(int32_t id) {
    if (id != kBristan && id != kBristanN)
        return id;
    uint8_t b = 0;
    // The variant is the next row: id 19 becomes 20 and 21 becomes 22 when the expander answers.
    // This relies on each pair staying adjacent in the model table.
    return QARNSMB_I2C_ReadCommand(kCageChannel, kCageAddress, 0, &b) == 1 ? id + 1 : id;
}

}  // namespace

int32_t MBFruIndex = kNoModel;
int32_t XEON_533 = 0;
FruInfoRecord FruInfo;
FruInfoRecord* const pFruInfo = &FruInfo;

void ResetModelDetectState() {
    MBFruIndex = kNoModel;
    XEON_533 = 0;
    std::memset(&FruInfo, 0, sizeof FruInfo);
}

int32_t DetectSystemModelByFRU() {
    char name[kDmiTextSize];
    ReadDmiName(name, DMI_BASE_BOARD);
    MBFruIndex = GetFruAddrByMBName(name);
    // The sentinel is not a row, so it has to be caught before it indexes g_MBFruAddr.
    if (MBFruIndex == kNoModel)
        return kNoModel;
    const MBFruAddrEntry& where = g_MBFruAddr[MBFruIndex];
    uint8_t image[kFruImageLen] = {};
    // A short read is rejected whole, so the parser sees only a complete image.
    if (Service_ReadSEEPROM(where.ucChannel, where.ucSlaveAddr, kFruImageLen, image) !=
        kFruImageLen)
        return kNoModel;
    if (ParseIpmiFru(image, pFruInfo, sizeof image) != 1)
        return kNoModel;
    // The product name is tried first and the board's product name second. Only a match on the
    // first goes through the power-cage check.
    int32_t id = MODEL_GetModelIdByModelName(pFruInfo->ProductName);
    if (id == kNoModel)
        return MODEL_GetModelIdByModelName(pFruInfo->BoardProductName);
    return ApplyPowerCageVariant(id);
}

int32_t DetectSysModelByDMI() {
    char name[kDmiTextSize];
    ReadDmiName(name, DMI_SYSTEM_INFO);
    int32_t id = MODEL_GetModelIdByModelName(name);
    if (id != kNoModel)
        return ApplyPowerCageVariant(id);
    // The system name did not match, so the same buffer is cleared and refilled with the
    // base-board name.
    ReadDmiName(name, DMI_BASE_BOARD);
    return MODEL_GetModelIdByModelName(name);
}

int32_t DetectFinch() {
    int32_t result = kNoModel;
    // Every position is probed, a hit or not: the sub-address write below
    // is part of each position's probe.
    for (const BackPlaneRecord& r : pBP->Records) {
        uint8_t v = 0;
        // A position that fails either of these two reads is skipped before anything is written to
        // it.
        if (!QARNSMB_I2C_ReadCommand(kFinchChannel, r.MonitorAddr, 0, &v))
            continue;
        if (!QARNSMB_I2C_ReadCommand(kFinchChannel, r.MonitorAddr, kFinchSubAddrRegister, &v))
            continue;
        QARNSMB_I2C_WriteCommand(kFinchChannel, r.MonitorAddr, kFinchSubAddrRegister,
                                 r.MonitorSubAddrValue);
        QARNSMB_I2C_ReadCommand(kFinchChannel, r.MonitorAddr, kFinchSubAddrRegister, &v);
        uint8_t sensor = 0;
        QARNSMB_I2C_ReadCommand(kFinchChannel, r.RemoteSensorAddr, 0, &sensor);
        // The range is inclusive. The sensor byte starts at 0, outside it, so a read that leaves
        // the byte untouched is no hit.
        if (sensor >= kFinchSensorLow && sensor <= kFinchSensorHigh)
            result = kFinchCModel;
    }
    return result;
}

void DetectSysModelType() {
    pBP->DetectedModel = 0;
    int32_t id = DetectSystemModelByFRU();
    if (id == kNoModel)
        id = DetectSysModelByDMI();
    if (id == kNoModel)
        id = DetectFinch();
    // When nothing was found, DetectedModel stays 0 and g_MBConf.SystemModel keeps its earlier
    // value, which is 0 after InitialMBConf.
    if (id != kNoModel) {
        pBP->DetectedModel = id;
        g_MBConf.SystemModel = id;
    }
    MODEL_SetModelParameters(g_MBConf.SystemModel);
    DetectPowerModules();
}

void ModelDependentInit() {
    XEON_533 = 0;
    if (g_SysModel[g_nSysModelIndex].SysModelCaps.nCPUTempSensor != kFsbSensorScheme)
        return;
    // The index port chooses which register the data port reaches, so each index write must come
    // directly before its data accesses. One index serves both the read and the write back of
    // 0x34; a value of 0x3F goes back as 0x0F.
    outb(kPmRegMisc, kPmIndexPort);
    uint8_t misc = inb(kPmDataPort);
    outb(static_cast<uint8_t>(misc & ~kPmMiscClear), kPmDataPort);
    outb(kPmRegStrap, kPmIndexPort);
    // The strap is inverted: bit 0x04 set gives 0, clear gives 1.
    XEON_533 = (inb(kPmDataPort) & kPmStrap400) == 0 ? 1 : 0;
}

}  // namespace qarn::orlo
