#include "passhandler/row_index.h"

#include <algorithm>
#include <string_view>

#include "common/shared_segment.h"

namespace qarn {

namespace {

#include "passhandler/default_oid_index.inc"

constexpr std::string_view OIDOf(const OidIndexEntry& entry) {
    return std::string_view(entry.OID);
}
static_assert(kDefaultEndRow > 0 && kDefaultEndRow < static_cast<int32_t>(kMibRowCount));
static_assert(std::ranges::is_sorted(kDefaultOidIndex, std::ranges::less{}, OIDOf),
              "the OID index must be in byte order");
static_assert(std::ranges::adjacent_find(kDefaultOidIndex, std::ranges::equal_to{}, OIDOf) ==
                  std::end(kDefaultOidIndex),
              "each OID names one row");

// Whether the segment's table ends where the default table does; one that
// does not was built by another version and is scanned. A row that the index
// places elsewhere is looked for by the scan as well.
bool EndsLikeTheDefault() {
    const MibRow* end = MibRowAt(kDefaultEndRow);
    return end != nullptr && IsEndRow(*end);
}

}  // namespace

std::span<const OidIndexEntry> DefaultOidIndex() {
    return kDefaultOidIndex;
}

MibRow* FindRow(const char* oid) {
    if (oid == nullptr || !EndsLikeTheDefault())
        return FindMibRow(oid);
    const std::string_view key(oid);
    const auto* entry = std::ranges::lower_bound(kDefaultOidIndex, key, std::ranges::less{}, OIDOf);
    if (entry == std::end(kDefaultOidIndex) || OIDOf(*entry) != key)
        return nullptr;
    MibRow* row = MibRowAt(entry->Row);
    if (row != nullptr && RowHoldsOID(*row, key))
        return row;
    return FindMibRow(oid);
}

const MibRow* FindEndRowNamed(const char* oid) {
    const MibRow* end = EndsLikeTheDefault() ? MibRowAt(kDefaultEndRow) : FindEndRow();
    return end != nullptr && RowHoldsOID(*end, oid) ? end : nullptr;
}

}  // namespace qarn
