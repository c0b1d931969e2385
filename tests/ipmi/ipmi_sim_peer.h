// OpenIPMI's ipmi_sim as the BMC behind the simulated board's interface: the
// harness writes its configuration and emulation files under a test root,
// starts it on free ports of 127.0.0.1 (the serial link the board's BMC
// bridge connects to, and a LAN channel for ipmitool) and ends it by its pid.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/bmc_bridge.h"
#include "tests/support/program_runner.h"
#include "tests/support/test_root.h"

namespace qarn {

class IpmiSimPeer {
  public:
    // `selEntries` as the emulation's sel_enable gives it; its files under a
    // test root of its own.
    explicit IpmiSimPeer(int selEntries = 64);
    // The same under a root the test already has (one root at a time sets
    // QARN_ROOT). With `board`, the emulation also holds the sensors of the
    // model controller's table, each with the value its register has when
    // that board starts (a snapshot: ipmi_sim does not follow the board).
    IpmiSimPeer(const test::TestRoot& root, int selEntries, const std::string& board = "");
    ~IpmiSimPeer();
    IpmiSimPeer(const IpmiSimPeer&) = delete;
    IpmiSimPeer& operator=(const IpmiSimPeer&) = delete;

    bool started() const { return started_; }
    int port() const { return port_; }
    // "127.0.0.1:PORT" of the serial link, as `orlo --bmc-peer` takes it.
    std::string Address() const;
    // A bridge to it, on the board clock given.
    std::unique_ptr<sim::BmcBridge> Bridge(Clock* clock);
    // ipmitool over the LAN channel with `args` (the password from the
    // environment, never on the command line).
    test::RunResult Ipmitool(const std::vector<std::string>& args) const;
    // ipmitool's "raw NETFN CMD DATA..." reply bytes; empty when it failed.
    std::vector<uint8_t> Raw(const std::vector<uint8_t>& request) const;

  private:
    void Start(const std::string& rootPath, int selEntries, const std::string& board);

    std::optional<test::TestRoot> ownRoot_;
    test::RunningProgram program_;
    int port_ = 0;
    int lanPort_ = 0;
    bool started_ = false;
};

}  // namespace qarn
