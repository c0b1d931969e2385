/*
 * Routes each port access to the device that claimed the port, passing the offset from the base of
 * its range, and logs it while tracing is on. One mutex covers claims, log and the device call
 * itself, so a device must not call back into the bus from Read or Write.
 */
#include "sim/port_bus.h"

#include <algorithm>

namespace qarn::sim {

bool PortBus::Claim(uint16_t base, uint16_t count, PortDevice* device) {
    std::lock_guard lock(mutex_);
    // Ranges are half-open, so 16 ports at 0x290 do not clash with a claim at 0x2A0. The sums are
    // done in int and cannot wrap at 0xFFFF. The claim is added even when the result is false.
    const bool free = std::none_of(ranges_.begin(), ranges_.end(), [&](const Range& r) {
        return r.device != device && base < r.base + r.count && r.base < base + count;
    });
    ranges_.push_back({base, count, device});
    return free;
}

void PortBus::Release(PortDevice* device) {
    std::lock_guard lock(mutex_);
    // Drops every range of the device; older claims it covered answer again.
    std::erase_if(ranges_, [device](const Range& r) { return r.device == device; });
}

PortDevice* PortBus::DeviceAt(uint16_t port) {
    std::lock_guard lock(mutex_);
    uint16_t offset = 0;
    return Find(port, &offset);
}

PortDevice* PortBus::Find(uint16_t port, uint16_t* offset) {
    // The caller holds mutex_. Searching from the newest claim is what makes later claims win.
    for (auto it = ranges_.rbegin(); it != ranges_.rend(); ++it) {
        if (port >= it->base && port - it->base < it->count) {
            *offset = static_cast<uint16_t>(port - it->base);
            return it->device;
        }
    }
    return nullptr;
}

uint8_t PortBus::Inb(uint16_t port) {
    std::lock_guard lock(mutex_);
    uint16_t offset = 0;
    PortDevice* device = Find(port, &offset);
    uint8_t value = device ? device->Read(offset) : 0xFF;
    if (trace_)
        traceLog_.push_back({false, port, value});
    return value;
}

void PortBus::Outb(uint16_t port, uint8_t value) {
    std::lock_guard lock(mutex_);
    uint16_t offset = 0;
    if (PortDevice* device = Find(port, &offset))
        device->Write(offset, value);
    if (trace_)
        traceLog_.push_back({true, port, value});
}

void PortBus::SetTrace(bool on) {
    std::lock_guard lock(mutex_);
    trace_ = on;
    // Records not yet taken are lost, so take the trace before turning it off.
    if (!on)
        traceLog_.clear();
}

std::vector<PortAccess> PortBus::TakeTrace() {
    std::lock_guard lock(mutex_);
    std::vector<PortAccess> out;
    out.swap(traceLog_);
    return out;
}

}  // namespace qarn::sim
