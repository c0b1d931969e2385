#include "raid/disk_swap.h"

namespace qarn {

// No swap is handled yet.
int RaidAutoRecovery() {
    return 0;
}

}  // namespace qarn
