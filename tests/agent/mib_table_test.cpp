// The default object tree, checked against facts written down independently
// of the code that builds it, and against the committed golden dump.
#include "agent/mib_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace qarn {
namespace {

// The tests name objects by suffix; the tables hold the whole OID, so each lookup puts kMibBaseOid
// in front first.
std::string Full(const std::string& suffix) {
    return std::string(kMibBaseOid) + suffix;
}

// Gives the row index of an object, or -1 when the table lacks it. The scan stops at the end row,
// whose OID starts with '#', and needs no row count; callers must check for -1 before they index
// the table.
int RowOf(const std::string& suffix) {
    const MibRow* rows = DefaultMibTable();
    const std::string oid = Full(suffix);
    for (int i = 0; rows[i].OID[0] != '#'; ++i)
        if (oid == rows[i].OID)
            return i;
    return -1;
}

// Takes the whole OID, unlike RowOf and TextOf, which take a suffix. The string table is searched
// by its entry count because the loop relies on no end marker. Returns null when no entry matches.
const StringEntry* EntryOf(const char* oid) {
    const StringEntry* entries = DefaultStringTable();
    for (std::size_t i = 0; i < kStringEntryCount; ++i)
        if (std::strcmp(entries[i].OID, oid) == 0)
            return &entries[i];
    return nullptr;
}

std::string TextOf(const std::string& suffix) {
    const StringEntry* e = EntryOf(Full(suffix).c_str());
    // A missing entry becomes a marker text, so a comparison fails with a readable message and no
    // string is built from a null pointer.
    return e ? e->Text : "<no entry>";
}

// What a walk of a group answers: GETNEXT from the root until a group root
// comes back.
std::vector<std::string> Walk(const std::string& rootSuffix) {
    const MibRow* rows = DefaultMibTable();
    std::vector<std::string> seen;
    int i = RowOf(rootSuffix);
    if (i < 0)
        return seen;
    // The step bound ends the walk even if the Next links run in a circle that holds no group
    // root. No correct walk needs more steps than the table has rows.
    for (int steps = 0; steps < static_cast<int>(kMibRowCount); ++steps) {
        i = rows[i].Next;
        // The range checks come before the access test, so a bad link ends the walk and is not
        // used as an index. Any group root stops it, not just the one it began at, because some
        // last rows return to a parent root.
        if (i < 0 || i >= static_cast<int>(kMibRowCount) || rows[i].Access == kAccessGroup)
            break;
        seen.push_back(std::string(rows[i].OID).substr(std::strlen(kMibBaseOid)));
    }
    return seen;
}

TEST(DefaultMibTable, MatchesTheGoldenDump) {
    const std::string path = std::string(QARN_SOURCE_DIR) + "/tests/agent/default_mib_table.txt";
    std::ifstream in(path);
    ASSERT_TRUE(in) << path;
    std::stringstream golden;
    golden << in.rdbuf();
    std::istringstream want(golden.str()), got(FormatDefaultMibTable());
    std::string w, g;
    for (int line = 0;; ++line) {
        // Both streams advance on every turn, so the same line of each is compared and a shorter
        // side shows up as unequal flags. Reading by line means that a missing newline at the very
        // end makes no difference.
        bool moreWant = static_cast<bool>(std::getline(want, w));
        bool moreGot = static_cast<bool>(std::getline(got, g));
        ASSERT_EQ(moreWant, moreGot)
            << "line " << line << " (regenerate with build/bin/qarn_mib_dump > " << path
            << " once the change is intended)";
        if (!moreWant)
            break;
        // An assertion, so the test stops at the first differing line; one inserted row would
        // otherwise report nearly every line after it. The count starts at 0, one less than an
        // editor shows.
        ASSERT_EQ(w, g) << "line " << line;
    }
}

TEST(DefaultMibTable, HasTheRowCountOfEachAccessLetter) {
    std::map<char, int> count;
    const MibRow* rows = DefaultMibTable();
    for (std::size_t i = 0; i < kMibRowCount; ++i) ++count[rows[i].Access];
    // Whole maps are compared, so a letter that is not listed fails as well as a wrong count. The
    // counts add up to 1114 rows, which puts the end row at index 1113.
    EXPECT_EQ(count, (std::map<char, int>{{'G', 53},
                                          {'S', 220},
                                          {'T', 212},
                                          {'E', 34},
                                          {'F', 5},
                                          {'N', 1},
                                          {'A', 514},
                                          {'M', 74},
                                          {'X', 1}}));
}

// Loops such as the one in RowOf depend on this row to stop. The per-row tests below leave it out
// with i + 1 < kMibRowCount, so its fields are checked only here.
TEST(DefaultMibTable, EndsWithTheEndRow) {
    const MibRow& end = DefaultMibTable()[kMibRowCount - 1];
    EXPECT_STREQ(end.OID, "#");
    EXPECT_STREQ(end.Name, "X");
    EXPECT_STREQ(end.TypeName, "X");
    EXPECT_EQ(end.Access, 'X');
    EXPECT_EQ(end.Value, 0);
    EXPECT_EQ(end.Next, 0);
    EXPECT_EQ(end.Min, 0);
    EXPECT_EQ(end.Max, 0);
    // The header that tells a valid segment.
    EXPECT_STREQ(DefaultMibTable()[0].OID, kSegmentHeader);
}

// Where each group starts and ends.
TEST(DefaultMibTable, GroupsStandAtTheirRows) {
    // Both bounds are row indexes and the root itself is the first. Group .8.2, for example, spans
    // 120 to 174: its root and 54 objects. A root directly followed by a subgroup, such as .9 at
    // 340, has equal bounds.
    struct Case {
        const char* root;
        int first;
        int last;  // last row before the next group root
    };
    // The list has 47 of the 53 group roots. Rows 668 to 703, between .16.3 and .16.10, are not in
    // it, so a change there shows up in the golden dump and the access counts but not here.
    const Case cases[] = {
        {".2", 0, 45},
        {".3", 46, 86},
        {".4", 87, 92},
        {".5", 93, 95},
        {".6", 96, 106},
        {".7", 107, 117},
        {".8", 118, 119},
        {".8.2", 120, 174},
        {".8.3", 175, 229},
        {".8.4", 230, 284},
        {".8.5", 285, 339},
        {".9", 340, 340},
        {".9.2", 341, 392},
        {".9.3", 393, 444},
        {".9.4", 445, 496},
        {".9.5", 497, 548},
        {".10", 549, 552},
        {".11", 553, 583},
        {".12", 584, 614},
        {".13", 615, 621},
        {".14", 622, 629},
        {".15", 630, 644},
        {".16", 645, 645},
        {".16.2", 646, 661},
        {".16.3", 662, 667},
        {".16.10", 704, 709},
        {".17", 710, 746},
        {".18", 747, 783},
        {".19", 784, 787},
        {".9999.5", 788, 788},
        {".9999.5.1", 789, 793},
        {".9999.5.2", 794, 797},
        {".9999.5.3", 798, 858},
        {".9999.6", 859, 859},
        {".9999.6.1", 860, 869},
        {".9999.6.2", 870, 873},
        {".9999.6.3", 874, 934},
        {".9999.7", 935, 955},
        {".9999.8", 956, 996},
        {".9999.13.2", 998, 1003},
        {".9999.14", 1004, 1019},
        {".9999.15", 1020, 1025},
        {".9999.16", 1026, 1036},
        {".9999.22", 1037, 1049},
        {".9999.23", 1050, 1062},
        {".9999.24", 1063, 1087},
        {".9999.25", 1088, 1112},
    };
    const MibRow* rows = DefaultMibTable();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.root);
        EXPECT_EQ(RowOf(c.root), c.first);
        EXPECT_EQ(rows[c.first].Access, 'G');
        // Starts after the root and finds any group root that has slipped into the range; it runs
        // zero times when both bounds are equal.
        for (int i = c.first + 1; i <= c.last; ++i) EXPECT_NE(rows[i].Access, 'G') << "row " << i;
        // Two ranges end without a group root behind them: row 997 is a scalar that stands between
        // groups, and row 1113 is the end row.
        EXPECT_TRUE(rows[c.last + 1].Access == 'G' || c.last + 1 == 997 || c.last + 1 == 1113)
            << "row " << c.last + 1;
    }
    // This scalar follows the last row of .9999.8 and has no root of its own, so no entry of the
    // list covers it.
    EXPECT_EQ(RowOf(".9999.12.1.0"), 997);
}

