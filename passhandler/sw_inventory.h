// The software inventory: services, modules, processes, packages and the
// environment.
#pragma once

namespace qarn {

// A SET of the software table (switching a service or module); 0 performed,
// 1 refused.
int SetSWInfoEntry(const char* oid, const char* name);

}  // namespace qarn
