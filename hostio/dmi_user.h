// The DMI entry points of the user programs: each use opens the table (a copy
// of the F segment from /dev/mem), reads, and closes it again. Messages go to
// syslog under the identity "dmi".
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dmi.h"

namespace qarn {

// The descriptor of /dev/mem, or -1 with the numbered message.
int32_t DmiOpen();
void DmiClose();

int32_t GetDmiString(char* out, std::size_t size, int32_t type, int32_t offset);
template <std::size_t N>
int32_t GetDmiString(char (&out)[N], int32_t type, int32_t offset) {
    return GetDmiString(out, N, type, offset);
}
int32_t GetDmiByte(char out[2], int32_t type, int32_t offset);
const uint8_t* GetDmiPtr(int32_t type);
int32_t DetectCPUConut();
int32_t DetectMemoryModule(char* out, std::size_t size);
int32_t DetectCPUModule(int32_t index, char* out, std::size_t size);
int32_t DetectPCIBus(char* out, std::size_t size);

// The reader behind the entry points: processor counts and the last message.
DmiReader& UserDmi();

}  // namespace qarn