TEST(DefaultMibTable, RowsCarryTheirTypeNames) {
    const MibRow* rows = DefaultMibTable();
    // Stops before the end row, whose access letter 'X' would fall into the default case and be
    // expected to read "integer".
    for (std::size_t i = 0; i + 1 < kMibRowCount; ++i) {
        const MibRow& r = rows[i];
        std::string want;
        switch (r.Access) {
            case 'G':
                // Row 120 is where GroupsStandAtTheirRows finds .8.2. The exception is tied to the
                // index, so it has to move with that root when rows are added or removed before
                // it.
                want = i == 120 ? "integer" : "X";
                break;  // the root .8.2 alone
            case 'A':
            case 'M':
                want = "string";
                break;
            default:
                want = "integer";
                break;
        }
        // With a std::string on one side the comparison is by content, not by pointer.
        EXPECT_EQ(r.TypeName, want) << r.OID;
        // Only the letters T, E, F and N may carry a default or a range. String rows keep their
        // default in the string table, so their numeric fields stay 0.
        if (r.Access == 'G' || r.Access == 'S' || r.Access == 'A' || r.Access == 'M') {
            EXPECT_EQ(r.Value, 0) << r.OID;
            EXPECT_EQ(r.Min, 0) << r.OID;
            EXPECT_EQ(r.Max, 0) << r.OID;
        }
        // Group roots have no ".0"; scalar objects end in it.
        bool scalar = std::string(r.OID).ends_with(".0");
        // Checks both directions at once: a root that ends in .0 fails, and so does an object that
        // does not.
        EXPECT_EQ(scalar, r.Access != 'G') << r.OID;
    }
}

