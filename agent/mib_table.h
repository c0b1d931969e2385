// The default object tree: the MIB table, its string table and the backplane
// link table that qarn_agent copies into the shared segment at every start.
#pragma once

#include <string>

#include "abi/segment.h"

namespace qarn {

// All object identifiers of the private subtree start with this.
inline constexpr char kMibBaseOid[] = ".1.3.6.1.4.1.32473.1";

// Built once, on first use; the returned tables stay valid for the process.
const MibRow* DefaultMibTable();             // kMibRowCount rows, the last one the end row
const StringEntry* DefaultStringTable();     // kStringEntryCount entries, in row order
const BPConfLink* DefaultBPConfLinkTable();  // kBPConfLinkCount entries, offsets 0

// One line per row of the default MIB table, tab-separated: index, OID, Name,
// TypeName, Access, Value, Next, Min, Max and, for string rows, the text of the
// string entry with the row's OID. The golden copy under tests/agent is made
// from this by qarn_mib_dump.
std::string FormatDefaultMibTable();

// The source of the OID index qarn_dumb compiles in (qarn_mib_dump
// --oid-index): the end row's index as kDefaultEndRow, and every other row's
// OID with its index in byte order of the OIDs as kDefaultOidIndex, an array
// of OidIndexEntry {OID, Row}.
std::string FormatDefaultOidIndex();

}  // namespace qarn
