// Clearing the chassis-intrusion latch of the board monitor, and the PWM
// speed grades and (on one model) the divisors of the mainboard fans.
#pragma once

#include <cstdint>

namespace qarn::orlo {

inline constexpr int kGradeFans = 12;
inline constexpr uint8_t kMaxGrade = 15;
inline constexpr int32_t kInitialGrade = 10;

// The grade last set per fan index; a request for the same grade writes
// nothing.
extern int32_t _SystemFanSpeedGrade[kGradeFans];

// Writes bit 7 of register 0x46, which clears the latch in bit 4 of 0x42.
void ClearChassisIntrusion();

// fan 0-11 (0 and 1 the CPU fans), grade 0-15. 0 for a grade above 15, a
// fan outside 0-11 or one the model's layout drives no PWM output for; else 1.
int32_t SetMBFanSpeedGrade(int32_t fan, uint8_t grade);

// One PWM write; 1 when it reached the chip. `device` is the write address.
int32_t SetFanSpeed_5810(uint8_t channel, uint8_t device, uint8_t reg, uint8_t grade);
int32_t SetFanSpeed_83782D(uint8_t channel, uint8_t device, uint8_t reg, uint8_t grade);

// fan 1-3, divisor 1, 2, 4 or 8; only the Fennoc-N sets divisors on request.
void SetDivisor(int32_t fan, int32_t divisor);
void Fennoc_N_SetDivisor(int32_t fan, int32_t divisor);

// Back to the state of a fresh load.
void ResetIntrusionFansState();

}  // namespace qarn::orlo
