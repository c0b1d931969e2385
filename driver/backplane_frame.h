// The backplane block the families share: one record of bus addresses and
// drive bays per backplane position, the model found at load and the power
// modules; the running model's row of backplane operations, the look-ups by
// select code and SCSI id, and the FRU readers of the backplane boards.
#pragma once

#include <cstdint>

#include "abi/orlo_ioctl.h"
#include "platform/sys_model.h"

namespace qarn::orlo {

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

// The running model's row of backplane operations.
struct BackPlaneDriverOps {
    void (*CheckBackPlaneDrive)();
    void (*CheckBackPlaneLEDFan)();
    void (*Test)();
    void (*CheckBackPlane)();
    int32_t (*GetBackPlaneStatusFromIDSEL)(LM78Attr* attr, int32_t position);
    int32_t (*CtlBackPlaneFromIDSEL)(BPConf* conf, int32_t position);
    int32_t (*CtlBackPlaneFromSCSIID)(BPConf* conf, int32_t position, int32_t bay);
};
const BackPlaneDriverOps& RunningBackPlaneOps();

// Backplane detection at load.
void scabp_main();

// The position of a select code (IDSEL1, IDSEL0); 1 found, 0 not.
int32_t GetBackPlaneFromIDSEL(int32_t idsel1, int32_t idsel0, int32_t* position);
// The position and bay of a SCSI id; 1 found, 0 not.
int32_t GetBackPlaneSlotFromSCSIID(int32_t scsiId, int32_t* position, int32_t* bay);

// FRU EEPROM readers; 1 decoded, 0 failed.
int32_t GetIpmiSEEPROM(uint8_t channel, uint8_t address, FruInfoRecord* fru);
int32_t GetBackplane1Fru(FruInfoRecord* fru);
int32_t GetPowerCageFru(FruInfoRecord* fru);

// The locator LED status byte.
uint8_t GetLocatorLEDStatus();

}  // namespace qarn::orlo
