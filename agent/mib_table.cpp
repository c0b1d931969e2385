/*
 * Builds the default object rows, string entries and backplane links once, then hands out pointers
 * to them or prints them as text. Tables() runs the Add functions in a fixed order on one
 * TableBuilder, which appends rows, numbers their OIDs and sets Next to row indexes. A row's place
 * depends on the calls before it, so moving or adding a call shifts the rows after it. String rows
 * keep their text in a separate table, tied to the row by an equal OID. Finish stops the program
 * unless the three tables have exactly their declared sizes.
 */
#include "agent/mib_table.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

namespace qarn {
namespace {

// ---------------------------------------------------------------------------
// Patterns shared by many groups.

struct Range {
    int32_t min;
    int32_t max;
};

// Alert text endings, in the order of the threshold events.
constexpr const char* kBackToNormal = " is back to Normal status";
constexpr const char* kTooHigh = " is too High! (Fatal)";
constexpr const char* kTooLow = " is too Low! (Fatal)";
constexpr const char* kHigh = " is High! (Warning)";
constexpr const char* kLow = " is Low! (Warning)";

using Endings = std::initializer_list<const char*>;
// After the recovery text, the endings follow the order of kFullLimits: high, low, warning high,
// warning low. The pairing is by position alone, so the two lists must be changed together.
constexpr Endings kFullEndings = {kBackToNormal, kTooHigh, kTooLow, kHigh, kLow};
constexpr Endings kFanEndings = {kBackToNormal, kTooLow, kLow};
constexpr Endings kRateEndings = {kBackToNormal, kTooHigh, kHigh};
// The chassis fan's fatal text has always lacked the "(Fatal)" mark.
constexpr Endings kChassisFanEndings = {kBackToNormal, " is too Low!", kLow};

// Limit rows after a status row: the sensor's prefix followed by these.
using LimitNames = std::initializer_list<const char*>;
// Sensor steps through these suffixes and its array of values side by side, so the order here must
// match that array. With the prefix "5V" the first row is named "5VHighLimit" and gets the high
// value, 5750.
constexpr LimitNames kFullLimits = {"HighLimit", "LowLimit", "WarningHighLimit", "WarningLowLimit"};
constexpr LimitNames kFanLimits = {"LowLimit", "WarningLowLimit"};
constexpr LimitNames kRateLimits = {"HighLimit", "WarningHighLimit"};

// A sensor with four limits: High / Low / WarningHigh / WarningLow and the SET range.
struct FullSensor {
    const char* prefix;
    const char* subject;
    int32_t high, low, warningHigh, warningLow;
    Range range;
};

// Voltages are in thousandths of a volt: 13800 is 13.8 V. In each entry low < warningLow <
// warningHigh < high, and all four lie within the range. On a negative rail the high limit is
// therefore the one nearer zero: -12V has high -10200 and low -13800.
constexpr FullSensor kBoardSensors[] = {
    {"Temperature", "The System Temperature", 70, -10, 60, 0, {-55, 125}},
    {"Vcore1", "The VCORE1 (CPU1 core voltage)", 3220, 2380, 3080, 2520, {1000, 3900}},
    {"Vcore2", "The VCORE2 (CPU2 core voltage if have)", 3220, 2380, 3080, 2520, {1000, 3900}},
    {"3V", "The +3.3 volts", 3995, 2805, 3830, 2970, {2700, 4100}},
    {"5V", "The +5 volts", 5750, 4250, 5500, 4500, {4200, 5800}},
    {"12V", "The +12 volts", 13800, 10200, 13200, 10800, {10000, 14000}},
    {"-12V", "The -12 volts", -10200, -13800, -10800, -13200, {-14000, -10000}},
    {"-5V", "The -5 volts", -4250, -5750, -4500, -5500, {-5800, -4200}},
};

constexpr FullSensor kCpuSensors[] = {
    {"CPU1Temperature", "The CPU1 Temperature", 80, -10, 70, 0, {-55, 125}},
    {"CPU2Temperature", "The CPU2 Temperature", 80, -10, 70, 0, {-55, 125}},
};

constexpr FullSensor kExtraVoltages[] = {
    {"5VSB", "The +5VSB volts", 5750, 4250, 5500, 4500, {4200, 5800}},
    {"CMOSBattery", "The CMOS Battery volts", 3750, 2750, 3600, 2900, {2700, 4100}},
    {"2dot5V", "The +2.5 volts", 2850, 1250, 2750, 1350, {1000, 3000}},
    {"1dot5V", "The +1.5/VTT volts", 1750, 1000, 1650, 1100, {1000, 2000}},
    {"NVRAMBattery", "The NVRAM Battery volts", 3750, 2750, 3600, 2900, {2700, 4100}},
    {"3VSB", "The +3VSB volts", 3750, 2750, 3600, 2900, {2700, 4100}},
};

// Backplane sensors; the prefix follows "BackPlane<n>" and the subject
// follows "The <board> BackPlane board".
constexpr FullSensor kBackplaneSensors[] = {
    {"Temperature", "Temperature", 70, -10, 60, 0, {-55, 125}},
    {"Plus5V", "+5V", 5750, 4250, 5500, 4500, {4200, 5800}},
    {"Plus12V", "+12V", 13800, 10200, 13200, 10800, {10000, 14000}},
};
constexpr int32_t kBackplaneFanLow = 1500;
constexpr int32_t kBackplaneFanWarningLow = 2000;
constexpr Range kFanRange = {1000, 20000};

// Backplane n (1-4) is told apart by its IDSEL1/IDSEL0 jumpers.
struct Jumpers {
    const char* idsel1;
    const char* idsel0;
};
// Indexed by n - 1, while the OID arc is n + 1: backplane 3 uses entry 2 (OFF, ON), has its rows
// under .8.4 and its texts under .9.4.
constexpr Jumpers kBackplaneJumpers[] = {
    {"ON", "ON"}, {"ON", "OFF"}, {"OFF", "ON"}, {"OFF", "OFF"}};
constexpr int kBackplanes = 4;
constexpr int kBackplaneBays = 6;

// Fans 1 to 3 have their own subjects; AddFansAndMail makes "The Fan 4" to "The Fan 12" from the
// number.
constexpr const char* kFanSubjects[] = {
    "The Fan 1 (Chassis Fan)",
    "The Fan 2 (CPU1 Fan)",
    "The Fan 3 (CPU2 or Power Fan)",
};
constexpr int kFans = 12;
constexpr int32_t kFanLow = 1500;
constexpr int32_t kFanWarningLow = 1800;

// Seven pairs, the good state before the bad one, beside the seven status rows of group .14. A new
// status row needs its pair here, and kPowerStatusRows has to grow with it.
constexpr const char* kPowerTexts[] = {
    "The power module 1 is plugin.",           "The power module 1 is plugout.",
    "The power module 1 DC is good.",          "The power module 1 DC is bad.",
    "The power module 1 AC is good.",          "The power module 1 AC is bad.",
    "The power module 2 is plugin.",           "The power module 2 is plugout.",
    "The power module 2 DC is good.",          "The power module 2 DC is bad.",
    "The power module 2 AC is good.",          "The power module 2 AC is bad.",
    "The power fan is back to Normal status.", "The power fan is not good.",
};
constexpr int kPowerStatusRows = 7;

// Utilisation rows: High and WarningHigh limits, always 95 and 90 of 0..100.
constexpr int32_t kRateHigh = 95;
constexpr int32_t kRateWarningHigh = 90;
constexpr Range kPercentRange = {0, 100};
constexpr int kDrives = 20;
constexpr int kMdArrays = 5;
constexpr int kSmartDisks = 12;
constexpr int kNics = 8;

constexpr Range kSwitch = {0, 1};

// The rows of each backplane whose presence values the hardware configuration
// writes through the link table: board, LED fan, cooling fans, bay plug and power.
constexpr int kBPConfLinkColumns[] = {1,  28, 29, 30, 31, 33, 34, 36,
                                      37, 39, 40, 42, 43, 45, 52, 54};
// 16 columns for 4 backplanes make 64 links. The columns are the arcs that AddBackplane hands out
// by position: bay 2 takes 34, 35 and 36, and its SCSI id, 35, is left out. A row inserted there
// moves the later arcs, and this size check does not notice that, so the column list must be
// redone by hand.
static_assert(std::size(kBPConfLinkColumns) * kBackplanes == kBPConfLinkCount);

std::string Num(int n) {
    return std::to_string(n);
}

// Copies text into a fixed field; a text that does not fit is a fault in the
// tables below, so it stops the program before any row is served.
template <std::size_t N>
void CopyField(char (&field)[N], std::string_view text) {
    // N includes the closing NUL, so a field of 16 bytes holds at most 15 characters.
    if (text.size() >= N) {
        std::fprintf(stderr, "default MIB table: \"%.*s\" does not fit in %zu bytes\n",
                     static_cast<int>(text.size()), text.data(), N);
        std::abort();
    }
    std::memcpy(field, text.data(), text.size());
    field[text.size()] = '\0';
}

struct DefaultTables {
    MibRow mib[kMibRowCount];
    StringEntry strings[kStringEntryCount];
    BPConfLink links[kBPConfLinkCount];
};

// ---------------------------------------------------------------------------
// Appends rows in table order and links each walk: every row's Next is the
// row after it, and the last object row of a group goes back to a group root.

enum class WalkEnd { kOwnRoot, kEnclosingRoot };

// Holds the fill counts of the three tables and the state of the one open group. Group or
// FirstSubgroup opens a group, the row methods fill it, and the next Group, CloseGroup or Finish
// sets its back link. Calls that number their own OID need an open group, because prefix and arc
// come from it.
class TableBuilder {
  public:
    explicit TableBuilder(DefaultTables& tables) : t_(tables) {}

