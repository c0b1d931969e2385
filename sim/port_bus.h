// The simulated board's I/O port space: devices claim port ranges; a port
// nobody claims reads 0xFF, as an empty ISA bus does.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace qarn::sim {

// A device on the port bus sees offsets from the base of its claimed range.
class PortDevice {
  public:
    virtual ~PortDevice() = default;
    virtual uint8_t Read(uint16_t offset) = 0;
    virtual void Write(uint16_t offset, uint8_t value) = 0;
};

struct PortAccess {
    bool write;
    uint16_t port;
    uint8_t value;
};

class PortBus {
  public:
    // Claims [base, base + count) for the device; later claims of a port win.
    // false when another device already claimed one of the ports.
    bool Claim(uint16_t base, uint16_t count, PortDevice* device);
    void Release(PortDevice* device);
    // The device that decodes the port, or null.
    PortDevice* DeviceAt(uint16_t port);

    uint8_t Inb(uint16_t port);
    void Outb(uint16_t port, uint8_t value);

    void SetTrace(bool on);
    std::vector<PortAccess> TakeTrace();

  private:
    struct Range {
        uint16_t base;
        uint16_t count;
        PortDevice* device;
    };
    PortDevice* Find(uint16_t port, uint16_t* offset);

    std::mutex mutex_;
    std::vector<Range> ranges_;
    bool trace_ = false;
    std::vector<PortAccess> traceLog_;
};

}  // namespace qarn::sim
