// The daemon's backplane and power-module rows: backplane temperature,
// voltages, fans and drive bays, and the power cage, polled every pass.
#pragma once

namespace qarn {

// Polls the backplanes and the power cage into their rows; every pass.
void PollBackPlane();

// Folds the detected power modules into the hardware configuration; at the
// end of every threshold pass.
void CheckPowerModuleConnect();

}  // namespace qarn
