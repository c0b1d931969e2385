#include "agent/fru_publish.h"

#include "agent/daemon.h"

namespace qarn {

void ReadFruInventory() {
    MainLoopRunning = 1;
}

}  // namespace qarn
