// The whole daemon under a test root: the orlo host over the default
// simulated board, orlo_hw.conf seeded from its driver, and qarn_agent
// started as a user would start it. The daemon forks into the background, so
// it is found and ended by the pid in its pid file.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "abi/segment.h"
#include "tests/support/program_runner.h"
#include "tests/support/sys_log_capture.h"
#include "tests/support/test_root.h"

namespace qarn::test {

class DaemonFixture {
  public:
    DaemonFixture();
    ~DaemonFixture();
    DaemonFixture(const DaemonFixture&) = delete;
    DaemonFixture& operator=(const DaemonFixture&) = delete;

    // Starts the orlo host and waits for /dev/orlo; false when it failed.
    bool StartHost(const std::string& board = "default");
    // Writes orlo_hw.conf from the host's driver (see hwconf_seed.h).
    bool SeedHwConf();
    // Runs qarn_agent with `args` in the foreground process and returns its
    // result (the daemon's parent exits 0 once it has forked).
    RunResult RunAgent(const std::vector<std::string>& args = {});
    // RunAgent() and waits for the daemon named by the pid file to run.
    bool StartDaemon();
    // The daemon's pid from the pid file once it runs as qarn_agent, else 0.
    pid_t DaemonPid() const;
    // Waits until the pid file names a running daemon; its pid, or 0.
    pid_t WaitForDaemon() const;
    // Ends the daemon by its pid and waits for it to go.
    void StopDaemon();
    // Sets the four backplane fan-disable settings of orlo.conf to 2, which
    // sends no fan request: the driver has no backplane family to answer one.
    void NeutraliseBackPlaneFans() const;

    TestRoot& root() { return root_; }
    SysLogListener& log() { return *log_; }
    std::vector<std::string> LogTexts();
    // The messages logged since the last call.
    std::vector<LoggedMessage> TakeLog();

  private:
    TestRoot root_;
    SysLogListener* log_;
    RunningProgram host_;
    std::vector<pid_t> daemons_;
    std::size_t taken_ = 0;
};

// The daemon's segment attached by the test, as a request writer attaches
// it; detached when it goes.
class DaemonSegment {
  public:
    explicit DaemonSegment(const TestRoot& root);
    ~DaemonSegment();
    DaemonSegment(const DaemonSegment&) = delete;
    DaemonSegment& operator=(const DaemonSegment&) = delete;
    bool ok() const { return base_ != nullptr; }
    char* base() const { return base_; }
    SetRequest* SetTable() const { return qarn::SetTable(base_); }
    MibRow* Row(int index) const { return MibTable(base_) + index; }

  private:
    char* base_ = nullptr;
};

// A request writer in another process: claims a free entry under the
// request-table lock and fills it; the entry index, or -1 when none is free.
int ClaimRequest(SetRequest* table, int32_t func, int32_t value, int32_t row);

// Polls `done` until it holds or a generous guard runs out; the guard only
// ends a hung wait, no result depends on how long it took.
bool WaitFor(const std::function<bool()>& done, int guardSeconds = 30);

}  // namespace qarn::test
