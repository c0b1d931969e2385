#include "passhandler/service_tables.h"

#include <cstdio>

namespace qarn {
namespace {

// A table not served yet answers its row with the empty string.
void PrintEmptyString(const char* oid) {
    std::printf("%s\nstring\n\n", oid);
}

}  // namespace

// Not served yet: every row is the empty string.
void GetDiscoveryEntry(const char* oid, int32_t) {
    PrintEmptyString(oid);
}

void GetSWInfoEntry(const char* oid, int32_t) {
    PrintEmptyString(oid);
}

void GetHWInventoryEntry(const char* oid, int32_t) {
    PrintEmptyString(oid);
}

void GetDiskListEntry(const char* oid, int32_t) {
    PrintEmptyString(oid);
}

void GetNICStatEntry(const char* oid, int32_t) {
    PrintEmptyString(oid);
}

// Not served yet: every SET is refused.
int SetDiscoveryEntry(const char*, const char*) {
    return 1;
}

// Not built yet: the record and the distribution text are empty.
void GetVESKDiscovery(int32_t, const char*, char* out, std::size_t size) {
    if (size > 0)
        out[0] = '\0';
}

}  // namespace qarn
