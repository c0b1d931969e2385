#include "tests/support/program_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <utility>

#include "common/text_scan.h"

extern char** environ;

namespace qarn::test {

namespace {

// Tests start programs from several threads at once (std::async writers).
std::mutex g_startedMutex;
std::vector<pid_t> g_started;

// Pids stay listed after their program has ended: a shared memory segment outlives its creator,
// and TestRoot still has to match the creator's pid.
void NoteStarted(pid_t pid) {
    std::lock_guard lock(g_startedMutex);
    g_started.push_back(pid);
}

// The variable wins over the compiled-in path; set but empty counts as unset.
std::string SourceDir() {
    const char* s = std::getenv("QARN_SOURCE_DIR");
    return (s != nullptr && s[0] != '\0') ? s : QARN_SOURCE_DIR;
}

// Directories can pass the X_OK check too, hence the test for a regular file. stat follows
// symbolic links, so a link to a program counts.
bool IsExecutable(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Returns the first match, or an empty string. For "/x:/y" the entries are cut at 0-2 and 3-5;
// start then becomes 6, past the size of 5, and the loop ends. Empty entries are skipped, not
// taken as the current directory.
std::string FindOnPath(const std::string& name, const std::string& path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos)
            end = path.size();
        std::string dir = path.substr(start, end - start);
        if (!dir.empty() && IsExecutable(dir + "/" + name))
            return dir + "/" + name;
        start = end + 1;
    }
    return {};
}

// The child's environment: ours, with the options' variables and a PATH that
// starts with the stand-ins.
std::vector<std::string> ChildEnv(const RunOptions& options, std::string* childPath) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    auto put = [&env](const std::string& entry) {
        // The key keeps its '=', so "PATH=" cannot match a longer name such as "PATHS=".
        std::string key = entry.substr(0, entry.find('=') + 1);
        for (std::string& e : env) {
            if (e.compare(0, key.size(), key) == 0) {
                e = entry;
                return;
            }
        }
        env.push_back(entry);
    };
    const char* hostPath = std::getenv("PATH");
    std::string path = StandInsDir();
    for (const std::string& dir : options.extraPath) path += ":" + dir;
    path += ":";
    path += (hostPath != nullptr && hostPath[0] != '\0') ? hostPath : "/usr/bin:/bin";
    put("PATH=" + path);
    for (const std::string& entry : options.env) put(entry);
    // Read back from the finished list, because an entry of options.env may have replaced the PATH
    // built above. Prepare must check the value the child will really get.
    for (const std::string& e : env) {
        if (e.compare(0, 5, "PATH=") == 0)
            *childPath = e.substr(5);
    }
    return env;
}

// The pointers lead into the strings themselves, so the vector must stay alive and unchanged until
// the exec. The closing null is what execve needs to find the end.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (std::string& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

struct Prepared {
    bool ok = false;
    std::string file;
    std::vector<std::string> args;
    std::vector<std::string> env;
};

// Every check comes before the fork, and a refusal is reported as a test failure with ok left
// false. A name with a slash is taken as it is; any other is looked up in the build's directory
// first, then on the child's PATH.
Prepared Prepare(const std::vector<std::string>& argv, const RunOptions& options) {
    Prepared p;
    if (argv.empty()) {
        ADD_FAILURE() << "no program to run";
        return p;
    }
    std::string childPath;
    p.env = ChildEnv(options, &childPath);
    if (!PathHasStandInsFirst(childPath) || !IsExecutable(StandInsDir() + "/shutdown")) {
        ADD_FAILURE() << "refusing to run " << argv[0] << ": the stand-ins of " << StandInsDir()
                      << " are not first on PATH (" << childPath << ")";
        return p;
    }
    const std::string& name = argv[0];
    if (name.find('/') != std::string::npos)
        p.file = name;
    else if (IsExecutable(ProgramPath(name)))
        p.file = ProgramPath(name);
    else
        p.file = FindOnPath(name, childPath);
    if (p.file.empty()) {
        ADD_FAILURE() << "program not found: " << name;
        return p;
    }
    p.args = argv;
    // Changes only the name the program sees; the file to execute has been settled above.
    if (!options.argv0.empty())
        p.args[0] = options.argv0;
    p.ok = true;
    return p;
}

