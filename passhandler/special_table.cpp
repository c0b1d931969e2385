#include "passhandler/special_table.h"

namespace qarn {

// No request-time table is served yet.
void GetSpecialTable(const char*) {}

}  // namespace qarn
