#include "hostinfo/discovery.h"

namespace qarn {

void InitGetVESKIPDiscovery() {}

}  // namespace qarn
