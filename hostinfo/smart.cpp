#include "hostinfo/smart.h"

namespace qarn {

int BuildHdTable() {
    return 0;
}

}  // namespace qarn
