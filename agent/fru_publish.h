// The FRU inventory of board, riser, backplanes, power cage and power
// supplies, read during the first passes of the main loop and published as
// string objects of the table.
#pragma once

#include <cstdint>

#include "abi/orlo_ioctl.h"

namespace qarn {

// Passes that may read FRUs.
inline constexpr uint32_t kFruPasses = 4;

// Every pass: marks the loop as running, then, in the first four passes,
// reads each FRU the model has that is not read yet, and publishes it.
void ReadFruInventory();

// The publishers, one per FRU.
void SetMBFruOIDs(const FruInfoRecord& fru);
void SetRiserFruOIDs(const FruInfoRecord& fru);
void SetBackplane1FruOIDs(const FruInfoRecord& fru);
void SetBackplane2FruOIDs(const FruInfoRecord& fru);
void SetPowerPanelFruOIDs(const FruInfoRecord& fru);
void SetPower1FruOIDs(const FruInfoRecord& fru);
void SetPower2FruOIDs(const FruInfoRecord& fru);

// The ctime text of a 3-byte FRU date (minutes since 1996-01-01 00:00 local
// time, little-endian), newline included; "" for 0. A static buffer.
const char* FruDateToString(const uint8_t date[3]);
// The name of an SMBIOS enclosure type 1..23; "" for any other code.
const char* ChassisTypeName(uint8_t code);

// Back to the state before the first pass.
void ResetFruInventory();

}  // namespace qarn
