// Port I/O as the driver sees it: inb/outb and the word and long forms, with
// Linux's argument order (value first on writes). The ports behind them come
// from a pluggable backend: the simulated board, or real x86 ports.
#pragma once

#include <cstdint>

namespace qarn {

class PortBackend {
  public:
    virtual ~PortBackend() = default;
    virtual uint8_t Inb(uint16_t port) = 0;
    virtual void Outb(uint16_t port, uint8_t value) = 0;
    // Word and long accesses are little-endian byte sequences unless a
    // backend does them in one go.
    virtual uint16_t Inw(uint16_t port);
    virtual void Outw(uint16_t port, uint16_t value);
    virtual uint32_t Inl(uint16_t port);
    virtual void Outl(uint16_t port, uint32_t value);
};

// The backend every port access goes to; null restores the empty bus, on
// which every port reads 0xFF and writes vanish.
void SetPortBackend(PortBackend* backend);
PortBackend& CurrentPortBackend();

uint8_t inb(uint16_t port);
uint16_t inw(uint16_t port);
uint32_t inl(uint16_t port);
void outb(uint8_t value, uint16_t port);
void outw(uint16_t value, uint16_t port);
void outl(uint32_t value, uint16_t port);

// Real x86 ports through ioperm (root only). Open() asks for access to the
// whole 16-bit port space; it returns 0 or a negative errno.
class RealPortBackend : public PortBackend {
  public:
    int Open();
    uint8_t Inb(uint16_t port) override;
    void Outb(uint16_t port, uint8_t value) override;
};

}  // namespace qarn
