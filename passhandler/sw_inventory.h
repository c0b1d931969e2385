// The software inventory: services, modules, processes, packages and the
// environment, listed page by page, and the service and module actions.
#pragma once

#include <cstdint>
#include <string>

namespace qarn {

// SWInfoFunc numbers.
enum SWInfoFunc : int32_t {
    kSWServices = 1,
    kSWModules = 2,
    kSWProcesses = 3,
    kSWPackages = 4,
    kSWEnvironment = 5,
    kSWSetService = 6,
    kSWSetModule = 7,
};
// Operations of the actions, and the list operation of a whole list.
inline constexpr int32_t kSWStart = 2;    // start, on, load
inline constexpr int32_t kSWStop = 3;     // stop, off, unload
inline constexpr int32_t kSWRestart = 4;  // restart, reset, reload
inline constexpr int32_t kSWWholeList = 5;

// The mark that ends a record in the lists: the two characters \ and n.
inline constexpr char kRecordMark[] = "\\n";
inline constexpr std::size_t kSWBufferSize = 100000;

// Lists write the (paged) text into `text`; actions take the service or
// module name in `text` and replace its first byte with 1 on success or 0 on
// failure.
void CtlSWInfo(int32_t function, int32_t operation, std::string* text, long page);

// A SET of the software table (switching a service or module); 0 performed,
// 1 refused.
int SetSWInfoEntry(const char* oid, const char* name);

}  // namespace qarn
