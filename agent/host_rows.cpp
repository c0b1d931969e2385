/*
 * Refreshes the rows for processor, memory, file systems, NICs and SMART, and has GetMDStatus see
 * to the md rows. Values go into LM78Data and, where one is linked, into the matching object.
 * GetSysInfo walks its rows and lets the first row of a group fetch the whole group, while
 * PollNicAndSmart runs as a separate, slower step. InitDriveMountStatus and InitNicRows set the
 * starting values, which later passes need to tell an unmounted file system from one never seen.
 */
#include "agent/host_rows.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "abi/orlo_ioctl.h"
#include "agent/daemon.h"
#include "agent/md_rows.h"
#include "agent/polling_list.h"
#include "agent/requests.h"
#include "agent/traps.h"
#include "common/event_log.h"
#include "common/host_stats.h"
#include "common/message.h"
#include "common/shared_segment.h"
#include "common/sys_log.h"
#include "hostinfo/nic_stats.h"
#include "hostinfo/smart.h"
#include "platform/sys_model.h"

namespace qarn {

timeval LastCpuSample{};
uint32_t CpuSampleCount = 0;
uint32_t CpuSampleLimit = 0;
int32_t NicSmartPassCount = 0;

namespace {

// Row commands of the host rows.
constexpr int32_t kCommandCPURate = 201;
constexpr int32_t kCommandMemRate = 202;
constexpr int32_t kCommandDriveRate = 203;
constexpr int32_t kCommandMDStatus = 8;

// The walk of GetSysInfo: CPURate .. MD5Dynamic.
constexpr int kSysInfoFirstRow = kRowCPURate;
constexpr int kSysInfoLastRow = kRowMD1Dynamic + kMDRows - 1;
static_assert(kSysInfoLastRow - kSysInfoFirstRow + 1 == 47);
// The rows whose read-error counts are logged: chips, backplanes, power,
// extra voltages.
constexpr int kReadErrorRows = kRowCPURate;

// A CPU sample at most this often once the loop runs.
constexpr long kCpuSampleSeconds = 5;

// Mount and md exist row values.
constexpr int32_t kNeverSeen = -1;
constexpr int32_t kGone = 1;
constexpr int32_t kPresent = 2;
// LastEvent of a file system absent at start: as if "un-mounted" had been
// reported.
constexpr int32_t kReportedGone = 2;

constexpr char kCPURateOid[] = ".1.3.6.1.4.1.32473.1.9999.5.1.1.1.0";
constexpr char kMemRateOid[] = ".1.3.6.1.4.1.32473.1.9999.5.2.1.1.0";

// Text buffers are the caller's own: the signal handlers that can cut in
// here use none of them.
struct Oid {
    char text[64];
};
Oid DriveRateOid(int n) {
    Oid o;
    std::snprintf(o.text, sizeof o.text, ".1.3.6.1.4.1.32473.1.9999.5.3.1.%d.0", n);
    return o;
}
Oid DriveMountOid(int n) {
    Oid o;
    std::snprintf(o.text, sizeof o.text, ".1.3.6.1.4.1.32473.1.9999.7.%d.0", n);
    return o;
}

// The "au 20" answer, token n (1-based) in `tokens`; "#" for none.
struct FsUse {
    // The tokens point into this buffer, so a copied FsUse would still point into the one it came
    // from.
    char text[256];
    const char* token[kFsTableMax + 1];
};
void ReadFsUse(FsUse* use) {
    read_mountdev();
    char query[16];
    std::snprintf(query, sizeof query, "au %d", kFsTableMax);
    // Copied because the split below writes a terminator over each dollar sign.
    std::snprintf(use->text, sizeof use->text, "%s", get_fs_info(0, query));
    char* p = use->text;
    // An answer of "12$$40" yields "12", "#" and "40": an empty token becomes "#", and so does
    // each one past the end, where `p` is null. Entries 1 to kFsTableMax are therefore all usable
    // strings.
    for (int n = 1; n <= kFsTableMax; ++n) {
        use->token[n] = p;
        char* dollar = p != nullptr ? std::strchr(p, '$') : nullptr;
        if (dollar != nullptr)
            *dollar = '\0';
        p = dollar != nullptr ? dollar + 1 : nullptr;
        if (use->token[n] == nullptr || *use->token[n] == '\0')
            use->token[n] = "#";
    }
}

void SetLinkedValue(int row, int32_t value) {
    LM78Data[row].Value = value;
    // A row without a linked status row keeps its value in LM78Data only.
    if (MibRow* mib = LM78Link[row].StatusRow)
        SetIntField(&mib->Value, value);
}

const BPConf* BackPlaneState(int index) {
    if (Segment().backplaneTable == nullptr || index < 0 ||
        index >= static_cast<int>(kBackplaneCount))
        return nullptr;
    return reinterpret_cast<const BPConf*>(Segment().backplaneTable + index * kBPConfSize);
}

// Rows whose hardware is not there keep their counts: an off-line backplane,
// a bay row other than the first, a power row without a power cage.
bool SkipsReadErrorLog(const LM78Attr& r) {
    if (r.Kind != kKindBackPlane)
        return false;
    const BPConf* bp = BackPlaneState(r.IDSEL1 * 2 + r.IDSEL0);
    if (bp == nullptr || bp->Connect == 0 || r.Item != 1)
        return true;
    // Reached only for the first item of an on-line backplane; a power status row is then still
    // skipped when the model has no power cage.
    return r.Command == BP_POWER_STATUS &&
           g_SysModel[g_nSysModelIndex].SysModelCaps.nPowerCageType == 0;
}

}  // namespace

void GetSysInfo() {
    ApplyResetToDefault();
    for (int row = kSysInfoFirstRow; row <= kSysInfoLastRow; ++row) {
        const LM78Attr& r = LM78Data[row];
        // GetDriveRates and GetMDStatus are called for item 1 only, as one call serves the group;
        // without this the file systems would be read again for each row.
        if ((r.Kind == kKindDriveRate || r.Kind == kKindMDStatus) && r.Item != 1)
            continue;
        if (r.Kind == kKindDriveMount)
            continue;
        switch (r.Command) {
            case kCommandCPURate:
                GetCPURate();
                break;
            case kCommandMemRate:
                GetMemRate();
                break;
            case kCommandDriveRate:
                GetDriveRates();
                // Asked after GetDriveRates, whose ReadFsUse has just called read_mountdev.
                DriveCount = std::atoi(get_fs_info(0, "nd"));
                break;
            case kCommandMDStatus:
                GetMDStatus();
                break;
            default:
                // A row added to this range needs a case above, or the first walk ends the
                // program.
                ExitWithMessage(kIdentAgent,
                                ComposeMessage("Error #70(GetSysInfo): No such switch ID(%d-%s)!",
                                               r.Command, r.Name),
                                PassReplyOnExit::kNone);
        }
    }
}

void GetCPURate() {
    timeval now{};
    ::gettimeofday(&now, nullptr);
    // After a sample at second 100, passes at 101 to 104 return and the one at 105 samples. The
    // loop's first pass is not held back: ReadFruInventory sets MainLoopRunning later in the pass,
    // so here it still reads 0.
    if (MainLoopRunning == 1 && now.tv_sec - LastCpuSample.tv_sec < kCpuSampleSeconds)
        return;
    get_cputicks();
    const auto busy = static_cast<int32_t>(get_cpu_usage(0));
    LM78Data[kRowCPURate].Value = busy;
    SetOIDValue(kCPURateOid, busy);
    LastCpuSample = now;
    if (++CpuSampleCount > CpuSampleLimit)
        LogReadErrorCounts();
}

void GetMemRate() {
    const auto busy = static_cast<int32_t>(get_mem_usage(0));
    LM78Data[kRowMemRate].Value = busy;
    SetOIDValue(kMemRateOid, busy);
}

void GetDriveRates() {
    FsUse use;
    ReadFsUse(&use);
    for (int n = 1; n <= kDriveRows; ++n) {
        LM78Attr& rate = LM78Data[kRowDrive1Rate + n - 1];
        LM78Attr& mount = LM78Data[kRowDrive1Mount + n - 1];
        if (std::strcmp(use.token[n], "#") == 0) {
            rate.Value = -1;
            SetOIDValue(DriveRateOid(n).text, -1);
            // A file system absent since the start stays at -1, while one that was present goes to
            // 1. Absent at start, then mounted at 40 percent, then unmounted gives mount values
            // -1, 2, 1 and rates -1, 40, -1.
            if (mount.Value != kNeverSeen) {
                mount.Value = kGone;
                SetOIDValue(DriveMountOid(n).text, kGone);
            }
            continue;
        }
        const int32_t pct = std::atoi(use.token[n]);
        rate.Value = pct;
        SetOIDValue(DriveRateOid(n).text, pct);
        mount.Value = kPresent;
        SetOIDValue(DriveMountOid(n).text, kPresent);
    }
}

void InitDriveMountStatus() {
    MainLoopRunning = 0;
    FsUse use;
    ReadFsUse(&use);
    for (int n = 1; n <= kDriveRows; ++n) {
        LM78Attr& mount = LM78Data[kRowDrive1Mount + n - 1];
        const bool absent = std::strcmp(use.token[n], "#") == 0;
        mount.LastEvent = absent ? kReportedGone : 0;
        mount.Value = absent ? kNeverSeen : kPresent;
        SetOIDValue(DriveMountOid(n).text, mount.Value);
    }
    ::gettimeofday(&LastCpuSample, nullptr);
    CpuSampleLimit = kCpuSamplesPerDay;
}

void InitNicRows() {
    // Rows past NicCount keep this -1; the poll below overwrites the others.
    for (int k = 0; k < kNicRows; ++k) SetLinkedValue(kRowNIC1 + k, -1);
    // NicCount must be known by now. With the pass count at 0 this call does poll, and it counts
    // as a pass, so the main loop polls next on its third pass.
    PollNicAndSmart();
}

void PollNicAndSmart() {
    if (NicSmartPassCount % 3 == 0) {
        const int nics = std::min<int>(NicCount, kNicRows);
        for (int n = 1; n <= nics; ++n)
            SetLinkedValue(kRowNIC1 + n - 1, GetNicUtilization(n, TrapCommunity()));
        if (PollSmartStatus() == 1) {
            const int slots = std::min<int>(SmartCount, kSmartRows);
            for (int n = 1; n <= slots; ++n) {
                char text[32] = {};
                // A failed query or a bare "$" leaves the slot's row at its last value.
                if (GetHdStatus(text, sizeof text, n) == 0 && std::strcmp(text, "$") != 0)
                    SetLinkedValue(kRowSMART1 + n - 1, std::atoi(text));
            }
        }
    }
    if (++NicSmartPassCount > kNicSmartPassWrap)
        NicSmartPassCount = 0;
}

void LogReadErrorCounts() {
    for (int row = 0; row < kReadErrorRows; ++row) {
        LM78Attr& r = LM78Data[row];
        // Skipped rows are not cleared, so their counts can still be logged once the backplane is
        // on line.
        if (SkipsReadErrorLog(r) || r.IoctlErrorCount == 0)
            continue;
        AppendEventLog(kIdentAgent, ComposeMessage("Log : %s: %ld", r.Name,
                                                   static_cast<long>(r.IoctlErrorCount)));
        // Cleared once logged, so each entry gives the errors since the row's previous entry.
        r.IoctlErrorCount = 0;
    }
}

}  // namespace qarn
