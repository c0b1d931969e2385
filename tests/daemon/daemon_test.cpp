// qarn_agent as a whole: start-up against the orlo host and a simulated
// board under a test root, the running check, signals during start-up, and
// the request table driven by other processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <string>

#include "common/request_lock.h"
#include "tests/daemon/fixture/daemon_fixture.h"

namespace qarn {
namespace {

using test::DaemonSegment;
using test::WaitFor;

constexpr int kPollFreqRow = 5;
constexpr char kOrloConf[] = "/etc/qarn/conf/orlo.conf";
constexpr char kOrloHwConf[] = "/etc/qarn/conf/orlo_hw.conf";
constexpr char kTrapConf[] = "/etc/qarn/conf/snmp_trap.conf";

// A field of /proc/PID/status, e.g. "SigBlk".
std::string StatusField(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field + ":", 0) == 0)
            return line.substr(line.find_first_not_of(" \t", field.size() + 1));
    return "";
}

bool HasSignal(const std::string& hexMask, int signal) {
    unsigned long long mask = std::stoull(hexMask, nullptr, 16);
    return (mask >> (signal - 1)) & 1;
}

bool ReachedLoop(pid_t pid) {
    return test::DaemonFixture::ReachedLoop(pid);
}

bool Contains(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

class DaemonTest : public ::testing::Test {
  protected:
    void StartRunningDaemon() {
        ASSERT_TRUE(daemon_.StartHost());
        ASSERT_TRUE(daemon_.StartDaemon()) << Join(daemon_.LogTexts());
        pid_ = daemon_.DaemonPid();
        ASSERT_TRUE(WaitFor([&] { return ReachedLoop(pid_); })) << Join(daemon_.LogTexts());
    }
    static std::string Join(const std::vector<std::string>& texts) {
        std::string out;
        for (const std::string& t : texts) out += t + "\n";
        return out;
    }

    test::DaemonFixture daemon_;
    test::TestRoot& root_ = daemon_.root();
    pid_t pid_ = 0;
};

TEST_F(DaemonTest, StartsInTheBackgroundAndPublishesItsFiles) {
    ASSERT_TRUE(daemon_.StartHost());
    test::RunResult r = daemon_.RunAgent();
    EXPECT_EQ(r.ExitCode(), 0);  // the foreground parent
    EXPECT_EQ(r.out, "");
    pid_ = daemon_.WaitForDaemon();
    ASSERT_NE(pid_, 0) << Join(daemon_.LogTexts());
    ASSERT_TRUE(WaitFor([&] { return ReachedLoop(pid_); })) << Join(daemon_.LogTexts());

    EXPECT_EQ(getsid(pid_), pid_);  // its own session, no terminal
    EXPECT_EQ(StatusField(pid_, "Umask"), "0022");
    char cwd[256] = "";
    ASSERT_GT(readlink(("/proc/" + std::to_string(pid_) + "/cwd").c_str(), cwd, sizeof cwd - 1), 0);
    EXPECT_STREQ(cwd, "/");
    // SIGALRM and SIGUSR1 show as unblocked while the loop waits for them.
    const std::string blocked = StatusField(pid_, "SigBlk");
    EXPECT_TRUE(HasSignal(blocked, SIGUSR2));
    EXPECT_FALSE(HasSignal(blocked, SIGTERM));

    EXPECT_EQ(root_.ReadFile("/var/run/qarn_agent.pid"), std::to_string(pid_));
    DaemonSegment segment(root_);
    ASSERT_TRUE(segment.ok());
    EXPECT_STREQ(segment.Row(0)->OID, ".1.3.6.1.4.1.32473.1.2");
    // First start: the board is probed into orlo_hw.conf and the settings
    // file is created from the segment.
    EXPECT_NE(root_.ReadFile(kOrloHwConf).find("SystemModel="), std::string::npos);
    const std::string conf = root_.ReadFile(kOrloConf);
    EXPECT_NE(conf.find("PollFreq=10;"), std::string::npos) << conf;
    EXPECT_TRUE(daemon_.LogTexts().empty()) << Join(daemon_.LogTexts());
}

TEST_F(DaemonTest, ARestartReadsTheSettingsAndHardwareFilesBack) {
    ASSERT_NO_FATAL_FAILURE(StartRunningDaemon());
    daemon_.StopDaemon();
    std::string conf = root_.ReadFile(kOrloConf);
    const std::size_t at = conf.find("PollFreq=10;");
    ASSERT_NE(at, std::string::npos);
    conf.replace(at, 12, "PollFreq=30;");
    root_.WriteFile(kOrloConf, conf);
    const std::string hwConf = root_.ReadFile(kOrloHwConf);

    // The same orlo host serves the second daemon; a second host beside it
    // would race the first for /dev/orlo.
    ASSERT_TRUE(daemon_.StartDaemon()) << Join(daemon_.LogTexts());
    DaemonSegment segment(root_);
    ASSERT_TRUE(segment.ok());
    EXPECT_EQ(segment.Row(kPollFreqRow)->Value, 30);
    EXPECT_EQ(root_.ReadFile(kOrloHwConf), hwConf);  // read, not probed again
    EXPECT_TRUE(daemon_.LogTexts().empty()) << Join(daemon_.LogTexts());
}

TEST_F(DaemonTest, WithoutTheDriverTheDetachedDaemonEndsWithError1) {
    test::RunResult r = daemon_.RunAgent();
    EXPECT_EQ(r.ExitCode(), 0);  // the parent had already gone
    ASSERT_TRUE(WaitFor([&] { return !daemon_.LogTexts().empty(); }));
    EXPECT_EQ(daemon_.LogTexts(),
              std::vector<std::string>{"Error #1(Main): Can't open /dev/orlo!"});
    // It ended before the segment and the pid file.
    EXPECT_FALSE(root_.Exists("/var/run/qarn_agent.pid"));
    EXPECT_FALSE(root_.Exists("/etc/qarn/shm_id.txt"));
}

TEST_F(DaemonTest, ASecondDaemonExitsWithError4AndLeavesTheFirst) {
    ASSERT_NO_FATAL_FAILURE(StartRunningDaemon());
    test::RunResult second = daemon_.RunAgent();
    EXPECT_EQ(second.ExitCode(), 1);
    EXPECT_TRUE(Contains(daemon_.LogTexts(),
                         "Error #4(GetPID_IsDaemonAlive): qarn_agent daemon is already exist!"));
    EXPECT_EQ(daemon_.DaemonPid(), pid_);
    EXPECT_TRUE(ReachedLoop(pid_));
}

TEST_F(DaemonTest, SignalsDuringStartUpWaitForTheLoop) {
    ASSERT_TRUE(daemon_.StartHost());
    // orlo_hw.conf as a FIFO holds the daemon in its start-up (reading the
    // hardware configuration) after it has published its pid file and
    // segment. Its content comes from the command-line re-configuration.
    ASSERT_EQ(daemon_.RunAgent({"--reconfigure"}).ExitCode(), 0) << Join(daemon_.LogTexts());
    const std::string hwConf = root_.ReadFile(kOrloHwConf);
    ASSERT_FALSE(hwConf.empty());
    std::remove(root_.Real(kOrloHwConf).c_str());
    ASSERT_EQ(mkfifo(root_.Real(kOrloHwConf).c_str(), 0600), 0);
    // snmp_trap.conf as a FIFO holds it a second time, after it has let go of
    // the request-table lock and before its loop: the writer's request is
    // stored then, whatever the machine's load, so the signals sent below are
    // the only ones that can perform it.
    const std::string trapConf = "TrapHostIP=127.0.0.1;\nCommunityString=zuvi;\n";
    ASSERT_EQ(mkfifo(root_.Real(kTrapConf).c_str(), 0600), 0);
    EXPECT_EQ(daemon_.RunAgent().ExitCode(), 0);
    // The FIFO has its reader once the daemon waits in the open, after it has
    // published its segment and before it has read its settings back.
    int fifo = -1;
    ASSERT_TRUE(WaitFor([&] {
        fifo = open(root_.Real(kOrloHwConf).c_str(), O_WRONLY | O_NONBLOCK);
        return fifo >= 0;
    }));
    pid_ = daemon_.DaemonPid();
    ASSERT_NE(pid_, 0);

    DaemonSegment segment(root_);
    ASSERT_TRUE(segment.ok());
    // A writer waits for the request-table lock until the table is filled
    // and the settings are read: what it stored now would be overwritten,
    // and what it saved would be the half-filled table.
    auto claim = std::async(std::launch::async, [&] {
        return test::ClaimRequest(segment.SetTable(), 1, 25, kPollFreqRow);
    });
    EXPECT_EQ(claim.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    ASSERT_EQ(kill(pid_, SIGUSR1), 0);
    ASSERT_EQ(kill(pid_, SIGALRM), 0);
    ASSERT_EQ(kill(pid_, SIGUSR2), 0);

    ASSERT_EQ(write(fifo, hwConf.data(), hwConf.size()), static_cast<ssize_t>(hwConf.size()));
    close(fifo);
    // Still in its start-up, without the lock: the writer gets it.
    ASSERT_TRUE(WaitFor([&] {
        fifo = open(root_.Real(kTrapConf).c_str(), O_WRONLY | O_NONBLOCK);
        return fifo >= 0;
    })) << Join(daemon_.LogTexts());
    ASSERT_EQ(claim.get(), 0);
    EXPECT_FALSE(ReachedLoop(pid_));
    EXPECT_EQ(segment.SetTable()[0].Done, '0');
    // A later read of the file finds a plain one; the daemon's open end
    // still reads the FIFO.
    root_.WriteFile(std::string(kTrapConf) + ".plain", trapConf);
    ASSERT_EQ(std::rename(root_.Real(std::string(kTrapConf) + ".plain").c_str(),
                          root_.Real(kTrapConf).c_str()),
              0);
    ASSERT_EQ(write(fifo, trapConf.data(), trapConf.size()), static_cast<ssize_t>(trapConf.size()));
    close(fifo);
    ASSERT_TRUE(WaitFor([&] { return ReachedLoop(pid_); })) << Join(daemon_.LogTexts());
    // The request waited for the loop and was performed there.
    ASSERT_TRUE(WaitFor([&] { return segment.SetTable()[0].Done == '1'; }));
    EXPECT_EQ(segment.SetTable()[0].Pending, '0');
    EXPECT_EQ(segment.Row(kPollFreqRow)->Value, 25);
    EXPECT_EQ(daemon_.DaemonPid(), pid_);
}

TEST_F(DaemonTest, WritersClaimDistinctEntriesAndOneSignalPerformsThemAll) {
    ASSERT_NO_FATAL_FAILURE(StartRunningDaemon());
    DaemonSegment segment(root_);
    ASSERT_TRUE(segment.ok());

    // Writers start together and claim at once; nobody signals yet.
    constexpr int kWriters = 6;
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
        pid_t pid = fork();
        if (pid == 0) {
            close(go[1]);
            char c;
            if (read(go[0], &c, 1) != 0)  // the close of the other end
                _exit(100);
            DaemonSegment mine(root_);
            _exit(mine.ok() ? test::ClaimRequest(mine.SetTable(), 1, 20 + w, kPollFreqRow) : 101);
        }
        writers.push_back(pid);
    }
    close(go[0]);
    close(go[1]);  // releases them all at once
    std::set<int> entries;
    for (pid_t pid : writers) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_LT(WEXITSTATUS(status), static_cast<int>(kSetTableCount));
        entries.insert(WEXITSTATUS(status));
    }
    EXPECT_EQ(entries.size(), static_cast<size_t>(kWriters));

    ASSERT_EQ(kill(pid_, SIGUSR1), 0);
    ASSERT_TRUE(WaitFor([&] {
        for (int e : entries)
            if (segment.SetTable()[e].Done != '1')
                return false;
        return true;
    }));
    int last = *entries.rbegin();  // performed last, in index order
    EXPECT_EQ(segment.Row(kPollFreqRow)->Value, segment.SetTable()[last].SetValue);
    for (int e : entries) EXPECT_EQ(segment.SetTable()[e].Pending, '0') << e;
}

