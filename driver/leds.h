// The message and locator LEDs of the front panel: one command, the driver
// the model's LED type selects.
#pragma once

#include <cstdint>

namespace qarn::orlo {

// Commands: patterns 0-4, locator off 5 and on 6.
inline constexpr int32_t MESSAGE_LED_OFF = 0;
inline constexpr int32_t MESSAGE_LED_ON = 1;
inline constexpr int32_t MESSAGE_LED_FLASH = 2;
inline constexpr int32_t MESSAGE_LED_PATTERN3 = 3;
inline constexpr int32_t MESSAGE_LED_PATTERN4 = 4;
inline constexpr int32_t LOCATOR_LED_OFF = 5;
inline constexpr int32_t LOCATOR_LED_ON = 6;

// Runs the model's LED driver; 1.
int32_t MessageLedControl(int32_t command);

// The drivers by LED type 1-5; each 1.
int32_t Kelmo_MessageLed(int32_t command);
int32_t Clevan_MessageLed(int32_t command);
int32_t Fenrow_M_MessageLed(int32_t command);
int32_t Fennoc_N_MessageLed(int32_t command);
int32_t Tansel_MessageLed(int32_t command);

}  // namespace qarn::orlo
