#include "agent/backplane_poll.h"

#include <cstring>

#include "agent/bay_ring.h"
#include "agent/hw_config.h"
#include "agent/intrusion_kick.h"
#include "common/shared_segment.h"
#include "platform/sys_model.h"

namespace qarn {

namespace {

// How a family's plug byte carries the bays: how many, and whether a set
// bit means a drive (by nBPStatusFamily).
struct PlugLayout {
    int32_t family;
    int bays;
    bool activeLow;
};
// clang-format off
constexpr PlugLayout kPlugLayouts[] = {
    {1, 3, true},   // Heron
    {2, 6, true},   // Crane
    {3, 4, true},   // Egret
};
constexpr PlugLayout kOtherPlugLayout = {0, 5, false};
// clang-format on

const PlugLayout& PlugLayoutOf(int32_t family) {
    for (const PlugLayout& l : kPlugLayouts)
        if (l.family == family)
            return l;
    return kOtherPlugLayout;
}

// The segment's configuration of a backplane (which parts are there).
BPConf SegmentBackPlane(int32_t index) {
    BPConf conf{};
    if (const char* table = Segment().backplaneTable)
        std::memcpy(&conf, table + index * kBPConfSize, sizeof conf);
    return conf;
}

}  // namespace

// Until the backplane rows are polled, they keep what the segment's filling
// wrote, and no power module is detected; the locator LED is read first.
void PollBackPlane() {
    if (g_SysModel[g_nSysModelIndex].SysModelCaps.nLocatorLED != 0)
        GetLocatorLEDStatus();
}
void CheckPowerModuleConnect() {}
void TransBPDrivePlug(int32_t idsel1, int32_t idsel0, uint8_t b) {
    const int32_t index = idsel1 * 2 + idsel0;
    if (index < 0 || index >= static_cast<int32_t>(kBackplaneCount))
        return;
    const PlugLayout& layout =
        PlugLayoutOf(g_SysModel[g_nSysModelIndex].SysModelCaps.nBPStatusFamily);
    BPConf& state = BackPlaneState[index];
    for (int bay = 0; bay < kBPBays; ++bay) {
        bool set = (b >> bay) & 1;
        state.DriveConnect[bay] = bay < layout.bays && set != layout.activeLow ? 1 : 0;
    }
    TrackBayPlugChanges(idsel1, idsel0, index);
    const BPConf configured = SegmentBackPlane(index);
    for (int bay = 0; bay < kBPBays; ++bay)
        state.DriveConnect[bay] =
            configured.DriveConnect[bay] == 1 ? state.DriveConnect[bay] + 1 : 0;
}

}  // namespace qarn
