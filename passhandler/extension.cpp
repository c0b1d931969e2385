#include "passhandler/extension.h"

namespace qarn {

// The delegation file is not read yet: no request is delegated.
void PassExtension(int, char**) {}

}  // namespace qarn
