#include "passhandler/sw_inventory.h"

namespace qarn {

// Not served yet: every SET is refused.
int SetSWInfoEntry(const char*, const char*) {
    return 1;
}

}  // namespace qarn
