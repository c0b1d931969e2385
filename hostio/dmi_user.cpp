/*
 * Passes the user programs' DMI calls on to one DmiReader that the whole process shares through
 * UserDmi. The free functions add no checks or state of their own: arguments go in and results
 * come back unchanged. What the reader reports goes through LogDmiMessage to syslog.
 */
#include "hostio/dmi_user.h"

#include "common/sys_log.h"
#include "hostio/dev_mem.h"

namespace qarn {
namespace {

void LogDmiMessage(const char* message) {
    WriteSysLog(kIdentDmi, message);
}

}  // namespace

DmiReader& UserDmi() {
    // Both objects are built on the first call, the memory before the reader that is given it, and
    // live until the process exits.
    static DevMem memory;
    static DmiReader reader(DmiBuild::kUser, memory, LogDmiMessage);
    return reader;
}

int32_t DmiOpen() {
    return UserDmi().DmiOpen();
}

void DmiClose() {
    UserDmi().DmiClose();
}

int32_t GetDmiString(char* out, std::size_t size, int32_t type, int32_t offset) {
    return UserDmi().GetDmiString(out, size, type, offset);
}

int32_t GetDmiByte(char out[2], int32_t type, int32_t offset) {
    return UserDmi().GetDmiByte(out, type, offset);
}

const uint8_t* GetDmiPtr(int32_t type) {
    return UserDmi().GetDmiPtr(type);
}

int32_t DetectCPUConut() {
    return UserDmi().DetectCPUConut();
}

int32_t DetectMemoryModule(char* out, std::size_t size) {
    return UserDmi().DetectMemoryModule(out, size);
}

int32_t DetectCPUModule(int32_t index, char* out, std::size_t size) {
    return UserDmi().DetectCPUModule(index, out, size);
}

int32_t DetectPCIBus(char* out, std::size_t size) {
    return UserDmi().DetectPCIBus(out, size);
}

}  // namespace qarn
