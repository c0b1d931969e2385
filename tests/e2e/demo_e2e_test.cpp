// scripts/demo.sh, the system's first command: one snapshot of the default
// board through snmpd, and nothing left running afterwards.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tests/daemon/fixture/daemon_fixture.h"
#include "tests/support/free_port.h"
#include "tests/support/program_runner.h"
#include "tests/support/test_root.h"

namespace qarn::test {
namespace {

TEST(DemoTest, OnceShowsTheBoardThroughSnmpdAndStopsEverything) {
    TestRoot root;
    const std::string demoRoot = root.path() + "/demo";
    const std::string bin = QARN_BIN_DIR;
    RunOptions options;
    options.env = {"QARN_BUILD_DIR=" + bin.substr(0, bin.rfind('/'))};
    options.extraPath = {"/usr/sbin", "/usr/bin", "/sbin", "/bin"};
    const std::string port = std::to_string(FreeUdpPort());
    RunResult r = RunProgram({std::string(QARN_SOURCE_DIR) + "/scripts/demo.sh", "--once", "--root",
                              demoRoot, "--port", port},
                             options);
    ASSERT_EQ(r.ExitCode(), 0) << r.out << r.err;
    EXPECT_NE(r.out.find("127.0.0.1:" + port), std::string::npos) << r.out;
    // The default board's readings, named by the table's rows.
    for (const char* line : {"  Temperature        33 C\n", "  CPU1Temperature    45 C\n",
                             "  3V                 3296 mV\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;

    // Every program it started is gone (a zombie has no command line), and
    // so is the daemon's segment.
    const std::string pidFile = root.ReadFile("/demo/var/run/qarn_agent.pid");
    ASSERT_FALSE(pidFile.empty());
    const std::string cmdline = "/proc/" + pidFile + "/cmdline";
    EXPECT_TRUE(WaitFor([&] {
        std::ifstream in(cmdline);
        return !in || in.peek() == std::ifstream::traits_type::eof();
    }));
    bool segmentGone = true;
    const int id = std::stoi(root.ReadFile("/demo/etc/qarn/shm_id.txt"));
    for (const ShmInfo& s : ListSegments())
        if (s.id == id)
            segmentGone = false;
    EXPECT_TRUE(segmentGone);
}

TEST(DemoTest, AnotherBoardShowsItsBackplaneAndPowerRows) {
    TestRoot root;
    const std::string bin = QARN_BIN_DIR;
    RunOptions options;
    options.env = {"QARN_BUILD_DIR=" + bin.substr(0, bin.rfind('/'))};
    options.extraPath = {"/usr/sbin", "/usr/bin", "/sbin", "/bin"};
    const std::string port = std::to_string(FreeUdpPort());
    RunResult r = RunProgram({std::string(QARN_SOURCE_DIR) + "/scripts/demo.sh", "--board", "wren",
                              "--once", "--root", root.path() + "/demo", "--port", port},
                             options);
    ASSERT_EQ(r.ExitCode(), 0) << r.out << r.err;
    EXPECT_NE(r.out.find("the wren simulated board"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("backplane and power rows:"), std::string::npos) << r.out;
    // Bay 2 of the first Wren board holds a drive.
    EXPECT_NE(r.out.find("  .1.3.6.1.4.1.32473.1.8.2.34.0    2\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace qarn::test