    // A group root; its objects are numbered from firstArc unless given an OID.
    void Group(std::string_view suffix, int firstArc = 1, WalkEnd end = WalkEnd::kOwnRoot) {
        // The previous group must be closed first: CloseGroup still needs the old root_ and
        // walkEnd_, and it takes the last row in the table as that group's last object.
        CloseGroup();
        // Taken before the new root is appended, so this is the row just ahead of it. For a first
        // subgroup that has to be the enclosing root itself, with no object row between them.
        int enclosing = rows_ - 1;
        prefix_ = std::string(kMibBaseOid) + std::string(suffix);
        arc_ = firstArc;
        Row(prefix_, "X", "X", kAccessGroup, 0, {0, 0});
        root_ = rows_ - 1;
        if (end == WalkEnd::kEnclosingRoot) {
            if (enclosing < 0 || t_.mib[enclosing].Access != kAccessGroup)
                Fail("a first subgroup must follow its enclosing root");
            // The subgroup's last object will go back to the outer root instead of its own. For .9
            // and .9.2 this means that the last text of .9.2 points to the row of .9, while .9.3
            // to .9.5 return to their own roots.
            walkEnd_ = enclosing;
        } else {
            walkEnd_ = root_;
        }
    }
    void FirstSubgroup(std::string_view suffix, int firstArc = 1) {
        Group(suffix, firstArc, WalkEnd::kEnclosingRoot);
    }

