// Which server model the driver runs on, found once at load from the board
// FRU SEEPROM, the DMI table or a Finch backplane, in that order; and the one
// chipset step that depends on the model.
#pragma once

#include <cstdint>

#include "abi/orlo_ioctl.h"

namespace qarn::orlo {

extern int32_t MBFruIndex;  // row of the board FRU table, 9999 when none
extern int32_t XEON_533;    // 1 when the board runs the 533 MHz processor bus
extern FruInfoRecord FruInfo;
extern FruInfoRecord* const pFruInfo;

// Finds the model, selects its row (row 0 when nothing is found) and detects
// the power modules.
void DetectSysModelType();

// Each source: a model id, or 9999.
int32_t DetectSystemModelByFRU();
int32_t DetectSysModelByDMI();
int32_t DetectFinch();

void ModelDependentInit();

// Back to the values before the first load.
void ResetModelDetectState();

}  // namespace qarn::orlo
