// The backplane block the families share: one record of bus addresses and
// drive bays per backplane position, the model found at load and the power
// modules. Only the pieces the load's model detection needs live here so far.
#pragma once

#include <cstdint>

#include "platform/sys_model.h"

namespace qarn {

inline constexpr int kBackPlanePositions = 4;

struct BackPlaneSlot {
    int32_t ScsiId;  // from the model row; 99 = no bay
    int32_t DriveExist;
};

struct BackPlaneRecord {
    int32_t IDSEL1;
    int32_t IDSEL0;
    uint8_t SeepromAddr;         // Wren
    uint8_t TempSensorAddr;      // Wren; its answer is the presence probe
    uint8_t CmdExpanderAddr;     // Wren
    uint8_t StatusExpanderAddr;  // Wren
    uint8_t MonitorAddr;         // Finch backplane monitor
    uint8_t MonitorSubAddrValue;
    uint8_t RemoteSensorAddr;  // Finch
    uint8_t LedDriverAddr;     // Finch
    BackPlaneSlot Slots[kBaysPerBackplane];
    int32_t Exist;
    int32_t LEDFanExist;
    int32_t FanLevel;  // 1-4
    uint8_t HeronSeepromAddr;
    uint8_t HeronSensorAddr;  // 0: no Heron backplane at this position
    uint8_t HeronDriveExpanderAddr;
    uint8_t HeronPowerExpanderAddr;
    uint8_t PowerEepromAddr[4];
    uint8_t LSMonitorAddr;        // Crane and Egret
    uint8_t LSPowerExpanderAddr;  // Crane
};

struct BackPlaneBlock {
    BackPlaneRecord Records[kBackPlanePositions];
    int32_t BPCount;
    int32_t DetectedModel;    // the model found at load; 0 when none was
    int32_t PowerModuleMask;  // bit 0 module 1, bit 1 module 2
};

extern BackPlaneBlock BP;
extern BackPlaneBlock* const pBP;

// Fills the four records' addresses and takes the bays' SCSI ids from the
// selected model row.
void InitBackPlaneCompAddress();

// The installed power modules of the selected model's cage, also stored in
// PowerModuleMask and MBConfData's PowerModuleConnect.
int32_t DetectPowerModules();

// Back to the zero block of a fresh load.
void ResetBackPlaneBlock();

}  // namespace qarn
