#include "common/exec_command.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include "common/program_role.h"
#include "common/sys_path.h"
#include "platform/unique_fd.h"

namespace qarn {

namespace {

// Where snmptrap is looked for when PATH has none; made at the first use.
std::string& SnmpdBinPath() {
    static std::string path;
    return path;
}

constexpr int kExitNotRun = 127;

// What the child runs once its signals are back: two paths to try in order
// (the first through PATH when `searchFirst`), then exit 127.
struct ChildExec {
    const char* first = nullptr;
    bool searchFirst = false;
    const char* second = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;  // null: the caller's environment
};

// The caller's SIGINT and SIGQUIT actions while children run. Threads that
// wait at the same time share them: the first one in saves and ignores, the
// last one out restores, so no thread restores another's "ignored".
std::mutex g_actionsMutex;
int g_waiters = 0;
struct sigaction g_oldInt {};
struct sigaction g_oldQuit {};

// Ignores SIGINT and SIGQUIT and blocks SIGCHLD for the time of one child,
// restoring all three when it ends.
class WaitSignals {
  public:
    WaitSignals() {
        std::lock_guard<std::mutex> lock(g_actionsMutex);
        if (g_waiters == 0) {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            sigemptyset(&ignore.sa_mask);
            if (sigaction(SIGINT, &ignore, &g_oldInt) != 0)
                return;
            if (sigaction(SIGQUIT, &ignore, &g_oldQuit) != 0) {
                sigaction(SIGINT, &g_oldInt, nullptr);
                return;
            }
        }
        sigset_t chld;
        sigemptyset(&chld);
        sigaddset(&chld, SIGCHLD);
        if (pthread_sigmask(SIG_BLOCK, &chld, &oldMask_) != 0) {
            if (g_waiters == 0) {
                sigaction(SIGINT, &g_oldInt, nullptr);
                sigaction(SIGQUIT, &g_oldQuit, nullptr);
            }
            return;
        }
        ++g_waiters;
        oldInt_ = g_oldInt;
        oldQuit_ = g_oldQuit;
        ok_ = true;
    }
    WaitSignals(const WaitSignals&) = delete;
    WaitSignals& operator=(const WaitSignals&) = delete;

    bool ok() const { return ok_; }

    // In the child: the caller's actions back, and no signal left blocked, so
    // a daemon that keeps SIGALRM and SIGUSR1 blocked does not pass that on.
    void RestoreInChild() const {
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGQUIT, &oldQuit_, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
    }

    // In the parent; false when a restore failed.
    bool Restore() {
        if (!ok_)
            return false;
        ok_ = false;
        bool good = true;
        {
            std::lock_guard<std::mutex> lock(g_actionsMutex);
            if (--g_waiters == 0) {
                good = sigaction(SIGINT, &g_oldInt, nullptr) == 0;
                good = sigaction(SIGQUIT, &g_oldQuit, nullptr) == 0 && good;
            }
        }
        good = pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr) == 0 && good;
        return good;
    }
    ~WaitSignals() { Restore(); }

  private:
    bool ok_ = false;
    // Copies for the child, which must not take the mutex.
    struct sigaction oldInt_ {};
    struct sigaction oldQuit_ {};
    sigset_t oldMask_{};
};

int RunAndWait(const ChildExec& exec, int stdoutFd, int stderrFd = -1, int stdinFd = -1) {
    // snmpd reads a pass handler's standard error as part of its answer, so
    // a client's children write theirs nowhere unless the caller says where.
    UniqueFd devNull;
    if (stderrFd < 0 && IsClientBuild()) {
        devNull.Reset(open("/dev/null", O_WRONLY | O_CLOEXEC));
        stderrFd = devNull.get();
    }
    WaitSignals signals;
    if (!signals.ok())
        return -1;
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        signals.RestoreInChild();
        if (stdinFd >= 0 && dup2(stdinFd, STDIN_FILENO) < 0)
            _exit(kExitNotRun);
        if (stdoutFd >= 0 && dup2(stdoutFd, STDOUT_FILENO) < 0)
            _exit(kExitNotRun);
        if (stderrFd >= 0 && dup2(stderrFd, STDERR_FILENO) < 0)
            _exit(kExitNotRun);
        char* const* envp = exec.envp != nullptr ? exec.envp : environ;
        if (exec.first != nullptr) {
            if (exec.searchFirst)
                execvpe(exec.first, exec.argv, envp);
            else
                execve(exec.first, exec.argv, envp);
        }
        if (exec.second != nullptr)
            execve(exec.second, exec.argv, envp);
        _exit(kExitNotRun);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            status = -1;
            break;
        }
    }
    if (!signals.Restore())
        return -1;
    return status;
}

