/*
 * Runs the net-snmp command line tools with credentials passed through a short-lived private
 * configuration directory. SnmpGetFirstLine calls RunSnmpTool, which builds a PrivateSnmpConf,
 * hands its Env() to the child process and returns the wait status. The directory exists just as
 * long as that object, so it must outlive each run of the tool, the fallback run included.
 */
#include "common/snmp_tool.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "common/dir_tree.h"
#include "common/exec_command.h"
#include "common/file_replace.h"
#include "common/sys_path.h"
#include "platform/unique_fd.h"

namespace qarn {

namespace {

constexpr char kSnmpConfName[] = "/snmp.conf";
constexpr char kPersistentName[] = "/persist";
// The tools load no MIB modules: every object is given by number.
constexpr char kNoMibs[] = "mibs :\n";

}  // namespace

// Escapes each quote and backslash so that the value ends only at the closing quote: a"b\c becomes
// "a\"b\\c". Line breaks pass through unchanged, which is why the constructor rejects them first.
std::string QuoteSnmpConfValue(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// Each early return leaves ok_ false, so callers must test ok() before they use Env().
PrivateSnmpConf::PrivateSnmpConf(std::string_view version, std::string_view community) {
    // The explicit length 3 makes the NUL part of the set. A line break would end the directive
    // and start another. The version is written without quotes, so blanks, quotes and backslashes
    // are refused there too.
    if (community.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos ||
        version.find_first_of(" \t\n\r\"\\") != std::string_view::npos)
        return;
    std::string name = SysPath("/tmp") + "/qarn-snmp.XXXXXX";
    if (::mkdtemp(name.data()) == nullptr)
        return;
    // Set only once mkdtemp has made the directory, so the destructor never removes a path this
    // object did not create.
    dir_ = name;
    if (::mkdir((dir_ + kPersistentName).c_str(), 0700) != 0)
        return;
    UniqueFd fd(::open((dir_ + kSnmpConfName).c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd)
        return;
    const std::string text = "defVersion " + std::string(version) + "\ndefCommunity " +
                             QuoteSnmpConfValue(community) + "\n" + kNoMibs;
    ok_ = WriteAll(fd.get(), text.data(), text.size());
}

PrivateSnmpConf::~PrivateSnmpConf() {
    if (dir_.empty())
        return;
    RemoveTree(dir_);
}

std::vector<std::string> PrivateSnmpConf::Env() const {
    // SNMPCONFPATH names only this directory, so no host or user snmp.conf
    // adds to (or overrides) what is written here.
    return {"SNMPCONFPATH=" + dir_, "SNMP_PERSISTENT_DIR=" + dir_ + kPersistentName};
}

int RunSnmpTool(const std::vector<std::string>& argv, std::string_view version,
                std::string_view community, int stdoutFd) {
    if (argv.empty())
        return -1;
    PrivateSnmpConf conf(version, community);
    if (!conf.ok())
        return -1;
    UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    int status = ExecProgram(argv, stdoutFd, null.get(), conf.Env());
    const std::string& binDir = GetSnmpdBinPath();
    // Exit code 127 is taken as "not found through PATH"; any other result, failures of the tool
    // included, is returned without a second try.
    if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 127 && !binDir.empty()) {
        std::vector<std::string> fallback = argv;
        // The name is appended to the directory, so argv[0] has to be a bare program name such as
        // "snmpget".
        fallback[0] = binDir + "/" + argv[0];
        status = ExecProgram(fallback, stdoutFd, null.get(), conf.Env());
    }
    return status;
}

bool SnmpGetFirstLine(const std::string& agent, const std::string& oid, std::string_view community,
                      std::size_t maxLine, std::string* line) {
    line->clear();
    // The answer goes to an anonymous file: a peer's long answer fills no
    // pipe the caller would have to drain, and only its first line is kept.
    UniqueFd out(::memfd_create("snmpget", MFD_CLOEXEC));
    if (!out)
        return false;
    const int status = RunSnmpTool({"snmpget", "-Oqv", agent, oid}, "2c", community, out.get());
    // Other exit codes still count as a run: true with an empty line is possible when the tool
    // printed nothing to its output.
    if (status == -1 || (WIFEXITED(status) && WEXITSTATUS(status) == 127))
        return false;
    // The tool wrote through the same open file, which left the shared offset at the end of its
    // output.
    if (::lseek(out.get(), 0, SEEK_SET) < 0)
        return true;
    char chunk[256];
    for (;;) {
        const ssize_t n = ::read(out.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i) {
            // Tested before the byte is added, so a limit of 3 turns "abcd" into "abc", and a
            // limit of 0 keeps nothing.
            if (chunk[i] == '\n' || line->size() >= maxLine)
                return true;
            *line += chunk[i];
        }
    }
    return true;
}

}  // namespace qarn
