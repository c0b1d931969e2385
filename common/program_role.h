// The common library is linked into the daemon and into the clients; a few
// helpers behave differently in each, chosen once at the start of main.
#pragma once

namespace qarn {

enum class ProgramRole {
    kDaemon,  // qarn_agent
    kClient,  // qarn_dumb, qarn_event
};

void SetProgramRole(ProgramRole role);
// kClient until SetProgramRole says otherwise.
ProgramRole GetProgramRole();
inline bool IsClientBuild() {
    return GetProgramRole() == ProgramRole::kClient;
}

}  // namespace qarn
