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

}  // namespace qarn::orlo
