// Clearing the chassis-intrusion latch and the fan speed grades and divisors
// of the board monitor. Until they are built they write nothing.
#pragma once

#include <cstdint>

namespace qarn::orlo {

void ClearChassisIntrusion();
int32_t SetMBFanSpeedGrade(int32_t fan, uint8_t grade);
void SetDivisor(int32_t fan, int32_t divisor);

}  // namespace qarn::orlo
