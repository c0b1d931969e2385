// The RAID monitor end to end: orlo, the real daemon with its RAID monitor
// over the md model, snmpd answering the md rows, the md trap reaching
// snmptrapd, and the RAID text requests answered in their reply slots.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "abi/segment.h"
#include "hostio/device_model.h"
#include "tests/daemon/fixture/daemon_fixture.h"
#include "tests/e2e/harness/snmpd_harness.h"
#include "tests/support/scoped_env.h"

namespace qarn::test {
namespace {

// Runs the host, the daemon and snmpd over one root whose device model holds a two-member md
// array, then fails a member and follows the change outward. SetUp lays down the proc files, the
// trap receiver, the configuration and the model before it starts the host and then the daemon.
// State is read in two ways: GETs through snmpd, and Request, which goes straight to the daemon
// through the shared segment. Changes made by the daemon appear in their own time, so the test
// waits for them before comparing the rest.
std::string Private(const std::string& rest) {
    return std::string(kPrivateSubtree) + rest;
}

class RaidEndToEndTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!Snmptrapd::Installed())
            GTEST_SKIP() << "snmptrapd is not installed";
        TestRoot& root = daemon_.root();
        proc_ = std::make_unique<ScopedEnv>("QARN_PROC", root.Real("/proc").c_str());
        root.MakeDir("/proc/scsi");
        root.MakeDir("/snmp");
        persist_ =
            std::make_unique<ScopedEnv>("SNMP_PERSISTENT_DIR", root.Real("/snmp/tools").c_str());
        mibs_ = std::make_unique<ScopedEnv>("MIBS", "");
        root.WriteFile("/proc/stat", "cpu  100 0 100 800 0 0 0\ncpu0 100 0 100 800 0 0 0\n");
        root.WriteFile("/proc/meminfo",
                       "MemTotal: 1000 kB\nMemFree: 500 kB\nSwapTotal: 0 kB\nSwapFree: 0 kB\n");
        root.WriteFile(std::string(TestRoot::kConfPath) + "/raid/raidset", "TurnOffRAID=0\n");

        // The process id keeps simultaneous runs apart, and the spaces mean the community has to
        // pass through the configuration file unsplit.
        community_ = "raid test " + std::to_string(getpid());
        trapd_ = std::make_unique<Snmptrapd>(root, community_);
        ASSERT_TRUE(trapd_->Ready()) << trapd_->Log();
        // The receiver must exist by now, since the address line carries its port. Mode 0600
        // leaves the community readable by the owner alone.
        root.WriteFile(std::string(TestRoot::kConfPath) + "/snmp_trap.conf",
                       "TrapHostIP=127.0.0.1:" + std::to_string(trapd_->port()) +
                           ";\nCommunityString=" + community_ + ";\n",
                       0600);

        // md0: a mirror on sda1 and sdb1.
        DeviceModel model;
        for (int32_t id : {0, 1}) {
            ModelDisk& d = model.AddDisk(1, 0, id, 0, 16771860);
            d.partitions.push_back({1, 63, 2096577, "fd", true});
        }
        ModelArray md0;
        md0.minor = 0;
        md0.size = 1048192;
        model.arrays.push_back(md0);
        model.AddMember(0, "sda", 1, 0);
        model.AddMember(0, "sdb", 1, 1);
        // Until this call the model exists only in memory; saving it before the starts below puts
        // md0 in place for the daemon's first look.
        SaveDeviceModel(model);

        ASSERT_TRUE(daemon_.StartHost());
        ASSERT_TRUE(daemon_.StartDaemon()) << ::testing::PrintToString(daemon_.LogTexts());
    }

    // This also runs after a skip or a failed SetUp, when trapd_ may still be null, which reset
    // accepts. The daemon stops first, so its receiver is there for as long as it can send.
    void TearDown() override {
        daemon_.StopDaemon();
        trapd_.reset();
    }

    // A RAID text request as the pass handler sends it; the reply text.
    std::string Request(int32_t func, int32_t value) {
        DaemonSegment segment(daemon_.root());
        EXPECT_TRUE(segment.ok());
        // The checks in this helper are EXPECTs because a gtest ASSERT cannot be used in a
        // function that returns a value.
        const int entry = ClaimRequest(segment.SetTable(), func, value, 0);
        EXPECT_GE(entry, 0);
        // The signal follows the claim, so the entry is already in the table when the daemon is
        // told to look.
        EXPECT_EQ(kill(daemon_.DaemonPid(), SIGUSR1), 0);
        SetRequest& e = segment.SetTable()[entry];
        // The slot is chosen by func alone, so requests with the same func share it; reading
        // before Pending leaves '1' could return the previous answer.
        EXPECT_TRUE(WaitFor([&] { return e.Pending != '1'; }));
        return ReplySlotText(segment.base(), ReplySlotOfFunc(func));
    }

    DaemonFixture daemon_;
    std::unique_ptr<ScopedEnv> proc_;
    std::unique_ptr<ScopedEnv> persist_;
    std::unique_ptr<ScopedEnv> mibs_;
    std::string community_;
    std::unique_ptr<Snmptrapd> trapd_;
};

TEST_F(RaidEndToEndTest, MdRowsRequestsAndTheMdTrap) {
    Snmpd snmpd(daemon_.root());
    ASSERT_TRUE(snmpd.Ready()) << snmpd.StartError();
    // snmpd can answer before the daemon has filled the md rows, so this row is polled first and
    // the others are then read once.
    ASSERT_TRUE(WaitFor([&] {
        return snmpd.Get(Private(".9999.15.1.0")).out.find("INTEGER: 2") != std::string::npos;
    }));
    EXPECT_EQ(snmpd.Get(Private(".9999.13.2.1.0")).out,
              Private(".9999.13.2.1.0") + " = STRING: \"2:2:2:0:0:-1:-1:0\"\n");
    EXPECT_EQ(snmpd.Get(Private(".9999.15.2.0")).out, Private(".9999.15.2.0") + " = INTEGER: -1\n");

    struct Case {
        int32_t func;
        int32_t index;
        const char* text;
    };
    // Array indexes count from one although the array's minor is 0: index 1 gives md0. The count
    // request passes 0.
    for (const Case& c : {Case{kFuncRaidCount, 0, "1"}, Case{kFuncRaidName, 1, "md0"},
                          Case{kFuncRaidConfig, 1, "1:0.90-0:2:64:-1"},
                          Case{kFuncRaidMembers, 1, "sda1:sdb1"}, Case{kFuncRaidFaulty, 1, "0:0"},
                          Case{kFuncRaidErrors, 1, ""}, Case{kFuncRaidBayMap, 1, "x:x"}})
        EXPECT_EQ(Request(c.func, c.index), c.text) << c.func;

    // On Linux, major 8 with minor 17 is sdb1: sdb starts at minor 16 and its first partition adds
    // one. The faulty text therefore turns from 0:0 to 0:1, in the order of sda1:sdb1.
    EditDeviceModel([](DeviceModel& m) { m.FailMember(0, 8, 17); });
    ASSERT_TRUE(WaitFor([&] { return Request(kFuncRaidErrors, 1) == "4:6"; }));
    EXPECT_EQ(Request(kFuncRaidFaulty, 1), "0:1");
    ASSERT_TRUE(WaitFor([&] { return trapd_->Log().find("md0") != std::string::npos; }, 60))
        << trapd_->Log();
}

}  // namespace
}  // namespace qarn::test
