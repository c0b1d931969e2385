// The daemon's backplane and power-module rows: backplane temperature,
// voltages, fans and drive bays, and the power cage, polled every pass.
#pragma once

#include <cstdint>

namespace qarn {

// Polls the backplanes and the power cage into their rows; every pass.
void PollBackPlane();

// Decodes a bay plug status byte into the plug words of the backplane's
// state record: the presence flags first, which the drive-bay event ring
// compares (TrackBayPlugChanges), then each configured bay's row value (1 no
// drive, 2 drive; 0 not configured). Also the start-up map's decode.
void TransBPDrivePlug(int32_t idsel1, int32_t idsel0, uint8_t b);

// Folds the detected power modules into the hardware configuration; at the
// end of every threshold pass.
void CheckPowerModuleConnect();

}  // namespace qarn
