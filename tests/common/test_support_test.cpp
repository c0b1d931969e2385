// The test helpers other test programs rely on: the root, the runner and the
// stand-ins.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/sys_path.h"
#include "tests/support/program_runner.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_root.h"

namespace qarn {
namespace {

// IPC_STAT fails for an id that has been removed. Nothing attaches these segments, so a removal
// takes effect at once and is not put off until a last detach.
bool SegmentExists(int id) {
    shmid_ds ds{};
    return shmctl(id, IPC_STAT, &ds) == 0;
}

TEST(TestRootTest, BuildsTheTreeSetsTheRootAndRemovesAll) {
    // Whatever root the caller's environment names, the test root takes its
    // place and gives it back.
    test::ScopedEnv callers("QARN_ROOT", "/callers-root");
    std::string path;
    // Both ids and the path are declared outside the block so that they can still be checked after
    // the test root's destructor has run.
    int mine = -1, named = -1;
    {
        test::TestRoot root;
        path = root.path();
        EXPECT_EQ(std::getenv("QARN_ROOT"), path);
        EXPECT_EQ(SysPath("/etc/qarn/shm_id.txt"), path + "/etc/qarn/shm_id.txt");
        for (const char* dir : {"/etc/qarn/tmp", "/var/run", "/tmp", "/dev", "/etc/qarn/conf"})
            EXPECT_TRUE(root.Exists(dir)) << dir;
        EXPECT_EQ(root.ReadFile("/etc/qarn/install_path.conf"),
                  "ConfPath=/etc/qarn/conf;\nSnmpdBinPath=" + root.SnmpdBinDir() + ";\n");
        // One segment is known by nothing but its id, the other is also recorded in shm_id.txt
        // below. The test root must remove both.
        mine = shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
        named = shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
        ASSERT_GE(mine, 0);
        ASSERT_GE(named, 0);
        root.WriteFile("/etc/qarn/shm_id.txt", std::to_string(named));
    }
    EXPECT_STREQ(std::getenv("QARN_ROOT"), "/callers-root");
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(SegmentExists(mine));
    EXPECT_FALSE(SegmentExists(named));
}

TEST(TestRootTest, LeavesSegmentsThatWereThereBefore) {
    // Created before the test root, so the clean-up has to tell it from the segments made during
    // the root's life. System V segments outlive their process, which is why the test removes this
    // one itself at the end.
    int earlier = shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
    ASSERT_GE(earlier, 0);
    { test::TestRoot root; }
    EXPECT_TRUE(SegmentExists(earlier));
    shmctl(earlier, IPC_RMID, nullptr);
}

TEST(ProgramRunnerTest, CapturesOutputStatusAndInput) {
    test::TestRoot root;
    test::RunOptions options;
    options.input = "in-text";
    options.env = {"QARN_X=1"};
    // The input has no newline, so cat's copy and the echo share one line: "in-text", then " 1 "
    // and the root's path. QARN_ROOT arrives although options.env names just QARN_X, so env adds
    // to the child's environment and does not replace it.
    auto r = test::RunProgram(
        {"/bin/sh", "-c", "cat; echo \" $QARN_X $QARN_ROOT\"; echo err >&2; exit 4"}, options);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.ExitCode(), 4);
    EXPECT_EQ(r.out, "in-text 1 " + root.path() + "\n");
    EXPECT_EQ(r.err, "err\n");
}

TEST(ProgramRunnerTest, StandInsComeFirstAndOnlyRecord) {
    test::TestRoot root;
    auto r =
        test::RunProgram({"/bin/sh", "-c",
                          "echo \"$PATH\"; shutdown -h now; reboot; sfdisk /dev/sda < /dev/null;"
                          " dd if=/dev/zero of=/dev/sda; insmod orlo.o; rmmod orlo; halt;"
                          " chkconfig --add x"});
    ASSERT_TRUE(r.started);
    // The shell returns the status of its last command, so this speaks for chkconfig alone; the
    // log below covers the others.
    EXPECT_EQ(r.ExitCode(), 0) << r.err;
    // The whole of the output is taken as the PATH, less the newline that echo adds.
    EXPECT_TRUE(test::PathHasStandInsFirst(r.out.substr(0, r.out.size() - 1))) << r.out;
    // One line for each call, in order, with the arguments. The redirection on sfdisk belongs to
    // the shell and so is not in the log.
    EXPECT_EQ(root.StandInLog(),
              "shutdown -h now\nreboot\nsfdisk /dev/sda\ndd if=/dev/zero of=/dev/sda\n"
              "insmod orlo.o\nrmmod orlo\nhalt\nchkconfig --add x\n");
}

TEST(ProgramRunnerTest, RefusesAPathWithoutTheStandIns) {
    test::TestRoot root;
    test::RunOptions options;
    options.env = {"PATH=/usr/bin:/bin"};
    test::RunResult r;
    // The macro catches the expected failure, so this test passes because RunProgram reports one
    // whose text holds "refusing". The result is declared outside it to be checked afterwards.
    EXPECT_NONFATAL_FAILURE(r = test::RunProgram({"/bin/true"}, options), "refusing");
    EXPECT_FALSE(r.started);
}

TEST(ProgramRunnerTest, RunningProgramIsEndedByPid) {
    test::TestRoot root;
    pid_t pid;
    {
        // The inner block ends the daemon object before the last check, which looks at the process
        // by its number alone.
        auto daemon = root.StartFakeDaemon("/usr/sbin/qarn_agent");
        ASSERT_TRUE(daemon.started());
        pid = daemon.pid();
        EXPECT_EQ(root.ReadFile("/var/run/qarn_agent.pid"), std::to_string(pid));
        // Started means exec'd: the command line is already the given one.
        std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
        std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The path has 20 characters. The length 21 keeps the NUL after it, which /proc puts
        // behind each argument and a plain C string would lose.
        EXPECT_EQ(cmdline, std::string("/usr/sbin/qarn_agent\0", 21));
        EXPECT_TRUE(daemon.Running());
        int status = daemon.Stop(SIGTERM);
        EXPECT_TRUE(WIFSIGNALED(status));
        EXPECT_FALSE(daemon.Running());
    }
    // Signal 0 sends nothing and just asks whether the pid exists. A zombie would still count, so
    // this also shows that the process was reaped.
    EXPECT_NE(kill(pid, 0), 0);
}

// Gone, or ended and waiting for init to reap it.
bool ProcessEnded(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return true;
    // The state letter follows the command name, which stands in parentheses and may itself hold a
    // ')'. Searching from the end gets past that: in "12 (a)b) Z 1" the last ')' is followed by a
    // space and then the 'Z'.
    const std::size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// A test process that dies without its destructors must not leave its
// programs running.
TEST(ProgramRunnerTest, ProgramsEndWithATestThatDies) {
    test::TestRoot root;
    const test::RunResult dead = test::RunInChild([&] {
        test::RunningProgram daemon = root.StartFakeDaemon();
        std::printf("%d\n", static_cast<int>(daemon.pid()));
        std::fflush(stdout);
        // _exit() runs no destructors, which is the death this test needs, and it does not flush
        // stdio either, hence the fflush before it. Status 3 shows that the daemon had started.
        _exit(daemon.started() ? 3 : 4);
    });
    ASSERT_EQ(dead.ExitCode(), 3);
    // Text without a number gives 0, which the next check stops. The wait below lasts at most 3000
    // x 10 ms, or 30 seconds.
    const pid_t pid = std::atoi(dead.out.c_str());
    ASSERT_GT(pid, 0);
    // The guard only ends a wait for a kill already sent.
    for (int i = 0; i < 3000 && !ProcessEnded(pid); ++i) usleep(10000);
    EXPECT_TRUE(ProcessEnded(pid));
}

}  // namespace
}  // namespace qarn
