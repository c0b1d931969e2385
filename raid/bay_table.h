// The bay-to-SCSI table: for every occupied drive bay of the hot-swap
// backplanes, its full SCSI address and device name, kept in raid_bpscsi.tab
// so that rows of bays emptied since the last healthy start survive.
#pragma once

#include <cstdint>
#include <string>

namespace qarn {

int MapSCSIId();
void ClearBPScsiTab();
// Packed id (host << 24 | channel << 16 | lun << 8 | id) of the row, or 100.
int32_t GetBayScsiDevId(int32_t bp, int32_t bay, int32_t id);
int SetBPScsiName(int32_t packed, const char* name);
int FindBPScsiByName(const char* name, int32_t* bp, int32_t* bay, int32_t* id);
int WriteBPScsiTab();

}  // namespace qarn