// Rows as the tree lists them: Name, access, default and SET range.
TEST(DefaultMibTable, SettableRowsHaveTheirNamesDefaultsAndRanges) {
    struct Case {
        const char* oid;
        const char* name;
        char access;
        int32_t value, min, max;
    };
    // Values are signed and their order follows the sign: -12VHighLimit is -10200, inside -14000
    // to -10000. An access of 'F' or 'M' does not settle whether a row has a name: .5.2.0 has the
    // placeholder "X", while .8.2.50.0 and .19.6.0 have real ones.
    const Case cases[] = {
        {".2.5.0", "PollFreq", 'N', 10, 1, 10000},
        {".2.7.0", "TemperatureHighLimit", 'T', 70, -55, 125},
        {".2.10.0", "TemperatureWarningLowLimit", 'T', 0, -55, 125},
        {".2.13.0", "Vcore1LowLimit", 'T', 2380, 1000, 3900},
        {".2.24.0", "3VWarningHighLimit", 'T', 3830, 2700, 4100},
        {".2.32.0", "12VHighLimit", 'T', 13800, 10000, 14000},
        {".2.37.0", "-12VHighLimit", 'T', -10200, -14000, -10000},
        {".2.45.0", "-5VWarningLowLimit", 'T', -5500, -5800, -4200},
        {".4.1.0", "ASREnable", 'E', 0, 0, 1},
        {".4.2.0", "ChassisEnable", 'E', 0, 0, 1},
        {".5.1.0", "RebootSystemEnable", 'E', 0, 0, 1},
        {".5.2.0", "X", 'F', 0, 0, 1},
        {".6.2.0", "CPU1TemperatureHighLimit", 'T', 80, -55, 125},
        {".6.9.0", "CPU2TemperatureWarningHighLimit", 'T', 70, -55, 125},
        {".8.2.8.0", "BackPlane1TemperatureHighLimit", 'T', 70, -55, 125},
        {".8.3.16.0", "BackPlane2Plus5VWarningLowLimit", 'T', 4500, 4200, 5800},
        {".8.4.19.0", "BackPlane3Plus12VLowLimit", 'T', 10200, 10000, 14000},
        {".8.2.23.0", "BackPlane1CoolingFan1SpeedLowLimit", 'T', 1500, 1000, 20000},
        {".8.5.27.0", "BackPlane4CoolingFan2SpeedWarningLowLimit", 'T', 2000, 1000, 20000},
        {".8.2.46.0", "BackPlane1AutoAdjustCoolingFanEnable", 'E', 0, 0, 1},
        {".8.3.47.0", "BackPlane2AutoAdjustCoolingFanTimeInterval", 'E', 60, 1, 1000},
        {".8.4.48.0", "BackPlane3CoolingFanSpeedGrade", 'E', 4, 1, 4},
        {".8.5.49.0", "BackPlane4CoolingFanDisable", 'E', 0, 0, 1},
        {".8.2.50.0", "BackPlane1ReMap", 'F', 0, 0, 1},
        {".8.5.51.0", "BackPlane4DrivePowerOff", 'E', 0, 0, 5},
        {".10.1.0", "EnventActionType", 'E', 0, 0, 3},
        {".10.2.0", "EnventActionTimer", 'E', 60, 10, 600},
        {".10.3.0", "RepeatTrapEnable", 'E', 1, 0, 1},
        {".11.2.0", "5VSBHighLimit", 'T', 5750, 4200, 5800},
        {".11.10.0", "CMOSBatteryWarningLowLimit", 'T', 2900, 2700, 4100},
        {".11.13.0", "2dot5VLowLimit", 'T', 1250, 1000, 3000},
        {".11.19.0", "1dot5VWarningHighLimit", 'T', 1650, 1000, 2000},
        {".11.22.0", "NVRAMBatteryHighLimit", 'T', 3750, 2700, 4100},
        {".11.30.0", "3VSBWarningLowLimit", 'T', 2900, 2700, 4100},
        {".13.1.0", "AutoAdjustCPU1FanSpeedEnable", 'E', 0, 0, 1},
        {".13.2.0", "AutoAdjustCPU1FanTimeInterval", 'E', 60, 1, 1000},
        {".13.3.0", "CPU1FanSpeedGrade", 'E', 15, 0, 15},
        {".13.4.0", "AutoAdjustCPU2ChassisFanSpeedEnable", 'E', 0, 0, 1},
        {".13.5.0", "AutoAdjustCPU2ChassisFanTimeInterval", 'E', 60, 1, 1000},
        {".13.6.0", "CPU2ChassisFanSpeedGrade", 'E', 15, 0, 15},
        {".17.2.0", "Fan1LowLimit", 'T', 1500, 1000, 20000},
        {".17.3.0", "Fan1WarningLowLimit", 'T', 1800, 1000, 20000},
        {".17.35.0", "Fan12LowLimit", 'T', 1500, 1000, 20000},
        {".17.36.0", "Fan12WarningLowLimit", 'T', 1800, 1000, 20000},
        {".19.1.0", "EMailEnable", 'E', 0, 0, 1},
        {".19.6.0", "EMailFromAddress", 'M', 0, 0, 0},
        {".19.7.0", "EMailToAddress", 'M', 0, 0, 0},
        {".9999.5.1.2.1.0", "CPURateHighLimit", 'T', 95, 0, 100},
        {".9999.5.1.3.1.0", "CPURateWarningHighLimit", 'T', 90, 0, 100},
        {".9999.5.1.4.1.0", "CPURateEnable", 'E', 0, 0, 100},
        {".9999.5.2.2.1.0", "MemRateHighLimit", 'T', 95, 0, 100},
        {".9999.5.2.3.1.0", "MemRateWarningHighLimit", 'T', 90, 0, 100},
        {".9999.5.3.2.1.0", "Drive1RateHighLimit", 'T', 95, 0, 100},
        {".9999.5.3.3.20.0", "Drive20RateWarningHighLimit", 'T', 90, 0, 100},
        {".9999.24.2.0", "NIC1RateHighLimit", 'T', 95, 0, 100},
        {".9999.24.24.0", "NIC8RateWarningHighLimit", 'T', 90, 0, 100},
    };
    const MibRow* rows = DefaultMibTable();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.oid);
        int i = RowOf(c.oid);
        // A missing row ends the test here, since -1 would index in front of the table. The checks
        // below only record a failure, so one run shows each wrong field.
        ASSERT_GE(i, 0);
        EXPECT_STREQ(rows[i].Name, c.name);
        EXPECT_EQ(rows[i].Access, c.access);
        EXPECT_EQ(rows[i].Value, c.value);
        EXPECT_EQ(rows[i].Min, c.min);
        EXPECT_EQ(rows[i].Max, c.max);
    }
}

