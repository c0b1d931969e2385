// Fan multiplexers: a two- to four-way switch in front of one fan input of a
// monitor chip, a board fan on each of its inputs, and the select source
// that picks the input. Several switches may share one select. Like a
// tachometer count, the monitor's count register goes on showing the old
// fan for a measurement window after a switch.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "kernel/clock.h"
#include "sim/chip.h"
#include "sim/port_bus.h"
#include "sim/smbus.h"

namespace qarn::sim {

namespace fanmux {
inline constexpr int kInputs = 4;
inline constexpr uint64_t kWindowTicks = 50;  // a new fan's count shows after this
inline constexpr uint8_t kRegSelect = 9;
// The QB-12 select at 2/0x30: register 9 bit 0, 1 = the first input.
inline constexpr int kQB12Channel = 2;
inline constexpr uint8_t kQB12Address7 = 0x18;
// The select at 0/0x3E: register 9 bits 0-1, 0 = the first input.
inline constexpr int kMuxChannel = 0;
inline constexpr uint8_t kMuxAddress7 = 0x1F;
// The QB-51 select: bit 5 of port 0xEC38, 1 = the first input; 0xEC30 and
// 0xEC34 beside it are plain latches.
inline constexpr uint16_t kPortBase = 0xEC30;
inline constexpr uint16_t kPortCount = 12;
inline constexpr uint16_t kPortSelect = 8;  // 0xEC38
inline constexpr uint8_t kPortSelectBit = 0x20;
}  // namespace fanmux

enum class FanSelectKind { kQB12, kMux3E, kPorts };

// The select source: which input (0 = first) the switches pass on, and the
// one before the last change, for the measurement window.
class FanSelect {
  public:
    FanSelect(FanSelectKind kind, Clock* clock);
    FanSelectKind kind() const { return kind_; }
    // The input whose count the monitor shows now.
    int CountedInput();
    int Selected();
    void Reset();

  protected:
    // The select lines after a write to the register or port `at`.
    void Written(uint16_t at, uint8_t value);
    uint8_t Stored(uint16_t at);

  private:
    int IndexLocked() const;
    const FanSelectKind kind_;
    Clock* clock_;
    std::mutex mutex_;
    std::array<uint8_t, 256> regs_{};
    int index_ = 0;
    int previous_ = 0;
    uint64_t changedAt_ = 0;
    bool changed_ = false;
};

class SmbusFanSelect : public FanSelect, public SmbusDevice {
  public:
    using FanSelect::FanSelect;
    bool WriteByteData(uint8_t command, uint8_t value) override;
    bool ReadByteData(uint8_t command, uint8_t* value) override;
};

class PortFanSelect : public FanSelect, public PortDevice {
  public:
    explicit PortFanSelect(Clock* clock) : FanSelect(FanSelectKind::kPorts, clock) {}
    uint8_t Read(uint16_t offset) override;
    void Write(uint16_t offset, uint8_t value) override;
};

// One switch: board fans on inputs in0-in3; an input left unwired stands.
class FanMux : public Chip {
  public:
    explicit FanMux(std::string name) : name_(std::move(name)) {}
    void SetSelect(FanSelect* select) { select_ = select; }
    void Reset() override {}
    std::vector<ChipInput> Inputs() override;
    std::vector<ChipOutput> Outputs() override;
    // The rpm the monitor's fan input counts now.
    double CountedRpm();

  private:
    FanSelect* select_ = nullptr;
    const std::string name_;
    std::mutex mutex_;
    std::array<double, fanmux::kInputs> rpm_{};
};

}  // namespace qarn::sim
