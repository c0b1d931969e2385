#include "driver/leds.h"

namespace qarn::orlo {

int32_t MessageLedControl(int32_t) {
    return 1;
}

}  // namespace qarn::orlo
