// The ISA interface of a monitor chip: an index port and a data port (the
// boards put them at 0x295/0x296). The index is seven bits wide; bit 7 of the
// index port reads as the chip's busy flag, which is never set here.
#pragma once

#include <cstdint>

#include "sim/monitor.h"
#include "sim/port_bus.h"

namespace qarn::sim {

class IsaMonitorPort : public PortDevice {
  public:
    static constexpr uint16_t kDefaultIndexPort = 0x295;
    static constexpr uint16_t kPortCount = 2;

    explicit IsaMonitorPort(MonitorChip* chip) : chip_(chip) {}

    uint8_t Read(uint16_t offset) override;
    void Write(uint16_t offset, uint8_t value) override;

  private:
    MonitorChip* chip_;
    uint8_t index_ = 0;
};

}  // namespace qarn::sim
