// A fresh private root for one test: QARN_ROOT points at it for the test and
// every program it starts (QARN_PROC is cleared for them), and everything the
// test made there (files, System V segments) is gone when it ends.
#pragma once

#include <sys/types.h>

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/program_runner.h"
#include "tests/support/scoped_env.h"

namespace qarn::test {

class TestRoot {
  public:
    // The configuration directory that install_path.conf names.
    static constexpr char kConfPath[] = "/etc/qarn/conf";

    // Makes <tmp>/qarn-root-XXXXXX with etc/qarn (and its tmp), var/run, tmp,
    // dev, the configuration directory, a directory for SnmpdBinPath (empty),
    // install_path.conf and an empty /etc/mtab; sets QARN_ROOT.
    TestRoot();
    ~TestRoot();
    TestRoot(const TestRoot&) = delete;
    TestRoot& operator=(const TestRoot&) = delete;

    const std::string& path() const { return path_; }
    // The real path of a logical one under this root.
    std::string Real(std::string_view logical) const;
    // SnmpdBinPath as written to install_path.conf (a real directory: the
    // programs the system runs are not moved under the root).
    std::string SnmpdBinDir() const { return path_ + "/snmpd-bin"; }

    void WriteFile(std::string_view logical, std::string_view content, mode_t mode = 0644) const;
    // The file's content, or "" when it does not exist.
    std::string ReadFile(std::string_view logical) const;
    bool Exists(std::string_view logical) const;
    void MakeDir(std::string_view logical) const;

    // What the stand-in commands of tests/fixtures/bin recorded: one line per
    // call, the command's name and its arguments.
    std::string StandInLog() const { return ReadFile("/stand-ins.log"); }

    // Writes the daemon's pid file.
    void WritePidFile(pid_t pid) const;
    // Starts a process whose command line is `name` alone (default
    // "qarn_agent") and writes its pid to the pid file: a daemon for the
    // alive check. Ended when the returned object goes.
    RunningProgram StartFakeDaemon(const std::string& name = "qarn_agent") const;

    // A segment to remove at the end besides those found by creator.
    void TrackSegment(int shmId) { tracked_.insert(shmId); }

  private:
    void RemoveSegments();

    std::string path_;
    bool hadRoot_ = false;
    std::string oldRoot_;
    // The real procfs unless the test itself points QARN_PROC at a fixture:
    // whatever the caller's environment held would steer the programs.
    ScopedEnv proc_{"QARN_PROC", nullptr};
    std::set<int> before_;
    std::set<int> tracked_;
};

// System V shared-memory segments as /proc/sysvipc/shm lists them.
struct ShmInfo {
    int id;
    pid_t cpid;
    uid_t uid;
};
std::vector<ShmInfo> ListSegments();

}  // namespace qarn::test
