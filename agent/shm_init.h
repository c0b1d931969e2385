// The daemon's side of the shared segment: providing it at start-up, filling
// it from the default tables, and the settings and request-table defaults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "abi/segment.h"

namespace qarn {

// A setting's default, applied to a fresh segment before orlo.conf is read.
struct ConfDefault {
    char Key[52];
    int32_t Default;
    int32_t Slot;  // ConfSlot index, or kConfDefaultHwConf
};
static_assert(sizeof(ConfDefault) == 60);
static_assert(offsetof(ConfDefault, Key) == 0);
static_assert(offsetof(ConfDefault, Default) == 52);
static_assert(offsetof(ConfDefault, Slot) == 56);

// The value goes to a word of the hardware configuration block, not a slot.
inline constexpr int32_t kConfDefaultHwConf = -1;

inline constexpr ConfDefault kConfDefaultTable[] = {
    {"LM78ChassisIntrusionExist", 0, kConfDefaultHwConf},
    {"ASRTimeOut", 5, kConfDefaultHwConf},
    {"SNMPSetTimeOut", 180, kSlotSNMPSetTimeOut},
    {"EventActionOccured", 0, kSlotEventActionOccured},
    {"EventActionLoopPreventTime", 30, kSlotEventActionLoopPreventTime},
    {"EventActionSystemTemp", 0, kSlotEventActionSystemTemp},
    {"EventActionCPU1Temp", 0, kSlotEventActionCPU1Temp},
    {"EventActionCPU2Temp", 0, kSlotEventActionCPU2Temp},
};
static_assert(std::size(kConfDefaultTable) == 8);

constexpr bool ConfDefaultSlotsFit() {
    for (const ConfDefault& d : kConfDefaultTable)
        if (d.Slot < kConfDefaultHwConf || d.Slot >= kConfSlotCount)
            return false;
    return true;
}
static_assert(ConfDefaultSlotsFit());

// Provides the segment (the previous run's when it is still there and ours,
// else a new one), rebuilds its whole content from the default tables, and
// publishes /etc/qarn/shm_id.txt and /var/run/qarn_agent.pid. Sets the
// process-wide segment pointers. Any failure logs and exits with status 1.
// Only the daemon's start-up may call it: it clears a segment in use.
void Shm_Init();

// Applies kConfDefaultTable to the attached segment.
void InitConfDefaults();

// Marks all request-table entries free and not done.
void InitSetTable();

// Points the Value of every string row at its entry of the string table.
// Returns the OID of the first entry that has no row, or null when all match.
const char* LinkStringEntries();

}  // namespace qarn
