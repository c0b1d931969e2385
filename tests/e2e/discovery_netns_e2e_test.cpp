// Discovery against real peers: the test enters a network namespace of its
// own with a bridge (10.77.0.1/24); each peer is a veth on that bridge whose
// other end lives in a child's namespace, where Debian's snmpd answers the
// peer record on 10.77.0.x:161: qarn_dumb with a root and daemon of its own
// on one, a record longer than its slot on another; one answers ICMP only. Everything goes when the
// test's processes end; no packet leaves the namespaces.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hostinfo/discovery.h"
#include "tests/daemon/fixture/daemon_fixture.h"
#include "tests/e2e/harness/daemon_stand_in.h"
#include "tests/e2e/harness/snmpd_harness.h"
#include "tests/support/program_runner.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_root.h"

namespace qarn::test {
namespace {

RunOptions SbinOptions() {
    RunOptions o;
    o.extraPath = {"/usr/sbin", "/sbin", "/usr/bin", "/bin"};
    return o;
}

bool Ip(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, SbinOptions()).ExitCode() == 0;
}

class DiscoveryNamespaceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "network namespaces need root";
        if (unshare(CLONE_NEWNET) != 0)
            GTEST_SKIP() << "no network namespace: " << std::strerror(errno);
        tag_ = std::to_string(getpid() % 100000);
        const std::string bridge = "qdbr" + tag_;
        ASSERT_TRUE(Ip({"link", "set", "lo", "up"}));
        ASSERT_TRUE(Ip({"link", "add", bridge, "type", "bridge"}));
        ASSERT_TRUE(Ip({"addr", "add", "10.77.0.1/24", "dev", bridge}));
        ASSERT_TRUE(Ip({"link", "set", bridge, "up"}));
        ASSERT_TRUE(peerDaemon_.Started());
        peerLine2_ = PeerLine2();
        ASSERT_FALSE(peerLine2_.empty());
        WritePass("/peer3.sh", "1|1|" + std::string(120 - 4, 'L'));
        ASSERT_NO_FATAL_FAILURE(StartPeer(2, ProgramPath("qarn_dumb")));
        ASSERT_NO_FATAL_FAILURE(StartPeer(3, root_.Real("/peer3.sh")));
        ASSERT_NO_FATAL_FAILURE(StartPeer(4, ""));  // ICMP only
        ASSERT_EQ(discoverytest(), 1);
    }

    // A pass program answering the peer record with `text`.
    void WritePass(const std::string& name, const std::string& text) {
        root_.WriteFile(name,
                        "#!/bin/sh\n[ \"$1\" = -g ] && [ \"$2\" = .1.3.6.1.4.1.32473.1.9998.1.0 ] "
                        "|| exit 0\necho \"$2\"; echo string; echo '" +
                            text + "'\n",
                        0755);
    }
    // Peer 10.77.0.<n>: a veth on the bridge into a namespace of a child of
    // its own, with snmpd there when `pass` names a pass program.
    void StartPeer(int n, const std::string& pass) {
        const std::string address = "10.77.0." + std::to_string(n);
        const std::string near = "qd" + tag_ + "a" + std::to_string(n);
        const std::string far = "qd" + tag_ + "b" + std::to_string(n);
        const std::string dir = root_.Real("/peer" + std::to_string(n));
        root_.MakeDir("/peer" + std::to_string(n));
        ASSERT_TRUE(Ip({"link", "add", near, "type", "veth", "peer", "name", far}));
        ASSERT_TRUE(Ip({"link", "set", near, "master", "qdbr" + tag_}));
        ASSERT_TRUE(Ip({"link", "set", near, "up"}));
        std::string serve = "exec sleep 600";
        if (!pass.empty()) {
            root_.WriteFile("/peer" + std::to_string(n) + "/snmpd.conf",
                            "agentaddress udp:" + address + ":161\nrocommunity pomt\npass " +
                                ".1.3.6.1.4.1.32473.1 " + pass + "\n",
                            0600);
            serve = "SNMP_PERSISTENT_DIR=" + dir + " SNMPCONFPATH=" + dir +
                    " exec snmpd -f -C -c " + dir + "/snmpd.conf -Lf " + dir + "/snmpd.log";
        }
        peers_.emplace_back(
            std::vector<std::string>{
                "unshare", "-n", "sh", "-c",
                "touch " + dir + "/ready; while ! ip link show " + far +
                    " >/dev/null 2>&1; do sleep 0.02; done; ip link set lo up; ip addr add " +
                    address + "/24 dev " + far + "; ip link set " + far + " up; touch " + dir +
                    "/up; " + serve},
            PeerOptions(n));
        ASSERT_TRUE(WaitFor([&] { return root_.Exists("/peer" + std::to_string(n) + "/ready"); }));
        ASSERT_TRUE(Ip({"link", "set", far, "netns", std::to_string(peers_.back().pid())}));
        ASSERT_TRUE(WaitFor([&] { return root_.Exists("/peer" + std::to_string(n) + "/up"); }));
        if (!pass.empty()) {
            ASSERT_TRUE(WaitFor([&] {
                return root_.ReadFile("/peer" + std::to_string(n) + "/snmpd.log")
                           .find("NET-SNMP version") != std::string::npos;
            }));
        }
    }
    std::string Call(int f, const char* parameter) {
        char result[1024] = "";
        GetVESKIPDiscovery(f, parameter, result, sizeof result);
        return result;
    }

    // Peer 2's pass handler runs as on a server of its own: its own root and
    // daemon. The scanner's root comes last, so QARN_ROOT names it here.
    RunOptions PeerOptions(int n) {
        RunOptions o = SbinOptions();
        if (n == 2)
            o.env = {"QARN_ROOT=" + peerRoot_.path()};
        return o;
    }
    // What the scan should store for peer 2: its record as qarn_dumb answers
    // it, less the first field, with colons.
    std::string PeerLine2() {
        RunOptions o = PeerOptions(2);
        const RunResult r = RunProgram({ProgramPath("qarn_dumb"), "-g", kRecordOid}, o);
        const std::string head = std::string(kRecordOid) + "\nstring\n";
        if (r.out.compare(0, head.size(), head) != 0)
            return "";
        std::string record = r.out.substr(head.size());
        record = record.substr(0, record.find('\n'));
        record = record.substr(record.find('|') + 1);
        for (char& c : record)
            if (c == '|')
                c = ':';
        return "32.10.77.0.2:" + record;
    }

    static constexpr char kRecordOid[] = ".1.3.6.1.4.1.32473.1.9998.1.0";
    TestRoot peerRoot_;
    DaemonStandIn peerDaemon_{peerRoot_};
    TestRoot root_;
    std::string tag_;
    std::string peerLine2_;
    std::vector<RunningProgram> peers_;
};

