// Rows of the shared table found through an index of the default table's
// OIDs compiled into the program: a request looks at the one row the index
// names instead of every row before it, so it touches one page of the table
// rather than one page per 4 KiB it passes. A segment whose table does not
// end where the default table ends is scanned (FindMibRow), and so is one
// whose row is not where the index puts it.
#pragma once

#include <cstdint>
#include <span>

#include "abi/segment.h"

namespace qarn {

struct OidIndexEntry {
    char OID[sizeof(MibRow::OID)];
    int32_t Row;
};

// The default table's OIDs in byte order with their row indexes.
std::span<const OidIndexEntry> DefaultOidIndex();

// The row whose whole OID equals `oid`, as FindMibRow finds it; null on a
// miss.
MibRow* FindRow(const char* oid);

// The end row when `oid` is its OID, else null.
const MibRow* FindEndRowNamed(const char* oid);

}  // namespace qarn