// Only rows saved in orlo.conf (and the backplane re-map triggers) have a Name,
// and no two rows share one: the reader stores a key into the first match.
TEST(DefaultMibTable, NamesAreUniqueAndOnlyOnSettableRows) {
    const MibRow* rows = DefaultMibTable();
    std::map<std::string, int> names;
    for (std::size_t i = 0; i + 1 < kMibRowCount; ++i) {
        const MibRow& r = rows[i];
        // The letters F and M are left out because only some of their rows have a name: four of
        // the five F rows and two of the 74 M rows.
        bool settable = r.Access == 'T' || r.Access == 'E' || r.Access == 'N';
        if (settable) {
            EXPECT_STRNE(r.Name, "X") << r.OID;
        }
        // "X" stands for no name and may repeat, so it stays out of the map. A name on any other
        // kind of row is not rejected here; it raises the total checked at the end, which is 253.
        if (std::strcmp(r.Name, "X") != 0) {
            // The map creates a count of 0 for a new name and the increment returns the old value,
            // so the first use passes and a second one sees 1 and fails.
            EXPECT_EQ(names[r.Name]++, 0) << r.Name;
        }
    }
    // 212 limits, 34 settings, the poll interval, four re-map triggers, two addresses.
    EXPECT_EQ(names.size(), 212u + 34u + 1u + 4u + 2u);
}

