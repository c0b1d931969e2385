// The threshold pass's calls into pieces of the daemon that are not linked
// yet. Each body is replaced by the call it stands for when that piece lands.
#include "agent/threshold.h"

namespace qarn {

// Stands for the power-module fold of the backplane poll; with no power poll
// nothing is detected.
void CheckPowerModuleConnect() {}

// Stands for the RAID monitor's severity text; with no monitor every array
// reads as good.
int32_t RaidArraySeverity(int index) {
    (void)index;
    return 0;
}

// Stands for the daemon's counts of rows in use; with none known only the
// fixed ranges are checked.
PassRowCounts CurrentPassRowCounts() {
    return PassRowCounts{0, 0, 0};
}

// Stands for the loop's MainLoopRunning and LoopWarmedUp; with no loop the
// timer's pass does not run.
bool MainLoopWarmedUp() {
    return false;
}

}  // namespace qarn
