// A private snmpd for end-to-end tests: Debian's snmpd run in the foreground
// on 127.0.0.1 at a free high port, with its own configuration, persistent
// directory and log under the test root, the pass handler registered for the
// private subtree, and the net-snmp tools pointed at it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/support/program_runner.h"
#include "tests/support/test_root.h"

namespace qarn::test {

inline constexpr char kPrivateSubtree[] = ".1.3.6.1.4.1.32473.1";

struct SnmpdOptions {
    // Registered with "pass" for the private subtree (absolute path).
    std::string passProgram = ProgramPath("qarn_dumb");
    // Further snmpd.conf lines, e.g. trap destinations.
    std::vector<std::string> extraConfig;
    // Environment for snmpd and so for the programs it runs, besides the
    // root's QARN_ROOT.
    std::vector<std::string> env;
    // The UDP port on 127.0.0.1; 0 picks a free high one. A test that runs
    // in a network namespace of its own can take the standard 161.
    int port = 0;
};

// One "OID = TYPE: value" line of a tool's -On output.
struct VarBind {
    std::string oid;
    std::string value;  // everything after " = "
};
std::vector<VarBind> ParseVarBinds(const std::string& toolOutput);

// snmpd answers a pass command identical to one it ran in the last 30
// seconds from its cache (and runs "-g" before each "-s"): a test that reads
// an object again after changing it needs a fresh Snmpd.
class Snmpd {
  public:
    // Starts snmpd under <root>/snmpd and waits until it serves; check
    // Ready() and StartError() before using it.
    explicit Snmpd(const TestRoot& root, SnmpdOptions options = {});
    ~Snmpd();
    Snmpd(const Snmpd&) = delete;
    Snmpd& operator=(const Snmpd&) = delete;

    bool Ready() const { return ready_; }
    const std::string& StartError() const { return startError_; }
    int port() const { return port_; }
    std::string Address() const;
    const std::string& ReadCommunity() const { return readCommunity_; }
    const std::string& WriteCommunity() const { return writeCommunity_; }
    const std::string& Dir() const { return dir_; }
    // snmpd's own log so far.
    std::string Log() const;

    // snmpget, snmpgetnext, snmpwalk and snmpset with -v2c -On against this
    // agent (the read community for reads, the write community for SET).
    RunResult Get(const std::string& oid) const;
    RunResult GetNext(const std::string& oid) const;
    RunResult Walk(const std::string& oid) const;
    RunResult Set(const std::string& oid, const std::string& type, const std::string& value) const;
    // Any net-snmp tool with the common options, the community and the
    // agent address placed before `args`.
    RunResult Tool(const std::string& tool, const std::string& community,
                   const std::vector<std::string>& args) const;

  private:
    bool StartOnce(const SnmpdOptions& options);
    RunOptions ToolOptions() const;

    const TestRoot& root_;
    std::string dir_;
    std::string readCommunity_;
    std::string writeCommunity_;
    int port_ = 0;
    bool ready_ = false;
    std::string startError_;
    RunningProgram process_;
};

// A private snmptrapd: Debian's snmptrapd in the foreground on 127.0.0.1 at a
// free high port, accepting only `community`, with its configuration,
// persistent directory and log under <root>/snmp. Each trap it accepts is one
// log line "TRAP <enterprise> .<specific>|<oid> = <value>\t...".
class Snmptrapd {
  public:
    // Starts snmptrapd and waits until it listens; check Ready().
    Snmptrapd(const TestRoot& root, std::string community);
    ~Snmptrapd();
    Snmptrapd(const Snmptrapd&) = delete;
    Snmptrapd& operator=(const Snmptrapd&) = delete;

    static bool Installed();
    bool Ready() const { return process_.started(); }
    int port() const { return port_; }
    const std::string& Community() const { return community_; }
    // The log's path under the root, and what it holds so far.
    static constexpr const char* kLogPath = "/snmp/trapd.log";
    std::string Log() const;

  private:
    bool StartOnce();

    const TestRoot& root_;
    std::string community_;
    int port_ = 0;
    RunningProgram process_;
};

}  // namespace qarn::test