TEST(DefaultMibTable, WalksEndAtTheEndOfEachGroup) {
    // Expected lists leave out the root, because Walk records only what GETNEXT answers after it.
    EXPECT_EQ(Walk(".13"), (std::vector<std::string>{".13.1.0", ".13.2.0", ".13.3.0", ".13.4.0",
                                                     ".13.5.0", ".13.6.0"}));
    std::vector<std::string> bp4 = Walk(".8.5");
    // The size is asserted before the loop indexes the vector, so a short walk fails cleanly and
    // is not read past its end. Object c of the group stands at index c - 1.
    ASSERT_EQ(bp4.size(), 54u);
    for (int c = 1; c <= 54; ++c) EXPECT_EQ(bp4[c - 1], ".8.5." + std::to_string(c) + ".0");

    std::vector<std::string> texts4 = Walk(".9.5");
    ASSERT_EQ(texts4.size(), 51u);
    EXPECT_EQ(texts4.back(), ".9.5.51.0");

    std::vector<std::string> v = Walk(".11");
    ASSERT_EQ(v.size(), 30u);
    EXPECT_EQ(v[11], ".11.12.0");
    EXPECT_EQ(v[12], ".11.13.0");

    // Object numbers may start above 1 or have gaps, as in .4, which has no .4.3.0, and .19, which
    // goes from 1 to 6. A walk follows the row links and does not count numbers up.
    EXPECT_EQ(Walk(".16.3"), (std::vector<std::string>{".16.3.4.0", ".16.3.5.0", ".16.3.6.0",
                                                       ".16.3.7.0", ".16.3.8.0"}));
    EXPECT_EQ(Walk(".4"),
              (std::vector<std::string>{".4.1.0", ".4.2.0", ".4.4.0", ".4.5.0", ".4.6.0"}));
    EXPECT_EQ(Walk(".19"), (std::vector<std::string>{".19.1.0", ".19.6.0", ".19.7.0"}));
    // The last row here links to .9999.5 and not to .9999.5.1. The walk still ends, since every
    // group root stops it.
    EXPECT_EQ(Walk(".9999.5.1"), (std::vector<std::string>{".9999.5.1.1.1.0", ".9999.5.1.2.1.0",
                                                           ".9999.5.1.3.1.0", ".9999.5.1.4.1.0"}));
}

