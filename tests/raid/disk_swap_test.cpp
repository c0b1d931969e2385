// The disk-swap recovery with the recovery switched on, over the model of
// the md driver and the SCSI layer and the sfdisk stand-in; the monitor's
// passes run on the test's thread while the worker waits for them.
#include "raid/disk_swap.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "raid/bay_source.h"
#include "raid/bay_table.h"
#include "tests/raid/raid_fixture.h"

namespace qarn {
namespace {

using test::AddArray;
using test::AddMember;

constexpr char kRaidConf[] = "/etc/qarn/conf/raid/raid.conf";
// A packed address has the host from bit 24 up and the id in the lowest bits, so sda is 16777216
// and sdb 16777217, the numbers in the raid.conf texts below.
constexpr int32_t kSdaId = 1 << 24;        // scsi1, channel 0, lun 0, id 0
constexpr int32_t kSdbId = (1 << 24) | 1;  // id 1

// The test's drive-bay ring: events in order, consumed from the front.
std::vector<BayEvent> g_events;
std::size_t g_consumed = 0;

void UseTestRing() {
    BaySource s;
    s.InitDriveExist = [](int32_t bp, int32_t bay) -> uint32_t { return bp == 0 && bay < 3; };
    s.BayTargetId = [](int32_t bp, int32_t bay) { return bp == 0 ? bay : 99; };
    // Shows the front event without taking it: the same event comes back until AdvanceEvent is
    // called with a nonzero value. An empty ring gives -1, otherwise the result is a positive
    // position.
    s.NextEvent = [](BayEvent* e) -> int32_t {
        if (g_consumed >= g_events.size())
            return -1;
        *e = g_events[g_consumed];
        return static_cast<int32_t>(g_consumed + 1);
    };
    s.AdvanceEvent = [](int32_t ok) {
        if (ok != 0 && g_consumed < g_events.size())
            ++g_consumed;
    };
    SetBaySource(s);
}

// Disks sda, sdb, sdc in bays 1-3 of backplane 1 (ids 0-2); md0 on sda1 and
// sdb1, md1 on sda5 and sdb5; /dev/sdb2 mounted on "/data disk".
class DiskSwapTest : public test::RaidTest {
  public:
    void SetUp() override {
        g_events.clear();
        g_consumed = 0;
        UseTestRing();
        SetRecoverySecond(std::chrono::milliseconds(10));
        model().Edit([](DeviceModel& m) {
            for (int32_t id = 0; id < 3; ++id)
                AddPartitions(m.AddDisk(1, 0, id, 0, test::kDiskSectors));
            AddArray(m, 0, 1, 2).size = 500000;
            AddMember(m, 0, "sda", 1, 0);
            AddMember(m, 0, "sdb", 1, 1);
            AddArray(m, 1, 1, 2).size = 150000;
            AddMember(m, 1, "sda", 5, 0);
            AddMember(m, 1, "sdb", 5, 1);
            m.mounts.push_back({"/dev/sdb2", "/data disk", "ext3"});
        });
        for (const char* disk : {"sda", "sdb", "sdc"})
            root().WriteFile(std::string("/sfdisk/") + disk + ".parts", kParts);
        root().WriteFile("/dev/console", "");
    }
    void TearDown() override {
        // The worker has to finish first: it runs on its own thread and could otherwise meet an
        // emptied bay source and a reset recovery state.
        WaitIdle(0);
        SetBaySource({});
        ResetDiskSwap();
    }

    // Columns are number, start, size, type and boot flag. Slots 3 and 4 are empty primaries, as
    // logical partitions count from 5; partition 5 starts 63 sectors into the extended one,
    // 1012095 + 63 = 1012158. AddPartitions gives the model the same layout and has to be kept in
    // step.
    static constexpr char kParts[] =
        "1 63 1000000 fd boot\n2 1012095 200000 5\n3 0 0 0\n4 0 0 0\n5 1012158 300000 83\n";

    static void AddPartitions(ModelDisk& d) {
        d.partitions = {{1, 63, 1000000, "fd", true},
                        {2, 1012095, 200000, "5", false},
                        {5, 1012158, 300000, "83", false}};
    }

