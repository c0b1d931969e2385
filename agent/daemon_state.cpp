// The daemon-wide state of daemon.h, in a file of its own: the pieces that
// read it (host rows, threshold pass) link without the daemon's entry.
#include "agent/daemon.h"

namespace qarn {

std::time_t StartTime = 0;
int32_t DriveCount = 0;
int32_t NicCount = 0;
int32_t SmartCount = 0;
volatile std::sig_atomic_t MainLoopRunning = 0;
volatile std::sig_atomic_t LoopWarmedUp = 0;

}  // namespace qarn
