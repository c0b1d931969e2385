/*
 * Turns changes in drive-bay occupancy into events in a fixed ring for one producer and one
 * consumer. InitBayPlugStatus records a baseline; after that each plug decode calls
 * TrackBayPlugChanges, which compares the bays with the previous decode and pushes an event per
 * difference. The consumer takes a slot number from GetNextSREvent, reads the record and then
 * calls AdvanceSREvent to release it.
 */
#include "agent/bay_ring.h"

#include <cstring>

#include "agent/backplane_poll.h"
#include "agent/hw_config.h"
#include "agent/polling_list.h"
#include "common/shared_segment.h"
#include "platform/sys_model.h"

namespace qarn {

namespace {

// Head is the next slot to write and tail the last one consumed. The ring is empty when head is
// one past tail, as at 1 and 0, and full when they are equal, so it holds kBayRingSize - 1 events.
constexpr uint32_t kInitialHead = 1;

uint32_t Next(uint32_t index) {
    return (index + 1) % kBayRingSize;
}

}  // namespace

SWRaidHotPlugEntry SWRaidHotPlug[kBayRingSize];
std::atomic<uint32_t> nSWRAIDHeadPtr{kInitialHead};
std::atomic<uint32_t> nSWRAIDTailPtr{0};
std::atomic<uint32_t> nTempSWRAIDTailPtr{0};
uint32_t FirstGetBPDriveExist = 0;
uint32_t nSR_BPDriveExist[kRingBackplanes][kBPBays];
uint32_t nSR_PreBPDriveExist[kRingBackplanes][kBPBays];
uint32_t nSR_InitBPDriveExist[kRingBackplanes][kBPBays];

uint32_t GetBayTargetId(int32_t bp, int32_t bay) {
    if (bp < 0 || bp >= kBackplanesPerModel || bay < 0 || bay >= kBaysPerBackplane)
        return kNoBayTarget;
    return static_cast<uint32_t>(g_SysModel[g_nSysModelIndex].nBPDriveID[bp][bay]);
}

void ClearBayPlugStates() {
    // The start-up baseline in nSR_InitBPDriveExist is kept. Once tracking has begun, the next
    // decode after this reports each occupied bay as newly plugged.
    std::memset(nSR_BPDriveExist, 0, sizeof nSR_BPDriveExist);
    std::memset(nSR_PreBPDriveExist, 0, sizeof nSR_PreBPDriveExist);
}

void InitBayPlugStatus() {
    for (int bp = 0; bp < kRingBackplanes; ++bp) {
        LM78Attr& row = LM78Data[kRowBackPlane1 + bp * kBackPlaneRows + kBPRowDriveBay1Plug];
        int32_t index = row.IDSEL1 * 2 + row.IDSEL0;
        if (SegmentBackPlane(index).Connect == 0 || row.Item != 1)
            continue;
        if (PollingIoctl(GetBackPlaneStatusFromIDSELIoctl, &row) < 0)
            continue;
        TransBPDrivePlug(row.IDSEL1, row.IDSEL0, static_cast<uint8_t>(row.Raw & 0xFF));
    }
    // Set only after the loop: while it is 0 the tracker stores baselines without raising events.
    // Set earlier, it would make drives already present in the remaining backplanes look freshly
    // plugged.
    if (FirstGetBPDriveExist == 0)
        FirstGetBPDriveExist = 1;
}

void TrackBayPlugChanges(int32_t idsel1, int32_t idsel0, int32_t bp) {
    int32_t index = idsel1 * 2 + idsel0;
    if (bp < 0 || bp >= kRingBackplanes || index < 0 || index >= kRingBackplanes)
        return;
    const BPConf& state = BackPlaneState[index];
    uint32_t fresh[kBPBays];
    for (int bay = 0; bay < kBPBays; ++bay) fresh[bay] = state.DriveConnect[bay] != 0 ? 1 : 0;
    if (FirstGetBPDriveExist == 0) {
        std::memcpy(nSR_InitBPDriveExist[bp], fresh, sizeof fresh);
        std::memcpy(nSR_PreBPDriveExist[bp], fresh, sizeof fresh);
        std::memcpy(nSR_BPDriveExist[bp], fresh, sizeof fresh);
        return;
    }
    std::memcpy(nSR_PreBPDriveExist[bp], nSR_BPDriveExist[bp], sizeof fresh);
    std::memcpy(nSR_BPDriveExist[bp], fresh, sizeof fresh);
    // Each changed bay yields one event holding its new state: a word going from 0 to 1 is a plug,
    // from 1 to 0 an unplug.
    for (int bay = 0; bay < kBPBays; ++bay)
        if (nSR_PreBPDriveExist[bp][bay] != fresh[bay])
            PushBayPlugEvent(bp, bay, static_cast<int32_t>(fresh[bay]));
}

void PushBayPlugEvent(int32_t bp, int32_t bay, int32_t present) {
    uint32_t head = nSWRAIDHeadPtr.load(std::memory_order_relaxed);
    if (head == nSWRAIDTailPtr.load(std::memory_order_acquire))
        return;  // full: dropped
    SWRaidHotPlug[head] = {present == 1 ? kBayPlugged : kBayUnplugged, static_cast<uint32_t>(bp),
                           static_cast<uint32_t>(bay), GetBayTargetId(bp, bay)};
    // The record is complete before a consumer can see the head past it.
    nSWRAIDHeadPtr.store(Next(head), std::memory_order_release);
}

int32_t GetNextSREvent() {
    uint32_t next = Next(nSWRAIDTailPtr.load(std::memory_order_relaxed));
    // Peeks without consuming: until AdvanceSREvent moves the tail, repeated calls return the same
    // slot. The candidate is stored even when the ring is empty and -1 is returned.
    nTempSWRAIDTailPtr.store(next, std::memory_order_relaxed);
    if (next == nSWRAIDHeadPtr.load(std::memory_order_acquire))
        return -1;
    return static_cast<int32_t>(next);
}

void AdvanceSREvent(int32_t ok) {
    if (!ok)
        return;
    uint32_t next = Next(nSWRAIDTailPtr.load(std::memory_order_relaxed));
    // On an empty ring the tail must stay put. Moving it onto the head would make the producer see
    // a full ring and drop events.
    if (next != nSWRAIDHeadPtr.load(std::memory_order_acquire))
        // The slot is free for the producer only after the consumer is done
        // with it.
        nSWRAIDTailPtr.store(next, std::memory_order_release);
}

void ResetBayRing() {
    std::memset(SWRaidHotPlug, 0, sizeof SWRaidHotPlug);
    // Slots and indexes are reset one at a time, so no push or read may be in progress meanwhile.
    nSWRAIDHeadPtr = kInitialHead;
    nSWRAIDTailPtr = 0;
    nTempSWRAIDTailPtr = 0;
    FirstGetBPDriveExist = 0;
    ClearBayPlugStates();
    std::memset(nSR_InitBPDriveExist, 0, sizeof nSR_InitBPDriveExist);
}

}  // namespace qarn
