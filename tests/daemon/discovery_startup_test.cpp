// The daemon's start-up scan: the subnets ifconfig shows (loopback ones here,
// through the stand-in's fixture), each added and scanned once, and nothing
// on a host that has segments already.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "hostinfo/discovery.h"
#include "tests/daemon/fixture/daemon_fixture.h"
#include "tests/support/scoped_env.h"

namespace qarn {
namespace {

class DiscoveryStartUpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "raw sockets need root";
        root_.MakeDir("/bin");
        root_.WriteFile("/bin/snmpget", "#!/bin/sh\necho \"$*\" >> \"$QARN_ROOT/snmpget.log\"\n",
                        0755);
        root_.WriteFile("/ifconfig.out",
                        "lo: flags=73<UP,LOOPBACK,RUNNING>  mtu 65536\n"
                        "        inet 127.0.0.1  netmask 255.0.0.0\n"
                        "eth0: flags=4163<UP,BROADCAST,RUNNING,MULTICAST>  mtu 1500\n"
                        "        inet 127.0.0.2  netmask 255.255.255.252\n"
                        "eth1      Link encap:Ethernet  HWaddr 00:11:22:33:44:55\n"
                        "          inet addr:127.0.0.6  Bcast:127.0.0.7  Mask:255.255.255.252\n");
    }
    // The start-up scan has ended once the discovery lock is free.
    bool ScanEnded() {
        const int fd = open(root_.Real(kDiscoveryLock).c_str(), O_WRONLY);
        if (fd < 0 || LockDiscovery(fd) != 1)
            return false;
        UnlockDiscovery(fd);
        return true;
    }
    std::string Index() { return root_.ReadFile(kDiscoveryIndex); }

    test::DaemonFixture daemon_;
    test::TestRoot& root_ = daemon_.root();
};

TEST_F(DiscoveryStartUpTest, TheFirstStartAddsEachSubnetOnce) {
    test::ScopedEnv path("PATH", (root_.Real("/bin") + ":/usr/bin:/bin").c_str());
    ASSERT_TRUE(daemon_.StartHost());
    ASSERT_TRUE(daemon_.StartDaemon());
    const std::string two = std::string("\2\0\0\0", 4) + "30.127.0.0.0" + std::string(8, '\0') +
                            "30.127.0.0.4" + std::string(8, '\0');
    ASSERT_TRUE(test::WaitFor([&] { return Index() == two && ScanEnded(); })) << Index().size();
    const std::string first = root_.ReadFile(std::string(kDiscoveryDir) + "/30.127.0.0.0");
    ASSERT_GE(first.size(), 12u);
    EXPECT_EQ(first.substr(8, 4), "0111");
    EXPECT_EQ(root_.ReadFile(std::string(kDiscoveryDir) + "/30.127.0.0.4").substr(8, 4), "0111");
    const std::string probes = root_.ReadFile("/snmpget.log");

    // A restart finds the segments and scans nothing.
    daemon_.StopDaemon();
    ASSERT_TRUE(daemon_.StartDaemon());
    ASSERT_TRUE(test::WaitFor([&] { return ScanEnded(); }));
    EXPECT_EQ(Index(), two);
    EXPECT_EQ(root_.ReadFile("/snmpget.log"), probes);
}

}  // namespace
}  // namespace qarn
