// The Heron backplane family: three-bay boards (one on a 1U panel, two on a
// 2U panel) whose drive expander also drives the panel's fan, thermal and
// power LEDs.
#pragma once

#include <cstdint>

#include "abi/orlo_ioctl.h"

namespace qarn::orlo {

void Heron_CheckBackPlaneDrive();
void Heron_CheckBackPlane();
int32_t Heron_GetBackPlaneStatusFromIDSEL(LM78Attr* attr, int32_t position);
// Also the Heron-only command's operation; always 1.
int32_t Heron_CtlBackPlaneFromIDSEL(BPConf* conf, int32_t position);
int32_t Heron_CtlBackPlaneFromSCSIID(BPConf* conf, int32_t position, int32_t bay);

// The routines behind them: 1 done, 0 not (absent board, no answer, no
// such bay).
int32_t Heron_DriveOkLEDPat(int32_t position, int32_t bay);
int32_t Heron_DriveFailedLEDPat(int32_t position, int32_t bay);
int32_t Heron_DriveRaidRebuildLEDPat(int32_t position, int32_t bay);
int32_t Heron_DriveHotSpareLEDPat(int32_t position, int32_t bay);
int32_t Heron_BackPlaneTemperature(int32_t position, uint8_t* value);
int32_t Heron_BackPlaneDrivePlugStatus(int32_t position, uint8_t* value);
int32_t Heron_BackPlaneDrivePowerStatus(int32_t position, uint8_t* value);
// Position 0's power-supply expander, whatever position was asked.
int32_t Heron_ReadPowerStatus(uint8_t* value);
void Heron_BackPlaneReConfigure(int32_t position, BPConf* conf);

// The panel LED shadow byte: 0xFF at load.
void ResetHeronState();
uint8_t HeronPanelShadow();

}  // namespace qarn::orlo
