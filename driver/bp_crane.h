// The Crane and Egret backplane families (Ibis boards run as Egret): one
// board at position 0 whose monitor at 0x5A gives the temperature, the fan
// counts and the drives' active-low present lines, and on Egret the locator
// LED. One implementation; the families differ only by the traits in
// bp_crane.cpp.
#pragma once

#include <cstdint>

#include "abi/orlo_ioctl.h"

namespace qarn::orlo {

// Entries of the operations table.
void Crane_CheckBackPlane();
void Crane_CheckBackPlaneDrive();
int32_t Crane_GetBackPlaneStatusFromIDSEL(LM78Attr* attr, int32_t position);
int32_t Crane_CtlBackPlaneFromIDSEL(BPConf* conf, int32_t position);
void Egret_CheckBackPlane();
void Egret_CheckBackPlaneDrive();
int32_t Egret_GetBackPlaneStatusFromIDSEL(LM78Attr* attr, int32_t position);
int32_t Egret_CtlBackPlaneFromIDSEL(BPConf* conf, int32_t position);

// Readings into *value: 1 done, 0 failed.
int32_t Crane_BackPlaneTemperature(uint8_t* value);
int32_t Egret_BackPlaneTemperature(uint8_t* value);
// Bit k set: bay k+1 empty. 0 when one of the monitor's reads failed.
int32_t Crane_BackPlaneDrivePlugStatus(uint8_t* value);
int32_t Egret_BackPlaneDrivePlugStatus(uint8_t* value);
int32_t Crane_BackPlaneFan1Speed(uint8_t* value);
int32_t Egret_BackPlaneFan1Speed(uint8_t* value);
int32_t Crane_BackPlaneFan2Speed(uint8_t* value);
int32_t Egret_BackPlaneFan2Speed(uint8_t* value);
int32_t Crane_ReadPowerStatus(uint8_t* value);
// 1 while the locator LED is lit. The caller holds the backplane lock.
int32_t Egret_LocatorStatus(uint8_t* value);

// Probes position 0 again and writes words 0-9 of the record.
void Crane_BackPlaneReConfigure(int32_t position, BPConf* conf);
void Egret_BackPlaneReConfigure(int32_t position, BPConf* conf);

// Back to a fresh load: the fan divisor is written again by the next first
// fan 1 reading.
void ResetCraneEgretState();

}  // namespace qarn::orlo
