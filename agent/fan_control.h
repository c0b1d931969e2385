// The daemon's fan control: the configured divisors and grades at start-up,
// system and backplane fans stepped up by temperature, and the chassis fans
// switched every pass.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>

namespace qarn {

// The wall clock of the fan steps and the event-action lock-out, in seconds;
// null puts time() back, tests put in their own.
using WallClock = std::function<std::time_t()>;
void SetWallClock(WallClock clock);
std::time_t WallClockNow();

void InitSystemFan();  // start-up: configured fan divisors and grades
void AutoAdjustSystemFans();
void AutoAdjustSystemFan(int32_t fan, int32_t temperature);
void AutoAdjustBackPlaneFans();
void AutoAdjustCoolingFan(int32_t idsel1, int32_t idsel0, int32_t temperature, int32_t bp);
void Tor_SwitchChassisFan();  // counts passes; LoopWarmedUp on the sixth
// Clears the stepping state, as at start.
void ResetFanSteps();

// The passes Tor_SwitchChassisFan has counted (it stops counting at 5).
int32_t LoopPassCount();
void ResetLoopPassCount();

}  // namespace qarn