// The last row of a group returns to a group root: its own, except for the
// first subgroup of .9, .16 and .9999.5; the locator LED row walks on.
TEST(DefaultMibTable, LastRowsOfGroupsLinkBackToARoot) {
    struct Case {
        const char* last;
        const char* next;
    };
    // The first subgroup of .9 shows the exception: .9.2.51.0 is row 392 and links to .9 at row
    // 340, not to .9.2 at 341. By contrast, .9999.6.1.9.0 returns to its own root although it also
    // closes a first subgroup.
    const Case cases[] = {
        {".2.45.0", ".2"},
        {".8.1.0", ".8"},
        {".8.2.54.0", ".8.2"},
        {".9.2.51.0", ".9"},
        {".9.3.51.0", ".9.3"},
        {".16.2.15.0", ".16"},
        {".16.10.13.0", ".16.10"},
        {".9999.5.1.4.1.0", ".9999.5"},
        {".9999.5.2.3.1.0", ".9999.5.2"},
        {".9999.6.1.9.0", ".9999.6.1"},
        {".9999.8.40.0", ".9999.8"},
        {".9999.12.1.0", ".9999.13.2"},
        {".9999.25.24.0", ".9999.25"},
    };
    const MibRow* rows = DefaultMibTable();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.last);
        int i = RowOf(c.last);
        ASSERT_GE(i, 0);
        // Next holds a row index, not an OID, so a row inserted into the table shifts the expected
        // values of all links behind it. Looking up the target by OID spares this test from
        // repeating those numbers.
        EXPECT_EQ(rows[i].Next, RowOf(c.next));
    }
    // Every other row answers the row after it.
    int linkedBack = 0;
    // Row 997 links to 998, which is simply the next row, and so is not counted. The end row is
    // left out because its Next of 0 would be counted as a link back.
    for (std::size_t i = 0; i + 1 < kMibRowCount; ++i)
        if (rows[i].Next != static_cast<int>(i) + 1)
            ++linkedBack;
    // One per group that has rows of its own: 53 roots less .9, .16, .9999.5, .9999.6.
    EXPECT_EQ(linkedBack, 49);
}

