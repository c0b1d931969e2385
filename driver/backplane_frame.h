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

// One row of backplane operations, in slot order. A request operation
// returns 1 done, 0 not done (no answer, absent backplane, empty bay),
// -EINVAL a code the family refuses, -EAGAIN a failed status read.
struct BackPlaneDriverOps {
    void (*CheckBackPlaneDrive)();
    void (*CheckBackPlaneLEDFan)();
    void (*Test)();
    void (*CheckBackPlane)();
    int32_t (*GetBackPlaneStatusFromIDSEL)(LM78Attr* attr, int32_t position);
    int32_t (*CtlBackPlaneFromIDSEL)(BPConf* conf, int32_t position);
    int32_t (*CtlBackPlaneFromSCSIID)(BPConf* conf, int32_t position, int32_t bay);
};

// By model row.
extern const BackPlaneDriverOps g_DrvInfo[kSysModelCount];
const BackPlaneDriverOps& RunningBackPlaneOps();

// Where a model's devices answer, by model row: {channel, 8-bit address}.
struct DeviceLocation {
    uint8_t channel;  // kNoDeviceChannel: the model has no such device
    uint8_t address;
};
inline constexpr uint8_t kNoDeviceChannel = 0xFF;
inline constexpr int kDeviceEntries = 11;
inline constexpr int kDevicePowerExpander = 3;
inline constexpr int kDeviceBackPlane0 = 7;  // positions 0-3 are entries 7-10
extern const DeviceLocation g_DeviceInfo[kSysModelCount][kDeviceEntries];

// The SMBus channel of the running model's transfers to a backplane position.
uint8_t BackPlaneChannel(int32_t position);

// Backplane detection at load: the records again with the running model's
// SCSI ids, then the family's probes.
void scabp_main();

// The position whose record holds the select code (IDSEL1, IDSEL0); 1 found,
// 0 not. Presence is not looked at.
int32_t GetBackPlaneFromIDSEL(int32_t idsel1, int32_t idsel0, int32_t* position);
// The first present position with a bay 0-4 of that SCSI id; 1 found, 0 not.
int32_t GetBackPlaneSlotFromSCSIID(int32_t scsiId, int32_t* position, int32_t* bay);

// Reads bytes 0..count-1 of a serial EEPROM, each tried twice; stops at the
// first byte that fails both times. The number of bytes read.
uint32_t Service_ReadSEEPROM(uint8_t channel, uint8_t address, uint32_t count, uint8_t* buffer);

// FRU EEPROM readers; 1 decoded with every checksum good, 0 otherwise.
int32_t GetIpmiSEEPROM(uint8_t channel, uint8_t address, FruInfoRecord* fru);
int32_t GetBackplane1Fru(FruInfoRecord* fru);
int32_t GetPowerCageFru(FruInfoRecord* fru);

// The locator LED status byte.
uint8_t GetLocatorLEDStatus();

// The backplane lock, taken before the bus lock.
void SCABP_Open();
void SCABP_Close();

// The null family, for models without a backplane and the slots a family
// leaves to it.
void NONE_CheckBackPlane();
void NONE_CheckBackPlaneDrive();
void NONE_CheckBackPlaneLEDFan();
void NONE_Test();
int32_t NONE_GetBackPlaneStatusFromIDSEL(LM78Attr* attr, int32_t position);
int32_t NONE_CtlBackPlaneFromIDSEL(BPConf* conf, int32_t position);
int32_t NONE_CtlBackPlaneFromSCSIID(BPConf* conf, int32_t position, int32_t bay);

}  // namespace qarn::orlo
