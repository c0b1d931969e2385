// The host rows end to end: the real daemon over the simulated board, with
// fixture disks of the device model behind its SMART checks, and a manager
// reading the SMART rows through snmpd.
#include <gtest/gtest.h>

#include <string>

#include "hostio/device_model.h"
#include "tests/daemon/fixture/daemon_fixture.h"
#include "tests/e2e/harness/snmpd_harness.h"
#include "tests/support/scoped_env.h"

namespace qarn::test {
namespace {

std::string Smart(int n) {
    return std::string(kPrivateSubtree) + ".9999.22." + std::to_string(n) + ".0";
}

TEST(HostRowsThroughSnmpdTest, SmartRowsShowTheFailingDisksBySlot) {
    DaemonFixture daemon;
    TestRoot& root = daemon.root();
    ScopedEnv proc("QARN_PROC", root.Real("/proc").c_str());
    root.WriteFile("/proc/stat", "cpu  100 0 100 800 0 0 0\ncpu0 100 0 100 800 0 0 0\n");
    root.WriteFile("/proc/meminfo",
                   "MemTotal: 1000 kB\nMemFree: 500 kB\nSwapTotal: 0 kB\nSwapFree: 0 kB\n");
    // hda, sda and sdc: the table's slots are hda, sda, sdb (absent), sdc.
    root.WriteFile("/proc/partitions",
                   "major minor  #blocks  name\n\n   3     0  39082680 hda\n"
                   "   8     0  35566480 sda\n   8    32  35566480 sdc\n");
    DeviceModel model;
    ModelIdeDisk hda;
    hda.name = "hda";
    hda.attributes = "5:0x0033:30:36";
    model.ideDisks.push_back(hda);
    model.AddDisk(0, 0, 0, 0, 2000000);
    ModelDisk& sdc = model.AddDisk(0, 0, 2, 0, 2000000);
    sdc.name = "sdc";
    sdc.extra = {{"ie_asc", "0x5d"}, {"ie_ascq", "0x10"}};
    SaveDeviceModel(model);

    ASSERT_TRUE(daemon.StartHost());
    ASSERT_TRUE(daemon.StartDaemon());
    DaemonSegment segment(root);
    ASSERT_TRUE(segment.ok());
    Snmpd snmpd(root);
    ASSERT_TRUE(snmpd.Ready()) << snmpd.StartError();
    // The first poll runs while the polling list is linked, before the
    // loop; the rows have their codes once the daemon is in its loop.
    RunResult walk = snmpd.Walk(std::string(kPrivateSubtree) + ".9999.22");
    EXPECT_EQ(
        walk.out, Smart(1) + " = INTEGER: 5\n" + Smart(2) + " = INTEGER: 0\n" + Smart(3) +
                      " = INTEGER: 0\n" + Smart(4) + " = INTEGER: 4096\n" +
                      [] {
                          std::string rest;
                          for (int n = 5; n <= 12; ++n) rest += Smart(n) + " = INTEGER: 0\n";
                          return rest;
                      }())
        << walk.err;
}

}  // namespace
}  // namespace qarn::test
