// The Finch backplane family: up to four boards (FinchA/B/C: three, four or
// five bays) on one channel, each a banked monitor that senses the drives on
// analog inputs, switches the cooling fan and reads temperature, fans and
// rails, and an LED controller with the bays' power lines and LED patterns.
#pragma once

#include <cstdint>

#include "abi/orlo_ioctl.h"

namespace qarn::orlo {

// Entries of the operations table.
void Finch_CheckBackPlaneDrive();
void Finch_CheckBackPlaneLEDFan();
void Finch_Test();
void Finch_CheckBackPlane();
int32_t Finch_GetBackPlaneStatusFromIDSEL(LM78Attr* attr, int32_t position);
int32_t Finch_CtlBackPlaneFromIDSEL(BPConf* conf, int32_t position);
int32_t Finch_CtlBackPlaneFromSCSIID(BPConf* conf, int32_t position, int32_t bay);

// Selects a bank (0-7) of a Finch monitor, keeping bit 7 of the bank register.
void SetBPBank(uint8_t monitorAddress, uint8_t bank);
// An analog input's raw count in millivolts.
void BackPlaneVoltageTranslate(uint8_t raw, int32_t* millivolts);
void InitNewBackPlaneLED(int32_t position);

// LED patterns of one bay (slot 0-4): 1 done, 0 absent board or no such bay.
int32_t DriveOkLEDPatFinchE(int32_t position, int32_t slot);
int32_t DriveFailedLEDPatFinchE(int32_t position, int32_t slot);
int32_t DriveRaidRebuildLEDPatFinchE(int32_t position, int32_t slot);
int32_t DriveHotSpareLEDPatFinchE(int32_t position, int32_t slot);

int32_t DisableCoolingFanFinchE(int32_t position);
int32_t EnableCoolingFanFinchE(int32_t position);
// No entry sends a fan level to this family; kept for the level's meaning.
int32_t AdjustCoolingFanFinchE(int32_t position, int32_t level);

// Status readings into *value: 1 done, 0 absent board or failed read.
int32_t BackPlaneTemperatureFinchE(int32_t position, uint8_t* value);
int32_t BackPlaneDrivePlugStatusFinchE(int32_t position, uint8_t* value);
int32_t BackPlaneDrivePowerStatusFinchE(int32_t position, uint8_t* value);
int32_t BackPlaneConfigFinchE(int32_t position, uint8_t* value);
int32_t BackPlaneFanStatusFinchE(int32_t position, uint8_t* value);
int32_t BackPlaneFan1SpeedFinchE(int32_t position, uint8_t* value);
int32_t BackPlaneFan2SpeedFinchE(int32_t position, uint8_t* value);
int32_t BackPlane12VFinchE(int32_t position, uint8_t* value);
int32_t BackPlane5VFinchE(int32_t position, uint8_t* value);

// Probes one board again and writes words 0-9 of the record.
void BackPlaneReConfigureFinchE(int32_t position, BPConf* conf);

}  // namespace qarn::orlo
