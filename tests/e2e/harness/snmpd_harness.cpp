/*
 * Runs private snmpd and snmptrapd processes for tests and points the net-snmp tools at the agent.
 * The Snmpd constructor writes the tool settings, then calls StartOnce until one attempt takes a
 * port, writes snmpd.conf, launches the program and sees the version line in its log. Get,
 * GetNext, Walk and Set all pass through Tool, which adds the community and the port of the last
 * attempt. Snmptrapd follows the same start pattern. Both classes keep a reference to the
 * TestRoot, so the root must outlive them.
 */
#include "tests/e2e/harness/snmpd_harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/unique_fd.h"
#include "tests/support/free_port.h"

namespace qarn::test {

namespace {

// How long snmpd may take to start serving, and how many ports are tried:
// another test may take a port between our probe and snmpd's bind.
constexpr auto kStartWait = std::chrono::seconds(20);
// With a 20 second wait per attempt, five attempts can hold a constructor for about 100 seconds
// before it gives up.
constexpr int kStartAttempts = 5;
constexpr char kReadyLine[] = "NET-SNMP version";

// A community nobody else on the machine can guess.
std::string RandomCommunity(const char* prefix) {
    // Eight bytes become 16 hex digits, so a community is 18 characters long with its two-letter
    // prefix.
    unsigned char bytes[8] = {};
    std::ifstream urandom("/dev/urandom", std::ios::binary);
    urandom.read(reinterpret_cast<char*>(bytes), sizeof bytes);
    std::string text(prefix);
    char hex[3];
    // The bytes must stay unsigned: a negative char would be widened to ffffff.. and cut to "ff"
    // by the three-byte buffer.
    for (unsigned char b : bytes) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        text += hex;
    }
    return text;
}

// A file that can't be opened reads as an empty string. The start loop relies on this, since it
// polls the log before snmpd has created it.
std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteWhole(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace

std::vector<VarBind> ParseVarBinds(const std::string& toolOutput) {
    std::vector<VarBind> binds;
    std::istringstream lines(toolOutput);
    std::string line;
    while (std::getline(lines, line)) {
        // The first " = " is the separator, so a value that contains " = " itself stays whole.
        // Lines without a leading dot, such as error texts or the later lines of a multi-line
        // string, are dropped.
        const std::size_t eq = line.find(" = ");
        if (line.empty() || line[0] != '.' || eq == std::string::npos)
            continue;
        binds.push_back({line.substr(0, eq), line.substr(eq + 3)});
    }
    return binds;
}

Snmpd::Snmpd(const TestRoot& root, SnmpdOptions options)
    : root_(root),
      dir_(root.path() + "/snmpd"),
      readCommunity_(RandomCommunity("ro")),
      writeCommunity_(RandomCommunity("rw")) {
    // The persistent directories with what net-snmp would otherwise create
    // and announce on standard error.
    root_.MakeDir("/snmpd/persist/cert_indexes");
    root_.MakeDir("/snmpd/tools-persist/cert_indexes");
    // The tools and snmpd read only this snmp.conf (SNMPCONFPATH): numeric
    // OIDs only, no MIB files to load or miss.
    WriteWhole(dir_ + "/snmp.conf", "mibs :\n");
    // Only the last failure's text is kept, and a success after a failed attempt doesn't clear it,
    // so Ready() decides and not an empty StartError().
    for (int attempt = 0; attempt < kStartAttempts && !ready_; ++attempt)
        ready_ = StartOnce(options);
}

Snmpd::~Snmpd() {
    if (process_.started())
        process_.Stop(SIGTERM);
}

bool Snmpd::StartOnce(const SnmpdOptions& options) {
    // An attempt that ran into the deadline leaves its process running; it has to go before its
    // port, configuration and log are used again.
    if (process_.started())
        process_.Stop(SIGKILL);
    // A fixed port is tried again unchanged on each attempt, while 0 asks for another free one.
    port_ = options.port != 0 ? options.port : FreeUdpPort();
    if (port_ == 0) {
        startError_ = "no free UDP port";
        return false;
    }
    std::string conf = "agentaddress udp:127.0.0.1:" + std::to_string(port_) + "\n" +
                       "rocommunity " + readCommunity_ + " 127.0.0.1\n" + "rwcommunity " +
                       writeCommunity_ + " 127.0.0.1\n" + "pass " + kPrivateSubtree + " " +
                       options.passProgram + "\n";
    for (const std::string& line : options.extraConfig) conf += line + "\n";
    // Mode 0600 because the file holds both communities.
    root_.WriteFile("/snmpd/snmpd.conf", conf, 0600);
    const std::string log = dir_ + "/snmpd.log";
    // A log left by an earlier attempt could already hold the version line and make the new
    // process look ready at once.
    unlink(log.c_str());

    RunOptions run;
    run.env = options.env;
    run.env.push_back("QARN_ROOT=" + root_.path());
    run.env.push_back("SNMPCONFPATH=" + dir_);
    run.env.push_back("SNMP_PERSISTENT_DIR=" + dir_ + "/persist");
    run.extraPath = {"/usr/sbin", "/usr/bin", "/sbin", "/bin"};
    // "-f" keeps snmpd in the foreground, so process_ is the server itself and can be watched and
    // stopped. "-C" with "-c" keeps the machine's own snmpd configuration out.
    process_ = RunningProgram({"snmpd", "-f", "-C", "-c", dir_ + "/snmpd.conf", "-Lf", log}, run,
                              dir_ + "/snmpd.out", dir_ + "/snmpd.err");
    if (!process_.started()) {
        startError_ = "snmpd could not be started";
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + kStartWait;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ReadWhole(log).find(kReadyLine) != std::string::npos)
            return true;
        // An early exit, for instance on a port already taken, ends the attempt without waiting
        // for the deadline.
        if (!process_.Running()) {
            startError_ = "snmpd ended: " + ReadWhole(log) + ReadWhole(dir_ + "/snmpd.err");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    startError_ = "snmpd did not start serving: " + ReadWhole(log);
    return false;
}

std::string Snmpd::Address() const {
    return "udp:127.0.0.1:" + std::to_string(port_);
}

std::string Snmpd::Log() const {
    return ReadWhole(dir_ + "/snmpd.log");
}

RunOptions Snmpd::ToolOptions() const {
    RunOptions run;
    // The tools share snmpd's snmp.conf but keep their persistent state in a directory apart from
    // the agent's.
    run.env = {"SNMPCONFPATH=" + dir_, "SNMP_PERSISTENT_DIR=" + dir_ + "/tools-persist"};
    run.extraPath = {"/usr/bin", "/bin"};
    return run;
}

RunResult Snmpd::Tool(const std::string& tool, const std::string& community,
                      const std::vector<std::string>& args) const {
    // One try with a generous time-out: a SET is never sent twice.
    std::vector<std::string> argv = {tool, "-v2c", "-c", community, "-On",
                                     "-t", "15",   "-r", "0",       Address()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, ToolOptions());
}

RunResult Snmpd::Get(const std::string& oid) const {
    return Tool("snmpget", readCommunity_, {oid});
}

RunResult Snmpd::GetNext(const std::string& oid) const {
    return Tool("snmpgetnext", readCommunity_, {oid});
}

RunResult Snmpd::Walk(const std::string& oid) const {
    return Tool("snmpwalk", readCommunity_, {oid});
}

RunResult Snmpd::Set(const std::string& oid, const std::string& type,
                     const std::string& value) const {
    return Tool("snmpset", writeCommunity_, {oid, type, value});
}

constexpr char kSnmptrapd[] = "/usr/sbin/snmptrapd";

bool Snmptrapd::Installed() {
    return access(kSnmptrapd, X_OK) == 0;
}

Snmptrapd::Snmptrapd(const TestRoot& root, std::string community)
    : root_(root), community_(std::move(community)) {
    root_.MakeDir("/snmp");
    // The condition does the work: the loop ends at the first successful start or after the last
    // attempt.
    for (int attempt = 0; attempt < kStartAttempts && !StartOnce(); ++attempt) {
    }
}

Snmptrapd::~Snmptrapd() {
    if (process_.started())
        process_.Stop();
}

std::string Snmptrapd::Log() const {
    return root_.ReadFile(kLogPath);
}

bool Snmptrapd::StartOnce() {
    port_ = FreeUdpPort();
    root_.WriteFile("/snmp/snmptrapd.conf",
                    "authCommunity log \"" + community_ + "\"\ndoNotRetainNotificationLogs yes\n");
    RunOptions options;
    options.env = {"SNMP_PERSISTENT_DIR=" + root_.Real("/snmp/trapd"), "MIBS="};
    process_ = RunningProgram({kSnmptrapd, "-f", "-C", "-c", root_.Real("/snmp/snmptrapd.conf"),
                               "-Lf", root_.Real(kLogPath), "-n", "-On", "-F", "TRAP %N %q|%v\n",
                               "udp:127.0.0.1:" + std::to_string(port_)},
                              options);
    // snmptrapd names its version in the log once it listens.
    const auto deadline = std::chrono::steady_clock::now() + kStartWait;
    while (process_.Running() && std::chrono::steady_clock::now() < deadline) {
        if (Log().find(kReadyLine) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (process_.started())
        process_.Stop();
    // Ready() asks process_.started(), so a failed attempt must leave an empty program behind.
    process_ = RunningProgram();
    return false;
}

}  // namespace qarn::test
