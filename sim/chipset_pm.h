// The chipset's power-management register file behind the index/data port
// pair 0xCD6/0xCD7. Register 0x42 carries the processor bus strap: bit 2 is
// clear on a 533 MHz bus and set on a 400 MHz one.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "sim/chip.h"
#include "sim/port_bus.h"

namespace qarn::sim {

class ChipsetPm : public Chip, public PortDevice {
  public:
    static constexpr uint16_t kDefaultPort = 0xCD6;
    static constexpr uint16_t kPortCount = 2;
    static constexpr uint8_t kRegStrap = 0x42;
    static constexpr uint8_t kStrap400 = 0x04;

    explicit ChipsetPm(int fsbMHz) : fsbMHz_(fsbMHz) { Reset(); }

    uint8_t Register(uint8_t index);

    void Reset() override;
    uint8_t Read(uint16_t offset) override;
    void Write(uint16_t offset, uint8_t value) override;

  private:
    std::mutex mutex_;
    int fsbMHz_;
    uint8_t index_ = 0;
    std::array<uint8_t, 256> regs_{};
};

}  // namespace qarn::sim
