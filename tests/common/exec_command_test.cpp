#include "common/exec_command.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "common/program_role.h"
#include "platform/unique_fd.h"
#include "tests/support/program_runner.h"
#include "tests/support/test_root.h"

namespace qarn {
namespace {

int ExitCodeOf(int status) {
    return (status >= 0 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
}

TEST(ExecCommandTest, ShellModeReturnsTheWaitStatus) {
    test::TestRoot root;
    struct Case {
        const char* command;
        int exitCode;
    } cases[] = {
        {"exit 0", 0},
        {"exit 3", 3},
        {"no-such-command-qarn 2>/dev/null", 127},
        {"true | false", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExitCodeOf(ExecCommand(kExecShell, c.command)), c.exitCode) << c.command;

    int status = ExecCommand(kExecShell, "kill -TERM $$");
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

TEST(ExecCommandTest, OtherModesAndMissingArgumentsStartNothing) {
    test::TestRoot root;
    std::string marker = root.Real("/tmp/ran");
    std::string touch = "touch " + marker;
    EXPECT_EQ(ExecCommand(0, touch.c_str()), -1);
    EXPECT_EQ(ExecCommand(3, touch.c_str()), -1);
    EXPECT_EQ(ExecCommand(kExecTrap, touch.c_str()), -1);
    EXPECT_EQ(ExecCommand(kExecShell, std::vector<std::string>{"touch", marker}), -1);
    EXPECT_EQ(ExecCommand(kExecShell, static_cast<const char*>(nullptr)), -1);
    EXPECT_EQ(ExecCommand(kExecTrap, std::vector<std::string>{}), -1);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

// The child sees its own signals: SIGINT and SIGQUIT as the caller had them
// and nothing blocked, although the caller blocks SIGUSR1 and ignores SIGINT
// only while it waits.
TEST(ExecCommandTest, ChildGetsDefaultSignalsAndAnEmptyMask) {
    test::TestRoot root;
    sigset_t usr1, old;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigaddset(&usr1, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &usr1, &old);
    std::string out = GetCommandOutput("grep -E '^(SigBlk|SigIgn):' /proc/self/status", "sig");
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // grep's own status: no signal blocked; SIGINT (bit 1) and SIGQUIT (bit 2)
    // not ignored.
    EXPECT_NE(out.find("SigBlk:\t0000000000000000"), std::string::npos) << out;
    std::size_t ign = out.find("SigIgn:\t");
    ASSERT_NE(ign, std::string::npos);
    unsigned long mask = std::strtoul(out.c_str() + ign + 8, nullptr, 16);
    EXPECT_EQ(mask & 0x6ul, 0ul) << out;

    // The caller's own actions are back after the wait.
    struct sigaction now {};
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

void MarkSignal(int) {}

// Threads that run children at once must leave the caller's own SIGINT
// action in place, not the "ignored" one of another thread's wait.
TEST(ExecCommandTest, ConcurrentWaitsRestoreTheCallersActions) {
    test::TestRoot root;
    struct sigaction mine {
    }, old{};
    mine.sa_handler = MarkSignal;
    sigemptyset(&mine.sa_mask);
    sigaction(SIGINT, &mine, &old);
    std::vector<std::thread> threads;
    int failures[8] = {};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 20; ++i)
                if (ExitCodeOf(ExecCommand(kExecShell, "exit 0")) != 0)
                    ++failures[t];
        });
    for (std::thread& t : threads) t.join();
    struct sigaction now {};
    sigaction(SIGINT, &old, &now);
    EXPECT_EQ(now.sa_handler, MarkSignal);
    for (int f : failures) EXPECT_EQ(f, 0);
}

class TrapModeTest : public testing::Test {
  protected:
    // A stand-in snmptrap that records its arguments under the root.
    void WriteTrapTool(const std::string& dir, const char* name) {
        std::filesystem::create_directories(dir);
        std::string script = "#!/bin/sh\n{ printf '" + std::string(name) +
                             "'; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; echo; }"
                             " >> \"$QARN_ROOT/trap.log\"\nexit 0\n";
        std::string path = dir + "/snmptrap";
        root_.WriteFile(path.substr(root_.path().size()), script, 0755);
    }
    void SetUp() override {
        oldPath_ = std::getenv("PATH");
        // A PATH without any snmptrap.
        setenv("PATH", root_.Real("/empty-bin").c_str(), 1);
        SetSnmpdBinPath(root_.SnmpdBinDir());
    }
    void TearDown() override {
        setenv("PATH", oldPath_.c_str(), 1);
        SetSnmpdBinPath("");
    }

    test::TestRoot root_;
    std::string oldPath_;
};

TEST_F(TrapModeTest, RunsSnmptrapFromPathWithTheVectorAsIs) {
    WriteTrapTool(root_.Real("/path-bin"), "path");
    WriteTrapTool(root_.SnmpdBinDir(), "fallback");
    setenv("PATH", root_.Real("/path-bin").c_str(), 1);
    // Shell words in the vector stay plain text.
    int status = ExecCommand(
        kExecTrap, std::vector<std::string>{"snmptrap", "-v", "1", "$(touch x) `id`", "a b;c"});
    EXPECT_EQ(ExitCodeOf(status), 0);
    EXPECT_EQ(root_.ReadFile("/trap.log"), "path [-v] [1] [$(touch x) `id`] [a b;c]\n");
}

TEST_F(TrapModeTest, FallsBackToSnmpdBinPathThenExits127) {
    WriteTrapTool(root_.SnmpdBinDir(), "fallback");
    EXPECT_EQ(ExitCodeOf(ExecCommand(kExecTrap, std::vector<std::string>{"snmptrap", "x"})), 0);
    EXPECT_EQ(root_.ReadFile("/trap.log"), "fallback [x]\n");

    std::filesystem::remove(root_.SnmpdBinDir() + "/snmptrap");
    EXPECT_EQ(ExitCodeOf(ExecCommand(kExecTrap, std::vector<std::string>{"snmptrap", "x"})), 127);
    SetSnmpdBinPath("");
    EXPECT_EQ(ExitCodeOf(ExecCommand(kExecTrap, std::vector<std::string>{"snmptrap", "x"})), 127);
}

TEST(GetCommandOutputTest, ReturnsOutputLessOneTrailingNewline) {
    test::TestRoot root;
    struct Case {
        const char* command;
        std::string output;
    } cases[] = {
        {"printf 'a\\nb\\n'", "a\nb"},
        {"printf 'a\\nb'", "a\nb"},
        {"printf 'a\\n\\n'", "a\n"},
        {"printf '\\n'", ""},
        {"true", ""},
        {"echo out; echo err >&2; exit 5", "out"},
        // Longer than one line read and than a pipe's buffer.
        {"head -c 70000 /dev/zero | tr '\\0' x", std::string(70000, 'x')},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetCommandOutput(c.command, "t"), c.output) << c.command;
        EXPECT_EQ(GetCommandOutput2(c.command, "t2"), c.output) << c.command;
    }
    // No file is left behind, and none under a fixed name.
    EXPECT_TRUE(std::filesystem::is_empty(root.Real("/tmp")));
}

TEST(GetCommandOutputTest, NoTemporaryDirectoryGivesEmptyText) {
    test::TestRoot root;
    std::filesystem::remove_all(root.Real("/tmp"));
    EXPECT_EQ(GetCommandOutput("echo hi", "t"), "");
}

// What a pass handler's child writes on standard error would reach snmpd as
// part of the answer; the daemon's children keep the stream they inherit.
TEST(ExecCommandTest, OnlyTheDaemonsChildrenKeepItsStandardError) {
    test::TestRoot root;
    struct Case {
        const char* what;
        std::function<void()> run;
    } calls[] = {
        {"shell", [] { ExecCommand(kExecShell, "echo shell-err >&2"); }},
        {"output",
         [] { std::printf("%s", GetCommandOutput("echo out; echo err >&2", "t").c_str()); }},
        {"program",
         [] {
             ExecProgram({"sh", "-c", "echo program-err >&2"});
         }},
    };
    for (ProgramRole role : {ProgramRole::kClient, ProgramRole::kDaemon}) {
        for (const Case& c : calls) {
            test::RunResult r = test::RunInChild([&] {
                SetProgramRole(role);
                c.run();
            });
            bool client = role == ProgramRole::kClient;
            SCOPED_TRACE(std::string(c.what) + (client ? " (client)" : " (daemon)"));
            EXPECT_EQ(r.ExitCode(), 0);
            EXPECT_EQ(r.err.empty(), client) << r.err;
        }
    }
    // A descriptor named for the stream is used in either role.
    std::string file = root.Real("/tmp/err");
    test::RunResult r = test::RunInChild([&] {
        UniqueFd fd(open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        ExecProgram({"sh", "-c", "echo kept >&2"}, -1, fd.get());
    });
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(root.ReadFile("/tmp/err"), "kept\n");
}

TEST(ExecProgramTest, RunsWithoutAShell) {
    test::TestRoot root;
    std::string file = root.Real("/tmp/a;b $(x)");
    EXPECT_EQ(ExitCodeOf(ExecProgram({"touch", file})), 0);
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(ExitCodeOf(ExecProgram({"no-such-program-qarn"})), 127);
    EXPECT_EQ(ExecProgram({}), -1);
}

}  // namespace
}  // namespace qarn
