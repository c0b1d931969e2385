// Starts programs under test with the stand-in commands first on PATH, so no
// test can reach the host's shutdown, reboot, sfdisk, dd, insmod and the like.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qarn::test {

// tests/fixtures/bin of the source tree.
std::string StandInsDir();
// A program of the build (bin directory), e.g. ProgramPath("qarn_dumb").
std::string ProgramPath(std::string_view name);
// Whether a PATH value has the stand-ins directory as its first entry.
bool PathHasStandInsFirst(std::string_view path);

struct RunOptions {
    std::string input;                   // standard input of the program
    std::vector<std::string> env;        // "NAME=VALUE", added or replacing
    std::vector<std::string> extraPath;  // directories searched after the stand-ins
    std::string argv0;                   // argv[0] the program sees; default argv[0]
    int guardSeconds = 120;              // a hung program is killed after this
};

struct RunResult {
    bool started = false;  // false: refused or could not be started
    int status = -1;       // wait status
    bool killedByGuard = false;
    std::string out;
    std::string err;

    bool Exited() const;
    int ExitCode() const;  // -1 unless it exited
};

// Runs argv (argv[0] a path, or a name looked up in the build's bin directory
// and then on the child's PATH) to its end and captures its output.
RunResult RunProgram(const std::vector<std::string>& argv, const RunOptions& options = {});

// A program left running for the test; ended by its pid when it goes out of
// scope. Its output goes to files given, else to /dev/null.
class RunningProgram {
  public:
    RunningProgram() = default;
    RunningProgram(const std::vector<std::string>& argv, const RunOptions& options = {},
                   const std::string& stdoutFile = "", const std::string& stderrFile = "");
    RunningProgram(RunningProgram&& other) noexcept;
    RunningProgram& operator=(RunningProgram&& other) noexcept;
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;
    ~RunningProgram();

    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }
    // Whether it still runs (reaps it if it ended).
    bool Running();
    // Sends the signal, waits for the end and returns the wait status.
    int Stop(int signal = 15);
    // Stop for the orlo host: it refuses SIGTERM while a file is open, and
    // the last client's close may still be on its way; a second SIGTERM a
    // second later forces the unload.
    int StopHost();

  private:
    pid_t pid_ = -1;
    int status_ = -1;
};

// Waits (at most 10 s) until the program's /proc command line begins with
// `argv0` and its terminator. The start pipe closes at the exec, before the
// kernel has laid out the new program's arguments: until then the command
// line reads empty (or the test's own), and an alive check would take the
// program for another. False when it ended first or never showed it.
bool WaitForCommandLine(RunningProgram& program, const std::string& argv0);

// Runs `body` in a forked child of the test with its standard output and
// error captured: for the paths of the system that end the process. A body
// that returns exits with 0.
RunResult RunInChild(const std::function<void()>& body);

// Pids of every program started by the runner in this process (a copy: other
// threads may be starting programs).
std::vector<pid_t> StartedPids();

}  // namespace qarn::test
