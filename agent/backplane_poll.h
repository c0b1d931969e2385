// The daemon's backplane and power-module rows: backplane temperature,
// voltages, fans and drive bays, and the power cage, polled every pass.
#pragma once

#include <cstdint>

#include "abi/orlo_ioctl.h"

namespace qarn {

inline constexpr int kPowerStatuses = 7;

// The power rows' values, in the order supply 1 plug, DC, AC, supply 2
// plug, DC, AC, power fan: 0 not installed, 1 failed, 2 good.
extern int32_t PowerStatus[kPowerStatuses];
// The supplies the last power decode saw: bit 0 supply 1, bit 1 supply 2.
extern int32_t DetectedPowerModules;

// Polls the backplanes and the power cage into their rows; every pass.
void PollBackPlane();

// Decodes one status byte of a backplane command into the daemon's state
// record of (idsel1, idsel0); the temperature, voltage and fan-speed
// decoders also write the value. A command without a decoder ends the
// daemon (Error #37).
void BPTranslation(int32_t command, int32_t idsel1, int32_t idsel0, uint8_t b, int32_t* value);

void TransBPTemperature(int32_t idsel1, int32_t idsel0, uint8_t b, int32_t* value);
// Decodes a bay plug status byte into the backplane's state record and its
// plug words, and lets the drive-bay event ring compare the bays
// (TrackBayPlugChanges); also the start-up map's decode.
void TransBPDrivePlug(int32_t idsel1, int32_t idsel0, uint8_t b);
void TransBPDrivePower(int32_t idsel1, int32_t idsel0, uint8_t b);
void TransBPLedFan(int32_t idsel1, int32_t idsel0, uint8_t b);
void TransBPCoolingFan(int32_t idsel1, int32_t idsel0, uint8_t b);
void TransBPFan1Speed(int32_t idsel1, int32_t idsel0, uint8_t b, int32_t* value);
void TransBPFan2Speed(int32_t idsel1, int32_t idsel0, uint8_t b, int32_t* value);
void TransBPPlus12V(int32_t idsel1, int32_t idsel0, uint8_t b, int32_t* value);
void TransBPPlus5V(int32_t idsel1, int32_t idsel0, uint8_t b, int32_t* value);
void PowerStatusTranslate(uint8_t b);

// Folds the detected power modules into the hardware configuration; at the
// end of every threshold pass.
void CheckPowerModuleConnect();

// A backplane's record in the segment's backplane table (what it and each
// of its parts is configured as); all 0 for an index outside 0-3 or without
// a segment.
BPConf SegmentBackPlane(int32_t index);

// Back to the program-start state.
void ResetBackPlanePoll();

}  // namespace qarn