// Texts are compared character by character, so spacing counts too, such as the two spaces in
// .9.2.24.0. The sample takes early, middle and late rows of a group, where a slip in numbering
// would show.
TEST(DefaultMibTable, AlertAndManagedTextsReadAsWritten) {
    struct Case {
        const char* oid;
        const char* text;
    };
    // Repeated items take a fixed number of rows. Fan texts take three each, so fan 12 starts at 3
    // * 11 + 1 = 34 and its "too Low" text is .18.35.0. Drive bays take four from row 28 on, so
    // bay 6 starts at 28 + 4 * 5 = 48 and its "not plug in" text is row 49. The ON and OFF values
    // of .8.2 to .8.5 are the same pairs that the texts of .9.2 to .9.5 name.
    const Case cases[] = {
        {".2.1.0", "Morvath Computer Corporation"},
        {".2.2.0", "Morvath SNMP Extension Agent for Linux (Redhat 6.0/6.1)"},
        {".3.1.0", "The System Temperature is back to Normal status"},
        {".3.7.0", "The VCORE1 (CPU1 core voltage) is too High! (Fatal)"},
        {".3.15.0", "The VCORE2 (CPU2 core voltage if have) is Low! (Warning)"},
        {".3.18.0", "The +3.3 volts is too Low! (Fatal)"},
        {".3.40.0", "The -5 volts is Low! (Warning)"},
        {".4.5.0", "The Chassis has closed"},
        {".4.6.0", "The Chassis has opened"},
        {".7.9.0", "The CPU2 Temperature is High! (Warning)"},
        {".8.1.0", ""},
        {".8.2.2.0", "ON"},
        {".8.2.3.0", "ON"},
        {".8.3.2.0", "ON"},
        {".8.3.3.0", "OFF"},
        {".8.4.2.0", "OFF"},
        {".8.4.3.0", "ON"},
        {".8.5.2.0", "OFF"},
        {".8.5.3.0", "OFF"},
        {".8.4.6.0", "QARN Hot-Swap SCA BackPlane"},
        {".9.2.1.0",
         "The (IDSEL1 = ON & IDSEL0 = ON) BackPlane board Temperature is back to "
         "Normal status"},
        {".9.3.8.0", "The (IDSEL1 = ON & IDSEL0 = OFF) BackPlane board +5V is too Low! (Fatal)"},
        {".9.4.14.0", "The (IDSEL1 = OFF & IDSEL0 = ON) BackPlane board +12V is High! (Warning)"},
        {".9.5.17.0",
         "The (IDSEL1 = OFF & IDSEL0 = OFF) BackPlane board Cooling Fan1 Speed is "
         "too Low! (Fatal)"},
        {".9.2.21.0",
         "The (IDSEL1 = ON & IDSEL0 = ON) BackPlane board Cooling Fan2 Speed is Low! "
         "(Warning)"},
        {".9.2.22.0",
         "The LEDFan Module has plug in the (IDSEL1 = ON & IDSEL0 = ON) BackPlane "
         "board"},
        {".9.3.23.0",
         "The LEDFan Module has not plug in the (IDSEL1 = ON & IDSEL0 = OFF) "
         "BackPlane board"},
        {".9.2.24.0",
         "The Cooling Fan1 working well in  the (IDSEL1 = ON & IDSEL0 = ON) BackPlane "
         "board"},
        {".9.4.27.0",
         "The Cooling Fan2 has not plug in or not working in the (IDSEL1 = OFF & "
         "IDSEL0 = ON) BackPlane board"},
        {".9.2.28.0",
         "The Hard Drive has plug in Drive Bay 1 of the (IDSEL1 = ON & IDSEL0 = ON) "
         "BackPlane board"},
        {".9.2.31.0",
         "The Power Subsystem of Drive Bay 1 of the (IDSEL1 = ON & IDSEL0 = ON) "
         "BackPlane board is SHORT-CIRCUIT or POWER-OFF"},
        {".9.5.49.0",
         "The Hard Drive has not plug in Drive Bay 6 of the (IDSEL1 = OFF & IDSEL0 = "
         "OFF) BackPlane board"},
        {".9.5.50.0",
         "The Power Subsystem of Drive Bay 6 of the (IDSEL1 = OFF & IDSEL0 = OFF) "
         "BackPlane board is GOOD"},
        {".12.20.0", "The +1.5/VTT volts is Low! (Warning)"},
        {".12.30.0", "The +3VSB volts is Low! (Warning)"},
        {".15.1.0", "The power module 1 is plugin."},
        {".15.12.0", "The power module 2 AC is bad."},
        {".15.14.0", "The power fan is not good."},
        {".16.2.1.0", ""},
        {".18.1.0", "The Fan 1 (Chassis Fan) is back to Normal status"},
        {".18.2.0", "The Fan 1 (Chassis Fan) is too Low!"},
        {".18.5.0", "The Fan 2 (CPU1 Fan) is too Low! (Fatal)"},
        {".18.9.0", "The Fan 3 (CPU2 or Power Fan) is Low! (Warning)"},
        {".18.35.0", "The Fan 12 is too Low! (Fatal)"},
        {".19.6.0", "root"},
        {".19.7.0", "root@localhost"},
        {".9999.6.1.2.0", "The System CPU utilization is too High! (Fatal)"},
        {".9999.6.1.6.0", "The CPU1 utilization is High! (Warning)"},
        {".9999.6.2.1.0", "The memory utilization is back to Normal status"},
        {".9999.6.3.58.0", "The file system 20 is back to Normal status"},
        {".9999.8.1.0", "The file system 1 is mounted"},
        {".9999.8.40.0", "The file system 20 is un-mounted"},
        {".9999.13.2.5.0", ""},
        {".9999.14.15.0", "The MD 5 enters Warning status"},
        {".9999.16.3.0", "The MD 2 is exist"},
        {".9999.23.12.0", "The SMART of HD 12 is bad! (Warning)"},
        {".9999.25.23.0", "The NIC 8 is too High! (Fatal)"},
    };
    // The OID is printed with each failure, and the loop goes on, so one run lists all texts that
    // differ.
    for (const Case& c : cases) EXPECT_EQ(TextOf(c.oid), c.text) << c.oid;
}

