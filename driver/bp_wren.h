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

}  // namespace qarn::orlo