TEST_F(DiscoveryNamespaceTest, AnAddedSegmentListsEachPeerWithItsRecord) {
    ScopedEnv path("PATH", (StandInsDir() + ":/usr/bin:/bin").c_str());
    char added[4] = "";
    GetVESKIPDiscovery(7, "24.10.77.0.77", added, sizeof added);
    EXPECT_EQ(added[0], 1);
    EXPECT_EQ(Call(2, "0"), "24.10.77.0.0@0");
    EXPECT_EQ(Call(8, "24.10.77.0.0"), "4");  // the scanner and its three peers
    const std::string long3 = "32.10.77.0.3:1:" + std::string(58 - 15, 'L');
    EXPECT_EQ(Call(9, "24.10.77.0.0.0"),
              "32.10.77.0.1:EMPTY$" + peerLine2_ + "$" + long3 + "$32.10.77.0.4:EMPTY@0");
    EXPECT_EQ(Call(10, "10.77.0.3.24.10.77.0.0"), long3);
    EXPECT_EQ(Call(11, "10.77.0.2.24.10.77.0.0")[0], 1);
    EXPECT_EQ(Call(8, "24.10.77.0.0"), "3");
    char one[4] = "";
    GetVESKIPDiscovery(12, "10.77.0.2.24.10.77.0.0", one, sizeof one);
    EXPECT_EQ(one[0], 1);
    EXPECT_EQ(Call(10, "10.77.0.2.24.10.77.0.0"), peerLine2_);
    GetVESKIPDiscovery(12, "10.77.0.9.24.10.77.0.0", one, sizeof one);  // nobody there
    EXPECT_EQ(one[0], 0);
    EXPECT_EQ(Call(8, "24.10.77.0.0"), "4");
    EXPECT_EQ(Call(5, "24.10.77.0.0"), "4");
    char deleted[4] = "";
    GetVESKIPDiscovery(6, "24.10.77.0.0", deleted, sizeof deleted);
    EXPECT_EQ(deleted[0], 1);
    EXPECT_EQ(Call(1, nullptr), "0");
}

