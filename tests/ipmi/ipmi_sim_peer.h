// OpenIPMI's ipmi_sim as the BMC behind the simulated board's interface: the
// harness writes its configuration and emulation files under a test root,
// starts it on a free port of 127.0.0.1 and ends it by its pid.
#pragma once

#include <memory>
#include <string>

#include "sim/bmc_bridge.h"
#include "tests/support/program_runner.h"
#include "tests/support/test_root.h"

namespace qarn {

class IpmiSimPeer {
  public:
    // `selEntries` as the emulation's sel_enable gives it.
    explicit IpmiSimPeer(int selEntries = 64);
    ~IpmiSimPeer();
    bool started() const { return started_; }
    int port() const { return port_; }
    // A bridge to it, on the board clock given.
    std::unique_ptr<sim::BmcBridge> Bridge(Clock* clock);

  private:
    test::TestRoot root_;
    test::RunningProgram program_;
    int port_ = 0;
    bool started_ = false;
};

}  // namespace qarn