// Forks and execs; the child's descriptors 0-2 come from `fds` (-1: /dev/null).
pid_t Spawn(Prepared& p, const int fds[3], const std::vector<int>& closeInChild) {
    // Built before the fork: other threads may hold the allocator's lock at that moment, and a
    // child that allocated memory could then hang.
    std::vector<char*> args = Pointers(p.args);
    std::vector<char*> env = Pointers(p.env);
    // Closed by the exec: once it reads end of file the child is the program,
    // and no longer holds anything it inherited (attachments, locks).
    int execed[2];
    if (pipe2(execed, O_CLOEXEC) != 0)
        return -1;
    // Taken before the fork, so that the child can notice a parent that died before prctl took
    // effect. The death signal follows the thread that forked, so a RunningProgram should not
    // outlive the thread that started it.
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid != 0) {
        close(execed[1]);
        char byte;
        // Nothing is ever written to this pipe. The read returns 0 when the exec or an early _exit
        // closes the child's end, so a failed exec still yields a pid.
        while (pid > 0 && read(execed[0], &byte, 1) < 0 && errno == EINTR) {
        }
        close(execed[0]);
        return pid;
    }
    close(execed[0]);
    // A test that crashes runs no destructor: its programs end with it rather
    // than live on under init holding segments and sockets.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
        _exit(127);
    // The signal mask survives an exec. Without this, a program started from a thread that blocks
    // signals would never receive the SIGTERM sent to stop it.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int null = open("/dev/null", O_RDWR);
    // dup2 leaves the copies without close-on-exec, so descriptors 0-2 stay open in the program
    // while the originals opened with the flag close.
    for (int i = 0; i < 3; ++i) dup2(fds[i] >= 0 ? fds[i] : null, i);
    for (int fd : closeInChild) close(fd);
    execve(p.file.c_str(), args.data(), env.data());
    // Reached only when the exec failed; the test sees exit code 127, as from a shell.
    _exit(127);
}

}  // namespace

std::string StandInsDir() {
    return SourceDir() + "/tests/fixtures/bin";
}

std::string ProgramPath(std::string_view name) {
    return std::string(QARN_BIN_DIR) + "/" + std::string(name);
}

// Compares the whole first entry as text, so another spelling of the same directory does not
// count. Without a colon the entire value is the first entry.
bool PathHasStandInsFirst(std::string_view path) {
    std::string first(path.substr(0, path.find(':')));
    return first == StandInsDir();
}

std::vector<pid_t> StartedPids() {
    std::lock_guard lock(g_startedMutex);
    return g_started;
}

bool RunResult::Exited() const {
    return started && status >= 0 && WIFEXITED(status);
}
// A program ended by a signal gives -1 too; status then tells the signal.
int RunResult::ExitCode() const {
    return Exited() ? WEXITSTATUS(status) : -1;
}

namespace {

// Feeds the input and collects both outputs of a started child until it ends.
void Collect(pid_t pid, int in[2], int out[2], int err[2], const RunOptions& options,
             RunResult* result);

}  // namespace

RunResult RunInChild(const std::function<void()>& body) {
    RunResult result;
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return result;
    }
    // Text still buffered here would be copied into the child and flushed a second time, into the
    // captured output.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        body();
        // _exit does not flush stdio, so what the body printed has to be pushed out first.
        // Skipping the normal exit keeps the test's own exit handlers from running in the child.
        std::fflush(nullptr);
        _exit(0);
    }
    // The parent must drop its copies of the child's ends: while it held a write end itself,
    // Collect would never read end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        close(in[1]);
        close(out[0]);
        close(err[0]);
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return result;
    }
    result.started = true;
    Collect(pid, in, out, err, RunOptions{}, &result);
    return result;
}

RunResult RunProgram(const std::vector<std::string>& argv, const RunOptions& options) {
    RunResult result;
    Prepared p = Prepare(argv, options);
    if (!p.ok)
        return result;
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return result;
    }
    int fds[3] = {in[0], out[1], err[1]};
    pid_t pid = Spawn(p, fds, {});
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        close(in[1]);
        close(out[0]);
        close(err[0]);
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return result;
    }
    NoteStarted(pid);
    // Says that the fork worked, not the exec: a file that could not be executed shows as started
    // with exit code 127.
    result.started = true;
    Collect(pid, in, out, err, options, &result);
    return result;
}

