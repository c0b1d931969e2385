/*
 * Turns the RAID monitor's status text into the existence and status rows of the md arrays.
 * InitMDAndBayStatus connects the drive-bay ring to the monitor, starts it and records which
 * arrays are there; GetMDStatus then runs the monitor once per call and updates the rows in
 * LM78Data and the MIB. An existence value moves between 2 (present) and 1 (gone), and stays -1
 * until the array is first seen.
 */
#include "agent/md_rows.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agent/bay_ring.h"
#include "agent/polling_list.h"
#include "common/shared_segment.h"
#include "raid/bay_source.h"
#include "raid/md_monitor.h"
#include "raid/raid_values.h"

namespace qarn {

namespace {

constexpr int kMdRowCount = kMDRows;  // arrays md0..md4
constexpr int32_t kMdPresent = 2;
constexpr int32_t kMdGone = 1;
constexpr int32_t kMdNeverSeen = -1;
constexpr int32_t kEventFailed = 2;

std::string MdStatusOid(int n) {
    char oid[64];
    std::snprintf(oid, sizeof oid, ".1.3.6.1.4.1.32473.1.9999.13.2.%d.0", n);
    return oid;
}

std::string MdExistOid(int n) {
    char oid[64];
    std::snprintf(oid, sizeof oid, ".1.3.6.1.4.1.32473.1.9999.15.%d.0", n);
    return oid;
}

// The n-th token (1-based) of the "$"-separated status text, or "#".
std::string Token(const char* text, int n) {
    // For "a$b", token 2 is "b" and token 3 is "#". Two separators in a row give an empty token,
    // which is not the same as "#".
    const char* p = text;
    for (int i = 1; i < n && p != nullptr; ++i) {
        p = std::strchr(p, '$');
        if (p != nullptr)
            ++p;
    }
    if (p == nullptr)
        return "#";
    return std::string(p, std::strcspn(p, "$"));
}

// The last argument is the number of arrays, not a buffer size; the array reference makes the
// caller's buffer exactly kRaidInfoTextSize.
void AllStatus(char (&text)[kRaidInfoTextSize]) {
    GetRaidInfo(0, RAIDINFO_ALL_STATUS, text, kMdRowCount);
}

// The daemon's drive-bay ring as the RAID monitor reads it.
BaySource DaemonBays() {
    BaySource s;
    s.InitDriveExist = [](int32_t bp, int32_t bay) -> uint32_t {
        // Indexes outside the ring's table read as no drive instead of reaching past the array.
        if (bp < 0 || bp >= kRingBackplanes || bay < 0 || bay >= kBPBays)
            return 0;
        return nSR_InitBPDriveExist[bp][bay];
    };
    s.BayTargetId = [](int32_t bp, int32_t bay) {
        return static_cast<int32_t>(GetBayTargetId(bp, bay));
    };
    s.NextEvent = [](BayEvent* event) {
        const int32_t index = GetNextSREvent();
        // A negative index means no event is waiting, and *event is then left untouched.
        if (index >= 0) {
            const SWRaidHotPlugEntry& e = SWRaidHotPlug[index];
            *event = {e.Action, e.BPIndex, e.Bay, e.TargetId};
        }
        return index;
    };
    s.AdvanceEvent = [](int32_t ok) { AdvanceSREvent(ok); };
    return s;
}

}  // namespace

void InitMDAndBayStatus() {
    ClearBayPlugStates();
    InitBayPlugStatus();
    // The bay states and the source must be in place before MainInit starts the monitor, which
    // reads the bays through them.
    SetBaySource(DaemonBays());
    DisableRecoverFunc = 1;
    MainInit();
    char text[kRaidInfoTextSize];
    AllStatus(text);
    for (int n = 1; n <= kMdRowCount; ++n) {
        LM78Attr& exist = LM78Data[kRowMD1Exist + n - 1];
        const bool absent = Token(text, n) == "#";
        // An array missing at start has its event preset to failed and its value to -1; a present
        // one starts with no event and 2.
        exist.LastEvent = absent ? kEventFailed : 0;
        exist.Value = absent ? kMdNeverSeen : kMdPresent;
        SetOIDValue(MdExistOid(n).c_str(), exist.Value);
    }
}

void GetMDStatus() {
    // Runs the monitor before the text is fetched, so the rows show this pass's state.
    LoopProcess(0);
    char text[kRaidInfoTextSize];
    AllStatus(text);
    for (int n = 1; n <= kMdRowCount; ++n) {
        LM78Attr& status = LM78Data[kRowMD1Dynamic + n - 1];
        LM78Attr& exist = LM78Data[kRowMD1Exist + n - 1];
        const std::string token = Token(text, n);
        if (token == "#") {
            status.Value = -1;
            SetOIDString(MdStatusOid(n).c_str(), "");
            // An array that was present goes from 2 to 1 when it disappears. One never seen keeps
            // -1, so an unused slot is not reported as gone.
            if (exist.Value != kMdNeverSeen) {
                exist.Value = kMdGone;
                SetOIDValue(MdExistOid(n).c_str(), kMdGone);
            }
            continue;
        }
        status.Value = 0;
        SetOIDString(MdStatusOid(n).c_str(), token.c_str());
        // Covers a first appearance as well as a return: -1 and 1 both become 2.
        exist.Value = kMdPresent;
        SetOIDValue(MdExistOid(n).c_str(), kMdPresent);
    }
}

std::string RaidArrayName(int index) {
    // Zero-filled, so the result is an empty name if nothing is written.
    char text[kRaidInfoTextSize] = {};
    GetRaidInfo(index, RAIDINFO_MD_NAME, text, 0);
    return text;
}

int32_t RaidArraySeverity(int index) {
    char text[kRaidInfoTextSize] = {};
    GetRaidInfo(index, RAIDINFO_MD_SEVERITY, text, 0);
    // atoi gives 0 for an empty or non-numeric text, so a missing severity reads as 0.
    return static_cast<int32_t>(std::atoi(text));
}

}  // namespace qarn