    // Ends the open group: its last object row points back to the group root.
    void CloseGroup() {
        // With the root at row 10 and objects in rows 11 to 14, row 14 gets Next = 10 in place of
        // 15. A group without objects is left alone, so its root keeps pointing to the row after
        // it, which is how .9 leads into .9.2.
        if (root_ >= 0 && rows_ - 1 > root_)
            t_.mib[rows_ - 1].Next = walkEnd_;
        // Marks that no group is open, so a second close, or a close after a row that stands
        // alone, changes no link.
        root_ = -1;
    }

    // Skips arcs of the open group that have no row.
    void SkipTo(int arc) { arc_ = arc; }

    // The OID of the next numbered object of the open group.
    std::string NextScalar() { return prefix_ + "." + Num(arc_++) + ".0"; }
    // An object in a column of a group's table: <group>.<column>.<index>.0
    std::string Cell(int column, int index) const {
        // Leaves arc_ untouched, so cells and numbered objects do not affect each other's numbers.
        return prefix_ + "." + Num(column) + "." + Num(index) + ".0";
    }

    void Status(const std::string& oid) { Row(oid, "X", "integer", kAccessStatus, 0, {0, 0}); }
    void Status() { Status(NextScalar()); }
    void Statuses(int count) {
        for (int i = 0; i < count; ++i) Status();
    }
    void Limit(const std::string& oid, const std::string& name, int32_t value, Range r) {
        Row(oid, name, "integer", kAccessThreshold, value, r);
    }
    void Setting(const std::string& name, int32_t value, Range r) {
        Row(NextScalar(), name, "integer", kAccessSetting, value, r);
    }
    void Setting(const std::string& oid, const std::string& name, int32_t value, Range r) {
        Row(oid, name, "integer", kAccessSetting, value, r);
    }
    void Trigger(const std::string& name, int32_t value, Range r) {
        Row(NextScalar(), name, "integer", kAccessTrigger, value, r);
    }
    void PollFreq(const std::string& name, int32_t value, Range r) {
        Row(NextScalar(), name, "integer", kAccessPollFreq, value, r);
    }
    void Alert(const std::string& text) { Text(NextScalar(), "X", kAccessAlertText, text); }
    void Managed(const std::string& text, const std::string& name = "X") {
        Text(NextScalar(), name, kAccessManagedString, text);
    }
    void ManagedAt(int arc, const std::string& name, const std::string& text) {
        SkipTo(arc);
        Managed(text, name);
    }
    void EmptyManaged(int count) {
        for (int i = 0; i < count; ++i) Managed("");
    }

