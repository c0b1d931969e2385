// The driver's DMI reader: the BIOS area reached through ioremap, mapped at
// the first open and kept until the module unloads; messages go to printk.
#pragma once

#include "platform/dmi.h"

namespace qarn::orlo {

DmiReader& DriverDmi();
// Drops the mapping (at unload).
void ReleaseDriverDmi();

}  // namespace qarn::orlo
