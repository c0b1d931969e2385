// The drive-bay event ring: the bays' presence now, at the poll before and
// at start-up, and a ring of 24 plug and unplug events for the RAID
// monitor's disk-swap recovery. The backplane poll on the main thread is the
// one producer and moves only the head; the consumers move only the tail.
#pragma once

#include <atomic>
#include <cstdint>

#include "abi/orlo_ioctl.h"

namespace qarn {

inline constexpr int kBayRingSize = 24;
inline constexpr int kRingBackplanes = 4;
inline constexpr uint32_t kBayUnplugged = 1;  // Action: the bay was emptied
inline constexpr uint32_t kBayPlugged = 2;    // Action: a drive was inserted
inline constexpr uint32_t kNoBayTarget = 99;

struct SWRaidHotPlugEntry {
    uint32_t Action;
    uint32_t BPIndex;   // IDSEL1 x 2 + IDSEL0
    uint32_t Bay;       // 0-5
    uint32_t TargetId;  // the model's SCSI target id of the bay; 99 none
};
static_assert(sizeof(SWRaidHotPlugEntry) == 16);

extern SWRaidHotPlugEntry SWRaidHotPlug[kBayRingSize];
extern std::atomic<uint32_t> nSWRAIDHeadPtr;      // where the next event goes
extern std::atomic<uint32_t> nSWRAIDTailPtr;      // the last consumed event
extern std::atomic<uint32_t> nTempSWRAIDTailPtr;  // the next unread, as GetNextSREvent saw it
extern uint32_t FirstGetBPDriveExist;             // 1 once the start-up map is taken

// 1 = a drive in the bay, 0 = empty or never read; [backplane][bay].
extern uint32_t nSR_BPDriveExist[kRingBackplanes][kBPBays];
extern uint32_t nSR_PreBPDriveExist[kRingBackplanes][kBPBays];
extern uint32_t nSR_InitBPDriveExist[kRingBackplanes][kBPBays];

// The selected model's SCSI target id of a bay; 99 when it has none.
uint32_t GetBayTargetId(int32_t bp, int32_t bay);

// Empties the latest and previous maps; the start-up map stays.
void ClearBayPlugStates();

// The start-up map: each on-line backplane's first bay plug row read once
// through the driver and decoded, which lands in TrackBayPlugChanges.
void InitBayPlugStatus();

// Compares the bay flags the plug decode just stored in the daemon's state
// record of (idsel1, idsel0) (Drive1Connect..Drive6Connect, 1 = drive) with
// the last poll's of backplane `bp` and queues an event per changed bay;
// before the start-up map is taken it only records them.
void TrackBayPlugChanges(int32_t idsel1, int32_t idsel0, int32_t bp);

// Queues one event; a full ring drops it.
void PushBayPlugEvent(int32_t bp, int32_t bay, int32_t present);

// The index of the next unread event, or -1 when there is none; consumes
// nothing.
int32_t GetNextSREvent();
// Consumes one event when `ok` is nonzero.
void AdvanceSREvent(int32_t ok);

// Back to the program-start state (tests, and a daemon run in process).
void ResetBayRing();

}  // namespace qarn