namespace {

void Collect(pid_t pid, int in[2], int out[2], int err[2], const RunOptions& options,
             RunResult* resultOut) {
    RunResult& result = *resultOut;
    // A program may end without reading its input. The write then fails with EPIPE instead of
    // killing the test. The setting applies to the whole process and stays.
    signal(SIGPIPE, SIG_IGN);
    std::size_t written = 0;
    int inFd = in[1];
    if (options.input.empty()) {
        // Closing at once gives a program that reads its input an immediate end of file.
        close(inFd);
        inFd = -1;
    }
    std::time_t deadline = std::time(nullptr) + options.guardSeconds;
    // Counts the outputs not yet at end of file. A descendant that inherited them keeps the loop
    // going even after the program itself has ended.
    int open = 2;
    while (open > 0 || inFd >= 0) {
        // A closed pipe is -1 here, which poll skips, leaving its revents at 0.
        pollfd pf[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {inFd, POLLOUT, 0}};
        // The timeout of one second lets the deadline be checked while the program is silent. With
        // a start at 1000 and a guard of 120, the deadline is 1120 and the kill comes at 1121 or
        // later.
        int n = poll(pf, 3, 1000);
        if (n < 0 && errno != EINTR)
            break;
        if (std::time(nullptr) > deadline) {
            kill(pid, SIGKILL);
            result.killedByGuard = true;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (pf[i].fd < 0 || (pf[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
            char buf[4096];
            ssize_t r = read(pf[i].fd, buf, sizeof buf);
            if (r > 0) {
                (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(r));
            } else if (r == 0 || errno != EINTR) {
                // A hangup alone does not end an output, since data may still be queued; only a
                // read of 0 or a real error does.
                close(pf[i].fd);
                (i == 0 ? out[0] : err[0]) = -1;
                --open;
            }
        }
        if (inFd >= 0 && (pf[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            ssize_t w = write(inFd, options.input.data() + written, options.input.size() - written);
            if (w > 0)
                written += static_cast<std::size_t>(w);
            // A failed write means that the program no longer takes input, and the rest is
            // dropped. After the last byte the close gives it end of file.
            if (w < 0 || written == options.input.size()) {
                close(inFd);
                inFd = -1;
            }
        }
    }
    if (inFd >= 0)
        close(inFd);
    if (out[0] >= 0)
        close(out[0]);
    if (err[0] >= 0)
        close(err[0]);
    while (waitpid(pid, &result.status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

RunningProgram::RunningProgram(const std::vector<std::string>& argv, const RunOptions& options,
                               const std::string& stdoutFile, const std::string& stderrFile) {
    Prepared p = Prepare(argv, options);
    if (!p.ok)
        return;
    // Input is always /dev/null here, and -1 selects it for an output without a file as well.
    int fds[3] = {-1, -1, -1};
    std::vector<int> opened;
    if (!stdoutFile.empty())
        fds[1] = open(stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (!stderrFile.empty())
        fds[2] = open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_ = Spawn(p, fds, {});
    for (int fd : {fds[1], fds[2]})
        if (fd >= 0)
            close(fd);
    if (pid_ < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return;
    }
    NoteStarted(pid_);
}

bool WaitForCommandLine(RunningProgram& program, const std::string& argv0) {
    const std::string path = "/proc/" + std::to_string(program.pid()) + "/cmdline";
    // Arguments in cmdline end with a zero byte. Including it keeps "qarn_agent" from matching a
    // longer name that starts the same way.
    const std::string wanted = argv0 + '\0';
    // 2000 turns of 5 ms make the 10 s. Running() also reaps a program that ended, so the wait
    // stops early.
    for (int i = 0; i < 2000 && program.Running(); ++i) {
        std::string text;
        if (ReadWholeFile(path, &text) && text.compare(0, wanted.size(), wanted) == 0)
            return true;
        usleep(5000);
    }
    return false;
}

// The source is left with -1, so its destructor does not kill the program that has moved.
RunningProgram::RunningProgram(RunningProgram&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(other.status_) {}

RunningProgram& RunningProgram::operator=(RunningProgram&& other) noexcept {
    if (this != &other) {
        // The program held so far is killed and reaped first; otherwise its pid would be lost and
        // it would run on.
        if (pid_ > 0)
            Stop(SIGKILL);
        pid_ = std::exchange(other.pid_, -1);
        status_ = other.status_;
    }
    return *this;
}

RunningProgram::~RunningProgram() {
    if (pid_ > 0)
        Stop(SIGKILL);
}

// waitpid returns 0 while the program runs. Once it is reaped the pid is forgotten, since the
// kernel may give the number to another process; the wait status stays for a later Stop.
bool RunningProgram::Running() {
    if (pid_ <= 0)
        return false;
    pid_t r = waitpid(pid_, &status_, WNOHANG);
    if (r == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

// Returns the kept status if the program was already reaped. The wait has no time limit, so the
// signal must be one that ends the program.
int RunningProgram::Stop(int signal) {
    if (pid_ <= 0)
        return status_;
    kill(pid_, signal);
    while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status_;
}

int RunningProgram::StopHost() {
    if (pid_ <= 0)
        return status_;
    kill(pid_, SIGTERM);
    // 100 turns of 10 ms give the host one second. If it ends in that time, Running() has reaped
    // it and Stop sends nothing, only returning the status.
    for (int i = 0; i < 100 && Running(); ++i) usleep(10000);
    return Stop(SIGTERM);
}

}  // namespace qarn::test
