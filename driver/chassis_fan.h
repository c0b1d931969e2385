// The chassis-fan multiplexer: on boards with more fans than monitor inputs,
// two to four fans share one count register and the driver picks the one it
// counts. Here: the fans' wiring, which the fan-speed reads and the fan
// switches share; the per-model fan table, the presence check of one fan,
// the per-model fan switches, the multiplexer drivers and the chassis-fan
// cycle.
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

// Where one fan's count comes from on a layout: the pseudo register the
// daemon names it by, the monitor register that counts it, and the
// multiplexer input that register must be at (kDirectRead: always).
inline constexpr int16_t kDirectRead = -1;
inline constexpr int8_t kNotSwitched = -1;
struct FanWire {
    uint8_t reg;     // pseudo register 0x28-0x33
    uint8_t device;  // read address, channel 0
    uint8_t devReg;  // count register of that device
    int16_t input;   // 0x7F, 0, 1, 2 or kDirectRead
    int8_t fan;      // fan number of the fan switches and g_FanAddress; also
                     // the ucChassisFanSpeed slot of a shared input
};
struct FanWiring {
    const FanWire* wires;
    int count;
};
FanWiring FanWiringOf(int32_t layout);
// The wire read for a pseudo register, or null when the layout has none.
const FanWire* FanWireForReg(int32_t layout, int32_t reg);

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

// The chassis-fan cycle the daemon steps every pass: the next input of the
// model's order, switched; 0 when the model has no cycle.
int32_t AutoAdjustSwitchChassisFan();
// Programs the model's multiplexer for an input; 0 when it has none.
int32_t SwitchChassisFan(int32_t input);

// Back to the state of a fresh load (one-time writes not yet done).
void ResetChassisFanState();

}  // namespace qarn::orlo
