#include "passhandler/service_tables.h"

namespace qarn {

// Not served yet: every SET is refused.
int SetDiscoveryEntry(const char*, const char*) {
    return 1;
}

}  // namespace qarn
