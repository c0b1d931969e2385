/*
 * Gives a test its own directory tree and points QARN_ROOT at it until the object ends. The
 * constructor fills the tree, then sets the variable and notes which shared memory segments
 * already exist. The destructor goes in a fixed order: segments first, because the file naming one
 * lies in the tree, then the old variable, then the tree. The variable belongs to the whole
 * process, so nested roots must end in reverse order.
 */
#include "tests/support/test_root.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qarn::test {

namespace {

// A relative TMPDIR is ignored, so that the root does not depend on the working directory.
std::string TempBase() {
    const char* t = std::getenv("TMPDIR");
    return (t != nullptr && t[0] == '/') ? t : "/tmp";
}

}  // namespace

// Reads the kernel's table by column position, so the variables must keep its order even where
// unused. A row that does not parse is skipped.
std::vector<ShmInfo> ListSegments() {
    std::vector<ShmInfo> list;
    std::ifstream in("/proc/sysvipc/shm");
    std::string line;
    std::getline(in, line);  // heading
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        long key, id, perms, size, cpid, lpid, nattch, uid;
        if (fields >> key >> id >> perms >> size >> cpid >> lpid >> nattch >> uid)
            list.push_back(
                {static_cast<int>(id), static_cast<pid_t>(cpid), static_cast<uid_t>(uid)});
    }
    return list;
}

TestRoot::TestRoot() {
    std::string tmpl = TempBase() + "/qarn-root-XXXXXX";
    // mkdtemp writes the final name over the X's in place, which is why path_ is copied only
    // afterwards.
    if (mkdtemp(tmpl.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp " << tmpl;
        return;
    }
    path_ = tmpl;
    for (const char* dir : {"/etc/qarn/tmp", "/var/run", "/tmp", "/dev", kConfPath}) MakeDir(dir);
    std::filesystem::create_directories(SnmpdBinDir());
    WriteFile("/etc/qarn/install_path.conf", std::string("ConfPath=") + kConfPath + ";\n" +
                                                 "SnmpdBinPath=" + SnmpdBinDir() + ";\n");
    // An empty mount table: the daemon's drive rows read one on every pass,
    // and no test should see the host's file systems unless it asks.
    WriteFile("/etc/mtab", "");

    const char* old = std::getenv("QARN_ROOT");
    hadRoot_ = old != nullptr;
    if (hadRoot_)
        oldRoot_ = old;
    setenv("QARN_ROOT", path_.c_str(), 1);
    for (const ShmInfo& s : ListSegments()) before_.insert(s.id);
}

TestRoot::~TestRoot() {
    RemoveSegments();
    if (hadRoot_)
        setenv("QARN_ROOT", oldRoot_.c_str(), 1);
    else
        unsetenv("QARN_ROOT");
    if (!path_.empty()) {
        // With an error code remove_all does not throw on a file system error, which would end the
        // process inside a destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
}

void TestRoot::RemoveSegments() {
    // Ours: made by this process or a program it started, or named by the
    // root's own shm_id.txt (a daemon that forked made it), or tracked. Never
    // a segment of another user's or of another test's.
    const std::vector<pid_t> started = StartedPids();
    std::set<pid_t> creators(started.begin(), started.end());
    creators.insert(getpid());
    std::set<int> ours = tracked_;
    std::ifstream idFile(Real("/etc/qarn/shm_id.txt"));
    int named = -1;
    if (idFile >> named)
        ours.insert(named);
    for (const ShmInfo& s : ListSegments()) {
        if (s.uid != geteuid())
            continue;
        // The creator's pid counts only for segments newer than this root: pids are reused, and
        // this process may have made others earlier. Tracked or named ids are removed whatever
        // their age.
        bool fresh = before_.count(s.id) == 0;
        // A segment that is still attached goes away with its last detach.
        if (ours.count(s.id) != 0 || (fresh && creators.count(s.cpid) != 0))
            shmctl(s.id, IPC_RMID, nullptr);
    }
}

// Plain joining, so the logical path must start with '/'. The path operator of std::filesystem
// would drop the root before an absolute path.
std::string TestRoot::Real(std::string_view logical) const {
    return path_ + std::string(logical);
}

void TestRoot::WriteFile(std::string_view logical, std::string_view content, mode_t mode) const {
    std::string real = Real(logical);
    std::filesystem::create_directories(std::filesystem::path(real).parent_path());
    std::ofstream out(real, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    // Set explicitly, since the umask limits the mode a new file gets and an existing file keeps
    // its old one.
    chmod(real.c_str(), mode);
}

// A missing file reads as an empty string; Exists tells the two apart.
std::string TestRoot::ReadFile(std::string_view logical) const {
    std::ifstream in(Real(logical), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool TestRoot::Exists(std::string_view logical) const {
    std::error_code ec;
    return std::filesystem::exists(Real(logical), ec);
}

void TestRoot::MakeDir(std::string_view logical) const {
    std::filesystem::create_directories(Real(logical));
}

void TestRoot::WritePidFile(pid_t pid) const {
    WriteFile("/var/run/qarn_agent.pid", std::to_string(static_cast<unsigned>(pid)));
}

RunningProgram TestRoot::StartFakeDaemon(const std::string& name) const {
    RunOptions options;
    options.argv0 = name;
    RunningProgram daemon({ProgramPath("qarn_idle")}, options);
    if (!daemon.started())
        return daemon;
    // The pid file is written after this wait, so that an alive check following the pid finds the
    // expected name.
    WaitForCommandLine(daemon, name);
    WritePidFile(daemon.pid());
    return daemon;
}

}  // namespace qarn::test
