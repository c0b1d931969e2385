// The polls' calls into other parts of the daemon that are not built yet.
// Each body is replaced by the call it stands for when that part lands.
#include "agent/poll_monitor.h"
#include "agent/requests.h"

namespace qarn {

// A reset to defaults requested since the last pass runs before the poll.
void RunPendingResetBeforePoll() {
    ApplyResetToDefault();
}

}  // namespace qarn
