// The bay-to-SCSI table: bays occupied at start-up tied to the SCSI layer's
// addresses and device names, and its file.
#include "raid/bay_table.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "raid/bay_source.h"
#include "tests/raid/raid_fixture.h"

namespace qarn {
namespace {

using test::AddArray;
using test::AddMember;

constexpr char kTable[] = "/etc/qarn/conf/raid/raid_bpscsi.tab";

// The bays of the test's backplanes: {bp, bay} -> {present, target id}.
std::map<std::pair<int32_t, int32_t>, std::pair<uint32_t, int32_t>> g_bays;

// The lambdas capture nothing and look g_bays up at call time, so a test may change a bay after
// SetUp. An unlisted bay reads as empty with target id 99, which no disk here has.
void UseTestBays() {
    BaySource s;
    s.InitDriveExist = [](int32_t bp, int32_t bay) -> uint32_t {
        auto it = g_bays.find({bp, bay});
        return it == g_bays.end() ? 0 : it->second.first;
    };
    s.BayTargetId = [](int32_t bp, int32_t bay) {
        auto it = g_bays.find({bp, bay});
        return it == g_bays.end() ? 99 : it->second.second;
    };
    SetBaySource(s);
}

class BayTableTest : public test::RaidTest {
  public:
    void SetUp() override {
        g_bays.clear();
        UseTestBays();
        RaidDir = "/etc/qarn/conf/raid";
        MakeRaidDirForTest();
    }
    // The table and the bay source are globals that outlive the fixture, so both are emptied here;
    // otherwise one test's rows would reach the next.
    void TearDown() override {
        ClearBPScsiTab();
        SetBaySource({});
    }
    void MakeRaidDirForTest() { root().MakeDir("/etc/qarn/conf/raid"); }
    static void Bay(int32_t bp, int32_t bay, int32_t id, bool present = true) {
        g_bays[{bp, bay}] = {present ? 1u : 0u, id};
    }
};

TEST_F(BayTableTest, TwoBackplanesOnOneHostChannelShareIt) {
    model().Edit([](DeviceModel& m) {
        for (int32_t id : {0, 1, 8, 9})
            m.AddDisk(1, 0, id, 0, test::kDiskSectors);  // sda, sdb, sdc, sdd
    });
    Bay(0, 0, 0);
    Bay(0, 1, 1);
    Bay(1, 0, 8);
    Bay(1, 1, 9);
    ASSERT_EQ(MapSCSIId(), 0);
    // Columns are backplane, bay, host, channel, id, lun and name: "1 0 1 0 8 0 sdc" is bay 0 of
    // backplane 1 at host 1, channel 0, id 8, lun 0.
    EXPECT_EQ(root().ReadFile(kTable),
              "0 0 1 0 0 0 sda\n0 1 1 0 1 0 sdb\n1 0 1 0 8 0 sdc\n1 1 1 0 9 0 sdd\n");
    // PackScsiDevId takes the lun before the id, the reverse of their order in a file row.
    EXPECT_EQ(GetBayScsiDevId(1, 1, 9), PackScsiDevId(1, 0, 0, 9));
    int32_t bp = -1, bay = -1, id = -1;
    ASSERT_EQ(FindBPScsiByName("sdc", &bp, &bay, &id), 0);
    EXPECT_EQ(bp, 1);
    EXPECT_EQ(bay, 0);
    EXPECT_EQ(id, 8);
    EXPECT_EQ(FindBPScsiByName("sde", &bp, &bay, &id), 1);
    // The id must agree with the row as well as the bay: this bay holds id 9, so asking with 8
    // finds nothing.
    EXPECT_EQ(GetBayScsiDevId(1, 1, 8), kNoBayDevId);
}

TEST_F(BayTableTest, FailuresOfTheMapping) {
    struct Case {
        const char* name;
        std::function<void(DeviceModel&)> disks;
        const char* message;
    };
    const Case cases[] = {
        {"ids on two host-channels",
         [](DeviceModel& m) {
             // Ids 0 and 1 both exist, but on hosts 1 and 2, so no single host and channel serves
             // the whole backplane.
             m.AddDisk(1, 0, 0, 0, test::kDiskSectors);
             m.AddDisk(2, 0, 1, 0, test::kDiskSectors);
         },
         "Error #628(MapSCSIId): Unable to detect the scsi host,channel,lun on back plane [0]"},
        {"one id twice",
         [](DeviceModel& m) {
             // Same host, channel and id with luns 0 and 1, so id 0 alone no longer tells which
             // disk the bay holds.
             m.AddDisk(1, 0, 0, 0, test::kDiskSectors);
             m.AddDisk(1, 0, 0, 1, test::kDiskSectors);
         },
         "Error #624(CheckSCSI): The scsi id conflict, Lun different? [0]?[1]"},
        {"no Host lines", [](DeviceModel&) {},
         "Error #628(MapSCSIId): Unable to detect the scsi host,channel,lun on back plane [0]"},
    };
    Bay(0, 0, 0);
    Bay(0, 1, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearBPScsiTab();
        model().Edit([&](DeviceModel& m) {
            m.disks.clear();
            c.disks(m);
        });
        test::SysLogCapture log;
        EXPECT_EQ(MapSCSIId(), 1);
        bool found = false;
        for (const std::string& t : log.Texts()) found = found || t == c.message;
        EXPECT_TRUE(found) << c.message;
    }
}

TEST_F(BayTableTest, FileRowsAreReadUpToTwentyFour) {
    std::string rows;
    // Four backplanes of six bays fill the 24 rows; i = 23 gives "3 5 1 0 23 0 ukn".
    for (int i = 0; i < 24; ++i)
        rows += std::to_string(i / 6) + " " + std::to_string(i % 6) + " 1 0 " + std::to_string(i) +
                " 0 ukn\n";
    root().WriteFile(kTable, rows);
    EXPECT_EQ(ReadBPScsiTab(), 0);
    EXPECT_EQ(BPScsiCount, 24);
    root().WriteFile(kTable, rows + "3 5 1 0 15 0 sdz\n");
    test::SysLogCapture log;
    EXPECT_EQ(ReadBPScsiTab(), 1);
    EXPECT_EQ(BPScsiCount, 24);
    ASSERT_EQ(log.Texts().size(), 1u);
    EXPECT_EQ(log.Texts()[0], "Error #620(ReadBPScsiTab): Table too big!");

    root().WriteFile(kTable, "0 2 1 0 11 0 sdc\n");
    ASSERT_EQ(ReadBPScsiTab(), 0);
    ASSERT_EQ(BPScsiCount, 1);
    const BPScsiRow& r = BPScsiTab[0];
    EXPECT_EQ(r.BPIndex, 0);
    EXPECT_EQ(r.Bay, 2);
    EXPECT_EQ(r.Host, 1);
    EXPECT_EQ(r.Channel, 0);
    EXPECT_EQ(r.Id, 11);
    EXPECT_EQ(r.Lun, 0);
    EXPECT_STREQ(r.Name, "sdc");
    EXPECT_EQ(GetBayScsiDevId(0, 2, 11), PackScsiDevId(1, 0, 0, 11));
    EXPECT_EQ(WriteBPScsiTab(), 0);
    EXPECT_EQ(root().ReadFile(kTable), "0 2 1 0 11 0 sdc\n");
}

// As written, every row of the backplane took the group's lun and address,
// so an empty bay lost the lun 3 its file remembered.
TEST_F(BayTableTest, AnEmptyBayKeepsItsRememberedAddress) {
    root().WriteFile(kTable, "0 1 2 0 5 3 sdq\n");
    model().Edit([](DeviceModel& m) { m.AddDisk(2, 0, 4, 0, test::kDiskSectors); });
    Bay(0, 0, 4);
    Bay(0, 1, 5, false);
    ASSERT_EQ(MapSCSIId(), 0);
    // The row read from the file keeps its place and bay 0 is added after it, so the order is not
    // by bay. Bay 1 keeps host 2, id 5, lun 3 and the name sdq, though no such disk is present.
    EXPECT_EQ(root().ReadFile(kTable), "0 1 2 0 5 3 sdq\n0 0 2 0 4 0 sda\n");
    EXPECT_EQ(GetBayScsiDevId(0, 1, 5), PackScsiDevId(2, 0, 3, 5));
    // Rows are found by the whole packed address: lun 3 matches the remembered row, while lun 0
    // with the same id does not and gives 1.
    EXPECT_EQ(SetBPScsiName(PackScsiDevId(2, 0, 3, 5), "sdb"), 0);
    EXPECT_EQ(SetBPScsiName(PackScsiDevId(2, 0, 0, 5), "sdb"), 1);
}

TEST_F(BayTableTest, BayMapTextNamesEachMembersBay) {
    model().Edit([](DeviceModel& m) {
        test::AddDisks(m, 3);
        AddArray(m, 0, 1, 2);
        AddMember(m, 0, "sda", 1, 0);
        AddMember(m, 0, "sdc", 1, 1);
    });
    Bay(0, 0, 0);
    Bay(0, 1, 1);
    Bay(0, 2, 2);
    ASSERT_EQ(MainInit(), 0);
    EXPECT_EQ(DisableRecoverFunc, 0);
    // Entry 1 is md0, as entries are numbered by the md minor plus one. sda is in bay 0 and sdc in
    // bay 2; sdb sits in a bay but not in the array, so it does not appear.
    EXPECT_EQ(Info(1, RAIDINFO_BAY_MAP), "0-0-0:0-2-2");
    ClearBPScsiTab();
    EXPECT_EQ(Info(1, RAIDINFO_BAY_MAP), "x:x");
}

}  // namespace
}  // namespace qarn
