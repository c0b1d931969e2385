// Every fixed path of the system goes through SysPath, so a whole run can be
// moved under a private root (QARN_ROOT) without touching the host.
#pragma once

#include <string>
#include <string_view>

namespace qarn {

// The real path of a logical absolute path: QARN_ROOT + path when QARN_ROOT is
// set and not empty, else the path itself. Relative paths are left alone.
// Messages keep naming the logical path.
std::string SysPath(std::string_view logical);

// The real path of a procfs file: QARN_PROC (default "/proc") + the rest.
// Accepts "/proc/meminfo", "/meminfo" and "meminfo" alike.
std::string ProcPath(std::string_view logical);

// The process table of the daemon-alive check: always the real /proc, since the
// processes it looks for are real ones.
inline constexpr char kRealProc[] = "/proc";

}  // namespace qarn
