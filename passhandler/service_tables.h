// The service tables under 9999 (discovery, software, hardware inventory,
// disk list, NIC statistics) and the peer record under 9998.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qarn {

// Types of GetVESKDiscovery.
inline constexpr int32_t kDiscoveryRecord = 1;   // the peer record
inline constexpr int32_t kDistributionText = 2;  // the distribution and kernel release

// The GET of a table row: each prints the whole answer to the request OID
// (the OID, the type word and the value, or fewer lines where a column has
// no value) on standard output. `f` is the function or column number.
void GetDiscoveryEntry(const char* oid, int32_t f);
void GetSWInfoEntry(const char* oid, int32_t f);
void GetHWInventoryEntry(const char* oid, int32_t f);
void GetDiskListEntry(const char* oid, int32_t f);
void GetNICStatEntry(const char* oid, int32_t f);

// A SET of the discovery table; 0 performed, 1 refused.
int SetDiscoveryEntry(const char* oid, const char* value);

// The text of the peer record or the distribution text into `out` (`size`
// bytes, always terminated); `modelName` is the selected model's name.
void GetVESKDiscovery(int32_t type, const char* modelName, char* out, std::size_t size);

// The console package's version ("2.1-3") packed as BCD digits into 32 bits.
int32_t PackConsoleVersion(const std::string& text);
// The distribution name of a release file's first "release" line: the text
// before the word and the version after it; 0, or 1 without one.
int GetOSDistribution(const char* file, std::string* out);

}  // namespace qarn