// The scan child at pid 70001, in a pid namespace of its own with pid_max
// raised there: its 16-bit echo identifier still finds the replies.
TEST_F(DiscoveryNamespaceTest, AScanAtAPidAboveSixteenBitsFindsThePeers) {
    ScopedEnv path("PATH", (StandInsDir() + ":/usr/bin:/bin").c_str());
    const pid_t helper = fork();
    if (helper == 0) {
        if (unshare(CLONE_NEWPID) != 0)
            _exit(20);
        const pid_t init = fork();
        if (init == 0) {
            for (const auto& [file, value] : {std::pair{"/proc/sys/kernel/pid_max", "4194304"},
                                              std::pair{"/proc/sys/kernel/ns_last_pid", "70000"}}) {
                const int fd = open(file, O_WRONLY);
                if (fd < 0 || write(fd, value, std::strlen(value)) < 0)
                    _exit(21);
                close(fd);
            }
            const pid_t scanner = fork();
            if (scanner == 0) {
                if (getpid() != 70001)
                    _exit(22);
                char result[1024] = "";
                GetVESKIPDiscovery(7, "24.10.77.0.0", result, sizeof result);
                GetVESKIPDiscovery(8, "24.10.77.0.0", result, sizeof result);
                _exit(std::atoi(result));
            }
            int status = 0;
            waitpid(scanner, &status, 0);
            _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 23);
        }
        int status = 0;
        waitpid(init, &status, 0);
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 24);
    }
    int status = 0;
    ASSERT_EQ(waitpid(helper, &status, 0), helper);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 21)
        GTEST_SKIP() << "pid_max cannot be raised in a pid namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 4);
    EXPECT_EQ(Call(10, "10.77.0.2.24.10.77.0.0"), peerLine2_);
}

// Echo requests to a peer every 0.2 s, as another pinger on the host sends
// them: their replies reach every raw ICMP socket.
class Pinger {
  public:
    Pinger() : thread_([this] { Run(); }) {}
    ~Pinger() {
        stop_ = true;
        thread_.join();
    }

  private:
    void Run() {
        const int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = inet_addr("10.77.0.2");
        for (uint16_t seq = 1; !stop_; ++seq) {
            uint8_t packet[kEchoRequestBytes];
            BuildEchoRequest(seq, packet, 0x7777);
            sendto(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        close(fd);
    }
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(DiscoveryNamespaceTest, ASilentHostIsGivenUpDespiteOtherEchoReplies) {
    ScopedEnv path("PATH", (StandInsDir() + ":/usr/bin:/bin").c_str());
    char result[1024] = "";
    GetVESKIPDiscovery(7, "24.10.77.0.0", result, sizeof result);
    const std::string before = root_.ReadFile(std::string(kDiscoveryDir) + "/24.10.77.0.0");
    Pinger pinger;
    uint8_t found = 1;
    EXPECT_EQ(pingonly(inet_addr("10.77.0.9"), 24, &found), -1);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(root_.ReadFile(std::string(kDiscoveryDir) + "/24.10.77.0.0"), before);
}

// The management station's view: SETs and GETs through the scanner's own
// snmpd, whose qarn_dumb runs the scan.
TEST_F(DiscoveryNamespaceTest, AManagerAddsAndReadsASegmentThroughSnmpd) {
    DaemonStandIn scannerDaemon(root_);
    ASSERT_TRUE(scannerDaemon.Started());
    Snmpd snmpd(root_);
    ASSERT_TRUE(snmpd.Ready()) << snmpd.StartError();
    const std::string x18 = ".1.3.6.1.4.1.32473.1.9999.18";
    RunResult r = snmpd.Set(x18 + ".7.24.10.77.0.77.0", "s", "manager");
    EXPECT_EQ(r.ExitCode(), 0) << r.out << r.err;
    EXPECT_FALSE(root_.Exists("/tmp/__addsegmanager"));
    r = snmpd.Get(x18 + ".8.24.10.77.0.0.0");
    EXPECT_NE(r.out.find("INTEGER: 4"), std::string::npos) << r.out << r.err;
    r = snmpd.Get(x18 + ".10.24.10.77.0.0.24.10.77.0.2.0");
    EXPECT_NE(r.out.find(peerLine2_), std::string::npos) << r.out << r.err;
    r = snmpd.Get(x18 + ".1.0");
    EXPECT_NE(r.out.find("INTEGER: 1"), std::string::npos) << r.out << r.err;
}
}  // namespace
}  // namespace qarn::test
