// An IDE disk's identification and SMART commands as HDIO_GET_IDENTITY and
// HDIO_DRIVE_CMD reach it in the fixture model, from what an ATA drive does:
// IDENTIFY words 80, 82, 83, 85 and 87; while SMART is off every SMART
// command but ENABLE OPERATIONS aborts.
#pragma once

#include "hostio/device_model.h"

namespace qarn {

// 0, or an errno value; `changed` is set when the disk's state changed.
int ModelIdeIoctl(ModelIdeDisk& disk, unsigned long cmd, void* arg, bool* changed);

// The 512 bytes of SMART READ DATA (thresholds false) or READ THRESHOLDS.
void ModelSmartBlock(const ModelIdeDisk& disk, bool thresholds, uint8_t* block);

}  // namespace qarn
