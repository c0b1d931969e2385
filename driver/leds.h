// The message and locator LEDs of the front panel, per the model's LED type.
#pragma once

#include <cstdint>

namespace qarn::orlo {

// One LED command; 1 done. Until the LED drivers are built nothing is lit.
int32_t MessageLedControl(int32_t command);

}  // namespace qarn::orlo
