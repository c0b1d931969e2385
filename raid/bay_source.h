// The drive-bay events and presence maps the RAID monitor reads. The daemon
// keeps them (its drive-bay event ring) and hands the monitor these entries
// at start-up; without them no bay holds a drive and no event comes.
#pragma once

#include <cstdint>

namespace qarn {

inline constexpr int32_t kMaxBackPlane = 4;
inline constexpr int32_t kMaxDrive = 6;

// One event of the ring: 1 unplug, 2 plug; backplane 0-3, bay 0-5, the
// model's SCSI target id of the bay (99 none).
struct BayEvent {
    uint32_t Action;
    uint32_t BPIndex;
    uint32_t Bay;
    uint32_t TargetId;
};

struct BaySource {
    // The start-up presence map: 1 when the bay held a drive.
    uint32_t (*InitDriveExist)(int32_t bp, int32_t bay) = nullptr;
    int32_t (*BayTargetId)(int32_t bp, int32_t bay) = nullptr;
    // The index of the next unread event with its record, or -1; does not
    // consume.
    int32_t (*NextEvent)(BayEvent* event) = nullptr;
    // Consumes one event when ok is nonzero.
    void (*AdvanceEvent)(int32_t ok) = nullptr;
};

void SetBaySource(const BaySource& source);

uint32_t BayInitDriveExist(int32_t bp, int32_t bay);
int32_t BayTargetId(int32_t bp, int32_t bay);
int32_t NextBayEvent(BayEvent* event);
void AdvanceBayEvent(int32_t ok);

}  // namespace qarn
