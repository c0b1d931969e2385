/*
 * Keeps the process-wide role in one atomic, so threads may read it during a change.
 */
#include "common/program_role.h"

#include <atomic>

namespace qarn {

namespace {
constinit std::atomic<ProgramRole> g_role{ProgramRole::kClient};
}

void SetProgramRole(ProgramRole role) {
    g_role = role;
}
ProgramRole GetProgramRole() {
    return g_role;
}

}  // namespace qarn
