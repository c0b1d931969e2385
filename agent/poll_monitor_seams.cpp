// The polls' calls into other parts of the daemon that are not built yet.
// Each body is replaced by the call it stands for when that part lands.
#include "agent/poll_monitor.h"

namespace qarn {

// Stands for the request handler's reset to defaults; with no request handler
// no reset can be pending.
void RunPendingResetBeforePoll() {}

}  // namespace qarn
