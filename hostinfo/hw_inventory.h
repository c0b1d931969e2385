// The hardware inventory file, by category.
#pragma once

namespace qarn {

// Rebuilds /etc/qarn/hw-inventory/information.
void RescanInventory();

}  // namespace qarn
