#include "raid/raid_values.h"

namespace qarn {

// No array is monitored yet: every text is empty.
int GetRaidInfo(int, int, char* text, int count) {
    if (text != nullptr && count > 0)
        text[0] = '\0';
    return 0;
}

}  // namespace qarn
