// /etc/qarn/smart/smart.tmp, the SMART disk table the daemon and the pass
// handler share: a u32 record count, then 16-byte records, in the host's
// (little-endian) byte order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qarn {

inline constexpr char kSmartDir[] = "/etc/qarn/smart";
inline constexpr char kSmartTable[] = "/etc/qarn/smart/smart.tmp";

inline constexpr int kHdIdeSlots = 8;    // hda .. hdh
inline constexpr int kHdScsiSlots = 26;  // sda .. sdz
inline constexpr int kHdTableMax = kHdIdeSlots + kHdScsiSlots;

struct HdRecord {
    uint32_t Present;  // 1 found; 0 a slot for an absent SCSI letter
    char Name[8];      // "hda", "sdc"
    uint32_t Status;   // last SMART status, 0 ok
};
static_assert(sizeof(HdRecord) == 16);
static_assert(offsetof(HdRecord, Present) == 0);
static_assert(offsetof(HdRecord, Name) == 4);
static_assert(offsetof(HdRecord, Status) == 12);

inline constexpr std::size_t kHdTableCountBytes = 4;

}  // namespace qarn