int RunShell(const char* command, int stdoutFd) {
    if (command == nullptr)
        return -1;
    std::vector<std::string> args = {"sh", "-c", command};
    std::vector<char*> argv = ArgvOf(args);
    ChildExec exec;
    exec.first = "/bin/sh";
    exec.argv = argv.data();
    return RunAndWait(exec, stdoutFd);
}

std::string CaptureOutput(const char* command) {
    std::string dir = SysPath("/tmp");
    std::string name = dir + "/qarn.tmp.XXXXXX";
    // The file has no name once made, so nobody else can reach or replace it.
    UniqueFd fd(mkostemp(name.data(), O_CLOEXEC));
    if (!fd)
        return {};
    unlink(name.c_str());
    if (RunShell(command, fd.get()) == -1)
        return {};
    if (lseek(fd.get(), 0, SEEK_SET) < 0)
        return {};
    std::string text;
    char chunk[4096];
    for (;;) {
        ssize_t n = read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

}  // namespace

std::vector<char*> ArgvOf(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

void SetSnmpdBinPath(const std::string& path) {
    SnmpdBinPath() = path;
}
const std::string& GetSnmpdBinPath() {
    return SnmpdBinPath();
}

int ExecCommand(int mode, const char* command) {
    if (mode != kExecShell)
        return -1;
    return RunShell(command, -1);
}

int ExecCommand(int mode, const std::vector<std::string>& trapArgv) {
    if (mode != kExecTrap || trapArgv.empty())
        return -1;
    std::vector<char*> argv = ArgvOf(trapArgv);
    std::string fallback;
    if (!SnmpdBinPath().empty())
        fallback = SnmpdBinPath() + "/snmptrap";
    ChildExec exec;
    exec.first = "snmptrap";
    exec.searchFirst = true;
    exec.second = fallback.empty() ? nullptr : fallback.c_str();
    exec.argv = argv.data();
    return RunAndWait(exec, -1);
}

int ExecProgram(const std::vector<std::string>& args) {
    return ExecProgram(args, -1, -1);
}

int ExecProgram(const std::vector<std::string>& args, int stdoutFd, int stderrFd) {
    return ExecProgram(args, stdoutFd, stderrFd, {});
}

int ExecProgram(const std::vector<std::string>& args, int stdoutFd, int stderrFd,
                const std::vector<std::string>& env) {
    return ExecProgramWithInput(args, -1, stdoutFd, stderrFd, env);
}

int ExecProgramWithInput(const std::vector<std::string>& args, int stdinFd, int stdoutFd,
                         int stderrFd, const std::vector<std::string>& env) {
    if (args.empty())
        return -1;
    std::vector<char*> argv = ArgvOf(args);
    std::vector<std::string> envText;
    std::vector<char*> envp;
    if (!env.empty()) {
        envText = EnvironmentWith(env);
        envp = ArgvOf(envText);
    }
    ChildExec exec;
    exec.first = args[0].c_str();
    exec.searchFirst = true;
    exec.argv = argv.data();
    exec.envp = envp.empty() ? nullptr : envp.data();
    return RunAndWait(exec, stdoutFd, stderrFd, stdinFd);
}

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& env) {
    std::vector<std::string> out;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const std::string_view name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& add : env)
            replaced = replaced || std::string_view(add).substr(0, add.find('=')) == name;
        if (!replaced)
            out.emplace_back(entry);
    }
    out.insert(out.end(), env.begin(), env.end());
    return out;
}

std::string GetCommandOutput(const char* command, const char* /*suffix*/) {
    return CaptureOutput(command);
}

std::string GetCommandOutput2(const char* command, const char* /*suffix*/) {
    return CaptureOutput(command);
}

int ProgramOutput(const std::vector<std::string>& argv, std::string* output) {
    output->clear();
    UniqueFd out(::memfd_create("output", MFD_CLOEXEC));
    UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (!out || !null)
        return -1;
    const int status = ExecProgram(argv, out.get(), null.get());
    if (status == -1 || ::lseek(out.get(), 0, SEEK_SET) < 0)
        return status;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(out.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        output->append(chunk, static_cast<std::size_t>(n));
    }
    return status;
}

}  // namespace qarn
