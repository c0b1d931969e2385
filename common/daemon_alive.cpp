#include "common/daemon_alive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "common/message.h"
#include "common/program_role.h"
#include "common/sys_log.h"
#include "common/sys_path.h"
#include "platform/unique_fd.h"

namespace qarn {

namespace {

// Reads at most `max` bytes of a file in one read: the pid file and a
// process's command line come whole from one (procfs hands over a page at a
// time, and both are far shorter); a pass handler runs once per request, so
// the second read that would only see the end costs every request. False
// when it cannot be opened.
bool ReadSmallFile(const std::string& path, std::size_t max, std::string* text) {
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return false;
    // Read on the stack: the text is a few bytes, a heap buffer of `max`
    // would be cleared and touched whole on every request.
    char buffer[4096];
    ssize_t n = 0;
    do {
        n = read(fd.get(), buffer, std::min(max, sizeof buffer));
    } while (n < 0 && errno == EINTR);
    text->assign(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    return true;
}

// The pid file's text as a positive process id, or 0. Only digits (with
// blanks around them) are taken, so the text can never steer the /proc path.
pid_t ParsePid(const std::string& text) {
    std::size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    if (b == e || e - b > 10)
        return 0;
    long long v = 0;
    for (std::size_t i = b; i < e; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return 0;
        v = v * 10 + (text[i] - '0');
    }
    return (v > 0 && v <= INT_MAX) ? static_cast<pid_t>(v) : 0;
}

bool ReadPidFile(pid_t* pid) {
    std::string text;
    if (!ReadSmallFile(SysPath(kPidFilePath), 64, &text))
        return false;
    *pid = ParsePid(text);
    return true;
}

constinit pid_t g_checkedPid = 0;

std::string RealProcEntry(pid_t pid) {
    return std::string(kRealProc) + "/" + std::to_string(pid);
}

// What process `pid` is, from its real /proc entry.
DaemonState ProbeProcess(pid_t pid) {
    std::string cmdline;
    if (!ReadSmallFile(RealProcEntry(pid) + "/cmdline", 4096, &cmdline))
        return DaemonState::kNoProcess;

    std::size_t wordEnd = cmdline.find('\0');
    if (wordEnd == std::string::npos)
        wordEnd = cmdline.size();
    if (wordEnd > static_cast<std::size_t>(kProgramNameMax))
        return DaemonState::kNameTooLong;
    std::string word = cmdline.substr(0, wordEnd);
    std::size_t slash = word.rfind('/');
    std::string name = slash == std::string::npos ? word : word.substr(slash + 1);
    // A one-shot run with an option is not the daemon.
    bool secondArg = wordEnd + 1 < cmdline.size() && cmdline[wordEnd + 1] != '\0';
    if (name != kDaemonName || secondArg)
        return DaemonState::kOtherProcess;
    return DaemonState::kRunning;
}

}  // namespace

DaemonState ProbeDaemon(pid_t* pid) {
    *pid = 0;
    if (!ReadPidFile(pid))
        return DaemonState::kNoPidFile;
    if (*pid == 0)
        return DaemonState::kNoProcess;
    return ProbeProcess(*pid);
}

pid_t GetPID_IsDaemonAlive() {
    pid_t pid = 0;
    DaemonState state = ProbeDaemon(&pid);
    if (state == DaemonState::kNameTooLong)
        ExitWithMessage(kIdentQarn,
                        "Error #3(GetPID_IsDaemonAlive): Program name exceed 160 characters!");
    if (!IsClientBuild()) {
        // A stale pid file that happens to name this very process is not a
        // second daemon.
        if (state == DaemonState::kRunning && pid != getpid())
            ExitWithMessage(kIdentQarn,
                            "Error #4(GetPID_IsDaemonAlive): qarn_agent daemon is already exist!");
        return 0;
    }
    switch (state) {
        case DaemonState::kRunning:
            g_checkedPid = pid;
            return pid;
        case DaemonState::kNoPidFile:
            ExitWithMessage(kIdentQarn,
                            "Error #1(GetPID_IsDaemonAlive): Can't open /var/run/qarn_agent.pid!");
        case DaemonState::kNoProcess:
            ExitWithMessage(kIdentQarn,
                            "Error #2(GetPID_IsDaemonAlive): qarn_agent daemon isn't alive! \n");
        default:
            ExitWithMessage(kIdentQarn,
                            "Error #5(GetPID_IsDaemonAlive): qarn_agent daemon isn't alive!");
    }
}

pid_t CheckedDaemonPid() {
    return g_checkedPid;
}

bool CheckedDaemonExists() {
    // A process that ended (a zombie has no command line) or a pid taken by
    // another program is no longer the daemon.
    return g_checkedPid > 0 && ProbeProcess(g_checkedPid) == DaemonState::kRunning;
}

long DaemonUid() {
    pid_t pid = 0;
    if (!ReadPidFile(&pid) || pid == 0)
        return -1;
    struct stat st {};
    if (stat(RealProcEntry(pid).c_str(), &st) != 0)
        return -1;
    return static_cast<long>(st.st_uid);
}

}  // namespace qarn