TEST(DefaultStringTable, HoldsOneEntryForEveryStringRowInRowOrder) {
    const MibRow* rows = DefaultMibTable();
    const StringEntry* entries = DefaultStringTable();
    std::size_t next = 0;
    for (std::size_t i = 0; i < kMibRowCount; ++i) {
        bool stringRow = rows[i].Access == 'A' || rows[i].Access == 'M';
        int matches = 0;
        // Scans all entries for every row and does not stop at the first match, because a
        // duplicate entry has to be seen as well. Rows of other kinds must have none.
        for (std::size_t e = 0; e < kStringEntryCount; ++e)
            matches += std::strcmp(entries[e].OID, rows[i].OID) == 0;
        EXPECT_EQ(matches, stringRow ? 1 : 0) << rows[i].OID;
        // The bound keeps the read inside the string table when it has fewer entries than there
        // are string rows; the match count has already reported the missing one by then.
        if (stringRow && next < kStringEntryCount) {
            // The position advances even after a mismatch, so an entry that is missing or out of
            // place makes the entries after it fail as well.
            EXPECT_STREQ(entries[next++].OID, rows[i].OID);
        }
    }
    // Catches entries that belong to no row: they would leave the position short of the end. With
    // the access counts above, 514 + 74 = 588 entries are expected.
    EXPECT_EQ(next, kStringEntryCount);
    for (std::size_t e = 0; e < kStringEntryCount; ++e)
        EXPECT_LE(std::strlen(entries[e].Text), kStringTextMax) << entries[e].OID;
}

TEST(DefaultBPConfLinkTable, NamesTheSixteenPresenceRowsOfEachBackplane) {
    // The same 16 columns apply to each of the four backplanes, which makes 64 links. Their order
    // matters, since the links are compared by position: all columns of one backplane come before
    // the next backplane.
    const int columns[] = {1, 28, 29, 30, 31, 33, 34, 36, 37, 39, 40, 42, 43, 45, 52, 54};
    const BPConfLink* links = DefaultBPConfLinkTable();
    std::size_t k = 0;
    for (int backplane = 1; backplane <= 4; ++backplane)
        for (int column : columns) {
            // Backplane n lives in group .8.(n + 1), because .8.1.0 is a scalar of .8 itself.
            // Backplane 4 with column 54 gives .8.5.54.0, which is row 285 + 54 = 339.
            std::string suffix =
                ".8." + std::to_string(backplane + 1) + "." + std::to_string(column) + ".0";
            // Ends the test before a link past the end of the table is read.
            ASSERT_LT(k, kBPConfLinkCount);
            EXPECT_EQ(links[k].OID, Full(suffix));
            // The default links carry the OID only and an offset of 0, so the row has to be found
            // through the OID, as the next step does.
            EXPECT_EQ(links[k].MibRowOffset, 0);
            int row = RowOf(suffix);
            ASSERT_GE(row, 0) << suffix;
            EXPECT_EQ(DefaultMibTable()[row].Access, 'S') << suffix;
            ++k;
        }
    // Together with the bound in the loop this pins the exact size: a longer table would leave
    // links unchecked.
    EXPECT_EQ(k, kBPConfLinkCount);
}

}  // namespace
}  // namespace qarn
