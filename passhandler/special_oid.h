// The request-time filter that GET and GETNEXT apply before the MIB table.
#pragma once

#include <cstdint>

namespace qarn {

enum SpecialOIDResult : int {
    kNotSpecial = 0,       // answer from the MIB table
    kAbsentInteger = 1,    // absent here: answer integer 0
    kAbsentString = 2,     // absent here: answer the empty string
    kComputedText = 3,     // answer GetSpecialOIDText()
    kComputedInteger = 4,  // answer GetSpecialOIDValue()
};

SpecialOIDResult GetSpecialOID(const char* oid);
// The answer of the last kComputedText or kComputedInteger result.
const char* GetSpecialOIDText();
int32_t GetSpecialOIDValue();

}  // namespace qarn
