// The alert code's calls into the RAID monitor, which is not linked yet. Each
// body is replaced by the call it stands for when that monitor lands.
#include "agent/traps.h"

namespace qarn {

// Stands for GetRaidInfo(index, 4); with no monitor there is no md name, and
// the trap text keeps its plain form.
std::string RaidArrayName(int index) {
    (void)index;
    return "";
}

}  // namespace qarn