    // Status row and four limits, numbered on from the next arc.
    void Sensor(const std::string& prefix, const FullSensor& s) {
        Status();
        // Same order as kFullLimits. In group .2 the first five arcs are taken, so Temperature has
        // its status at 6, then 70 at 7, -10 at 8, 60 at 9 and 0 at 10; Vcore1 starts at 11.
        const int32_t values[] = {s.high, s.low, s.warningHigh, s.warningLow};
        const int32_t* v = values;
        for (const char* limit : kFullLimits) Limit(NextScalar(), prefix + limit, *v++, s.range);
    }
    // Status row and two limits (fan or utilisation), at the given OIDs.
    void TwoLimitSensor(const std::string (&oids)[3], const std::string& prefix, LimitNames names,
                        int32_t first, int32_t second, Range r) {
        Status(oids[0]);
        // The name list must have at least two entries, and the first value belongs to the first
        // name: the low limit for fans, the high limit for rates.
        Limit(oids[1], prefix + names.begin()[0], first, r);
        Limit(oids[2], prefix + names.begin()[1], second, r);
    }
    void TwoLimitSensor(const std::string& prefix, LimitNames names, int32_t first, int32_t second,
                        Range r) {
        // A braced list is evaluated from left to right, so the status gets the lowest arc and the
        // limits the next two. As plain function arguments the three calls would have no fixed
        // order.
        std::string oids[3] = {NextScalar(), NextScalar(), NextScalar()};
        TwoLimitSensor(oids, prefix, names, first, second, r);
    }

    // One alert text per ending, each the subject followed by the ending.
    void Alerts(const std::string& subject, Endings endings) {
        for (const char* ending : endings) Alert(subject + ending);
    }

    // Adds a link table entry for a row already in the table.
    void Link(const std::string& oid) {
        if (links_ >= static_cast<int>(kBPConfLinkCount))
            Fail("too many backplane links");
        // Links are counted apart from rows and only carry the OID text, so the text must equal
        // the row's OID exactly. The offset stays 0 in the default table.
        BPConfLink& l = t_.links[links_++];
        CopyField(l.OID, oid);
        l.MibRowOffset = 0;
    }

    void Finish() {
        // Has to come before the end row is added, or the end row would be taken as the last
        // object of the open group and receive its back link.
        CloseGroup();
        Row("#", "X", "X", kAccessEndRow, 0, {0, 0});
        // Row() has just set Next to an index past the end of the table; 0 replaces it.
        t_.mib[rows_ - 1].Next = 0;
        // Overfull tables are already stopped while rows are added, so this mainly catches tables
        // left short. Adding or removing a row, text or link therefore also means changing the
        // matching count constant.
        if (rows_ != static_cast<int>(kMibRowCount) ||
            strings_ != static_cast<int>(kStringEntryCount) ||
            links_ != static_cast<int>(kBPConfLinkCount))
            Fail("the default tables do not have their fixed sizes");
    }

    // The group root just added carries "integer" where others carry "X".
    void RootTypeName(const char* typeName) { CopyField(t_.mib[root_].TypeName, typeName); }

  private:
    void Row(const std::string& oid, const std::string& name, const char* typeName, char access,
             int32_t value, Range r) {
        if (rows_ >= static_cast<int>(kMibRowCount))
            Fail("too many MIB rows");
        MibRow& row = t_.mib[rows_];
        CopyField(row.OID, oid);
        CopyField(row.Name, name);
        CopyField(row.TypeName, typeName);
        row.Access = access;
        row.Value = value;
        // Default link to the following row, set before rows_ is raised: row 0 gets 1. CloseGroup
        // and Finish later overwrite it where the walk has to turn back.
        row.Next = rows_ + 1;
        row.Min = r.min;
        row.Max = r.max;
        ++rows_;
    }
    void Text(const std::string& oid, const std::string& name, char access,
              const std::string& text) {
        if (strings_ >= static_cast<int>(kStringEntryCount))
            Fail("too many string entries");
        // The text has its own limit, kStringTextMax, checked before the row is added; the message
        // printed is the offending text itself.
        if (text.size() > kStringTextMax)
            Fail(text.c_str());
        // The row holds no text and its Value stays 0. The entry below gets the same OID, and that
        // equality is how FormatDefaultMibTable finds the text again.
        Row(oid, name, "string", access, 0, {0, 0});
        StringEntry& e = t_.strings[strings_++];
        CopyField(e.OID, oid);
        CopyField(e.Text, text);
    }
    [[noreturn]] static void Fail(const char* what) {
        std::fprintf(stderr, "default MIB table: %s\n", what);
        std::abort();
    }

