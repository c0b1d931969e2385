#include "passhandler/set_dispatch.h"

namespace qarn {

// The discovery and software-inventory tables are not served yet: their SETs
// fail.
int SetDiscoveryEntry(const char*, const char*) {
    return 1;
}

int SetSWInfoEntry(const char*, const char*) {
    return 1;
}

}  // namespace qarn
