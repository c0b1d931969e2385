/*
 * Routes the driver's port accesses to one process-wide backend, looked up afresh on each call, so
 * a swap takes effect at the next access. The base class splits word and long accesses into
 * smaller ones, so a backend that supplies only byte access still serves every width. The
 * installed backend is borrowed and must outlive its use.
 */
#include "kernel/port_io.h"

#include <atomic>

namespace qarn {

namespace {

// An ISA bus with nothing on it.
class EmptyPortBackend : public PortBackend {
  public:
    uint8_t Inb(uint16_t) override { return 0xFF; }
    void Outb(uint16_t, uint8_t) override {}
};

EmptyPortBackend g_emptyBackend;
std::atomic<PortBackend*> g_backend{nullptr};

}  // namespace

uint16_t PortBackend::Inw(uint16_t port) {
    uint16_t lo = Inb(port);
    // The cast wraps the port number to 16 bits: the byte after 0xFFFF comes from port 0.
    uint16_t hi = Inb(static_cast<uint16_t>(port + 1));
    return static_cast<uint16_t>(lo | (hi << 8));
}

void PortBackend::Outw(uint16_t port, uint16_t value) {
    Outb(port, static_cast<uint8_t>(value));
    Outb(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
}

uint32_t PortBackend::Inl(uint16_t port) {
    // Reads run in ascending port order; bytes 0x78, 0x56, 0x34, 0x12 give 0x12345678.
    uint32_t lo = Inw(port);
    uint32_t hi = Inw(static_cast<uint16_t>(port + 2));
    return lo | (hi << 16);
}

void PortBackend::Outl(uint16_t port, uint32_t value) {
    Outw(port, static_cast<uint16_t>(value));
    Outw(static_cast<uint16_t>(port + 2), static_cast<uint16_t>(value >> 16));
}

void SetPortBackend(PortBackend* backend) {
    g_backend.store(backend);
}

PortBackend& CurrentPortBackend() {
    PortBackend* backend = g_backend.load();
    return backend ? *backend : g_emptyBackend;
}

uint8_t inb(uint16_t port) {
    return CurrentPortBackend().Inb(port);
}
uint16_t inw(uint16_t port) {
    return CurrentPortBackend().Inw(port);
}
uint32_t inl(uint16_t port) {
    return CurrentPortBackend().Inl(port);
}
void outb(uint8_t value, uint16_t port) {
    CurrentPortBackend().Outb(port, value);
}
void outw(uint16_t value, uint16_t port) {
    CurrentPortBackend().Outw(port, value);
}
void outl(uint32_t value, uint16_t port) {
    CurrentPortBackend().Outl(port, value);
}

}  // namespace qarn
