// The polling list against the default MIB table: what each record names and
// what PollingListInit links it to.
#include "agent/polling_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "agent/mib_table.h"
#include "common/shared_segment.h"
#include "tests/polling/polling_fixture.h"

namespace qarn {
namespace {

using test::PollingTest;

// Status OIDs are held whole but without an instance number, so a case's status is appended to
// this prefix: ".2.6" gives ".1.3.6.1.4.1.32473.1.2.6", and the MIB row it links to adds ".0".
constexpr char kPrivate[] = ".1.3.6.1.4.1.32473.1";

// Threshold and message suffixes start one level above kPrivate and carry both the leading ".1"
// and the closing ".0" themselves: ".1.2.7.0" becomes ".1.3.6.1.4.1.32473.1.2.7.0". Joining them
// to kPrivate would double the ".1".
std::string Full(const char* suffix) {
    return std::string(kEnterpriseOid) + suffix;
}

// Walks the whole list after linking and holds each pointer in LM78Link against the OID text in
// LM78Data, so a link to a neighbouring row fails even though that row exists. The Access checks
// then catch a matching OID whose row is of another kind.
TEST_F(PollingTest, EveryRecordLinksToRowsOfTheRightKind) {
    PollingListInit();
    for (int i = 0; i < kLM78DataRows; ++i) {
        const LM78Attr& r = LM78Data[i];
        const LM78Links& link = LM78Link[i];
        SCOPED_TRACE(r.Name);
        // This has to stop the test on failure, because the next checks read through the pointer.
        ASSERT_NE(link.StatusRow, nullptr);
        EXPECT_EQ(std::string(link.StatusRow->OID), std::string(r.OID) + ".0");
        // md status rows show their array's text; every other status is a reading.
        EXPECT_EQ(link.StatusRow->Access,
                  r.Kind == kKindMDStatus ? kAccessAlertText : kAccessStatus);
        // MibRow holds the row's byte offset from the segment base, not an address, so it does not
        // depend on where the segment is mapped. It must name the same row as link.StatusRow.
        EXPECT_EQ(r.MibRow,
                  static_cast<uint32_t>(reinterpret_cast<char*>(link.StatusRow) - Segment().base));
        for (int t = 0; t < kLM78Thresholds; ++t) {
            const bool none = std::strcmp(r.ThresholdSuffix[t], kNoSuffix) == 0;
            // Null pointer and kNoSuffix must agree in both directions: a link in a slot marked
            // "#" fails just as a missing link for a named row does. Fan1 has "#" in slots 0 and
            // 2, so slots 1 and 3 are linked. Passing this also makes the reads below valid.
            ASSERT_EQ(link.ThresholdRow[t] == nullptr, none) << t;
            if (none)
                continue;
            EXPECT_EQ(std::string(link.ThresholdRow[t]->OID), Full(r.ThresholdSuffix[t]));
            // The intrusion row's only "limit" is the ChassisEnable setting.
            EXPECT_EQ(link.ThresholdRow[t]->Access,
                      i == kRowChassisStatus ? kAccessSetting : kAccessThreshold);
        }
        for (int e = 0; e < kLM78Messages; ++e) {
            const bool none = std::strcmp(r.MessageSuffix[e], kNoSuffix) == 0;
            // The same two-way rule as for thresholds. SMART12, for instance, names message slot 4
            // alone, so slots 0 to 3 must stay null.
            ASSERT_EQ(link.MessageRow[e] == nullptr, none) << e;
            if (none)
                continue;
            EXPECT_EQ(std::string(link.MessageRow[e]->OID), Full(r.MessageSuffix[e]));
            EXPECT_EQ(link.MessageRow[e]->Access, kAccessAlertText);
            // A row can have the right OID and access and still hold no text, which would leave
            // its alert empty.
            EXPECT_NE(RowString(*link.MessageRow[e])[0], '\0');
        }
    }
}

// A transcription of the list's layout, independent of how it is built.
struct RowCase {
    // Index into LM78Data. Each case looks up its own row, so the cases need not be in row order:
    // 110 stands before 94.
    int row;
    const char* name;
    int32_t kind;
    int32_t code;
    int32_t command;
    // In the bay, drive, array and NIC rows below this is the number in the name, such as 5 for
    // BackPlane2DriveBay5Power and 20 for Drive20Rate. Fan1 and Fan12 have 0 here and differ by
    // code instead.
    int32_t item;
    const char* status;  // under .1.3.6.1.4.1.32473.1
    int32_t trapBase;
    const char* unit;
    // Slot positions carry meaning, so "#" fills the gaps instead of the list closing up. Fans use
    // slots 1 and 3, rates and NICs slots 0 and 2.
    const char* thresholds[4];  // after .1.3.6.1.4.1.32473, "#" none
    // In the cases that have limits, threshold slot t goes with message slot t + 1: Fan1 has
    // limits in 1 and 3 and messages in 2 and 4, CPURate has limits in 0 and 2 and messages in 1
    // and 3. Slot 0 is filled besides these.
    const char* messages[5];
    int32_t scsiId;
    // In the backplane cases the two select values spell the backplane number less one in binary,
    // this one being the high bit: backplane 2 has 0 and 1, backplane 3 has 1 and 0, backplane 4
    // has 1 and 1.
    int32_t idsel1;
    int32_t idsel0;
};

// Samples from every kind in the list, many at the start or end of a run, so a run built one row
// too long or too short shifts later rows and their names stop matching. Backplane blocks are 22
// rows long from row 23, with the bays from offset 10: backplane 3's first plug row is 23 + 2 * 22
// + 10 = 77.
const RowCase kRowCases[] = {
    {0,
     "Temperature",
     1,
     39,
     -1,
     0,
     ".2.6",
     1,
     "Centigrade",
     {".1.2.7.0", ".1.2.8.0", ".1.2.9.0", ".1.2.10.0"},
     {".1.3.1.0", ".1.3.2.0", ".1.3.3.0", ".1.3.4.0", ".1.3.5.0"},
     0,
     0,
     0},
    {6,
     "-12V",
     1,
     37,
     -1,
     0,
     ".2.36",
     31,
     "mv",
     {".1.2.37.0", ".1.2.38.0", ".1.2.39.0", ".1.2.40.0"},
     {".1.3.31.0", ".1.3.32.0", ".1.3.33.0", ".1.3.34.0", ".1.3.35.0"},
     0,
     0,
     0},
    {8,
     "Fan1",
     1,
     40,
     -1,
     0,
     ".17.1",
     500,
     "RPM",
     {"#", ".1.17.2.0", "#", ".1.17.3.0"},
     {".1.18.1.0", "#", ".1.18.2.0", "#", ".1.18.3.0"},
     0,
     0,
     0},
    {19,
     "Fan12",
     1,
     51,
     -1,
     0,
     ".17.34",
     511,
     "RPM",
     {"#", ".1.17.35.0", "#", ".1.17.36.0"},
     {".1.18.34.0", "#", ".1.18.35.0", "#", ".1.18.36.0"},
     0,
     0,
     0},
    {20,
     "ChassisStatus",
     1,
     66,
     -1,
     0,
     ".4.4",
     56,
     "No Intrusion(0)/Intrusion(1)",
     {".1.4.2.0", "#", "#", "#"},
     {".1.4.5.0", ".1.4.6.0", "#", "#", "#"},
     0,
     0,
     0},
    {22,
     "CPU2Temperature",
     1,
     81,
     -1,
     0,
     ".6.6",
     66,
     "Centigrade",
     {".1.6.7.0", ".1.6.8.0", ".1.6.9.0", ".1.6.10.0"},
     {".1.7.6.0", ".1.7.7.0", ".1.7.8.0", ".1.7.9.0", ".1.7.10.0"},
     0,
     0,
     0},
    {23,
     "BackPlane1Temperature",
     2,
     0,
     25,
     1,
     ".8.2.7",
     101,
     "Centigrade",
     {".1.8.2.8.0", ".1.8.2.9.0", ".1.8.2.10.0", ".1.8.2.11.0"},
     {".1.9.2.1.0", ".1.9.2.2.0", ".1.9.2.3.0", ".1.9.2.4.0", ".1.9.2.5.0"},
     0,
     0,
     0},
    {25,
     "BackPlane1RMTStart",
     2,
     0,
     32,
     2,
     ".8.2.4",
     0,
     "[0:OFF/1:ON]",
     {"#", "#", "#", "#"},
     {".1.9.2.22.0", "#", ".1.9.2.23.0", "#", "#"},
     0,
     0,
     0},
    {29,
     "BackPlane1CoolingFan1Speed",
     2,
     0,
     35,
     1,
     ".8.2.22",
     181,
     "RPM",
     {"#", ".1.8.2.23.0", "#", ".1.8.2.24.0"},
     {".1.9.2.16.0", "#", ".1.9.2.17.0", "#", ".1.9.2.18.0"},
     0,
     0,
     0},
    {32,
     "BackPlane1CoolingFan2",
     2,
     0,
     33,
     2,
     ".8.2.30",
     116,
     "[0:NA/1:F/2:G]",
     {"#", "#", "#", "#"},
     {".1.9.2.26.0", "#", ".1.9.2.27.0", "#", "#"},
     0,
     0,
     0},
    {33,
     "BackPlane1DriveBay1Plug",
     2,
     0,
     30,
     1,
     ".8.2.31",
     121,
     "[0:NA/1:F/2:G]",
     {"#", "#", "#", "#"},
     {".1.9.2.28.0", "#", ".1.9.2.29.0", "#", "#"},
     15,
     0,
     0},
    {64,
     "BackPlane2DriveBay5Power",
     2,
     0,
     31,
     5,
     ".8.3.45",
     266,
     "[0:NA/1:F/2:G]",
     {"#", "#", "#", "#"},
     {".1.9.3.46.0", "#", ".1.9.3.47.0", "#", "#"},
     1,
     0,
     1},
    {77,
     "BackPlane3DriveBay1Plug",
     2,
     0,
     30,
     1,
     ".8.4.31",
     321,
     "[0:NA/1:F/2:G]",
     {"#", "#", "#", "#"},
     {".1.9.4.28.0", "#", ".1.9.4.29.0", "#", "#"},
     13,
     1,
     0},
    {110,
     "BackPlane4DriveBay6Power",
     2,
     0,
     31,
     6,
     ".8.5.54",
     496,
     "[0:NA/1:F/2:G]",
     {"#", "#", "#", "#"},
     {".1.9.5.50.0", "#", ".1.9.5.51.0", "#", "#"},
     0,
     1,
     1},
    {94,
     "BackPlane4Plus12V",
     2,
     0,
     37,
     1,
     ".8.5.17",
     476,
     "mv",
     {".1.8.5.18.0", ".1.8.5.19.0", ".1.8.5.20.0", ".1.8.5.21.0"},
     {".1.9.5.11.0", ".1.9.5.12.0", ".1.9.5.13.0", ".1.9.5.14.0", ".1.9.5.15.0"},
     0,
     1,
     1},
    {117,
     "PowerFan",
     2,
     0,
     39,
     7,
     ".14.7",
     536,
     "[0:F/1:G]",
     {"#", "#", "#", "#"},
     {".1.15.13.0", "#", ".1.15.14.0", "#", "#"},
     0,
     0,
     0},
    {123,
     "3VSB",
     3,
     5,
     -1,
     0,
     ".11.26",
     96,
     "mv",
     {".1.11.27.0", ".1.11.28.0", ".1.11.29.0", ".1.11.30.0"},
     {".1.12.26.0", ".1.12.27.0", ".1.12.28.0", ".1.12.29.0", ".1.12.30.0"},
     0,
     0,
     0},
    {124,
     "CPURate",
     5,
     0,
     201,
     1,
     ".9999.5.1.1.1",
     901,
     "%",
     {".1.9999.5.1.2.1.0", "#", ".1.9999.5.1.3.1.0", "#"},
     {".1.9999.6.1.1.0", ".1.9999.6.1.2.0", "#", ".1.9999.6.1.3.0", "#"},
     0,
     0,
     0},
    {145,
     "Drive20Rate",
     6,
     0,
     203,
     20,
     ".9999.5.3.1.20",
     922,
     "%",
     {".1.9999.5.3.2.20.0", "#", ".1.9999.5.3.3.20.0", "#"},
     {".1.9999.6.3.58.0", ".1.9999.6.3.59.0", "#", ".1.9999.6.3.60.0", "#"},
     0,
     0,
     0},
    {146,
     "Drive1Mount",
     7,
     0,
     -1,
     1,
     ".9999.7.1",
     923,
     "[1:F/2:G]",
     {"#", "#", "#", "#"},
     {".1.9999.8.1.0", "#", ".1.9999.8.2.0", "#", "#"},
     0,
     0,
     0},
    {170,
     "MD5Dynamic",
     8,
     0,
     8,
     5,
     ".9999.13.2.5",
     947,
     "%",
     {"#", "#", "#", "#"},
     {".1.9999.14.13.0", "#", ".1.9999.14.14.0", "#", ".1.9999.14.15.0"},
     0,
     0,
     0},
    {171,
     "MD1Exist",
     9,
     0,
     -1,
     1,
     ".9999.15.1",
     948,
     "[1:F/2:G]",
     {"#", "#", "#", "#"},
     {".1.9999.16.1.0", "#", ".1.9999.16.2.0", "#", "#"},
     0,
     0,
     0},
    {187,
     "SMART12",
     10,
     0,
     -1,
     12,
     ".9999.22.12",
     964,
     "[1:F/2:G]",
     {"#", "#", "#", "#"},
     {"#", "#", "#", "#", ".1.9999.23.12.0"},
     0,
     0,
     0},
    {195,
     "NIC8",
     11,
     0,
     -1,
     8,
     ".9999.24.22",
     972,
     "%",
     {".1.9999.24.23.0", "#", ".1.9999.24.24.0", "#"},
     {".1.9999.25.22.0", ".1.9999.25.23.0", "#", ".1.9999.25.24.0", "#"},
     0,
     0,
     0},
};

TEST(PollingListTable, RowsReadAsLaidOut) {
    // The list is global and this test does not use the fixture, so it resets the list itself.
    // Without that, readings left by an earlier test in the same process could fail the zero
    // checks at the end of the loop.
    ResetPollingList();
    for (const RowCase& c : kRowCases) {
        const LM78Attr& r = LM78Data[c.row];
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(r.Name, c.name);
        EXPECT_EQ(r.Kind, c.kind);
        EXPECT_EQ(r.Code, c.code);
        EXPECT_EQ(r.Command, c.command);
        EXPECT_EQ(r.Item, c.item);
        // Compared without ".0", unlike the link test, which compares the OID of the MIB row.
        EXPECT_EQ(std::string(r.OID), std::string(kPrivate) + c.status);
        EXPECT_EQ(r.TrapBase, c.trapBase);
        EXPECT_STREQ(r.Unit, c.unit);
        for (int t = 0; t < 4; ++t) EXPECT_STREQ(r.ThresholdSuffix[t], c.thresholds[t]) << t;
        for (int e = 0; e < 5; ++e) EXPECT_STREQ(r.MessageSuffix[e], c.messages[e]) << e;
        EXPECT_EQ(r.ScsiId, c.scsiId);
        EXPECT_EQ(r.IDSEL1, c.idsel1);
        EXPECT_EQ(r.IDSEL0, c.idsel0);
        EXPECT_EQ(r.Raw, 0);
        EXPECT_EQ(r.Value, 0);
        EXPECT_EQ(r.LastEvent, 0);
    }
}

TEST(PollingListTable, KindsAndTrapNumbersCoverTheirRanges) {
    ResetPollingList();
    std::map<int32_t, int> perKind;
    for (const LM78Attr& r : LM78Data) ++perKind[r.Kind];
    // Comparing whole maps also rejects a kind that is not listed, such as 4. The counts add up to
    // 196, which fits NIC8 being row 195. A new row needs its count changed here and moves the row
    // numbers of the cases after it.
    const std::map<int32_t, int> expected = {{1, 23}, {2, 95}, {3, 6}, {5, 2},   {6, 20},
                                             {7, 20}, {8, 5},  {9, 5}, {10, 12}, {11, 8}};
    EXPECT_EQ(perKind, expected);
    // Host rows count 901 to 972 in table order.
    for (int i = kRowCPURate; i < kLM78DataRows; ++i)
        EXPECT_EQ(LM78Data[i].TrapBase, 901 + i - kRowCPURate) << i;
    // Backplane n numbers its events from 100 n.
    for (int n = 1; n <= 4; ++n) {
        const int first = kRowBackPlane1 + kBackPlaneRows * (n - 1);
        EXPECT_EQ(LM78Data[first + kBPRowTemperature].TrapBase, 100 * n + 1);
        // The start rows are outside the numbering and have 0, as BackPlane1RMTStart has in the
        // cases above.
        EXPECT_EQ(LM78Data[first + kBPRowDLYStart].TrapBase, 0);
        // Offsets 10 and 11 are bay 6's plug and power rows, which break the step of five. On
        // backplane 2, bay 5's power row has 266, so the next step would be 271, but bay 6's plug
        // row has 291 and its power row 296.
        EXPECT_EQ(LM78Data[first + kBPRowDriveBay1Plug + 10].TrapBase, 100 * n + 91);
        EXPECT_EQ(LM78Data[first + kBPRowDriveBay1Plug + 11].TrapBase, 100 * n + 96);
    }
}

TEST_F(PollingTest, DriveRowsNameTheirOwnFileSystem) {
    PollingListInit();
    for (int n = 1; n <= kDriveRows; ++n) {
        const LM78Links& link = LM78Link[kRowDrive1Rate + n - 1];
        const std::string subject = "The file system " + std::to_string(n) + " ";
        // Slots 0, 1 and 3 are the ones a rate row fills; the others are null and must not be
        // read. The search is pinned to position 0, so it tests a prefix, and the space closing
        // the subject keeps "file system 1" from matching "file system 12".
        for (int e : {0, 1, 3})
            EXPECT_EQ(std::string(RowString(*link.MessageRow[e])).rfind(subject, 0), 0u)
                << n << " " << RowString(*link.MessageRow[e]);
    }
}

TEST_F(PollingTest, InitLinksTheOtherTablesAndAppliesDefaults) {
    // Starts from values that differ from the defaults, so the checks below show that
    // PollingListInit writes them and does not merely find them in a fresh segment.
    Slots()[kSlotSNMPSetTimeOut].Value = 1;
    SetTable(Segment().base)[3].Pending = '1';
    // What the segment's filling wrote into the mount rows stays.
    LM78Data[kRowDrive1Mount + 2].LastEvent = 2;
    LM78Data[kRowDrive1Mount + 2].Value = -1;
    PollingListInit();
    EXPECT_EQ(LM78Data[kRowDrive1Mount + 2].LastEvent, 2);
    EXPECT_EQ(LM78Data[kRowDrive1Mount + 2].Value, -1);
    const MibRow& from = Row(".1.3.6.1.4.1.32473.1.19.6.0");
    // This row's Value is a byte offset into the segment, not a number to show. The text starts 50
    // bytes past that place.
    EXPECT_EQ(std::string(Segment().base + from.Value + 50), "root");
    EXPECT_EQ(Slots()[kSlotSNMPSetTimeOut].Value, 180);
    EXPECT_EQ(Slots()[kSlotEventActionLoopPreventTime].Value, 30);
    EXPECT_EQ(HwConf().ASRTimeOut, 5);
    EXPECT_EQ(SetTable(Segment().base)[3].Pending, '0');
    const BPConfLink* links = Segment().bpConfLink;
    for (std::size_t i = 0; i < kBPConfLinkCount; ++i) {
        const MibRow* row = MibRowAtOffset(links[i].MibRowOffset);
        ASSERT_NE(row, nullptr);
        // With the full field size as the limit, strncmp compares through the terminator, so a
        // longer OID that merely starts with the link's OID does not pass.
        EXPECT_EQ(std::strncmp(row->OID, links[i].OID, sizeof links[i].OID), 0) << links[i].OID;
    }
}

// Hides one row at a time and runs the linking in a forked child, so the exit ends the child and
// the test goes on to the next case. The three rows are a message row, the status row of Fan1 and
// the last status row of backplane 2's block.
TEST_F(PollingTest, MissingRowsStopTheDaemon) {
    struct Case {
        const char* oid;  // the row renamed so it cannot be found
        // A lost message row is reported by count, and a lost status row by its OID without the
        // closing ".0".
        const char* message;
    } cases[] = {
        {".1.3.6.1.4.1.32473.1.4.5.0", "Error #26(PollingListInit): Found count != 9"},
        {".1.3.6.1.4.1.32473.1.17.1.0",
         "Error #25(PollingListInit): Can't find same OID(.1.3.6.1.4.1.32473.1.17.1) from LM78 to SM"},
        {".1.3.6.1.4.1.32473.1.8.3.54.0",
         "Error #25(PollingListInit): Can't find same OID(.1.3.6.1.4.1.32473.1.8.3.54) from LM78 to SM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.oid);
        MibRow& row = Row(c.oid);
        const std::string saved = row.OID;
        // Turns ".1.3" into ".9.3", which no lookup will match. It happens before the fork so that
        // the child inherits the changed row.
        row.OID[1] = '9';
        test::ChildRun run = test::RunExpectingExit([] { PollingListInit(); });
        EXPECT_EQ(run.exitCode, 1);
        // Comparing the whole list demands exactly one message, so the daemon has to stop at the
        // first miss and not go on to report others.
        EXPECT_EQ(run.messages, std::vector<std::string>{c.message});
        // The change was made in the parent's own memory, so it has to be undone here. Otherwise
        // the next case would stop at this row and report the wrong message.
        std::strcpy(row.OID, saved.c_str());
    }
}

}  // namespace
}  // namespace qarn
