// The daemon's md array rows and the alert code's questions about arrays.
#pragma once

#include <cstdint>
#include <string>

namespace qarn {

// Start-up: the bay presence maps, the RAID monitor's start with the
// recovery switched off, and the md exist rows.
void InitMDAndBayStatus();
// Every pass: the RAID monitor's pass, then the md status and exist rows.
void GetMDStatus();

// The md name of array `index` (1-5), as the RAID monitor answers selector 4.
std::string RaidArrayName(int index);
// The severity of md array `index` as the RAID monitor answers selector 8:
// 2 failed, 1 degraded, 0 good.
int32_t RaidArraySeverity(int index);

}  // namespace qarn
