// The daemon as its clients see it, until a test runs the real one: the
// segment made by the daemon's own start-up code in this process, and a
// process named qarn_agent that the pid file names.
#pragma once

#include "tests/support/program_runner.h"
#include "tests/support/test_root.h"

namespace qarn::test {

class DaemonStandIn {
  public:
    // Fills a fresh segment under the root and starts the named process; the
    // process's segment pointers stay on it, so the test can read and change
    // rows. Check Started().
    explicit DaemonStandIn(const TestRoot& root);
    // Detaches; the root removes the segment.
    ~DaemonStandIn();
    DaemonStandIn(const DaemonStandIn&) = delete;
    DaemonStandIn& operator=(const DaemonStandIn&) = delete;

    bool Started() const { return process_.started(); }
    // Ends the process, as a daemon that died; the segment stays.
    void Stop() { process_.Stop(); }

  private:
    RunningProgram process_;
};

}  // namespace qarn::test
