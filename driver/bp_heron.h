// The Heron backplane family.
#pragma once

#include <cstdint>

#include "abi/orlo_ioctl.h"

namespace qarn::orlo {

// The Heron-only control command; 1 done, 0 failed.
int32_t Heron_CtlBackPlaneFromIDSEL(BPConf* conf, int32_t position);

}  // namespace qarn::orlo
