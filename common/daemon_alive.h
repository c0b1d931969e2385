// The daemon-alive check: the pid file names a process whose command line is
// "qarn_agent" alone.
#pragma once

#include <sys/types.h>

namespace qarn {

inline constexpr char kPidFilePath[] = "/var/run/qarn_agent.pid";
inline constexpr char kDaemonName[] = "qarn_agent";
inline constexpr int kProgramNameMax = 160;

enum class DaemonState {
    kNoPidFile,     // the pid file cannot be opened
    kNoProcess,     // its text names no live process (or is no pid at all)
    kOtherProcess,  // a process that is not the daemon
    kNameTooLong,   // the process's first word exceeds 160 characters
    kRunning,       // the daemon
};

// Reads the pid file and the real /proc entry; `pid` gets the pid read (0 when
// the text is no positive number).
DaemonState ProbeDaemon(pid_t* pid);

// Daemon build: returns quietly unless a daemon already runs ("Error #4",
// exit 1). Client build: returns the daemon's pid when it runs, else the
// message, the pass reply and exit 1. Both: "Error #3" and exit 1 for an
// overlong program name.
pid_t GetPID_IsDaemonAlive();
// The daemon's pid as the last client check found it; 0 before one.
pid_t CheckedDaemonPid();
// Whether that process still exists.
bool CheckedDaemonExists();

// The uid of the process the pid file names, or -1.
long DaemonUid();

}  // namespace qarn
