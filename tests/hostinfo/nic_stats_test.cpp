// NIC statistics over a fixture /proc/net/dev, a media-tool stand-in and an
// injected clock.
#include "hostinfo/nic_stats.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "hostinfo/laninfo.h"
#include "tests/support/program_runner.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_root.h"

namespace qarn {
namespace {

using test::ScopedEnv;
using test::TestRoot;

timeval g_now{};
timeval FixtureNow() {
    return g_now;
}

// One interface line of the current kernel's /proc/net/dev.
std::string CurrentLine(const std::string& name, unsigned long long rx, unsigned long long tx,
                        int rxErrs = 0, int rxDrop = 0, int txErrs = 0, int txDrop = 0) {
    return "  " + name + ": " + std::to_string(rx) + " 10 " + std::to_string(rxErrs) + " " +
           std::to_string(rxDrop) + " 0 0 0 0 " + std::to_string(tx) + " 10 " +
           std::to_string(txErrs) + " " + std::to_string(txDrop) + " 0 0 0 0\n";
}

constexpr char kCurrentHead[] =
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs "
    "drop fifo colls carrier compressed\n";

class NicTest : public ::testing::Test {
  protected:
    NicTest()
        : proc_("QARN_PROC", root_.Real("/proc").c_str()),
          path_("PATH", (test::StandInsDir() + ":" + QARN_BIN_DIR + ":/usr/bin:/bin").c_str()) {
        root_.MakeDir("/proc/net");
        ResetNicSamples();
        SetNicClock(FixtureNow);
        g_now = {1000, 0};
    }
    ~NicTest() override { SetNicClock(nullptr); }

    void NetDev(const std::string& lines) {
        root_.WriteFile("/proc/net/dev", kCurrentHead + lines);
    }
    void Eth0Bytes(unsigned long long total) { NetDev(CurrentLine("eth0", total, 0)); }
    void Media(const std::string& line) { root_.WriteFile("/mii-tool.out", line + "\n"); }
    void After(double seconds) {
        const long long us = g_now.tv_usec + static_cast<long long>(seconds * 1e6);
        g_now.tv_sec += us / 1000000;
        g_now.tv_usec = us % 1000000;
    }

