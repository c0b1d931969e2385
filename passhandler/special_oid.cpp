#include "passhandler/special_oid.h"

namespace qarn {

// No object is computed at request time yet: every OID goes to the table.
SpecialOIDResult GetSpecialOID(const char*) {
    return kNotSpecial;
}

const char* GetSpecialOIDText() {
    return "";
}

int32_t GetSpecialOIDValue() {
    return 0;
}

}  // namespace qarn
