// qarn_dumb's side of snmpd's pass protocol: the command line, GET, GETNEXT
// and the SET of a table row, answered from the shared segment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "abi/segment.h"

namespace qarn {

// Request OIDs live in 88-byte buffers: 87 characters and the terminator.
inline constexpr std::size_t kRequestOIDMax = 87;

// The words snmpd turns into SNMP errors when a SET answers with one of them;
// any other first line counts as success.
inline constexpr char kSetWrongType[] = "wrong-type";
inline constexpr char kSetWrongValue[] = "wrong-value";
inline constexpr char kSetNotWritable[] = "not-writable";
inline constexpr char kSetInconsistentValue[] = "inconsistent-value";
inline constexpr char kSetCommitFailed[] = "commit-failed";

// The answer of this run; whoever answers the request fills it and sets
// Handled. Made at the first use.
struct PassAnswer {
    std::string OID;
    std::string TypeName;  // "integer" or "string"
    int32_t Value = 0;     // for "integer"
    std::string Text;      // for "string"
    int Handled = 0;
};
PassAnswer& PassReplyAnswer();

// Runs one request and ends the process: 0 answered, 1 failed.
[[noreturn]] void Main(int argc, char** argv);

void GetForSNMP(const char* oid);
void GetNextForSNMP(const char* oid);
void SetForSNMP(const char* oid, const char* type, const char* value);

// Returns when the SET may store `value` in the row; otherwise answers the
// SET with wrong-type or wrong-value and exits 1. An empty `value` means the
// text was no number.
void CheckSetTypeRange(const MibRow& row, const char* type, std::optional<int32_t> value);

// The OID of the row that follows the instance OID (".0" appended when
// missing); exits 1 when there is no such row.
std::string GetNextOID(const char* oid);

// The row with this OID; exits 1 when there is none.
MibRow* GetSMOIDAddress(const char* oid);

// Ends a failed request: prints the pending pass reply (for a SET, `setWord`
// when given) and exits 1 without a message.
[[noreturn, gnu::cold]] void ExitWithErrorReply(const char* setWord = nullptr);

}  // namespace qarn
