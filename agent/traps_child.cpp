// Alert children (snmptrap, sendmail) run with a bound on their time: the
// threshold pass waits for them, and a tool that hangs must not hold the loop
// long enough for the watchdog to restart the server.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>

#include "agent/traps.h"
#include "common/exec_command.h"
#include "common/message.h"
#include "common/sys_log.h"
#include "platform/unique_fd.h"

namespace qarn {

namespace {

long long MonotonicMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void PauseFiveMs() {
    const timespec pause{0, 5 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
}

AlertClock g_clock{MonotonicMs, PauseFiveMs};

long long NowMs() {
    return g_clock.nowMs();
}

bool g_budgetOpen = false;
long long g_budgetEndMs = 0;
// One message per pass for the children it could not run.
bool g_budgetSpentLogged = false;

// Waits for the child until the deadline; true with its status when it ended.
bool WaitUntil(pid_t pid, long long deadlineMs, int* status) {
    for (;;) {
        const pid_t r = ::waitpid(pid, status, WNOHANG);
        if (r == pid)
            return true;
        if (r < 0 && errno != EINTR) {
            *status = -1;
            return true;
        }
        if (NowMs() >= deadlineMs)
            return false;
        g_clock.pause();
    }
}

}  // namespace

void SetAlertClock(AlertClock clock) {
    if (clock.nowMs == nullptr || clock.pause == nullptr)
        clock = AlertClock{MonotonicMs, PauseFiveMs};
    g_clock = clock;
}

void BeginAlertBudget() {
    g_budgetOpen = true;
    g_budgetEndMs = NowMs() + kAlertPassSeconds * 1000LL;
    g_budgetSpentLogged = false;
}

void EndAlertBudget() {
    g_budgetOpen = false;
}

int RunAlertChild(const std::vector<std::string>& args, const std::string& fallback,
                  const std::string& input, const std::vector<std::string>& env) {
    if (args.empty())
        return -1;
    const long long start = NowMs();
    long long deadline = start + kAlertChildSeconds * 1000LL;
    if (g_budgetOpen)
        deadline = std::min(deadline, g_budgetEndMs);
    if (deadline <= start) {
        if (g_budgetSpentLogged)
            return -1;
        g_budgetSpentLogged = true;
        WriteSysLog(
            kIdentAgent,
            ComposeMessage(
                "Error #115(RunAlertChild): No time left in this pass, %s and the alerts after it not run!",
                args[0].c_str()));
        return -1;
    }

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    UniqueFd readEnd(pipeFds[0]);
    UniqueFd writeEnd(pipeFds[1]);
    std::vector<char*> argv = ArgvOf(args);
    // Built before the fork: the child allocates nothing.
    const std::vector<std::string> envText = EnvironmentWith(env);
    std::vector<char*> envp = ArgvOf(envText);

    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        // Its own process group, so a stop takes whatever it started too.
        ::setpgid(0, 0);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        if (::dup2(readEnd.get(), STDIN_FILENO) < 0)
            ::_exit(127);
        ::execvpe(argv[0], argv.data(), envp.data());
        if (!fallback.empty())
            ::execve(fallback.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::setpgid(pid, pid);
    readEnd.Reset();

    // The texts are far smaller than a pipe's buffer; written without
    // blocking all the same, so a child that reads nothing cannot hold us.
    ::fcntl(writeEnd.get(), F_SETFL, O_NONBLOCK);
    struct sigaction ignore {};
    struct sigaction oldPipe {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &oldPipe);
    std::size_t done = 0;
    while (done < input.size()) {
        const ssize_t n = ::write(writeEnd.get(), input.data() + done, input.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    writeEnd.Reset();
    ::sigaction(SIGPIPE, &oldPipe, nullptr);

    int status = 0;
    if (WaitUntil(pid, deadline, &status))
        return status;
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    WriteSysLog(kIdentAgent,
                ComposeMessage("Error #115(RunAlertChild): %s did not end in time and was stopped!",
                               args[0].c_str()));
    return -1;
}

}  // namespace qarn
