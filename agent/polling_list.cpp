/*
 * Builds the list of monitored objects and ties each record to its rows in the shared segment. The
 * Build functions fill one static table, which ResetPollingList copies into LM78Data while
 * clearing LM78Link. PollingListInit then resolves the identifiers in the records to MIB rows,
 * keeping a pointer in LM78Link and a byte offset in the record. It needs an attached segment with
 * a filled MIB table, and after a reset it has to run again before readings can be published.
 * PollingIoctl is the way to the driver and depends on the device set with SetPollingDevice.
 */
#include "agent/polling_list.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "agent/host_rows.h"
#include "agent/shm_init.h"
#include "common/message.h"
#include "common/shared_segment.h"
#include "common/sys_log.h"

namespace qarn {

// Shares its index with LM78Link: record i and link i describe the same object. The records carry
// offsets, while the links carry pointers that hold only in this process.
LM78Attr LM78Data[kLM78DataRows];
LM78Links LM78Link[kLM78DataRows];

namespace {

// ---------------------------------------------------------------------------
// The built-in table, group by group as the list is laid out. Status rows are
// named relative to the private subtree ".1.3.6.1.4.1.32473.1"; threshold and
// alert-text suffixes relative to the enterprise, as the record keeps them.

constexpr char kMibBase[] = ".1.3.6.1.4.1.32473.1";

// Main sensors and extra voltages with four limits: the limits are the four
// rows after the status row, the five texts consecutive rows of a text group.
struct LimitSensor {
    int row;
    int32_t kind;
    const char* name;
    int32_t code;
    const char* group;  // status and limit rows: group.(status).0, group.(status+1..4).0
    int status;
    const char* textGroup;  // texts: textGroup.(firstText..firstText+4).0
    int firstText;
    int32_t trapBase;
    const char* unit;
};
// Row numbers are written out because this table has gaps: BuildFans and BuildChassis fill rows 8
// to 20, BuildBackPlanes 23 to 110 and BuildPower 111 to 117.
constexpr LimitSensor kLimitSensors[] = {
    {0, kKindMainSensor, "Temperature", 39, ".2", 6, ".3", 1, 1, "Centigrade"},
    {1, kKindMainSensor, "Vcore1", 32, ".2", 11, ".3", 6, 6, "mv"},
    {2, kKindMainSensor, "Vcore2", 33, ".2", 16, ".3", 11, 11, "mv"},
    {3, kKindMainSensor, "3V", 34, ".2", 21, ".3", 16, 16, "mv"},
    {4, kKindMainSensor, "5V", 35, ".2", 26, ".3", 21, 21, "mv"},
    {5, kKindMainSensor, "12V", 36, ".2", 31, ".3", 26, 26, "mv"},
    {6, kKindMainSensor, "-12V", 37, ".2", 36, ".3", 31, 31, "mv"},
    {7, kKindMainSensor, "-5V", 38, ".2", 41, ".3", 36, 36, "mv"},
    {21, kKindMainSensor, "CPU1Temperature", 80, ".6", 1, ".7", 1, 61, "Centigrade"},
    {22, kKindMainSensor, "CPU2Temperature", 81, ".6", 6, ".7", 6, 66, "Centigrade"},
    {118, kKindExtraVoltage, "5VSB", 0, ".11", 1, ".12", 1, 71, "mv"},
    {119, kKindExtraVoltage, "CMOSBattery", 1, ".11", 6, ".12", 6, 76, "mv"},
    {120, kKindExtraVoltage, "2dot5V", 2, ".11", 11, ".12", 11, 81, "mv"},
    {121, kKindExtraVoltage, "1dot5V", 3, ".11", 16, ".12", 16, 86, "mv"},
    {122, kKindExtraVoltage, "NVRAMBattery", 4, ".11", 21, ".12", 21, 91, "mv"},
    {123, kKindExtraVoltage, "3VSB", 5, ".11", 26, ".12", 26, 96, "mv"},
};

// The 22 rows of one backplane: the status column of group .8.m, the status
// command and Item, the thresholds and texts as columns of .8.m and .9.k.
// A column 0 is "#". Fan speed rows have only the low limits.
struct BackPlaneRowSpec {
    const char* name;  // after "BackPlaneN"
    int status;        // .8.m.(status)
    int32_t command;
    int32_t item;
    // Indexed by LM78Threshold: high, low, warning high, warning low. CoolingFan1Speed has {0, 23,
    // 0, 24}, which is a low limit in column 23 and a warning-low limit in column 24.
    int limit[kLM78Thresholds];  // .8.m.(limit)
    int text[kLM78Messages];     // .9.k.(text)
    int32_t trapOffset;          // B + trapOffset, B = 100 n; -1: TrapBase 0
    const char* unit;
    int bay;  // 1-6 for bay rows, which carry the bay's SCSI id
};
constexpr char kStateUnit[] = "[0:NA/1:F/2:G]";
// The position in this table is the row's offset within its backplane, so the order must match the
// BackPlaneRow enum. Moving an entry would make kBPRowPlus5V and its neighbours name the wrong
// record.
constexpr BackPlaneRowSpec kBackPlaneRowSpecs[kBackPlaneRows] = {
    {"Temperature", 7, 25, 1, {8, 9, 10, 11}, {1, 2, 3, 4, 5}, 1, "Centigrade", 0},
    {"LEDFan", 28, 32, 1, {0, 0, 0, 0}, {22, 0, 23, 0, 0}, 6, kStateUnit, 0},
    {"RMTStart", 4, 32, 2, {0, 0, 0, 0}, {22, 0, 23, 0, 0}, -1, "[0:OFF/1:ON]", 0},
    {"DLYStart", 5, 32, 3, {0, 0, 0, 0}, {22, 0, 23, 0, 0}, -1, "[0:OFF/1:ON]", 0},
    {"Plus5V", 12, 38, 1, {13, 14, 15, 16}, {6, 7, 8, 9, 10}, 71, "mv", 0},
    {"Plus12V", 17, 37, 1, {18, 19, 20, 21}, {11, 12, 13, 14, 15}, 76, "mv", 0},
    {"CoolingFan1Speed", 22, 35, 1, {0, 23, 0, 24}, {16, 0, 17, 0, 18}, 81, "RPM", 0},
    {"CoolingFan2Speed", 25, 36, 1, {0, 26, 0, 27}, {19, 0, 20, 0, 21}, 86, "RPM", 0},
    {"CoolingFan1", 29, 33, 1, {0, 0, 0, 0}, {24, 0, 25, 0, 0}, 11, kStateUnit, 0},
    {"CoolingFan2", 30, 33, 2, {0, 0, 0, 0}, {26, 0, 27, 0, 0}, 16, kStateUnit, 0},
    {"DriveBay1Plug", 31, 30, 1, {0, 0, 0, 0}, {28, 0, 29, 0, 0}, 21, kStateUnit, 1},
    {"DriveBay1Power", 33, 31, 1, {0, 0, 0, 0}, {30, 0, 31, 0, 0}, 46, kStateUnit, 1},
    {"DriveBay2Plug", 34, 30, 2, {0, 0, 0, 0}, {32, 0, 33, 0, 0}, 26, kStateUnit, 2},
    {"DriveBay2Power", 36, 31, 2, {0, 0, 0, 0}, {34, 0, 35, 0, 0}, 51, kStateUnit, 2},
    {"DriveBay3Plug", 37, 30, 3, {0, 0, 0, 0}, {36, 0, 37, 0, 0}, 31, kStateUnit, 3},
    {"DriveBay3Power", 39, 31, 3, {0, 0, 0, 0}, {38, 0, 39, 0, 0}, 56, kStateUnit, 3},
    {"DriveBay4Plug", 40, 30, 4, {0, 0, 0, 0}, {40, 0, 41, 0, 0}, 36, kStateUnit, 4},
    {"DriveBay4Power", 42, 31, 4, {0, 0, 0, 0}, {42, 0, 43, 0, 0}, 61, kStateUnit, 4},
    {"DriveBay5Plug", 43, 30, 5, {0, 0, 0, 0}, {44, 0, 45, 0, 0}, 41, kStateUnit, 5},
    {"DriveBay5Power", 45, 31, 5, {0, 0, 0, 0}, {46, 0, 47, 0, 0}, 66, kStateUnit, 5},
    {"DriveBay6Plug", 52, 30, 6, {0, 0, 0, 0}, {48, 0, 49, 0, 0}, 91, kStateUnit, 6},
    {"DriveBay6Power", 54, 31, 6, {0, 0, 0, 0}, {50, 0, 51, 0, 0}, 96, kStateUnit, 6},
};

// SCSI id of bays 1-6 of backplanes 1-4.
constexpr int32_t kBayScsiId[kBackplaneCount][kBPBays] = {
    {15, 12, 11, 8, 3, 3},
    {14, 9, 6, 4, 1, 1},
    {13, 10, 5, 2, 0, 0},
    {13, 10, 5, 2, 0, 0},
};

// The order fixes three things at once: the row counted from kRowPower1Plug, the Item given to the
// driver and the entry used in kPowerTrapBase.
constexpr const char* kPowerNames[kPowerRows] = {
    "Power1Plug", "Power1DC", "Power1AC", "Power2Plug", "Power2DC", "Power2AC", "PowerFan",
};
constexpr int32_t kPowerTrapBase[kPowerRows] = {506, 511, 516, 521, 526, 531, 536};

// ---------------------------------------------------------------------------

template <typename... Args>
std::string Format(const char* format, Args... args) {
    // Longer results are cut to the buffer without any error, so identifiers built here must stay
    // well below this size.
    char text[kLM78TextLen * 2];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

// Copies with truncation and always ends the field with a zero byte. The text goes through "%s",
// so a percent sign in it, as in the unit of the rate rows, is not taken as a format.
void Put(char* field, std::size_t size, const std::string& text) {
    std::snprintf(field, size, "%s", text.c_str());
}

// A record with every suffix "#" and no command.
LM78Attr& Begin(LM78Attr* data, int row, int32_t kind, const std::string& name,
                const std::string& statusOid, int32_t trapBase, const char* unit) {
    LM78Attr& r = data[row];
    r = LM78Attr{};
    r.Kind = kind;
    // Stays -1 for records whose builder sets no command: the main sensors, extra voltages, drive
    // mounts, MD existence, SMART and NIC rows.
    r.Command = -1;
    Put(r.Name, sizeof r.Name, name);
    // Stored without the final ".0", which LinkStatusRows appends for the lookup. The threshold
    // and text suffixes differ, as they already contain it.
    Put(r.OID, sizeof r.OID, std::string(kMibBase) + statusOid);
    r.TrapBase = trapBase;
    Put(r.Unit, sizeof r.Unit, unit);
    // The marker has to be written explicitly. An empty suffix would count as a wanted row, and
    // LinkThresholdAndMessageRows would search for the bare enterprise prefix and end in Error
    // #26.
    for (auto& s : r.ThresholdSuffix) Put(s, sizeof s, kNoSuffix);
    for (auto& s : r.MessageSuffix) Put(s, sizeof s, kNoSuffix);
    return r;
}

// Suffix after the enterprise for an object under the private subtree.
std::string Obj(const std::string& relative) {
    // The leading ".1" is the private subtree below the enterprise. ".2.7" becomes ".1.2.7.0", and
    // with kEnterpriseOid in front it reads ".1.3.6.1.4.1.32473.1.2.7.0".
    return ".1" + relative + ".0";
}

void Threshold(LM78Attr& r, int which, const std::string& relative) {
    Put(r.ThresholdSuffix[which], sizeof r.ThresholdSuffix[which], Obj(relative));
}
// As the builders use it, event 0 is back to normal, 1 too high, 2 too low, 3 high and 4 low.
// Events that are not set keep "#".
void Message(LM78Attr& r, int event, const std::string& relative) {
    Put(r.MessageSuffix[event], sizeof r.MessageSuffix[event], Obj(relative));
}

// For 12V, with status 31 and firstText 26, the limits become .2.32 to .2.35 in LM78Threshold
// order and the texts .3.26 to .3.30 in event order.
void BuildLimitSensors(LM78Attr* data) {
    for (const LimitSensor& s : kLimitSensors) {
        LM78Attr& r = Begin(data, s.row, s.kind, s.name, Format("%s.%d", s.group, s.status),
                            s.trapBase, s.unit);
        r.Code = s.code;
        for (int t = 0; t < kLM78Thresholds; ++t)
            Threshold(r, t, Format("%s.%d", s.group, s.status + 1 + t));
        for (int e = 0; e < kLM78Messages; ++e)
            Message(r, e, Format("%s.%d", s.textGroup, s.firstText + e));
    }
}

// Fans 1-12: RPM at .17.(3k-2), LowLimit and WarningLowLimit after it; texts
// back to normal, too low and low at .18.(3k-2) .. (3k).
void BuildFans(LM78Attr* data) {
    for (int k = 1; k <= 12; ++k) {
        // Fan 3 gets row 10, code 42, status .17.7, limits .17.8 and .17.9, texts .18.7 to .18.9
        // and TrapBase 502. Its two high limits stay "#".
        LM78Attr& r = Begin(data, kRowFan1 + k - 1, kKindMainSensor, Format("Fan%d", k),
                            Format(".17.%d", 3 * k - 2), 500 + k - 1, "RPM");
        r.Code = 40 + k - 1;
        Threshold(r, kThresholdLow, Format(".17.%d", 3 * k - 1));
        Threshold(r, kThresholdWarningLow, Format(".17.%d", 3 * k));
        Message(r, 0, Format(".18.%d", 3 * k - 2));
        Message(r, 2, Format(".18.%d", 3 * k - 1));
        Message(r, 4, Format(".18.%d", 3 * k));
    }
}

void BuildChassis(LM78Attr* data) {
    LM78Attr& r = Begin(data, kRowChassisStatus, kKindMainSensor, "ChassisStatus", ".4.4", 56,
                        "No Intrusion(0)/Intrusion(1)");
    r.Code = 66;
    Threshold(r, kThresholdHigh, ".4.2");  // the ChassisEnable setting
    Message(r, 0, ".4.5");
    Message(r, 1, ".4.6");
}

void BuildBackPlanes(LM78Attr* data) {
    for (int n = 1; n <= static_cast<int>(kBackplaneCount); ++n) {
        const int m = n + 1;  // status group .8.m
        const int k = n + 1;  // text group .9.k
        // Trap numbers of a backplane start from its own hundred: Plus5V, with offset 71, gets 171
        // on backplane 1 and 271 on backplane 2.
        const int32_t base = 100 * n;
        for (int i = 0; i < kBackPlaneRows; ++i) {
            const BackPlaneRowSpec& s = kBackPlaneRowSpecs[i];
            const int32_t trapBase = s.trapOffset < 0 ? 0 : base + s.trapOffset;
            // The list counts backplanes from 0 while n counts from 1. Plus5V (i = 4) of backplane
            // 2 lands in row 23 + 22 + 4 = 49.
            LM78Attr& r = Begin(data, kRowBackPlane1 + kBackPlaneRows * (n - 1) + i, kKindBackPlane,
                                Format("BackPlane%d%s", n, s.name), Format(".8.%d.%d", m, s.status),
                                trapBase, s.unit);
            r.Command = s.command;
            r.Item = s.item;
            // The two select fields are the bits of the zero-based backplane number: backplane 3
            // is 2, giving IDSEL1 = 1 and IDSEL0 = 0.
            r.IDSEL1 = (n - 1) >> 1;
            r.IDSEL0 = (n - 1) & 1;
            // Rows that belong to no bay get 0, but 0 is also a real id, for instance bay 5 of
            // backplane 3. ScsiId alone therefore can't tell whether a record is a bay row.
            r.ScsiId = s.bay == 0 ? 0 : kBayScsiId[n - 1][s.bay - 1];
            for (int t = 0; t < kLM78Thresholds; ++t)
                if (s.limit[t] != 0)
                    Threshold(r, t, Format(".8.%d.%d", m, s.limit[t]));
            for (int e = 0; e < kLM78Messages; ++e)
                if (s.text[e] != 0)
                    Message(r, e, Format(".9.%d.%d", k, s.text[e]));
        }
    }
}

void BuildPower(LM78Attr* data) {
    // Counts from 1 because i is also the Item and the last part of the identifier. Power2Plug is
    // i = 4: row 114, status .14.4, TrapBase 521, texts .15.7 and .15.8.
    for (int i = 1; i <= kPowerRows; ++i) {
        LM78Attr& r = Begin(data, kRowPower1Plug + i - 1, kKindBackPlane, kPowerNames[i - 1],
                            Format(".14.%d", i), kPowerTrapBase[i - 1], "[0:F/1:G]");
        r.Command = BP_POWER_STATUS;
        r.Item = i;
        Message(r, 0, Format(".15.%d", 2 * i - 1));
        Message(r, 2, Format(".15.%d", 2 * i));
    }
}

// Utilisation rows: HighLimit and WarningHighLimit; texts back to normal, too
// high and high.
void Utilisation(LM78Attr& r, const std::string& high, const std::string& warningHigh,
                 const std::string& normal, const std::string& tooHigh, const std::string& isHigh) {
    // The low limits and the too-low and low texts are left at "#", so a record built this way can
    // link only high-side rows.
    Threshold(r, kThresholdHigh, high);
    Threshold(r, kThresholdWarningHigh, warningHigh);
    Message(r, 0, normal);
    Message(r, 1, tooHigh);
    Message(r, 3, isHigh);
}

void BuildHostRows(LM78Attr* data) {
    LM78Attr& cpu = Begin(data, kRowCPURate, kKindHostRate, "CPURate", ".9999.5.1.1.1", 901, "%");
    cpu.Command = 201;
    cpu.Item = 1;
    Utilisation(cpu, ".9999.5.1.2.1", ".9999.5.1.3.1", ".9999.6.1.1", ".9999.6.1.2", ".9999.6.1.3");
    LM78Attr& mem = Begin(data, kRowMemRate, kKindHostRate, "MemRate", ".9999.5.2.1.1", 902, "%");
    mem.Command = 202;
    mem.Item = 1;
    Utilisation(mem, ".9999.5.2.2.1", ".9999.5.2.3.1", ".9999.6.2.1", ".9999.6.2.2", ".9999.6.2.3");

    // Each drive has two records 20 rows apart, both with the drive number as Item. Drive 5 has
    // its use in row 130 with TrapBase 907 and its mount state in row 150 with TrapBase 927.
    for (int n = 1; n <= kDriveRows; ++n) {
        LM78Attr& use =
            Begin(data, kRowDrive1Rate + n - 1, kKindDriveRate, Format("Drive%dRate", n),
                  Format(".9999.5.3.1.%d", n), 903 + n - 1, "%");
        use.Command = 203;
        use.Item = n;
        // Three texts per drive follow each other without gaps: drive 5 takes .9999.6.3.13 for
        // normal, .14 for too high and .15 for high.
        Utilisation(use, Format(".9999.5.3.2.%d", n), Format(".9999.5.3.3.%d", n),
                    Format(".9999.6.3.%d", 3 * n - 2), Format(".9999.6.3.%d", 3 * n - 1),
                    Format(".9999.6.3.%d", 3 * n));

        LM78Attr& mount =
            Begin(data, kRowDrive1Mount + n - 1, kKindDriveMount, Format("Drive%dMount", n),
                  Format(".9999.7.%d", n), 923 + n - 1, "[1:F/2:G]");
        mount.Item = n;
        Message(mount, 0, Format(".9999.8.%d", 2 * n - 1));
        Message(mount, 2, Format(".9999.8.%d", 2 * n));
    }

    // As with the drives, an MD number owns two records: MD 2 has its status in row 167 and its
    // existence in row 172.
    for (int n = 1; n <= kMDRows; ++n) {
        LM78Attr& md = Begin(data, kRowMD1Dynamic + n - 1, kKindMDStatus, Format("MD%dDynamic", n),
                             Format(".9999.13.2.%d", n), 943 + n - 1, "%");
        md.Command = 8;
        md.Item = n;
        Message(md, 0, Format(".9999.14.%d", 3 * n - 2));
        Message(md, 2, Format(".9999.14.%d", 3 * n - 1));
        Message(md, 4, Format(".9999.14.%d", 3 * n));

        LM78Attr& exist = Begin(data, kRowMD1Exist + n - 1, kKindMDExist, Format("MD%dExist", n),
                                Format(".9999.15.%d", n), 948 + n - 1, "[1:F/2:G]");
        exist.Item = n;
        Message(exist, 0, Format(".9999.16.%d", 2 * n - 1));
        Message(exist, 2, Format(".9999.16.%d", 2 * n));
    }

    for (int n = 1; n <= kSmartRows; ++n) {
        LM78Attr& smart = Begin(data, kRowSMART1 + n - 1, kKindSmart, Format("SMART%d", n),
                                Format(".9999.22.%d", n), 953 + n - 1, "[1:F/2:G]");
        smart.Item = n;
        // The only text is that of event 4, so there is no back-to-normal text to link for these
        // rows.
        Message(smart, 4, Format(".9999.23.%d", n));
    }

    // Status and limits share one group in steps of three: NIC 2 has its status at .9999.24.4, the
    // high limit at .24.5 and the warning-high limit at .24.6, in row 189 with TrapBase 966.
    for (int k = 1; k <= kNicRows; ++k) {
        LM78Attr& nic = Begin(data, kRowNIC1 + k - 1, kKindNic, Format("NIC%d", k),
                              Format(".9999.24.%d", 3 * k - 2), 965 + k - 1, "%");
        nic.Item = k;
        Utilisation(nic, Format(".9999.24.%d", 3 * k - 1), Format(".9999.24.%d", 3 * k),
                    Format(".9999.25.%d", 3 * k - 2), Format(".9999.25.%d", 3 * k - 1),
                    Format(".9999.25.%d", 3 * k));
    }
}

// The built-in table, made once.
const LM78Attr* DefaultPollingList() {
    static LM78Attr table[kLM78DataRows];
    // The initialiser of a local static runs once, on the first call. That makes the table usable
    // while other statics are still being set up, which kPollingListFilled relies on. Together the
    // builders must cover all kLM78DataRows records, since one left out would have an empty OID
    // and no status row to link.
    static const bool built = [] {
        BuildLimitSensors(table);
        BuildFans(table);
        BuildChassis(table);
        BuildBackPlanes(table);
        BuildPower(table);
        BuildHostRows(table);
        return true;
    }();
    (void)built;
    return table;
}

// ---------------------------------------------------------------------------

uint32_t OffsetInSegment(const MibRow* row) {
    if (row == nullptr)
        return 0;
    // The distance from the segment base means the same wherever the segment is mapped, which a
    // pointer does not. Because 0 stands for no row, a row placed exactly at the base could not be
    // told from a missing one.
    return static_cast<uint32_t>(reinterpret_cast<const char*>(row) - Segment().base);
}

// The status row of every record.
void LinkStatusRows() {
    // Unlike thresholds and texts, a status row is required for each record, so the first
    // identifier that is not found ends the process.
    for (int i = 0; i < kLM78DataRows; ++i) {
        const std::string oid = std::string(LM78Data[i].OID) + ".0";
        MibRow* row = FindMibRow(oid.c_str());
        if (row == nullptr)
            ExitWithMessage(
                kIdentAgent,
                ComposeMessage(
                    "Error #25(PollingListInit): Can't find same OID(%s) from LM78 to SM",
                    LM78Data[i].OID),
                PassReplyOnExit::kNone);
        LM78Link[i].StatusRow = row;
        LM78Data[i].MibRow = OffsetInSegment(row);
    }
}

// The four threshold and five alert-text rows, found in one scan.
void LinkThresholdAndMessageRows() {
    constexpr int kSuffixes = kLM78Thresholds + kLM78Messages;
    for (int i = 0; i < kLM78DataRows; ++i) {
        LM78Attr& r = LM78Data[i];
        std::string wanted[kSuffixes];
        MibRow** slot[kSuffixes];
        // Suffixes of "#" are counted as found at once, so the target is nine for each kind of
        // record. A fan has two limits and three texts, starts at 4 and needs five matches; LEDFan
        // has only two texts and starts at 7.
        int found = 0;
        for (int s = 0; s < kSuffixes; ++s) {
            const bool threshold = s < kLM78Thresholds;
            const char* suffix =
                threshold ? r.ThresholdSuffix[s] : r.MessageSuffix[s - kLM78Thresholds];
            slot[s] = threshold ? &LM78Link[i].ThresholdRow[s]
                                : &LM78Link[i].MessageRow[s - kLM78Thresholds];
            *slot[s] = nullptr;
            if (std::strcmp(suffix, kNoSuffix) == 0)
                ++found;
            else
                wanted[s] = std::string(kEnterpriseOid) + suffix;
        }
        MibRow* rows = Segment().mibTable;
        // Stops as soon as the nine are complete, at the end row or at the table's capacity,
        // whichever comes first.
        for (std::size_t k = 0; k < kMibRowCount && found < kSuffixes && !IsEndRow(rows[k]); ++k)
            for (int s = 0; s < kSuffixes; ++s)
                if (!wanted[s].empty() && *slot[s] == nullptr && wanted[s] == rows[k].OID) {
                    *slot[s] = &rows[k];
                    // Counted only when an empty slot is filled, so the first row with an
                    // identifier wins and a duplicate further on can't raise the count in place of
                    // a missing row.
                    ++found;
                }
        if (found < kSuffixes)
            ExitWithMessage(kIdentAgent,
                            ComposeMessage("Error #26(PollingListInit): Found count != 9"),
                            PassReplyOnExit::kNone);
        // Runs after the pointers are final. A "#" suffix has a null pointer and therefore stores
        // offset 0.
        for (int t = 0; t < kLM78Thresholds; ++t)
            r.ThresholdRow[t] = OffsetInSegment(LM78Link[i].ThresholdRow[t]);
        for (int e = 0; e < kLM78Messages; ++e)
            r.MessageRow[e] = OffsetInSegment(LM78Link[i].MessageRow[e]);
    }
}

// Where each backplane presence row lives.
void LinkBPConfRows() {
    BPConfLink* links = Segment().bpConfLink;
    for (std::size_t i = 0; i < kBPConfLinkCount; ++i) {
        // One byte longer than the field and zeroed, so the identifier is terminated even when it
        // fills the whole field in the segment.
        char oid[sizeof links[i].OID + 1] = {};
        std::memcpy(oid, links[i].OID, sizeof links[i].OID);
        MibRow* row = FindMibRow(oid);
        if (row == nullptr)
            ExitWithMessage(
                kIdentAgent,
                ComposeMessage(
                    "Error #30(PollingListInit): Can't find same OID(%s) from BP_ConfLinkTable to SM",
                    oid),
                PassReplyOnExit::kNone);
        links[i].MibRowOffset = static_cast<int32_t>(OffsetInSegment(row));
    }
}

DeviceIoctl g_device;

}  // namespace

// The list holds the built-in table from the start, before any link is made.
[[maybe_unused]] static const bool kPollingListFilled = (ResetPollingList(), true);

void ResetPollingList() {
    // The built-in table holds no row offsets, so this also wipes those in the records, along with
    // readings and alarm state. Clearing LM78Link next keeps both sides in step.
    std::memcpy(LM78Data, DefaultPollingList(), sizeof LM78Data);
    for (LM78Links& link : LM78Link) link = LM78Links{};
}

void PollingListInit() {
    // The records keep what start-up wrote before the links are made (the
    // mount rows' first state, set when the segment was filled).
    LinkStatusRows();
    LinkThresholdAndMessageRows();
    // Returns null when each entry was linked, otherwise the identifier that could not be found,
    // which goes into the message.
    if (const char* missing = LinkStringEntries())
        ExitWithMessage(
            kIdentAgent,
            ComposeMessage(
                "Error #28(PollingListInit): Can't find same OID(%s) from StringTable to SM",
                missing),
            PassReplyOnExit::kNone);
    InitConfDefaults();
    LinkBPConfRows();
    InitSetTable();
    InitNicRows();
}

// Takes over the callable and replaces the earlier one. Passing an empty one puts PollingIoctl
// back to failing with ENODEV.
void SetPollingDevice(DeviceIoctl device) {
    g_device = std::move(device);
}

int PollingIoctl(unsigned long command, void* arg) {
    // Calling an empty std::function would throw, so an unset device is reported like a failed
    // ioctl. The polls then just raise IoctlErrorCount on the rows they try.
    if (!g_device) {
        errno = ENODEV;
        return -1;
    }
    return g_device(command, arg);
}

}  // namespace qarn
