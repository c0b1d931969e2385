// The daemon's fan control: the configured divisors and grades at start-up,
// system and backplane fans stepped up by temperature, and the chassis fans
// switched every pass.
#pragma once

#include <cstdint>

namespace qarn {

void InitSystemFan();  // start-up: configured fan divisors and grades
void AutoAdjustSystemFans();
void AutoAdjustBackPlaneFans();
void Tor_SwitchChassisFan();  // counts passes; LoopWarmedUp on the sixth

// The passes Tor_SwitchChassisFan has counted (it stops counting at 5).
int32_t LoopPassCount();
void ResetLoopPassCount();

}  // namespace qarn