    DefaultTables& t_;
    int rows_ = 0;
    int strings_ = 0;
    int links_ = 0;
    // Row index of the open group's root, or -1 when no group is open.
    int root_ = -1;
    // Row index that the open group's last object will point to: its own root, or the enclosing
    // root for a first subgroup.
    int walkEnd_ = -1;
    int arc_ = 1;
    std::string prefix_;
};

// ---------------------------------------------------------------------------
// The groups, in table order.

void AddSensors(TableBuilder& t, std::span<const FullSensor> sensors) {
    for (const FullSensor& s : sensors) t.Sensor(s.prefix, s);
}

// The group of alert texts of a sensor group: five per sensor, in its order.
void AddSensorTexts(TableBuilder& t, const char* group, std::span<const FullSensor> sensors) {
    t.Group(group);
    // Uses the same array as the sensor rows, so sensor i, counted from 0, has its texts at arcs
    // 5i + 1 to 5i + 5. Vcore1 is entry 1 of kBoardSensors and has .3.6.0 to .3.10.0.
    for (const FullSensor& s : sensors) t.Alerts(s.subject, kFullEndings);
}

void AddDescriptionAndBoardSensors(TableBuilder& t) {
    t.Group(".2");
    t.Managed("Morvath Computer Corporation");
    t.Managed("Morvath SNMP Extension Agent for Linux (Redhat 6.0/6.1)");
    t.Managed("Morvath Computer Corporation, 18 Quarry Lane, Eastfield");
    t.Managed("Tel: +1 555 0142, http://www.morvath.example");
    t.PollFreq("PollFreq", 10, {1, 10000});
    AddSensors(t, kBoardSensors);
    AddSensorTexts(t, ".3", kBoardSensors);
}

void AddAsrAndRestart(TableBuilder& t) {
    t.Group(".4");
    t.Setting("ASREnable", 0, kSwitch);
    t.Setting("ChassisEnable", 0, kSwitch);
    // Arc 3 has no row, so the chassis status is .4.4.0 and its two texts are .4.5.0 and .4.6.0.
    t.SkipTo(4);
    t.Status();
    t.Alert("The Chassis has closed");
    t.Alert("The Chassis has opened");

    t.Group(".5");
    t.Setting("RebootSystemEnable", 0, kSwitch);
    t.Trigger("X", 0, kSwitch);
}

void AddCpuTemperatures(TableBuilder& t) {
    t.Group(".6");
    AddSensors(t, kCpuSensors);
    AddSensorTexts(t, ".7", kCpuSensors);
}

void AddBackplane(TableBuilder& t, int n) {
    const std::string p = "BackPlane" + Num(n);
    const Jumpers& j = kBackplaneJumpers[n - 1];
    t.Group(".8." + Num(n + 1));
    if (n == 1)
        t.RootTypeName("integer");
    t.Status();  // present
    t.Managed(j.idsel1);
    t.Managed(j.idsel0);
    t.Status();  // remote start
    t.Status();  // delay start
    t.Managed("QARN Hot-Swap SCA BackPlane");
    // Arcs 1 to 6 are used above, so the three sensors fill 7 to 21 and the two fans 22 to 27. The
    // presence rows that follow land on 28 to 30, as kBPConfLinkColumns expects.
    for (const FullSensor& s : kBackplaneSensors) t.Sensor(p + s.prefix, s);
    for (int fan = 1; fan <= 2; ++fan)
        t.TwoLimitSensor(p + "CoolingFan" + Num(fan) + "Speed", kFanLimits, kBackplaneFanLow,
                         kBackplaneFanWarningLow, kFanRange);
    t.Statuses(3);  // LED fan module, cooling fan 1, cooling fan 2 present
    // Stops at bay 5, which covers arcs 31 to 45. The six settings take 46 to 51, and bay 6 gets
    // 52 to 54 at the end.
    for (int bay = 1; bay < kBackplaneBays; ++bay)
        t.Statuses(3);  // drive plugged, SCSI id, bay power
    t.Setting(p + "AutoAdjustCoolingFanEnable", 0, kSwitch);
    t.Setting(p + "AutoAdjustCoolingFanTimeInterval", 60, {1, 1000});
    t.Setting(p + "CoolingFanSpeedGrade", 4, {1, 4});
    t.Setting(p + "CoolingFanDisable", 0, kSwitch);
    t.Trigger(p + "ReMap", 0, kSwitch);
    t.Setting(p + "DrivePowerOff", 0, {0, 5});
    t.Statuses(3);  // bay 6 came last, after the settings
}

void AddBackplaneTexts(TableBuilder& t, int n) {
    const Jumpers& j = kBackplaneJumpers[n - 1];
    const std::string board =
        std::string("(IDSEL1 = ") + j.idsel1 + " & IDSEL0 = " + j.idsel0 + ") BackPlane board";
    // The first subgroup must directly follow the root of .9, which has no objects of its own;
    // Group stops the program otherwise.
    if (n == 1)
        t.FirstSubgroup(".9.2");
    else
        t.Group(".9." + Num(n + 1));
    for (const FullSensor& s : kBackplaneSensors)
        t.Alerts("The " + board + " " + s.subject, kFullEndings);
    for (int fan = 1; fan <= 2; ++fan)
        t.Alerts("The " + board + " Cooling Fan" + Num(fan) + " Speed", kFanEndings);
    t.Alert("The LEDFan Module has plug in the " + board);
    t.Alert("The LEDFan Module has not plug in the " + board);
    for (int fan = 1; fan <= 2; ++fan) {
        const std::string f = "The Cooling Fan" + Num(fan);
        t.Alert(f + " working well in  the " + board);
        t.Alert(f + " has not plug in or not working in the " + board);
    }
    // Here bay 6 follows bay 5 directly, unlike in the status rows. The texts before the loop use
    // arcs 1 to 27, so bay b starts at 28 + 4(b - 1): bay 6 has 48 to 51.
    for (int bay = 1; bay <= kBackplaneBays; ++bay) {
        const std::string b = "Drive Bay " + Num(bay) + " of the " + board;
        t.Alert("The Hard Drive has plug in " + b);
        t.Alert("The Hard Drive has not plug in " + b);
        t.Alert("The Power Subsystem of " + b + " is GOOD");
        t.Alert("The Power Subsystem of " + b + " is SHORT-CIRCUIT or POWER-OFF");
    }
}

void AddBackplanes(TableBuilder& t) {
    t.Group(".8");
    t.Managed("");  // summary, written from the hardware configuration
    for (int n = 1; n <= kBackplanes; ++n) AddBackplane(t, n);

    t.Group(".9");
    for (int n = 1; n <= kBackplanes; ++n) AddBackplaneTexts(t, n);

    // Builds each OID afresh from the column number. For backplane 2 and column 31 this is
    // .8.3.31.0, the plug row of its first bay.
    for (int n = 1; n <= kBackplanes; ++n)
        for (int column : kBPConfLinkColumns)
            t.Link(std::string(kMibBaseOid) + ".8." + Num(n + 1) + "." + Num(column) + ".0");
}

void AddEventActionAndVoltages(TableBuilder& t) {
    t.Group(".10");
    t.Setting("EnventActionType", 0, {0, 3});
    t.Setting("EnventActionTimer", 60, {10, 600});
    t.Setting("RepeatTrapEnable", 1, kSwitch);

    t.Group(".11");
    AddSensors(t, kExtraVoltages);
    AddSensorTexts(t, ".12", kExtraVoltages);
}

void AddFanControlAndPower(TableBuilder& t) {
    t.Group(".13");
    t.Setting("AutoAdjustCPU1FanSpeedEnable", 0, kSwitch);
    t.Setting("AutoAdjustCPU1FanTimeInterval", 60, {1, 1000});
    t.Setting("CPU1FanSpeedGrade", 15, {0, 15});
    t.Setting("AutoAdjustCPU2ChassisFanSpeedEnable", 0, kSwitch);
    t.Setting("AutoAdjustCPU2ChassisFanTimeInterval", 60, {1, 1000});
    t.Setting("CPU2ChassisFanSpeedGrade", 15, {0, 15});

    t.Group(".14");
    t.Statuses(kPowerStatusRows);

    t.Group(".15");
    for (const char* text : kPowerTexts) t.Alert(text);
}

void AddFruTexts(TableBuilder& t) {
    t.Group(".16");
    t.FirstSubgroup(".16.2");
    t.EmptyManaged(15);
    for (int g = 3; g <= 7; ++g) {
        // Numbering starts at 4 in these groups, giving arcs 4 to 8; groups .16.8 to .16.10 start
        // at 9 and give 9 to 13.
        t.Group(".16." + Num(g), 4);
        t.EmptyManaged(5);
    }
    for (int g = 8; g <= 10; ++g) {
        t.Group(".16." + Num(g), 9);
        t.EmptyManaged(5);
    }
}

void AddFansAndMail(TableBuilder& t) {
    t.Group(".17");
    for (int k = 1; k <= kFans; ++k)
        t.TwoLimitSensor("Fan" + Num(k), kFanLimits, kFanLow, kFanWarningLow, kFanRange);

    t.Group(".18");
    for (int k = 1; k <= kFans; ++k) {
        std::string subject = k <= 3 ? kFanSubjects[k - 1] : "The Fan " + Num(k);
        // Three texts per fan in both cases, so fan k keeps arcs 3k - 2 to 3k, the same numbers as
        // its three rows in group .17.
        t.Alerts(subject, k == 1 ? kChassisFanEndings : kFanEndings);
    }

    t.Group(".19");
    t.Setting("EMailEnable", 0, kSwitch);
    t.ManagedAt(6, "EMailFromAddress", "root");
    t.ManagedAt(7, "EMailToAddress", "root@localhost");
}

void AddHostRows(TableBuilder& t) {
    t.Group(".9999.5");
    t.FirstSubgroup(".9999.5.1");
    t.TwoLimitSensor({t.Cell(1, 1), t.Cell(2, 1), t.Cell(3, 1)}, "CPURate", kRateLimits, kRateHigh,
                     kRateWarningHigh, kPercentRange);
    t.Setting(t.Cell(4, 1), "CPURateEnable", 0, kPercentRange);
    t.Group(".9999.5.2");
    t.TwoLimitSensor({t.Cell(1, 1), t.Cell(2, 1), t.Cell(3, 1)}, "MemRate", kRateLimits, kRateHigh,
                     kRateWarningHigh, kPercentRange);
    t.Group(".9999.5.3");
    // Rows are stored drive by drive while the OID puts the column first: drive 2 has .1.2.0,
    // .2.2.0 and .3.2.0 under .9999.5.3. Table order is thus not OID order here.
    for (int d = 1; d <= kDrives; ++d)
        t.TwoLimitSensor({t.Cell(1, d), t.Cell(2, d), t.Cell(3, d)}, "Drive" + Num(d) + "Rate",
                         kRateLimits, kRateHigh, kRateWarningHigh, kPercentRange);

    t.Group(".9999.6");
    t.Group(".9999.6.1");
    t.Alerts("The System CPU utilization", kRateEndings);
    t.Alerts("The CPU1 utilization", kRateEndings);
    t.Alerts("The CPU2 utilization", kRateEndings);
    t.Group(".9999.6.2");
    t.Alerts("The memory utilization", kRateEndings);
    t.Group(".9999.6.3");
    for (int d = 1; d <= kDrives; ++d) t.Alerts("The file system " + Num(d), kRateEndings);

    t.Group(".9999.7");
    t.Statuses(kDrives);
    t.Group(".9999.8");
    for (int d = 1; d <= kDrives; ++d) {
        t.Alert("The file system " + Num(d) + " is mounted");
        t.Alert("The file system " + Num(d) + " is un-mounted");
    }
    // The locator LED row stands alone between two groups and walks on.
    t.CloseGroup();
    // The close above gives the back link to the last mount text. Without it this row would count
    // as the group's last object and take that link instead.
    t.Status(std::string(kMibBaseOid) + ".9999.12.1.0");

    t.Group(".9999.13.2");
    for (int m = 1; m <= kMdArrays; ++m) t.Alert("");  // status text, written by the md array pass
    t.Group(".9999.14");
    for (int m = 1; m <= kMdArrays; ++m) {
        const std::string md = "The MD " + Num(m);
        t.Alert(md + " is back to Normal status");
        t.Alert(md + " enters Fatal status");
        t.Alert(md + " enters Warning status");
    }
    t.Group(".9999.15");
    t.Statuses(kMdArrays);
    t.Group(".9999.16");
    for (int m = 1; m <= kMdArrays; ++m) {
        t.Alert("The MD " + Num(m) + " is exist");
        t.Alert("The MD " + Num(m) + " is not exist");
    }

    t.Group(".9999.22");
    t.Statuses(kSmartDisks);
    t.Group(".9999.23");
    for (int h = 1; h <= kSmartDisks; ++h)
        t.Alert("The SMART of HD " + Num(h) + " is bad! (Warning)");

    t.Group(".9999.24");
    for (int k = 1; k <= kNics; ++k)
        t.TwoLimitSensor("NIC" + Num(k) + "Rate", kRateLimits, kRateHigh, kRateWarningHigh,
                         kPercentRange);
    t.Group(".9999.25");
    for (int k = 1; k <= kNics; ++k) t.Alerts("The NIC " + Num(k), kRateEndings);
}

const DefaultTables& Tables() {
    // Initialising a local static runs the lambda once, even with several threads. The block is
    // not freed, which keeps the returned pointers valid until the process ends.
    static const DefaultTables* tables = [] {
        // The braces zero the whole block, so field bytes after a copied text are zero too.
        auto* built = new DefaultTables{};
        TableBuilder t(*built);
        AddDescriptionAndBoardSensors(t);
        AddAsrAndRestart(t);
        AddCpuTemperatures(t);
        AddBackplanes(t);
        AddEventActionAndVoltages(t);
        AddFanControlAndPower(t);
        AddFruTexts(t);
        AddFansAndMail(t);
        AddHostRows(t);
        t.Finish();
        return built;
    }();
    return *tables;
}

}  // namespace

const MibRow* DefaultMibTable() {
    return Tables().mib;
}
const StringEntry* DefaultStringTable() {
    return Tables().strings;
}
const BPConfLink* DefaultBPConfLinkTable() {
    return Tables().links;
}

std::string FormatDefaultMibTable() {
    const DefaultTables& t = Tables();
    std::string out;
    char line[512];
    // Runs over the full count, so the end row is printed as well.
    for (std::size_t i = 0; i < kMibRowCount; ++i) {
        const MibRow& r = t.mib[i];
        std::snprintf(line, sizeof line, "%zu\t%s\t%s\t%s\t%c\t%d\t%d\t%d\t%d", i, r.OID, r.Name,
                      r.TypeName, r.Access, r.Value, r.Next, r.Min, r.Max);
        out += line;
        // These are the two access kinds that TableBuilder::Text writes, so each such row has an
        // entry. The first entry with an equal OID is taken; an empty text still leaves its tab.
        if (r.Access == kAccessAlertText || r.Access == kAccessManagedString) {
            out += '\t';
            for (const StringEntry& e : t.strings)
                if (std::strcmp(e.OID, r.OID) == 0) {
                    out += e.Text;
                    break;
                }
        }
        out += '\n';
    }
    return out;
}

std::string FormatDefaultOidIndex() {
    const MibRow* rows = Tables().mib;
    std::vector<int32_t> order;
    int32_t endRow = -1;
    for (std::size_t i = 0; i < kMibRowCount; ++i) {
        // The end row is kept out of the sorted list and reported by its index alone.
        if (IsEndRow(rows[i])) {
            endRow = static_cast<int32_t>(i);
            break;
        }
        order.push_back(static_cast<int32_t>(i));
    }
    // strcmp compares bytes, not numbers: under the base OID, .10 comes before .2, and a root
    // comes before its own objects. A binary search over the list must compare in the same way.
    std::sort(order.begin(), order.end(),
              [rows](int32_t a, int32_t b) { return std::strcmp(rows[a].OID, rows[b].OID) < 0; });
    std::string out = "// Made from the default MIB table by qarn_mib_dump --oid-index.\n";
    out += "inline constexpr int32_t kDefaultEndRow = " + std::to_string(endRow) + ";\n";
    out += "inline constexpr OidIndexEntry kDefaultOidIndex[] = {\n";
    // The number written is the row's place in the table, not in the sorted list, so the index
    // must be made again whenever rows move.
    for (int32_t i : order)
        out += std::string("    {\"") + rows[i].OID + "\", " + std::to_string(i) + "},\n";
    out += "};\n";
    return out;
}

}  // namespace qarn
