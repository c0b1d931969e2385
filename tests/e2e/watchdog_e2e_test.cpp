// The watchdog end to end on the default board and on Sedmor-N2: the daemon's
// ASR start arms the board monitor's watchdog, or the BMC's (the model back
// end), and its loop keeps it fed; a daemon that stops feeding it lets the
// countdown reach the end, and the board resets.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <string>

#include "tests/daemon/fixture/daemon_fixture.h"

namespace qarn::test {
namespace {

// "watchdog.NAME VALUE ..." lines of orlo-sim list, by name.
std::map<std::string, long> Watchdog() {
    std::map<std::string, long> out;
    RunResult r = RunProgram({"orlo-sim", "list"});
    size_t at = 0;
    while ((at = r.out.find("watchdog.", at)) != std::string::npos) {
        size_t space = r.out.find(' ', at);
        out[r.out.substr(at + 9, space - at - 9)] = std::stol(r.out.substr(space + 1));
        at = space;
    }
    return out;
}

TEST(WatchdogEndToEnd, AStoppedDaemonLetsTheBoardReset) {
    for (const char* board : {"default", "sedmor-n2"}) {
        SCOPED_TRACE(board);
        DaemonFixture daemon;
        ASSERT_TRUE(daemon.StartHost(board));
        ASSERT_TRUE(daemon.StartDaemon());
        EXPECT_EQ(Watchdog()["armed"], 0);
        ASSERT_EQ(daemon.RunAgent({"--asr_enable"}).ExitCode(), 0);
        ASSERT_TRUE(WaitFor([] { return Watchdog()["armed"] == 1; }));
        std::map<std::string, long> w = Watchdog();
        EXPECT_GT(w["left"], 200);
        EXPECT_LE(w["left"], 300);
        EXPECT_EQ(w["resets"], 0);

        const pid_t pid = daemon.DaemonPid();
        ASSERT_GT(pid, 0);
        ASSERT_EQ(kill(pid, SIGSTOP), 0);
        ASSERT_EQ(RunProgram({"orlo-sim", "set", "watchdog.left", "0"}).ExitCode(), 0);
        w = Watchdog();
        EXPECT_EQ(w["armed"], 0);
        EXPECT_EQ(w["resets"], 1);
        kill(pid, SIGCONT);
    }
}

}  // namespace
}  // namespace qarn::test
