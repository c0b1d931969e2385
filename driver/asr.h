// The automatic server restart watchdog: set up and disarmed at load, armed
// with MBConfData's ASRTimeOut, kicked by the daemon, disarmed on the last
// close. The variant is the BMC's, the PC87417's, the W83977's, the
// HX5810F's or the HQ3's; a dispatch table holds one row of sequences each,
// and every chip sequence runs as one unit under the bus lock.
#pragma once

#include <cstdint>

namespace qarn::orlo {

extern uint16_t BaseAddress87417;
inline constexpr uint16_t ASR_BasePort = 0x3F0;

// The fixed sequences the HX5810F and the HQ3 want before they change
// their watchdog state.
inline constexpr uint8_t kAsrArmSequence[4] = {0x55, 0xAA, 0x5A, 0xA5};
inline constexpr uint8_t kAsrDisarmSequence[4] = {0xAA, 0x55, 0xA5, 0x5A};

// Time-outs the arm command accepts, in minutes: the BMC counts 100 ms
// units in 16 bits (109 minutes is the most that fits), the chips a byte.
inline constexpr int32_t kAsrMaxMinutesBmc = 109;
inline constexpr int32_t kAsrMaxMinutesChip = 255;
bool ASR_TimeOutValid(int32_t minutes);

void ASR_Init();
// 1 armed (or asked to arm); 0 when the chip refused to confirm the arm,
// after which the watchdog is disarmed again.
int32_t ASR_Enable();
void ASR_Disable();
void ASR_ResetTimer();
void ResetAsrState();

// The chip variants.
void W87417ASR_Init();
int32_t W87417ASR_Enable();
void W87417ASR_Disable();
void W87417ASR_BlockResetTimer();
void W83977ASR_Init();
int32_t W83977ASR_Enable();
void W83977ASR_Disable();
void W83977ASR_BlockResetTimer();
void HX5810ASR_Init();
int32_t HX5810ASR_Enable();
void HX5810ASR_Disable();
void HX5810ASR_BlockResetTimer();
void EnableASRSMIFromI2C();
void SetBank(uint8_t bank);
int32_t HQ3ASR_Enable();
void HQ3ASR_Disable();
void HQ3ASR_BlockResetTimer();

}  // namespace qarn::orlo