TEST_F(DaemonTest, AWriterKilledHoldingTheLockDoesNotBlockTheDaemon) {
    ASSERT_NO_FATAL_FAILURE(StartRunningDaemon());
    DaemonSegment segment(root_);
    ASSERT_TRUE(segment.ok());

    int held[2];
    ASSERT_EQ(pipe(held), 0);
    pid_t holder = fork();
    if (holder == 0) {
        close(held[0]);
        char ok = Sem_Lock() == 1 ? 'y' : 'n';
        if (write(held[1], &ok, 1) != 1)
            _exit(1);
        pause();
        _exit(0);
    }
    close(held[1]);
    char ok = 0;
    ASSERT_EQ(read(held[0], &ok, 1), 1);
    close(held[0]);
    ASSERT_EQ(ok, 'y');

    // Written by hand: the lock is taken. The daemon waits for it.
    SetRequest& entry = segment.SetTable()[0];
    entry = SetRequest{1, 33, '1', '0', {0, 0}, kPollFreqRow};
    ASSERT_EQ(kill(pid_, SIGUSR1), 0);

    kill(holder, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    ASSERT_TRUE(WaitFor([&] { return entry.Done == '1'; }));
    EXPECT_EQ(segment.Row(kPollFreqRow)->Value, 33);

    // And later writers get the lock as usual.
    ASSERT_GE(test::ClaimRequest(segment.SetTable(), 1, 34, kPollFreqRow), 0);
    ASSERT_EQ(kill(pid_, SIGUSR1), 0);
    ASSERT_TRUE(WaitFor([&] { return segment.Row(kPollFreqRow)->Value == 34; }));
}

}  // namespace
}  // namespace qarn
