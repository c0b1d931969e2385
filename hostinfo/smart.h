// SMART health of the host's disks.
#pragma once

namespace qarn {

// Rebuilds the SMART disk table; the number of present disks, 0 on failure.
int BuildHdTable();

}  // namespace qarn
