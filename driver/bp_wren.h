// The Wren backplane family: up to four five-bay boards, each a temperature
// sensor and two port expanders, one taking mode bytes and showing status,
// the other taking command frames.
#pragma once

#include <cstdint>

#include "abi/orlo_ioctl.h"

namespace qarn::orlo {

void Wren_CheckBackPlaneDrive();
void Wren_CheckBackPlaneLEDFan();
void Wren_Test();
void Wren_CheckBackPlane();
int32_t Wren_GetBackPlaneStatusFromIDSEL(LM78Attr* attr, int32_t position);
int32_t Wren_CtlBackPlaneFromIDSEL(BPConf* conf, int32_t position);
int32_t Wren_CtlBackPlaneFromSCSIID(BPConf* conf, int32_t position, int32_t bay);

// The routines behind them, by position 0-3 (and bay 0-5): 1 done, 0 not
// (absent board, no LED/fan module, no drive, no such bay or level).
int32_t DriveOkLEDPat(int32_t position, int32_t bay);
int32_t DriveFailedLEDPat(int32_t position, int32_t bay);
int32_t DriveRaidRebuildLEDPat(int32_t position, int32_t bay);
int32_t DriveHotSpareLEDPat(int32_t position, int32_t bay);
int32_t DisableCoolingFan(int32_t position);
int32_t EnableCoolingFan(int32_t position);
int32_t AdjustCoolingFan(int32_t position, int32_t level);
int32_t DrivePowerOff(int32_t position, int32_t bay);
int32_t DriveWarmPowerOff(int32_t position, int32_t bay);
int32_t DrivePowerReactive(int32_t position, int32_t bay);
// Status reads: the byte, and the read's result; 0 and byte 0 when absent.
int32_t BackPlaneTemperature(int32_t position, uint8_t* value);
int32_t BackPlaneDrivePlugStatus(int32_t position, uint8_t* value);
int32_t BackPlaneDrivePowerStatus(int32_t position, uint8_t* value);
int32_t BackPlaneConfig(int32_t position, uint8_t* value);
int32_t BackPlaneFanStatus(int32_t position, uint8_t* value);
// Probes the board again and writes words 0-9 of the record.
void BackPlaneReConfigure(int32_t position, BPConf* conf);

}  // namespace qarn::orlo
