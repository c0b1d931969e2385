#include "raid/bay_table.h"

namespace qarn {

// No bay is known yet: the table is empty, so the mapping fails as on a host
// without backplanes.
int MapSCSIId() {
    return 1;
}
void ClearBPScsiTab() {}
int32_t GetBayScsiDevId(int32_t, int32_t, int32_t) {
    return 100;
}
int SetBPScsiName(int32_t, const char*) {
    return 1;
}
int FindBPScsiByName(const char*, int32_t*, int32_t*, int32_t*) {
    return 1;
}
int WriteBPScsiTab() {
    return 0;
}

}  // namespace qarn
