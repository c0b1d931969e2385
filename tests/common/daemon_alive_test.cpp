/*
 * Checks the pid file probe against real processes: idle programs run under chosen names, and
 * their pids are written to a pid file in a test root. Two tests call ProbeDaemon directly, one
 * varying the file's text, the other the process name and arguments. The last runs
 * GetPID_IsDaemonAlive in a child, since it may end the process, and compares exit code, output
 * and log for both roles. A started program has to stay in scope until the probe is over.
 */
#include "common/daemon_alive.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "common/program_role.h"
#include "tests/support/program_runner.h"
#include "tests/support/sys_log_capture.h"
#include "tests/support/test_root.h"

namespace qarn {
namespace {

// Waits until the new name shows in the command line, since a probe made before the exec would see
// the old one.
test::RunningProgram StartNamed(const std::string& name, std::vector<std::string> args = {}) {
    std::vector<std::string> argv = {test::ProgramPath("qarn_idle")};
    argv.insert(argv.end(), args.begin(), args.end());
    test::RunOptions options;
    options.argv0 = name;
    test::RunningProgram program(argv, options);
    EXPECT_TRUE(test::WaitForCommandLine(program, name)) << name;
    return program;
}

// The child is reaped before its pid is returned; unreaped it would stay a zombie, and its pid
// would still exist.
pid_t DeadPid() {
    pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

// Blanks around the number are accepted, other text is not. Many rejected texts contain the live
// pid, so a parser that stopped at the first bad character would report kRunning. Forms such as
// "self" or "/../1" would name a real entry if pasted into a /proc path.
TEST(DaemonAliveTest, PidFileTextMustBeAPositiveNumber) {
    test::TestRoot root;
    auto daemon = StartNamed("qarn_agent");
    const std::string real = std::to_string(daemon.pid());
    struct Case {
        std::string text;
        DaemonState state;
    } cases[] = {
        {real, DaemonState::kRunning},
        {real + "\n", DaemonState::kRunning},
        {" " + real + " ", DaemonState::kRunning},
        {"", DaemonState::kNoProcess},
        {"abc", DaemonState::kNoProcess},
        {real + "abc", DaemonState::kNoProcess},
        {real + "/../1", DaemonState::kNoProcess},
        {"../" + real, DaemonState::kNoProcess},
        {"self", DaemonState::kNoProcess},
        {"-" + real, DaemonState::kNoProcess},
        {"+" + real, DaemonState::kNoProcess},
        {"0", DaemonState::kNoProcess},
        {"99999999999", DaemonState::kNoProcess},
        {real + " 1", DaemonState::kNoProcess},
    };
    for (const Case& c : cases) {
        root.WriteFile("/var/run/qarn_agent.pid", c.text);
        pid_t pid = -1;
        EXPECT_EQ(ProbeDaemon(&pid), c.state) << "[" << c.text << "]";
    }
    // A missing file is a state of its own, apart from the empty file above.
    std::filesystem::remove(root.Real("/var/run/qarn_agent.pid"));
    pid_t pid = -1;
    EXPECT_EQ(ProbeDaemon(&pid), DaemonState::kNoPidFile);
}

TEST(DaemonAliveTest, OnlyQarnAgentAloneIsTheDaemon) {
    test::TestRoot root;
    // The last path component must be exactly qarn_agent, with no argument after it. The limit is
    // inclusive: 1 + 148 + 1 + 10 = 160 characters pass, 161 do not.
    struct Case {
        std::string name;
        std::vector<std::string> args;
        DaemonState state;
    } cases[] = {
        {"qarn_agent", {}, DaemonState::kRunning},
        {"/usr/sbin/qarn_agent", {}, DaemonState::kRunning},
        {"./bin/qarn_agent", {}, DaemonState::kRunning},
        {"qarn_agent", {"--reset"}, DaemonState::kOtherProcess},
        {"qarn_agent2", {}, DaemonState::kOtherProcess},
        {"/usr/sbin/qarn_agent/", {}, DaemonState::kOtherProcess},
        {"xqarn_agent", {}, DaemonState::kOtherProcess},
        {"qarn_dumb", {}, DaemonState::kOtherProcess},
        {"/" + std::string(148, 'd') + "/qarn_agent", {}, DaemonState::kRunning},  // 160
        {"/" + std::string(149, 'd') + "/qarn_agent", {}, DaemonState::kNameTooLong},
    };
    for (const Case& c : cases) {
        auto p = StartNamed(c.name, c.args);
        root.WritePidFile(p.pid());
        pid_t pid = -1;
        EXPECT_EQ(ProbeDaemon(&pid), c.state) << c.name;
        // The pid is handed out even when the process is not the daemon or its name is too long.
        EXPECT_EQ(pid, p.pid());
    }
    root.WritePidFile(DeadPid());
    pid_t pid = -1;
    EXPECT_EQ(ProbeDaemon(&pid), DaemonState::kNoProcess);
}

struct BuildCase {
    const char* situation;
    ProgramRole role;
    int exitCode;
    const char* message;  // "" for none
};

// Sets up the situation in the root; returns what must stay alive meanwhile.
test::RunningProgram Arrange(test::TestRoot& root, const std::string& situation) {
    if (situation == "none")
        return {};
    if (situation == "dead") {
        root.WritePidFile(DeadPid());
        return {};
    }
    // The text starts with the pid of a process that exists, so taking just the leading digits
    // would find one.
    if (situation == "junk") {
        root.WriteFile("/var/run/qarn_agent.pid", "1/../1");
        return {};
    }
    // This is the pid of the test process, not of the child that probes later: a live process
    // under another name.
    if (situation == "self") {
        root.WritePidFile(getpid());
        return {};
    }
    std::vector<std::string> args;
    std::string name = "qarn_agent";
    if (situation == "one-shot")
        args = {"--reset"};
    if (situation == "long")
        name = "/" + std::string(200, 'l') + "/qarn_agent";
    auto p = StartNamed(name, args);
    root.WritePidFile(p.pid());
    return p;
}

TEST(DaemonAliveTest, BothBuildsReportAsTheyShould) {
    const BuildCase cases[] = {
        {"none", ProgramRole::kDaemon, 0, ""},
        {"dead", ProgramRole::kDaemon, 0, ""},
        {"junk", ProgramRole::kDaemon, 0, ""},
        {"one-shot", ProgramRole::kDaemon, 0, ""},
        {"self", ProgramRole::kDaemon, 0, ""},
        {"daemon", ProgramRole::kDaemon, 1,
         "Error #4(GetPID_IsDaemonAlive): qarn_agent daemon is already exist!"},
        {"long", ProgramRole::kDaemon, 1,
         "Error #3(GetPID_IsDaemonAlive): Program name exceed 160 characters!"},
        {"daemon", ProgramRole::kClient, 0, ""},
        {"none", ProgramRole::kClient, 1,
         "Error #1(GetPID_IsDaemonAlive): Can't open /var/run/qarn_agent.pid!"},
        {"dead", ProgramRole::kClient, 1,
         "Error #2(GetPID_IsDaemonAlive): qarn_agent daemon isn't alive! \n"},
        {"junk", ProgramRole::kClient, 1,
         "Error #2(GetPID_IsDaemonAlive): qarn_agent daemon isn't alive! \n"},
        {"one-shot", ProgramRole::kClient, 1,
         "Error #5(GetPID_IsDaemonAlive): qarn_agent daemon isn't alive!"},
        {"long", ProgramRole::kClient, 1,
         "Error #3(GetPID_IsDaemonAlive): Program name exceed 160 characters!"},
    };
    for (const BuildCase& c : cases) {
        std::string label =
            std::string(c.situation) + (c.role == ProgramRole::kClient ? " (client)" : " (daemon)");
        // A fresh root and listener for each case keep pid files and messages from carrying over.
        test::TestRoot root;
        test::SysLogListener log;
        auto keep = Arrange(root, c.situation);
        auto r = test::RunInChild([&] {
            SetProgramRole(c.role);
            pid_t pid = GetPID_IsDaemonAlive();
            // No case expects exit code 9, so a wrong pid fails the exit code check below.
            if (c.role == ProgramRole::kClient && pid != keep.pid())
                _exit(9);
        });
        EXPECT_EQ(r.ExitCode(), c.exitCode) << label;
        // Only a failing client also answers on standard output; the daemon role reports through
        // the log alone.
        bool replied = c.role == ProgramRole::kClient && c.exitCode == 1;
        EXPECT_EQ(r.out, replied ? "not-writable\n" : "") << label;
        auto m = log.Messages();
        if (c.message[0] == '\0') {
            EXPECT_TRUE(m.empty()) << label;
            continue;
        }
        // Stops here on a wrong count, as m[0] must exist for the checks that follow.
        ASSERT_EQ(m.size(), 1u) << label;
        EXPECT_EQ(m[0].identity, "qarn") << label;
        EXPECT_EQ(m[0].text, c.message) << label;
    }
}

}  // namespace
}  // namespace qarn