    // Runs monitor passes until the worker is done; the number of passes.
    int WaitIdle(int minimum = 1) {
        int passes = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The worker is started by a pass, so RecoveryBusy is still 0 before the first; minimum
        // forces that pass. After 20 seconds the loop gives up without failing, and it is left to
        // the caller's own checks to show the hang.
        while ((passes < minimum || RecoveryBusy != 0) && std::chrono::steady_clock::now() < end) {
            LoopProcess(0);
            ++passes;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return passes;
    }

    // A healthy start and one pass, which saves raid.conf.
    void StartHealthy() {
        ASSERT_EQ(MainInit(), 0);
        ASSERT_EQ(DisableRecoverFunc, 0);
        ASSERT_EQ(LoopProcess(0), 0);
        ASSERT_EQ(RaidConfigChanged, 0) << ::testing::PrintToString(Logged());
    }

    void PullSdb() {
        model().Edit([](DeviceModel& m) { m.PullDisk("sdb"); });
        // Event 1 is a pull and 2 an insertion, followed by backplane, bay and target id, counted
        // from 0. The disk leaves the model before the event is queued.
        g_events.push_back({1, 0, 1, 1});
        WaitIdle();
    }
};

TEST_F(DiskSwapTest, HealthyArraysSaveTheirLayout) {
    StartHealthy();
    const std::string sdb = root().Real("/dev/sdb");
    const std::string layout =
        "63,1000000,fd,*\n1012095,200000,5\n0,0,0\n0,0,0\n1012158,300000,83\n";
    // The first part ties an array to a disk's packed address and a partition number; the second
    // lists that disk's partitions by position. Empty slots stay as 0,0,0 so that partition 5
    // remains the fifth line.
    EXPECT_EQ(root().ReadFile(kRaidConf),
              "#mddev ID partID\n"
              "/dev/md0 16777216 1\n/dev/md0 16777217 1\n"
              "/dev/md1 16777216 5\n/dev/md1 16777217 5\n"
              "#id 16777216\n" +
                  layout + "#id 16777217\n" + layout + "#\n");
    EXPECT_NE(root().StandInLog().find("sfdisk -d " + sdb + "\n"), std::string::npos);
}

TEST_F(DiskSwapTest, TheCurrentDumpFormIsReadToo) {
    root().WriteFile("/sfdisk/form", "current");
    StartHealthy();
    EXPECT_NE(root().ReadFile(kRaidConf).find("#id 16777217\n63,1000000,fd,*\n1012095,200000,5\n"),
              std::string::npos)
        << root().ReadFile(kRaidConf);
}

TEST_F(DiskSwapTest, UnplugTakesTheDiskOutOfItsArraysAndTheScsiLayer) {
    StartHealthy();
    model().Edit([](DeviceModel& m) { m.PullDisk("sdb"); });
    g_events.push_back({1, 0, 1, 1});
    const int passes = WaitIdle();
    EXPECT_GT(passes, 2) << "the monitor's passes go on while the worker waits";

    const std::string mdstat = model().Proc("mdstat");
    EXPECT_EQ(mdstat.find("sdb"), std::string::npos) << mdstat;
    EXPECT_NE(mdstat.find("md0 : active raid1 sda1[0]"), std::string::npos) << mdstat;
    EXPECT_EQ(model().Proc("mounts"), "");
    EXPECT_EQ(model().Proc("scsi/scsi").find("Id: 01"), std::string::npos);
    EXPECT_EQ(root().ReadFile("/dev/console"),
              "qarn_agent: Bay 2 on backplane 1 is ready for a new hard drive to push in!\n");
    EXPECT_EQ(g_consumed, 1u);
    EXPECT_EQ(LoopProcess(0), 0);
    EXPECT_EQ(Info(1, RAIDINFO_ERROR_CODES), "4");

    // Degraded arrays never overwrite the healthy layout.
    const std::string conf = root().ReadFile(kRaidConf);
    // Asks for a save by hand. Three passes over degraded arrays leave both the file and the
    // request as they were, so the request stays pending.
    RaidConfigChanged = 1;
    WaitIdle(3);
    EXPECT_EQ(root().ReadFile(kRaidConf), conf);
    EXPECT_EQ(RaidConfigChanged, 1);
}

TEST_F(DiskSwapTest, PlugPartitionsTheNewDiskAndHotAddsIt) {
    StartHealthy();
    PullSdb();
    model().Edit(
        [](DeviceModel& m) { AddPartitions(m.InsertDisk(1, 0, 1, 0, test::kDiskSectors)); });
    g_events.push_back({2, 0, 1, 1});
    WaitIdle();

    // Sizes are rounded up to cylinders of 16065 sectors. Partition 1 needs 63 + 1000000 sectors,
    // which is 63 cylinders, so it gets 63 * 16065 - 63 = 1012032. The extended one's 200000
    // becomes 13 cylinders, 208845. The logical one asks for 300000 but gets what the extended one
    // holds after its first 63 sectors, 208782.
    EXPECT_EQ(root().ReadFile("/sfdisk/sdb.input"),
              "63,1012032,fd,*\n1012095,208845,5\n0,0,0\n0,0,0\n1012158,208782,83\n");
    EXPECT_NE(root().StandInLog().find("sfdisk -uS " + root().Real("/dev/sdb") + "\n"),
              std::string::npos);
    EXPECT_EQ(RaidConfigChanged, 1);
    const std::string mdstat = model().Proc("mdstat");
    EXPECT_NE(mdstat.find("md0 : active raid1 sdb1[1] sda1[0]"), std::string::npos) << mdstat;
    EXPECT_NE(mdstat.find("md1 : active raid1 sdb5[1] sda5[0]"), std::string::npos) << mdstat;
    EXPECT_NE(mdstat.find("recovery"), std::string::npos);
    EXPECT_EQ(g_consumed, 2u);
}

// Starts with sdb pulled and a new disk at its address, but with no insertion event queued, so the
// worker stays idle and Plug runs on the test's own thread.
class PlugTest : public DiskSwapTest {
  public:
    void SetUp() override {
        DiskSwapTest::SetUp();
        StartHealthy();
        PullSdb();
        model().Edit(
            [](DeviceModel& m) { AddPartitions(m.InsertDisk(1, 0, 1, 0, test::kDiskSectors)); });
    }
    int PlugWith(const std::string& conf) {
        root().WriteFile("/plug.conf", conf);
        std::FILE* f = std::fopen(root().Real("/plug.conf").c_str(), "r");
        const int rc = Plug(kSdbId, f, 0, 1);
        std::fclose(f);
        return rc;
    }
};

TEST_F(PlugTest, ADiskNotInTheMembershipIsLeftAlone) {
    EXPECT_EQ(PlugWith("#mddev ID partID\n/dev/md0 16777216 1\n#id 16777216\n63,1000,fd\n#\n"), 0);
    EXPECT_TRUE(LoggedPrefix("Warning #563(Plug): Insert Disk is not in raid array, do nothing!"));
    EXPECT_FALSE(root().Exists("/sfdisk/sdb.input"));
}

TEST_F(PlugTest, SixteenLayoutLinesAtMost) {
    std::string conf = "#mddev ID partID\n/dev/md0 16777217 1\n#id 16777217\n";
    conf += "63,1000000,fd\n0,2000000,5\n0,0,0\n0,0,0\n";
    // Thirteen logical lines after the first four make 17, one too many. A logical one needs a
    // single cylinder (63 + 10000 < 16065) and the extended one rounds up to 125, so the cut at 16
    // comes from the line limit and not from lack of room.
    for (int i = 5; i <= 17; ++i) conf += "0,10000,83\n";
    EXPECT_EQ(PlugWith(conf + "#\n"), 0);
    EXPECT_TRUE(LoggedPrefix("Warning #568(Plug): Partitions are more than 15!"));
    const std::string input = root().ReadFile("/sfdisk/sdb.input");
    EXPECT_EQ(std::count(input.begin(), input.end(), '\n'), 16) << input;
}

TEST_F(PlugTest, AnArrayNotRunningIsSkippedAndTheNextLineDone) {
    EXPECT_EQ(PlugWith("#mddev ID partID\n/dev/md3 16777217 1\n/dev/md0 16777217 1\n"
                       "#id 16777217\n63,1000000,fd\n#\n"),
              0);
    EXPECT_TRUE(LoggedPrefix("Error #601(Plug): /dev/md3 is not running, can't do raidhoadd!"));
    EXPECT_NE(model().Proc("mdstat").find("sdb1[1]"), std::string::npos);
}

TEST_F(DiskSwapTest, NothingRunsWhileTheRecoveryIsOff) {
    // StartHealthy would save raid.conf, and this test needs the file absent, so MainInit is
    // called by itself and the recovery is switched off before the first pass.
    ASSERT_EQ(MainInit(), 0);
    DisableRecoverFunc = 1;
    model().Edit([](DeviceModel& m) { m.PullDisk("sdb"); });
    g_events.push_back({1, 0, 1, 1});
    ASSERT_EQ(LoopProcess(0), 0);
    EXPECT_EQ(RecoveryBusy, 0);
    EXPECT_EQ(g_consumed, 0u);
    EXPECT_FALSE(root().Exists(kRaidConf));
    EXPECT_EQ(root().StandInLog(), "");
}

TEST_F(DiskSwapTest, EventsWithoutABayRowAreConsumed) {
    StartHealthy();
    // Backplane 1 has no occupied bays in the test's source, so the table has no row for it. The
    // event is still consumed; left at the front, it would come back on the next pass and hold up
    // those behind it.
    g_events.push_back({1, 1, 0, 8});
    ASSERT_EQ(LoopProcess(0), 0);
    EXPECT_TRUE(LoggedPrefix(
        "Error #603(CheckHDSwap): Can't get the plug/unplug device's scsi host, channel, lun!"));
    EXPECT_EQ(g_consumed, 1u);
    EXPECT_EQ(RecoveryBusy, 0);
}

TEST(PartitionLayout, PrimaryAndLogicalPartitionsOnCylinders) {
    test::TestRoot root;
    test::ScopedEnv path("PATH", (test::StandInsDir() + ":" + std::getenv("PATH")).c_str());
    RaidDir = "/etc/qarn/conf/raid";
    root.MakeDir(RaidDir);
    struct Case {
        const char* name;
        std::vector<PartEntry> entries;
        int rc;
        const char* input;
    };
    // Starts are given as 0 and worked out by PartitionDisk: the second primary begins at 63 *
    // 16065 = 1012095, and its 100 sectors grow to one cylinder, 16065. In the case with two
    // logicals the extended partition is a single cylinder, which the first logical uses up. A
    // null input means that nothing may reach sfdisk.
    const Case cases[] = {
        {"one primary", {{0, 1000000, "83", 1}}, 0, "63,1012032,83,*\n"},
        {"two primaries",
         {{0, 1000000, "83", 0}, {0, 100, "82", 0}},
         0,
         "63,1012032,83\n1012095,16065,82\n"},
        {"no extended for a logical",
         {{0, 100, "83", 0}, {0, 0, "0", 0}, {0, 0, "0", 0}, {0, 0, "0", 0}, {0, 100, "83", 0}},
         1,
         nullptr},
        {"a later logical past the end",
         {{0, 100, "83", 0},
          {0, 16065, "5", 0},
          {0, 0, "0", 0},
          {0, 0, "0", 0},
          {0, 100, "83", 0},
          {0, 100, "83", 0}},
         1,
         nullptr},
        {"an unknown type", {{0, 100, "7", 0}}, 1, nullptr},
        {"larger than the disk", {{0, 20000000, "83", 0}}, 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the input left by the previous case would be taken for this one's, above
        // all where none is expected.
        std::remove(root.Real("/sfdisk/sdb.input").c_str());
        std::vector<PartEntry> entries = c.entries;
        EXPECT_EQ(PartitionDisk("/dev/sdb", entries.data(), static_cast<int>(entries.size())),
                  c.rc);
        EXPECT_EQ(root.ReadFile("/sfdisk/sdb.input"), c.input != nullptr ? c.input : "");
    }
    // RaidDir is a global and no fixture restores it here, so the default is put back by hand.
    RaidDir = "/etc/qarn/raid";
}

}  // namespace
}  // namespace qarn
