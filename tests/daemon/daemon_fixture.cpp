/*
 * Runs the orlo host and a real qarn_agent as separate processes and gives tests a handle on both.
 * The host has to be up first, since the daemon opens its device; the daemon then detaches, so it
 * is followed through its pid file and not as a child. Tests reach its shared memory by the id it
 * publishes and queue requests there under the request-table lock. Waits are polls with a time
 * limit, and teardown ends daemons before the host.
 */
#include "tests/daemon/daemon_fixture.h"

#include <signal.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "common/daemon_alive.h"
#include "common/request_lock.h"
#include "tests/daemon/hwconf_seed.h"

namespace qarn::test {
namespace {

constexpr char kOrloConf[] = "/etc/qarn/conf/orlo.conf";

bool ProcessGone(pid_t pid) {
    if (kill(pid, 0) != 0)
        return true;
    // A zombie waiting for its reaper has ended too.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The program name stands in parentheses and may itself contain one, so the last ')' is the
    // sure mark. In "12 (qarn_agent) Z 1" the state is two characters after it.
    std::size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

}  // namespace

DaemonSegment::DaemonSegment(const TestRoot& root) {
    int id = std::atoi(root.ReadFile("/etc/qarn/shm_id.txt").c_str());
    void* base = shmat(id, nullptr, 0);
    // shmat reports failure as -1, not null; base_ then stays null and ok() is false.
    if (base != reinterpret_cast<void*>(-1))
        base_ = static_cast<char*>(base);
}

DaemonSegment::~DaemonSegment() {
    if (base_ != nullptr)
        shmdt(base_);
}

int ClaimRequest(SetRequest* table, int32_t func, int32_t value, int32_t row) {
    RequestTableLock lock;
    if (!lock.held())
        return -1;
    for (int i = 0; i < static_cast<int>(kSetTableCount); ++i) {
        SetRequest& e = table[i];
        // Only Pending decides whether an entry is free, so a performed request's entry is used
        // again.
        if (e.Pending == '1')
            continue;
        e.FuncID = func;
        e.SetValue = value;
        e.MibRowIndex = row;
        e.Done = '0';
        // Pending is set last, behind the fence, so a reader that sees '1' also sees the complete
        // request.
        __atomic_thread_fence(__ATOMIC_SEQ_CST);
        e.Pending = '1';
        return i;
    }
    return -1;
}

bool WaitFor(const std::function<bool()>& done, int guardSeconds) {
    for (int i = 0; i < guardSeconds * 100; ++i) {
        if (done())
            return true;
        usleep(10000);
    }
    // One last look after the final sleep; with a guard of 0 it is the only one.
    return done();
}

DaemonFixture::DaemonFixture() : log_(new SysLogListener) {}

DaemonFixture::~DaemonFixture() {
    StopDaemon();
    // Catches daemons the pid file no longer names, by the pids StartDaemon() noted.
    for (pid_t pid : daemons_) {
        if (!ProcessGone(pid)) {
            kill(pid, SIGKILL);
            WaitFor([pid] { return ProcessGone(pid); }, 10);
        }
    }
    if (host_.started())
        host_.Stop();
    delete log_;
}

bool DaemonFixture::StartHost(const std::string& board) {
    host_ = RunningProgram({"orlo", "--board", board, "--fast"}, {}, root_.path() + "/host.out",
                           root_.path() + "/host.err");
    if (!host_.started())
        return false;
    // A host that dies ends the wait early, and the second Running() turns that into false.
    return WaitFor([this] { return root_.Exists("/dev/orlo") || !host_.Running(); }) &&
           host_.Running();
}

bool DaemonFixture::SeedHwConf() {
    return SeedHwConfFile();
}

RunResult DaemonFixture::RunAgent(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {ProgramPath("qarn_agent")};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options;
    options.argv0 = "qarn_agent";
    return RunProgram(argv, options);
}

pid_t DaemonFixture::DaemonPid() const {
    pid_t pid = 0;
    return ProbeDaemon(&pid) == DaemonState::kRunning ? pid : 0;
}

pid_t DaemonFixture::WaitForDaemon() const {
    pid_t pid = 0;
    WaitFor([&] { return (pid = DaemonPid()) != 0; });
    return pid;
}

bool DaemonFixture::StartDaemon() {
    RunResult r = RunAgent();
    // Exit code 0 speaks only for the foreground parent; the daemon can still fail, hence the wait
    // for its pid.
    if (r.ExitCode() != 0)
        return false;
    pid_t pid = WaitForDaemon();
    if (pid == 0)
        return false;
    daemons_.push_back(pid);
    return true;
}

void DaemonFixture::StopDaemon() {
    pid_t pid = DaemonPid();
    if (pid == 0)
        return;
    kill(pid, SIGTERM);
    WaitFor([pid] { return ProcessGone(pid); }, 10);
}

void DaemonFixture::NeutraliseBackPlaneFans() const {
    std::istringstream in(root_.ReadFile(kOrloConf));
    std::string out, line;
    while (std::getline(in, line)) {
        // Old lines are dropped before the new ones are added, leaving one setting for each
        // backplane.
        if (line.find("CoolingFanDisable=") == std::string::npos)
            out += line + "\n";
    }
    for (int b = 1; b <= 4; ++b) out += "BackPlane" + std::to_string(b) + "CoolingFanDisable=2;\n";
    root_.WriteFile(kOrloConf, out);
}

std::vector<std::string> DaemonFixture::LogTexts() {
    std::vector<std::string> texts;
    for (const LoggedMessage& m : log_->Messages()) texts.push_back(m.text);
    return texts;
}

}  // namespace qarn::test

namespace qarn::test {

std::vector<LoggedMessage> DaemonFixture::TakeLog() {
    std::vector<LoggedMessage> all = log_->Messages();
    // With 2 messages taken and 5 logged, the last 3 are returned. LogTexts() does not move this
    // mark.
    std::vector<LoggedMessage> fresh(
        all.begin() + static_cast<std::ptrdiff_t>(std::min(taken_, all.size())), all.end());
    taken_ = all.size();
    return fresh;
}

}  // namespace qarn::test
