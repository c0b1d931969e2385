#include "hostinfo/hw_inventory.h"

namespace qarn {

void RescanInventory() {}

}  // namespace qarn
