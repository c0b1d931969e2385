/*
 * Judges monitored rows against their limits or states and reports when a row changes. The timer
 * reaches RunThresholdPass through ThresholdAlarmHandler, and the pass calls CheckThreshold row by
 * row. There SkippedRow drops rows whose hardware is absent, DecideEvent picks the event, and
 * traps, logs, mail and LEDs follow from comparing it with the row's LastEvent. TrapArgv and
 * g_trapTextReady are shared and describe only the latest SetTrapArgs call, so they must be used
 * before the next row is judged.
 */
#include "agent/threshold.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "abi/orlo_ioctl.h"
#include "agent/alarm_list.h"
#include "agent/backplane_poll.h"
#include "agent/daemon.h"
#include "agent/md_rows.h"
#include "agent/mib_table.h"
#include "agent/polling_list.h"
#include "agent/traps.h"
#include "common/event_log.h"
#include "common/message.h"
#include "common/shared_segment.h"
#include "common/sys_log.h"
#include "platform/sys_model.h"

namespace qarn {

int AlarmCount = 0;

namespace {

// True when the latest SetTrapArgs call found a message and filled TrapArgv.
bool g_trapTextReady = false;

// A status row's identifier as numbers after the private subtree: ".2.11"
// is {2, 11}; backplane rows ".8.m.N" are {8, m, N}.
struct RowPath {
    int part[6] = {};
    int count = 0;
    bool Is(int a, int b) const { return count == 2 && part[0] == a && part[1] == b; }
};

// ".8.2.31" after the base gives count 3 and parts 8, 2 and 31. A foreign prefix, a dot without
// digits, trailing characters or more than six parts give an empty path, which matches none of the
// rules below.
RowPath PathOf(const LM78Attr& attr) {
    RowPath path;
    const std::size_t baseLen = std::strlen(kMibBaseOid);
    if (std::strncmp(attr.OID, kMibBaseOid, baseLen) != 0)
        return path;
    const char* p = attr.OID + baseLen;
    while (*p == '.' && path.count < 6) {
        ++p;
        int n = 0;
        bool digits = false;
        while (*p >= '0' && *p <= '9') {
            n = n * 10 + (*p++ - '0');
            digits = true;
        }
        if (!digits)
            return RowPath{};
        path.part[path.count++] = n;
    }
    return *p == '\0' ? path : RowPath{};
}

const MBConfData& HwConf() {
    return *reinterpret_cast<const MBConfData*>(Segment().hwConf);
}

const ModelCaps& Model() {
    return g_SysModel[g_nSysModelIndex].SysModelCaps;
}

const BPConf& BackPlaneOf(const LM78Attr& attr) {
    // IDSEL1 is the high bit and IDSEL0 the low one, so 1 and 0 select index 2. The masks keep the
    // index within 0-3.
    const int index = ((attr.IDSEL1 & 1) << 1) | (attr.IDSEL0 & 1);
    return *reinterpret_cast<const BPConf*>(Segment().backplaneTable + index * kBPConfSize);
}

// Rows the pass leaves alone, keyed by their identifier.
using SkipPredicate = bool (*)(const MBConfData& hw, const ModelCaps& model);
// Applies to the two-part path .group.item, and only while the predicate returns true. One
// predicate can serve several rows.
struct SkipRule {
    int group;
    int item;
    SkipPredicate skipped;
};

bool NoVcore1(const MBConfData& hw, const ModelCaps&) {
    return hw.LM78VCORE1Connect == 0;
}
// Two models measure a second core voltage that is not the second processor's.
bool NoVcore2Judged(const MBConfData& hw, const ModelCaps&) {
    const int32_t id = g_SysModel[g_nSysModelIndex].nModelId;
    return id == kModelQB41 || id == kModelFennocN || hw.LM78VCORE2Connect == 0;
}
bool NoVcore2(const MBConfData& hw, const ModelCaps&) {
    return hw.LM78VCORE2Connect == 0;
}
// PowerModuleConnect 2 drops the rows of module 1, and 1 drops those of module 2. With another
// value both are judged, provided the model has a power cage.
bool NoPowerModule1(const MBConfData& hw, const ModelCaps& m) {
    return hw.PowerModuleConnect == 2 || m.nPowerCageType == 0;
}
bool NoPowerModule2(const MBConfData& hw, const ModelCaps& m) {
    return hw.PowerModuleConnect == 1 || m.nPowerCageType == 0;
}
bool NoPowerCage(const MBConfData&, const ModelCaps& m) {
    return m.nPowerCageType == 0;
}
bool NoIntrusionSwitch(const MBConfData& hw, const ModelCaps& m) {
    return m.bChassisIntrusion == 0 || hw.LM78ChassisIntrusionExist == 0;
}
// -5 V and -12 V are read but never judged.
bool NeverJudged(const MBConfData&, const ModelCaps&) {
    return true;
}
bool No3V(const MBConfData& hw, const ModelCaps&) {
    return hw.V3Connect == 0;
}
bool No5V(const MBConfData& hw, const ModelCaps&) {
    return hw.V5Connect == 0;
}
bool No12V(const MBConfData& hw, const ModelCaps&) {
    return hw.V12Connect == 0;
}
bool No5VStandby(const MBConfData& hw, const ModelCaps&) {
    return hw.V5SBConnect == 0;
}
bool NoCmosBattery(const MBConfData& hw, const ModelCaps&) {
    return hw.CMOSBatteryConnect == 0;
}
bool No2dot5V(const MBConfData& hw, const ModelCaps&) {
    return hw.V2dot5Connect == 0;
}
bool No1dot5V(const MBConfData& hw, const ModelCaps&) {
    return hw.V1dot5Connect == 0;
}
bool NoNvramBattery(const MBConfData& hw, const ModelCaps&) {
    return hw.NVRAMBatteryConnect == 0;
}
bool No3VStandby(const MBConfData& hw, const ModelCaps&) {
    return hw.V3SBConnect == 0;
}
bool NoSystemTemp(const MBConfData& hw, const ModelCaps&) {
    return hw.SysTempConnect == 0;
}

// clang-format off
constexpr SkipRule kSkipRules[] = {
    {2, 11, NoVcore1},       {2, 16, NoVcore2Judged},
    {6, 1, NoVcore1},        {6, 6, NoVcore2},
    {14, 1, NoPowerModule1}, {14, 2, NoPowerModule1}, {14, 3, NoPowerModule1},
    {14, 4, NoPowerModule2}, {14, 5, NoPowerModule2}, {14, 6, NoPowerModule2},
    {14, 7, NoPowerCage},
    {4, 4, NoIntrusionSwitch},
    {2, 41, NeverJudged},    {2, 36, NeverJudged},
    {2, 21, No3V},           {2, 26, No5V},           {2, 31, No12V},
    {11, 1, No5VStandby},    {11, 6, NoCmosBattery},  {11, 11, No2dot5V},
    {11, 16, No1dot5V},      {11, 21, NoNvramBattery}, {11, 26, No3VStandby},
    {2, 6, NoSystemTemp},
};
// clang-format on

// The bay (1-6) of a backplane plug or power row's item number, else 0.
int BayOfBackPlaneItem(int item) {
    // Items step by three up to bay 5, but bay 6 sits at 52 and 54, so a formula would not cover
    // it. Item 45 gives bay 5; item 44 gives 0.
    constexpr int kBayItems[kBPBays][2] = {{31, 33}, {34, 36}, {37, 39},
                                           {40, 42}, {43, 45}, {52, 54}};
    for (int bay = 0; bay < kBPBays; ++bay)
        if (item == kBayItems[bay][0] || item == kBayItems[bay][1])
            return bay + 1;
    return 0;
}

bool SkippedBackPlaneRow(const LM78Attr& attr, int item, const ModelCaps& model) {
    const BPConf& bp = BackPlaneOf(attr);
    // Items 12 and 17 must pass two tests: the backplane is connected here, and the model has that
    // voltage further down.
    if ((item == 7 || item == 12 || item == 17) && bp.Connect == 0)
        return true;
    if (item == 22 && (bp.CoolingFan1Connect == 0 || model.bBPFan1Speed == 0))
        return true;
    if (item == 25 && (bp.CoolingFan2Connect == 0 || model.bBPFan2Speed == 0))
        return true;
    if ((item == 12 && model.bBPPlus5V == 0) || (item == 17 && model.bBPPlus12V == 0) ||
        (item == 28 && model.bBPLEDFan == 0))
        return true;
    const int bay = BayOfBackPlaneItem(item);
    // Bays count from 1 and DriveConnect from 0; bay 0 means the item belongs to no bay.
    return bay != 0 && bp.DriveConnect[bay - 1] == 0;
}

bool IsHostKind(int32_t kind) {
    return kind == kKindHostRate || kind == kKindDriveRate || kind == kKindDriveMount ||
           kind == kKindMDStatus || kind == kKindMDExist || kind == kKindNic;
}

bool SkippedRow(const LM78Attr& attr, const RowPath& path) {
    const MBConfData& hw = HwConf();
    const ModelCaps& model = Model();
    // For host kinds -1 marks a row with nothing to judge; for other kinds it is a value like any
    // other.
    if (IsHostKind(attr.Kind) && attr.Value == -1)
        return true;
    if (path.count == 2 && path.part[0] == 17) {
        // Fan k is .17.(3k-2).
        const int item = path.part[1];
        // Item 7 is fan 3: 6 divides by 3 and gives LM78FanConnect[2]. The last one, item 34, is
        // fan 12 at index 11.
        if ((item - 1) % 3 == 0 && item >= 1 && item <= 34)
            return hw.LM78FanConnect[(item - 1) / 3] == 0;
    }
    if (path.count == 3 && path.part[0] == 8 && path.part[1] >= 2 && path.part[1] <= 5)
        return SkippedBackPlaneRow(attr, path.part[2], model);
    for (const SkipRule& rule : kSkipRules)
        if (path.Is(rule.group, rule.item) && rule.skipped(hw, model))
            return true;
    return false;
}

bool IsChassisRow(const RowPath& path) {
    return path.Is(4, 4);
}

bool IsCPURateRow(const RowPath& path) {
    return path.count == 5 && path.part[0] == 9999 && path.part[1] == 5 && path.part[2] == 1 &&
           path.part[3] == 1 && path.part[4] == 1;
}

// Threshold `which` of the row, when it has one.
bool Threshold(int row, int which, int32_t* limit) {
    // Only the first character is compared with kNoSuffix. When the result is false, limit is not
    // written, so callers test the result before they use it.
    if (LM78Data[row].ThresholdSuffix[which][0] == kNoSuffix[0])
        return false;
    const MibRow* limitRow = LM78Link[row].ThresholdRow[which];
    if (limitRow == nullptr)
        return false;
    *limit = limitRow->Value;
    return true;
}

// The value published in the row's own MIB row.
int32_t PublishedValue(int row) {
    const MibRow* status = LM78Link[row].StatusRow;
    // An unlinked row reads as 0, which none of the state tests below takes as an alarm.
    return status != nullptr ? status->Value : 0;
}

// Returns the event unchanged, so that the wrappers can both prepare the trap and give the result.
// Without a message TrapArgv keeps the words of an earlier row, and the cleared g_trapTextReady is
// what stops CheckThreshold from sending them.
int32_t SetTrapArgs(int row, int32_t event) {
    const LM78Attr& attr = LM78Data[row];
    const MibRow* message = LM78Link[row].MessageRow[event];
    g_trapTextReady = attr.MessageSuffix[event][0] != kNoSuffix[0] && message != nullptr;
    if (!g_trapTextReady)
        return event;
    char number[16];
    // The specific trap number is the row's base plus the event: base 100 and event 2 would give
    // "102".
    std::snprintf(number, sizeof number, "%" PRId32, attr.TrapBase + event);
    TrapArgv.word[kTrapWordSpecific] = number;
    // strnlen bounds the read even if the field has no terminator.
    TrapArgv.word[kTrapWordMessageOid] = std::string(message->OID, strnlen(message->OID, 50));
    TrapArgv.word[kTrapWordText] = RowString(*message);
    TrapArgv.word[kTrapWordValueOid] =
        std::string(attr.OID, strnlen(attr.OID, kLM78TextLen)) + ".0";
    char value[16];
    std::snprintf(value, sizeof value, " %" PRId32, attr.Value);
    TrapArgv.word[kTrapWordValue] = value;
    return event;
}

// The event of a state row (thresholds all absent), from its published value.
int32_t StateEvent(int row) {
    const LM78Attr& attr = LM78Data[row];
    const int32_t m = PublishedValue(row);
    if (attr.Command == BP_DRIVE_PLUG || attr.Command == BP_FAN_STATUS ||
        attr.Command == BP_POWER_STATUS || attr.Kind == kKindDriveMount ||
        attr.Kind == kKindMDExist)
        return m == 1 ? SetTrapArgs_LowerCritical(row) : kEventNormal;
    if (attr.Command == BP_CONFIG)
        return m == 1 && attr.Item == 1 ? SetTrapArgs_LowerCritical(row) : kEventNormal;
    if (attr.Command == BP_DRIVE_POWER) {
        // The item serves as bay number in the row arithmetic below, where a value out of range
        // would lead to an unrelated row.
        if (attr.Item < 1 || attr.Item > kBPBays)
            ExitWithMessage(kIdentAgent, "Error #36(CheckThreshold): Slot No is not in {1..5}",
                            PassReplyOnExit::kNone);
        const int index = ((attr.IDSEL1 & 1) << 1) | (attr.IDSEL0 & 1);
        // Each backplane has a block of kBackPlaneRows rows, with two rows per bay. Bay 3 of
        // backplane index 1 has its plug row 4 rows after the first plug row of the second block.
        const int plugRow =
            kRowBackPlane1 + kBackPlaneRows * index + kBPRowDriveBay1Plug + 2 * (attr.Item - 1);
        // Missing power counts only while the plug row reads 2. A plug value of 1 is an alarm of
        // its own, so one bay does not raise both.
        return PublishedValue(plugRow) == 2 && m == 1 ? SetTrapArgs_LowerCritical(row)
                                                      : kEventNormal;
    }
    if (attr.Kind == kKindMDStatus) {
        // Judged by the severity of the array, not by the published value: 2 is critical, 1 a
        // warning.
        const int32_t severity = RaidArraySeverity(attr.Item);
        if (severity == 2)
            return SetTrapArgs_LowerCritical(row);
        if (severity == 1)
            return SetTrapArgs_LowerNonCritical(row);
        return kEventNormal;
    }
    if (attr.Kind == kKindSmart)
        return m != 0 ? SetTrapArgs_LowerNonCritical(row) : kEventNormal;
    return kEventNormal;
}

int32_t DecideEvent(int row, const RowPath& path) {
    const LM78Attr& attr = LM78Data[row];
    const int32_t value = attr.Value;
    int32_t limit = 0;
    // Critical limits come before the warning limit on the same side: with 80 and 70, a value of
    // 85 is above both and must give the critical event. The comparisons are strict, so a value
    // equal to its limit raises nothing. The chassis row alarms at 1 whatever its limit is, as
    // long as it has one.
    if (Threshold(row, kThresholdHigh, &limit) &&
        ((IsChassisRow(path) && value == 1) || value > limit))
        return SetTrapArgs_UpperCritical(row);
    if (Threshold(row, kThresholdWarningHigh, &limit) && value > limit)
        return SetTrapArgs_UpperNonCritical(row);
    if (Threshold(row, kThresholdLow, &limit) && value < limit)
        return SetTrapArgs_LowerCritical(row);
    if (Threshold(row, kThresholdWarningLow, &limit) && value < limit)
        return SetTrapArgs_LowerNonCritical(row);
    // Rows with limits also get here when none is crossed; they come out normal unless their
    // command or kind is one of the state rows.
    return StateEvent(row);
}

// Syslog, event log and mail of one change, with the text the trap carried.
void ReportChange() {
    // Refers to the shared words, so it must run before another SetTrapArgs call replaces them.
    const std::string& text = TrapArgv.word[kTrapWordText];
    WriteSysLog(kIdentAgent, text);
    AppendEventLog(kIdentAgent, text);
    if (GetOIDValue(kEMailEnableOid) != 0)
        SendAlertMail(text.c_str());
}

}  // namespace

int32_t SetTrapArgs_UpperCritical(int row) {
    return SetTrapArgs(row, kEventUpperCritical);
}
int32_t SetTrapArgs_LowerCritical(int row) {
    return SetTrapArgs(row, kEventLowerCritical);
}
int32_t SetTrapArgs_UpperNonCritical(int row) {
    return SetTrapArgs(row, kEventUpperNonCritical);
}
int32_t SetTrapArgs_LowerNonCritical(int row) {
    return SetTrapArgs(row, kEventLowerNonCritical);
}
void SetTrapArgs_Normal(int row) {
    SetTrapArgs(row, kEventNormal);
}
bool TrapTextReady() {
    return g_trapTextReady;
}

void CheckThreshold(int row) {
    if (row < 0 || row >= kLM78DataRows)
        return;
    LM78Attr& attr = LM78Data[row];
    const RowPath path = PathOf(attr);
    // Returns without touching LastEvent, so a row that is judged again later continues from its
    // old state.
    if (SkippedRow(attr, path))
        return;

    int32_t event = kEventNormal;
    // A check that is switched off counts as normal instead of being skipped, so a row in alarm
    // still gets its return to normal and its LED update.
    const bool forcedNormal = (IsChassisRow(path) && GetOIDValue(kChassisEnableOid) == 0) ||
                              (IsCPURateRow(path) && GetOIDValue(kCPURateEnableOid) == 0);
    if (!forcedNormal)
        event = DecideEvent(row, path);

    const int32_t last = attr.LastEvent;
    if (event != kEventNormal) {
        // Runs on each pass while the alarm lasts, not just when it begins.
        UpdatePanelLeds(row, 1);
        const bool hasText = g_trapTextReady;
        // With repeat enabled, a row that stays at the same event for five passes sends five
        // traps, otherwise one. Log, mail and alarm time follow only the change in either case.
        if (hasText && (GetOIDValue(kRepeatTrapEnableOid) != 0 || last != event))
            IssueTrap();
        if (last != event) {
            if (hasText)
                ReportChange();
            SetAlarmTime(row);
        }
    } else if (last != kEventNormal) {
        // DecideEvent prepares no text for a normal result, so the words are filled here, and only
        // when an alarm ends.
        SetTrapArgs_Normal(row);
        const bool hasText = g_trapTextReady;
        if (hasText)
            IssueTrap();
        UpdatePanelLeds(row, 0);
        if (hasText)
            ReportChange();
        SetAlarmTime(row);
    }
    attr.LastEvent = event;
}

void RunThresholdPass() {
    // Cleared before the rows and read after them, where a count other than 0 makes the message
    // LED flash.
    AlarmCount = 0;
    BeginAlertBudget();
    ForEachPassRow([](int row) { CheckThreshold(row); });
    EndAlertBudget();
    if (AlarmCount != 0)
        MessageLedFlash();
    else
        MessageLedOff();
    CheckPowerModuleConnect();
}

void ThresholdAlarmHandler(int) {
    AlarmCount = 0;
    // An expiry before the main loop has warmed up judges nothing and leaves the LEDs alone; the
    // next one tries again.
    if (!MainLoopWarmedUp())
        return;
    RunThresholdPass();
}

PassRowCounts CurrentPassRowCounts() {
    return PassRowCounts{DriveCount, SmartCount, NicCount};
}

bool MainLoopWarmedUp() {
    return MainLoopRunning == 1 && LoopWarmedUp == 1;
}

}  // namespace qarn
