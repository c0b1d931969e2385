// Board configuration at load: the model, the fans' divisors, which fans
// turn, which CPUs are there with their core voltages, and the intrusion
// state, all into MBConfData.
#pragma once

#include <cstdint>

namespace qarn::orlo {

// 1 (the load fails with -ENODEV on anything else).
int32_t CheckMBConf();
int32_t CheckWBLM78();
int32_t CheckCPUTempConnect();
void CheckFansConnect();
void CheckCPUsConnect();
int32_t CheckCPU1();  // core voltage in mV
int32_t CheckCPU2();
void InitChassisDataFor810();

// Steps a fan's divisor up until its count register shows a count; a fan
// that shows none even at divisor 8 gets its starting divisor back.
// `values` are the field's values for divisors 1, 2, 4 and 8 (the last is
// the field's mask).
void AdjustFanDivisor(uint8_t channel, uint8_t device, uint8_t countReg, uint8_t divisorReg,
                      const uint8_t values[4]);
void Service_AdjustFanDivisor();

void myWait10MS(int32_t ticks);
void InitSystemFanSpeedGrade();

}  // namespace qarn::orlo