    TestRoot root_;
    ScopedEnv proc_;
    ScopedEnv path_;
};

TEST_F(NicTest, AnInterfaceIsFoundByItsWholeName) {
    // eth1 after eth10, veth1 and a VLAN on it; counters past 2^32; the 2.4
    // layout writes a large counter straight after the colon.
    NetDev(CurrentLine("eth10", 1, 1) + CurrentLine("veth1", 2, 2) + CurrentLine("eth1.5", 3, 3) +
           "  eth1:5000000000 10 1 2 0 0 0 0 6000000000 10 3 4 0 0 0 0\n" +
           CurrentLine("eth0", 7, 8));
    struct Case {
        int n;
        int rc;
        uint64_t bytes;
    } cases[] = {{1, 0, 15}, {2, 0, 11000000000ull}, {11, 0, 2}, {3, -1, 0}};
    for (const Case& c : cases) {
        uint64_t bytes = 0;
        EXPECT_EQ(GetNicBytes(c.n, &bytes), c.rc) << c.n;
        EXPECT_EQ(bytes, c.bytes) << c.n;
    }
    uint64_t errors = 0, drops = 0;
    ASSERT_EQ(GetNicErrors(2, &errors, &drops), 0);
    EXPECT_EQ(errors, 4u);
    EXPECT_EQ(drops, 6u);
    EXPECT_EQ(GetNicErrors(5, &errors, &drops), -1);
    root_.WriteFile("/proc/net/dev", "");
    EXPECT_EQ(GetNicErrors(1, &errors, &drops), -1);
}

TEST_F(NicTest, UtilizationFollowsTheCountersAndTheLinkSpeed) {
    struct Case {
        const char* media;
        unsigned long long bytes;  // in one second
        int want;
    } cases[] = {
        {"eth0: negotiated 100baseTx-FD, link ok", 0, 0},
        {"eth0: negotiated 100baseTx-FD, link ok", 12500000, 50},
        {"eth0: negotiated 100baseTx-HD, link ok", 12500000, 100},
        // 500 at 10 Mbit/s: the speed is raised to 100 Mbit/s and gives 50.
        {"eth0: negotiated 10baseT-FD, link ok", 12500000, 50},
        // Over 100 even after the raise to 1 Gbit/s: no value.
        {"eth0: negotiated 10baseT-FD, link ok", 1250000000, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.media) + " " + std::to_string(c.bytes));
        ResetNicSamples();
        Media(c.media);
        Eth0Bytes(1000);
        EXPECT_EQ(GetNicUtilization(1, "public"), 0);  // the first call samples
        After(1);
        Eth0Bytes(1000 + c.bytes);
        EXPECT_EQ(GetNicUtilization(1, "public"), c.want);
    }
}

TEST_F(NicTest, AStaleSampleStartsOverAndAFallenCounterCountsItsValue) {
    Media("eth0: negotiated 100baseTx-FD, link ok");
    Eth0Bytes(50000000);
    EXPECT_EQ(GetNicUtilization(1, "c"), 0);
    After(31);
    Eth0Bytes(60000000);
    EXPECT_EQ(GetNicUtilization(1, "c"), -1);  // 31 s: a new sample
    After(1);
    Eth0Bytes(60000000 + 2500000);
    EXPECT_EQ(GetNicUtilization(1, "c"), 10);  // from the new sample
    After(1);
    Eth0Bytes(1250000);  // restarted: its value is the delta
    EXPECT_EQ(GetNicUtilization(1, "c"), 5);
    After(1);
    root_.WriteFile("/proc/net/dev", kCurrentHead);
    EXPECT_EQ(GetNicUtilization(1, "c"), -1);  // gone: the flag is cleared
    Eth0Bytes(1);
    EXPECT_EQ(GetNicUtilization(1, "c"), 0);  // so the next call samples again
    EXPECT_EQ(GetNicUtilization(9, "c"), -1);
}

TEST_F(NicTest, AdapterFileSpeedAndAZeroSpeedGiveNoValueWithoutHanging) {
    root_.MakeDir("/proc/net/PRO_LAN_Adapters");
    struct Case {
        const char* info;
        int64_t speed;
        int want;
    } cases[] = {
        {"Description  Some NIC\nSpeed        100\nDuplex       full\n", 100000000, 50},
        {"Speed        100\nDuplex       half\n", 50000000, 100},
        // No Speed line: 1, raised tenfold until the value fits.
        {"Link         up\n", 1, 50},
        {"Speed        0\nDuplex       full\n", 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.info);
        ResetNicSamples();
        root_.WriteFile("/proc/net/PRO_LAN_Adapters/eth0.info", c.info);
        EXPECT_EQ(GetInterfaceUtility(1, "c"), c.speed);
        Eth0Bytes(0);
        EXPECT_EQ(GetNicUtilization(1, "c"), 0);
        After(1);
        Eth0Bytes(12500000);
        EXPECT_EQ(GetNicUtilization(1, "c"), c.want);
    }
}

// Without an adapter file or a media answer the speed is the agent's ifSpeed;
// the community reaches snmpget only through its private snmp.conf.
TEST_F(NicTest, SpeedFromTheAgentKeepsTheCommunityOffTheCommandLine) {
    root_.WriteFile("/bin/snmpget",
                    "#!/bin/sh\n"
                    "{ echo \"argv: $*\"; ls -l \"$SNMPCONFPATH/snmp.conf\" | cut -c1-10;\n"
                    "  cat \"$SNMPCONFPATH/snmp.conf\"; echo \"persist: $SNMP_PERSISTENT_DIR\"; }"
                    " >> \"$QARN_ROOT/snmpget.log\"\n"
                    "cat \"$QARN_ROOT/snmpget.out\"\n",
                    0755);
    ScopedEnv path("PATH",
                   (test::StandInsDir() + ":" + root_.Real("/bin") + ":/usr/bin:/bin").c_str());
    struct Case {
        const char* answer;
        int64_t speed;
    } cases[] = {
        {"4294967295\n", 4294967295ll},  // a veth: unsigned 32-bit
        {"0\n", 0},
        {"No Such Instance currently exists at this OID\n", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        root_.WriteFile("/snmpget.out", c.answer);
        EXPECT_EQ(GetInterfaceUtility(1, "se\"cr et"), c.speed);
    }
    const std::string log = root_.ReadFile("/snmpget.log");
    EXPECT_EQ(log.substr(0, log.find("persist:")),
              "argv: -Oqv localhost .1.3.6.1.2.1.2.2.1.5.2\n-rw-------\n"
              "defVersion 2c\ndefCommunity \"se\\\"cr et\"\nmibs :\n");
    EXPECT_EQ(log.find("se\"cr et\n"), std::string::npos);
    // Each private directory is gone once its query has ended.
    const std::size_t at = log.find("persist: ") + 9;
    const std::string persist = log.substr(at, log.find('\n', at) - at);
    EXPECT_FALSE(persist.empty());
    EXPECT_NE(access(persist.c_str(), F_OK), 0);

    // A speed of 0 gives no value, and the raise loop does not spin on it.
    root_.WriteFile("/snmpget.out", "0\n");
    Eth0Bytes(0);
    EXPECT_EQ(GetNicUtilization(1, "c"), 0);
    After(1);
    Eth0Bytes(100);
    EXPECT_EQ(GetNicUtilization(1, "c"), -1);
}

TEST_F(NicTest, LanConfigPairs) {
    root_.MakeDir("/etc/qarn/nq");
    root_.WriteFile(kLanConfigFile,
                    "eth1: 10.0.0.2/24 aa:bb:cc:dd:ee:01 1000 full up\neth1\n"
                    "no colon here\neth0\n");
    std::string out;
    EXPECT_EQ(ReadLanconfig("eth1", &out), 0);
    EXPECT_EQ(out, " 10.0.0.2/24 aa:bb:cc:dd:ee:01 1000 full up");
    EXPECT_EQ(ReadLanconfig("eth0", &out), 0);
    EXPECT_EQ(out, "no colon here");
    EXPECT_EQ(ReadLanconfig("eth2", &out), 1);

    // A name the file lacks: get_laninfo -s rewrites it from the host's
    // interfaces (here the fixture /sys/class/net), then it is read again.
    root_.WriteFile("/sys/class/net/eth2/address", "02:00:00:00:00:03\n");
    root_.WriteFile("/sys/class/net/eth2/speed", "10000\n");
    root_.WriteFile("/sys/class/net/eth2/duplex", "full\n");
    root_.WriteFile("/sys/class/net/eth2/operstate", "up\n");
    root_.WriteFile("/sys/class/net/eth10/address", "02:00:00:00:00:0a\n");
    root_.WriteFile("/sys/class/net/eth10/operstate", "down\n");
    root_.WriteFile("/sys/class/net/lo/address", "00:00:00:00:00:00\n");
    EXPECT_EQ(GetLanInfo(3, &out), 0);
    EXPECT_EQ(out, " none 02:00:00:00:00:03 10000 full up");
    EXPECT_EQ(root_.ReadFile(kLanConfigFile),
              "eth10: none 02:00:00:00:00:0a unknown unknown down\neth10\n"
              "eth2: none 02:00:00:00:00:03 10000 full up\neth2\n");
    test::RunResult r = test::RunProgram({"get_laninfo", "-i", "3"});
    EXPECT_EQ(r.out, "eth2: none 02:00:00:00:00:03 10000 full up\n");
    EXPECT_EQ(test::RunProgram({"get_laninfo", "-i", "4"}).ExitCode(), 1);
    EXPECT_EQ(test::RunProgram({"get_laninfo", "-r"}).out,
              "eth10: none 02:00:00:00:00:0a unknown unknown down\n"
              "eth2: none 02:00:00:00:00:03 10000 full up\n");
    EXPECT_EQ(GetLanInfo(5, &out), 0);
    EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace qarn
