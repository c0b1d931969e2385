#include "passhandler/set_dispatch.h"

namespace qarn {

// No SET is handled before the table yet.
SetSpecialResult SetSpecialOID(const char*, const char*) {
    return kSetNotSpecial;
}

// The dispatch table is not built yet, so every function counts as missing
// from the model: the SET succeeds and stores nothing.
int SetDispatch(const char*, int32_t) {
    return 0;
}

}  // namespace qarn
