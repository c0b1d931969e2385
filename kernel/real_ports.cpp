#include <cerrno>

#include "kernel/port_io.h"

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#endif

namespace qarn {

#if defined(__x86_64__) || defined(__i386__)

int RealPortBackend::Open() {
    // The whole port space: the SMBus host controller sits at 0xE800. Threads
    // made after this inherit the permission.
    if (ioperm(0, 65536, 1) != 0)
        return -errno;
    return 0;
}

uint8_t RealPortBackend::Inb(uint16_t port) {
    return ::inb(port);
}

void RealPortBackend::Outb(uint16_t port, uint8_t value) {
    ::outb(value, port);
}

#else

int RealPortBackend::Open() {
    return -ENOSYS;
}
uint8_t RealPortBackend::Inb(uint16_t) {
    return 0xFF;
}
void RealPortBackend::Outb(uint16_t, uint8_t) {}

#endif

}  // namespace qarn
