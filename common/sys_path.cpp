/*
 * Maps logical system paths to real ones by reading the environment on each call, so a changed
 * variable takes effect at once.
 */
#include "common/sys_path.h"

#include <cstdlib>

namespace qarn {

namespace {

// A variable that is set but empty counts as unset.
std::string EnvOr(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return (v != nullptr && v[0] != '\0') ? std::string(v) : std::string(fallback);
}

}  // namespace

std::string SysPath(std::string_view logical) {
    if (logical.empty() || logical.front() != '/')
        return std::string(logical);
    // Trailing slashes are dropped because the logical path brings its own: "/r/" and "/dev/log"
    // give "/r/dev/log", and a root of "/" changes nothing.
    std::string root = EnvOr("QARN_ROOT", "");
    while (!root.empty() && root.back() == '/') root.pop_back();
    return root + std::string(logical);
}

std::string ProcPath(std::string_view logical) {
    constexpr std::string_view kProc = "/proc";
    // The prefix is cut only at a component boundary: "/proc/stat" becomes "/stat", while
    // "/process" stays whole and ends up as "/proc/process" by default.
    if (logical.substr(0, kProc.size()) == kProc &&
        (logical.size() == kProc.size() || logical[kProc.size()] == '/'))
        logical.remove_prefix(kProc.size());
    std::string base = EnvOr("QARN_PROC", "/proc");
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (logical.empty())
        return base;
    if (logical.front() != '/')
        base += '/';
    return base + std::string(logical);
}

}  // namespace qarn
