// The net-snmp client tools (snmpget, snmptrap) as the system runs them: the
// version and community come from a private snmp.conf, never from argv, where
// every local user could read the community in /proc.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qarn {

// A directory of its own (mode 0700, under /tmp) holding snmp.conf (mode
// 0600: "defVersion", "defCommunity") and the tools' persistent directory;
// removed with everything in it when the object goes.
class PrivateSnmpConf {
  public:
    PrivateSnmpConf(std::string_view version, std::string_view community);
    ~PrivateSnmpConf();
    PrivateSnmpConf(const PrivateSnmpConf&) = delete;
    PrivateSnmpConf& operator=(const PrivateSnmpConf&) = delete;

    // False when the files could not be made or the community cannot be
    // written as one snmp.conf value (it holds a line break or a NUL).
    bool ok() const { return ok_; }
    const std::string& Dir() const { return dir_; }
    // SNMPCONFPATH and SNMP_PERSISTENT_DIR for the tool's environment.
    std::vector<std::string> Env() const;

  private:
    std::string dir_;
    bool ok_ = false;
};

// The community as one snmp.conf value: quoted, with '"' and '\' escaped.
std::string QuoteSnmpConfValue(std::string_view text);

// Runs a net-snmp tool (argv[0] through PATH, else from SnmpdBinPath) with
// the version and community given; its standard output goes to `stdoutFd`
// (-1: left as it is) and its standard error nowhere. The wait status, or -1
// when it could not be run.
int RunSnmpTool(const std::vector<std::string>& argv, std::string_view version,
                std::string_view community, int stdoutFd);

// "snmpget -Oqv agent oid" in SNMP v2c: true when the tool ran, with at most
// `maxLine` bytes of the first line it printed (without the newline) in
// `line`.
bool SnmpGetFirstLine(const std::string& agent, const std::string& oid, std::string_view community,
                      std::size_t maxLine, std::string* line);

}  // namespace qarn
