// NIC statistics over a real link: the test enters a network namespace of its
// own, where a veth named eth0 leads to a peer in a second namespace (held by
// a child process, so both go when the test ends), and Debian's snmpd answers
// on 127.0.0.1:161 there. No traffic leaves the two namespaces.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "common/snmp_tool.h"
#include "hostinfo/nic_stats.h"
#include "tests/daemon/fixture/daemon_fixture.h"
#include "tests/e2e/harness/snmpd_harness.h"
#include "tests/support/program_runner.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_root.h"

namespace qarn::test {
namespace {

constexpr char kEth0Address[] = "10.78.0.1/24";
constexpr char kPeerAddress[] = "10.78.0.2";

RunOptions IpOptions() {
    RunOptions o;
    o.extraPath = {"/usr/sbin", "/sbin", "/usr/bin", "/bin"};
    return o;
}

bool Ip(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, IpOptions()).ExitCode() == 0;
}

// eth0's receive + transmit bytes as netlink reports them in this namespace
// (sysfs shows the namespace it was mounted in).
uint64_t LinkBytes() {
    RunResult r = RunProgram({"ip", "-s", "link", "show", "eth0"}, IpOptions());
    uint64_t total = 0;
    for (const char* head : {"RX:", "TX:"}) {
        const std::size_t at = r.out.find(head);
        if (at == std::string::npos)
            return 0;
        const std::size_t line = r.out.find('\n', at);
        total += std::stoull(r.out.substr(line + 1));
    }
    return total;
}

// Sends `bytes` of UDP datagrams to the peer's discard port.
void SendTraffic(std::size_t bytes) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    inet_pton(AF_INET, kPeerAddress, &to.sin_addr);
    char chunk[1400] = {};
    // A full socket buffer refuses a datagram for a moment: try it again.
    for (std::size_t sent = 0, tries = 0; sent < bytes && tries < 100000; ++tries) {
        if (sendto(fd, chunk, sizeof chunk, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) > 0)
            sent += sizeof chunk;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    close(fd);
}

class NicNamespaceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "network namespaces need root";
        if (unshare(CLONE_NEWNET) != 0)
            GTEST_SKIP() << "no network namespace: " << std::strerror(errno);
        const std::string peer = "qpeer" + std::to_string(getpid() % 100000);
        ASSERT_TRUE(Ip({"link", "set", "lo", "up"}));
        // eth0 takes interface index 2, as on a host whose first card it is.
        ASSERT_TRUE(Ip({"link", "add", "eth0", "index", "2", "type", "veth", "peer", "name", peer,
                        "index", "3"}));
        const std::string ready = scratch_.Real("/peer.ready");
        const std::string up = scratch_.Real("/peer.up");
        // The peer's namespace lives as long as this child.
        RunOptions o = IpOptions();
        peer_ =
            RunningProgram({"unshare", "-n", "sh", "-c",
                            "touch " + ready + "; while ! ip link show " + peer +
                                " >/dev/null 2>&1; do sleep "
                                "0.02; done; ip link set lo up; ip addr add " +
                                std::string(kPeerAddress) + "/24 dev " + peer + "; ip link set " +
                                peer + " up; touch " + up + "; exec sleep 600"},
                           o);
        ASSERT_TRUE(WaitFor([&] { return scratch_.Exists("/peer.ready"); }));
        ASSERT_TRUE(Ip({"link", "set", peer, "netns", std::to_string(peer_.pid())}));
        ASSERT_TRUE(WaitFor([&] { return scratch_.Exists("/peer.up"); }));
        ASSERT_TRUE(Ip({"addr", "add", kEth0Address, "dev", "eth0"}));
        ASSERT_TRUE(Ip({"link", "set", "eth0", "up"}));
    }

    TestRoot scratch_;
    RunningProgram peer_;
};

TEST_F(NicNamespaceTest, BytesAndSpeedOfARealLink) {
    // Datagrams sent before the peer's address is resolved are dropped short
    // of the link, and a loaded machine may answer the resolution late: send
    // until the link has carried the traffic.
    ASSERT_TRUE(WaitFor([] {
        SendTraffic(2 * 1000 * 1000);
        return LinkBytes() > 2u * 1000 * 1000;
    })) << LinkBytes();
    const uint64_t before = LinkBytes();
    uint64_t bytes = 0;
    ASSERT_EQ(GetNicBytes(1, &bytes), 0);
    const uint64_t after = LinkBytes();
    EXPECT_GE(bytes, before);
    EXPECT_LE(bytes, after);
    EXPECT_GT(bytes, 2u * 1000 * 1000);

    SnmpdOptions options;
    options.port = 161;
    Snmpd snmpd(scratch_, options);
    ASSERT_TRUE(snmpd.Ready()) << snmpd.StartError();
    std::string line;
    ASSERT_TRUE(
        SnmpGetFirstLine("localhost", ".1.3.6.1.2.1.2.2.1.5.2", snmpd.ReadCommunity(), 64, &line));
    EXPECT_EQ(line, "4294967295");
    // Without an MII answer the speed is that ifSpeed, unsigned.
    ScopedEnv path("PATH", (StandInsDir() + ":/usr/bin:/bin").c_str());
    EXPECT_EQ(GetInterfaceUtility(1, snmpd.ReadCommunity()), 4294967295ll);
    EXPECT_EQ(GetInterfaceUtility(1, "wrong"), 0);  // no answer: no speed
}

TEST_F(NicNamespaceTest, TheDaemonsNicRowRisesWithTraffic) {
    DaemonFixture daemon;
    daemon.root().WriteFile("/lspci-n.out", "00:19.0 0200: 8086:1502 (rev 04)\n");
    daemon.root().WriteFile("/mii-tool.out", "eth0: negotiated 10baseT-FD, link ok\n");
    ASSERT_TRUE(daemon.StartHost());
    ASSERT_TRUE(daemon.StartDaemon());
    DaemonSegment segment(daemon.root());
    ASSERT_TRUE(segment.ok());
    MibRow* nic1 = nullptr;
    for (int i = 0; i < static_cast<int>(kMibRowCount) && nic1 == nullptr; ++i)
        if (std::string(segment.Row(i)->OID) == std::string(kPrivateSubtree) + ".9999.24.1.0")
            nic1 = segment.Row(i);
    ASSERT_NE(nic1, nullptr);
    // About 12 MB between two NIC passes (every third second).
    EXPECT_TRUE(WaitFor([&] {
        SendTraffic(4 * 1000 * 1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        return nic1->Value > 0;
    })) << nic1->Value;
    Snmpd snmpd(daemon.root());
    ASSERT_TRUE(snmpd.Ready()) << snmpd.StartError();
    RunResult r = snmpd.Get(std::string(kPrivateSubtree) + ".9999.24.1.0");
    EXPECT_NE(r.out.find("INTEGER: "), std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.out.find("INTEGER: -1"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace qarn::test
