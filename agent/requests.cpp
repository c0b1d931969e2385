/*
 * Carries out the requests that other processes leave in the shared set table. ProcessSetTable
 * walks the table under the request lock and hands each pending entry to SignalDispatch, which
 * lets Perform choose the action by FuncID and then marks the entry done and free. Requests that
 * ask for text have it placed in a reply slot of the segment before that mark. A reset to defaults
 * is only noted here; ApplyResetToDefault does the work later, under the same lock.
 */
#include "agent/requests.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

#include "agent/alarm_list.h"
#include "agent/hw_config.h"
#include "agent/mib_table.h"
#include "agent/polling_list.h"
#include "agent/signals.h"
#include "agent/threshold.h"
#include "agent/traps.h"
#include "common/asr.h"
#include "common/config.h"
#include "common/host_stats.h"
#include "common/message.h"
#include "common/request_lock.h"
#include "common/shared_segment.h"
#include "common/sys_log.h"
#include "common/sys_path.h"
#include "raid/raid_values.h"

namespace qarn {

// Stays set until the reset has finished, so several requests before that step lead to one reset.
volatile std::sig_atomic_t ResetToDefaultRequested = 0;

namespace {

// Pending and Done hold characters, not numbers, so a zero-filled entry does not count as pending.
constexpr char kPending = '1';
constexpr char kFree = '0';
constexpr char kDone = '1';

// Rows 0-1112: every object; the end row is not one.
constexpr int kLastObjectRow = static_cast<int>(kMibRowCount) - 2;

// Copies a result text into its reply slot, cut to the slot.
void WriteReply(int32_t funcID, const char* text) {
    const int slot = ReplySlotOfFunc(funcID);
    // Without a slot or an attached segment the text is dropped silently.
    if (slot < 0 || Segment().base == nullptr)
        return;
    const std::size_t size =
        funcID == kFuncAlarmListSince ? kAlarmListReplySize : kReplyTextMax + 1;
    StrCopy(ReplySlotText(Segment().base, slot), text != nullptr ? text : "", size);
}

// The two select bits number the backplane: 0,0 is the first, 0,1 the second, 1,0 the third and
// 1,1 the fourth. Only a setValue of 1 reconfigures; another value is logged, and CreateHWConfFile
// runs in both cases.
void RemapBackPlane(int32_t setValue, int32_t idsel1, int32_t idsel0, const char* format) {
    if (setValue == 1)
        BPReConfigure(idsel1, idsel0);
    else
        WriteSysLog(kIdentAgent, ComposeMessage(format, setValue));
    CreateHWConfFile();
}

void RaidReply(int32_t funcID, int32_t index, int selector) {
    // Starts empty, so the reply is an empty string if GetRaidInfo writes nothing.
    char text[kRaidInfoTextSize] = "";
    GetRaidInfo(index, selector, text, 0);
    WriteReply(funcID, text);
}

// Text requests answered from the file-system table and the RAID monitor.
struct FsQuery {
    int32_t func;
    const char* query;
};
constexpr FsQuery kFsQueries[] = {
    {kFuncFsMountPoint, "p"},
    {kFuncFsDevice, "d"},
    {kFuncFsSummary, "s"},
};
struct RaidQuery {
    int32_t func;
    int selector;
};
constexpr RaidQuery kRaidQueries[] = {
    {kFuncRaidCount, 3},   {kFuncRaidName, 4},   {kFuncRaidConfig, 5},  {kFuncRaidMembers, 11},
    {kFuncRaidFaulty, 12}, {kFuncRaidErrors, 9}, {kFuncRaidBayMap, 13},
};

// Here setValue is an argument of the lookup, not a value to store: kFuncRaidName with 2 asks
// GetRaidInfo for index 2, selector 4.
bool PerformTextQuery(int32_t funcID, int32_t setValue) {
    for (const FsQuery& q : kFsQueries) {
        if (q.func == funcID) {
            WriteReply(funcID, get_fs_info(setValue, q.query));
            return true;
        }
    }
    for (const RaidQuery& q : kRaidQueries) {
        if (q.func == funcID) {
            RaidReply(funcID, setValue, q.selector);
            return true;
        }
    }
    return false;
}

// Performs one known request; false for a FuncID not in the table.
bool Perform(SetRequest* entry, int32_t funcID, int32_t setValue) {
    switch (funcID) {
        case kFuncPollFreq:
            SetPollingTimer(setValue);
            // The index comes from another process: only a row of the table
            // is written.
            if (MibRow* row = MibRowAt(entry->MibRowIndex))
                row->Value = setValue;
            return true;
        case kFuncBackPlane1ReMap:
            RemapBackPlane(setValue, 0, 0,
                           "Error #3(SignalDispatch): No such SetValue(%d) for BP_Reconfigure!");
            return true;
        case kFuncBackPlane2ReMap:
            RemapBackPlane(setValue, 0, 1,
                           "Error #4(SignalDispatch): No such SetValue(%d) for BP_Reconfigure!");
            return true;
        case kFuncBackPlane3ReMap:
            RemapBackPlane(setValue, 1, 0,
                           "Error #5(SignalDispatch): No such SetValue(%d) for BP_Reconfigure!");
            return true;
        case kFuncBackPlane4ReMap:
            RemapBackPlane(setValue, 1, 1,
                           "Error #6(SignalDispatch): No such SetValue(%d) for BP_Reconfigure!");
            return true;
        case kFuncAlarmListSince:
            WriteReply(funcID, GetAlarmListSince(setValue));
            return true;
        case kFuncResetToDefault:
            // ApplyResetToDefault takes the lock that ProcessSetTable already holds here, so this
            // only raises the flag. The entry is therefore marked done before the defaults are
            // back.
            if (setValue == 1)
                ResetToDefaultRequested = 1;
            else
                WriteSysLog(
                    kIdentAgent,
                    ComposeMessage(
                        "Error #75(SignalDispatch): No such SetValue(%d) for ResetOIDToDefault!",
                        setValue));
            return true;
        default:
            return PerformTextQuery(funcID, setValue);
    }
}

// Decides by access class alone; rows of another class keep their current value through a reset.
bool IsResetRow(const MibRow& row) {
    return row.Access == kAccessThreshold || row.Access == kAccessSetting ||
           row.Access == kAccessTrigger || row.Access == kAccessPollFreq;
}

// The default text of a string row, from the default tables.
const char* DefaultStringOf(const char* oid) {
    const StringEntry* entries = DefaultStringTable();
    // An OID without an entry gives an empty text, never null.
    for (std::size_t i = 0; i < kStringEntryCount; ++i)
        if (std::strcmp(entries[i].OID, oid) == 0)
            return entries[i].Text;
    return "";
}

}  // namespace

void SignalDispatch(SetRequest* entry, int32_t funcID, int32_t setValue) {
    if (!Perform(entry, funcID, setValue)) {
        WriteSysLog(kIdentAgent,
                    ComposeMessage("Error #7(SignalDispatch): No such FuncID(%d) in header define!",
                                   funcID));
        // Pending is still '1' here, so the entry is tried and logged again at the next SIGUSR1.
        return;
    }
    // The result text is in place before the writer can see Done.
    std::atomic_ref<char>(entry->Done).store(kDone, std::memory_order_release);
    entry->Pending = kFree;
}

void ProcessSetTable(int) {
    SetRequest* table = Segment().setTable;
    if (table == nullptr)
        return;
    // Held for the whole walk, so the reply texts are written under it too.
    RequestTableLock lock;
    for (std::size_t i = 0; i < kSetTableCount; ++i) {
        SetRequest* entry = &table[i];
        if (entry->Pending == kPending)
            SignalDispatch(entry, entry->FuncID, entry->SetValue);
        else
            entry->Pending = kFree;
    }
}

void ApplyResetToDefault() {
    if (!ResetToDefaultRequested)
        return;
    // The settings are refilled and saved again: no SET stores or saves
    // until they are complete.
    RequestTableLock refilling;
    const std::string conf = std::string(ReadConfPath("ConfPath")) + "/orlo.conf";
    // Has to go before ReadConfFile runs below, which would otherwise read the old settings back
    // over the defaults.
    unlink(SysPath(conf).c_str());

    const MibRow* defaults = DefaultMibTable();
    // Both tables share their row numbers, so row i takes its value from defaults[i].
    for (int i = 0; i <= kLastObjectRow; ++i) {
        MibRow* row = MibRowAt(i);
        if (row != nullptr && IsResetRow(*row))
            row->Value = defaults[i].Value;
    }
    // The addresses are texts in the string table, which the loop over Value does not reach.
    SetOIDString(kEMailFromOid, DefaultStringOf(kEMailFromOid));
    SetOIDString(kEMailToOid, DefaultStringOf(kEMailToOid));

    InitVcoreLimits(PollingIoctl);
    ReadConfFile(PollingIoctl, [] { InitMIB_HWAction(PollingIoctl); });
    ReadTrapConfFile();
    // Takes the period from the PollFreq row, so it must follow both the row reset and the
    // configuration read.
    SetPollingTimer(GetOIDValue(kPollFreqOid));
    InitPanelLeds();
    ResetToDefaultRequested = 0;
}

}  // namespace qarn
