// Two small lookup tables: degrees Celsius for the raw byte of a PC87366
// thermistor input, and where each mainboard's FRU memory answers on the SMBus.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qarn {

extern const int16_t ThermistorTable[256];

// Degrees Celsius for a raw thermistor byte; callers add their sensor's offset.
int32_t Trans2Temp(uint8_t raw);

struct MBFruAddrEntry {
    char szBoardName[10];  // NUL-terminated; "#" ends the table
    uint8_t ucChannel;     // SMBus multiplexer channel
    uint8_t ucSlaveAddr;   // 8-bit read address of the FRU memory
};
static_assert(sizeof(MBFruAddrEntry) == 12);
static_assert(offsetof(MBFruAddrEntry, ucChannel) == 10);
static_assert(offsetof(MBFruAddrEntry, ucSlaveAddr) == 11);

inline constexpr int kMBFruRows = 19;  // rows before the "#" row
extern const MBFruAddrEntry g_MBFruAddr[kMBFruRows + 1];

// Row of the board named `name` once its spaces are left out; 9999 for an
// empty or unknown name.
int32_t GetFruAddrByMBName(const char* name);

}  // namespace qarn
