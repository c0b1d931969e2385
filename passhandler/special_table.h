// The request-time tables that a GET answers without the MIB table.
#pragma once

namespace qarn {

// Returns when the OID is not one of the tables; otherwise prints the whole
// answer and ends the process with status 0.
void GetSpecialTable(const char* oid);

}  // namespace qarn
