// The chassis-fan multiplexer: on boards with more fans than monitor inputs,
// two to four fans share one count register and the driver picks the one it
// counts. Here: the per-model fan table, the presence check of one fan, the
// per-model fan switches and the multiplexer drivers.
#pragma once

#include <cstdint>

#include "platform/sys_model.h"

namespace qarn::orlo {

inline constexpr int kFanAddressEntries = 12;

struct FanAddressEntry {
    uint8_t channel;  // 0xFF: no such fan
    uint8_t address;  // 8-bit read address
    uint8_t reg;      // count register
};

struct FanAddressRow {
    int32_t modelId;
    int32_t fanCount;
    FanAddressEntry fans[kFanAddressEntries];
};

extern const FanAddressRow g_FanAddress[kSysModelCount];

// 1 when fan `fan` (0-11) of the selected model turns, else 0.
int32_t ORLOINS_IsSysFanExist(int32_t fan);

// Multiplexer drivers: record the input in ucCurrentChassisFan, program the
// hardware and let the new fan's count settle. Always 1.
int32_t Service_SwitchFan_QB_12(int32_t input);
int32_t Service_SwitchFan_Tansel(int32_t input);
int32_t Service_SwitchFan_Fennoc_N(int32_t input);
int32_t Service_SwitchFan_QB_41(int32_t input);
int32_t Service_SwitchFan_QB_51(int32_t input);

// Per-model fan switches: select the input fan `fan` is counted at.
void Halvor_SwitchSysFan(int32_t fan);
void QB_41_SwitchSysFan(int32_t fan);
void QB_51_SwitchSysFan(int32_t fan);
void Fennoc_N_SwitchSysFan(int32_t fan);
void Sedmor_SwitchSysFan(int32_t fan);
void Tansel_SwitchSysFan(int32_t fan);

// The chassis-fan switching step the daemon asks for every pass; 0 when the
// model switches nothing.
int32_t AutoAdjustSwitchChassisFan();

// Back to the state of a fresh load (one-time writes not yet done).
void ResetChassisFanState();

}  // namespace qarn::orlo
