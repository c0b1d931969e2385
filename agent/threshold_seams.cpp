// The threshold pass's calls into pieces of the daemon that are not linked
// yet. Each body is replaced by the call it stands for when that piece lands.
#include "agent/daemon.h"
#include "agent/threshold.h"

namespace qarn {

// Stands for the power-module fold of the backplane poll; with no power poll
// nothing is detected.
void CheckPowerModuleConnect() {}

// The daemon's counts of rows in use, taken at start-up and by the host rows.
PassRowCounts CurrentPassRowCounts() {
    return PassRowCounts{DriveCount, SmartCount, NicCount};
}

// Set by the loop's FRU and chassis-fan steps.
bool MainLoopWarmedUp() {
    return MainLoopRunning == 1 && LoopWarmedUp == 1;
}

}  // namespace qarn
