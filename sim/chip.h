// What every simulated chip offers the board: a reset, and its physical
// inputs by chip-local name. The factory turns a chip type and options (from
// a board profile line) into a chip wired onto the board's buses.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/clock.h"
#include "sim/port_bus.h"

namespace qarn::sim {

class Smbus;
class WatchdogTimer;

enum class InputUnit { kCelsius, kMillivolt, kRpm, kFlag };

// One physical input of a chip, e.g. "temp1" in degrees or "fan2" in rpm.
struct ChipInput {
    std::string name;
    InputUnit unit;
    std::function<void(double)> set;
};

// One output of a chip an operator can look at (an LED, a fan switch),
// read as a word at the moment it is listed.
struct ChipOutput {
    std::string name;
    std::function<std::string()> read;
    // A PWM output's duty (0..1), for the fans it drives; empty otherwise.
    std::function<double()> duty = nullptr;
};

// Turns a fan input's own rpm into the rpm its count register sees (a PWM
// duty slows it, a multiplexer puts another fan in its place).
using FanFeed = std::function<double(double rpm)>;

class Chip {
  public:
    virtual ~Chip() = default;
    // Power-on state of the registers; physical inputs keep their values.
    virtual void Reset() = 0;
    virtual std::vector<ChipInput> Inputs() { return {}; }
    virtual std::vector<ChipOutput> Outputs() { return {}; }
    // The chip's watchdog countdown, when it has one.
    virtual WatchdogTimer* Watchdog() { return nullptr; }
    // Puts a feed in front of fan input `input`; false when the chip has no
    // such fan input. Set while the board is built, before any traffic.
    virtual bool FeedFan(const std::string& /*input*/, FanFeed /*feed*/) { return false; }
};

// The board's buses a chip may claim ports on or attach to. A chip releases
// what it claimed when it is destroyed, so the buses must outlive it.
struct ChipContext {
    PortBus* ports = nullptr;
    Smbus* smbus = nullptr;
    Clock* clock = nullptr;
};

// key=value words of a profile line; numbers may be written 0x.. or decimal.
using ChipOptions = std::map<std::string, std::string, std::less<>>;

// What a factory returns: the chip together with its place on the board
// (claimed ports, SMBus attachments, the multiplexer's channel source), which
// it gives back when destroyed.
class PlacedChip : public Chip {
  public:
    explicit PlacedChip(std::unique_ptr<Chip> chip) : chip_(std::move(chip)) {}
    ~PlacedChip() override;
    PlacedChip(const PlacedChip&) = delete;
    PlacedChip& operator=(const PlacedChip&) = delete;

    Chip* chip() { return chip_.get(); }
    void Reset() override { chip_->Reset(); }
    std::vector<ChipInput> Inputs() override { return chip_->Inputs(); }
    std::vector<ChipOutput> Outputs() override { return chip_->Outputs(); }
    WatchdogTimer* Watchdog() override { return chip_->Watchdog(); }
    bool FeedFan(const std::string& input, FanFeed feed) override {
        return chip_->FeedFan(input, std::move(feed));
    }

    // Keeps a helper (an interface object) alive as long as the chip.
    template <typename T>
    T* Own(std::unique_ptr<T> part) {
        T* raw = part.get();
        parts_.push_back(std::shared_ptr<void>(std::move(part)));
        return raw;
    }
    void OnRemove(std::function<void()> undo) { undo_.push_back(std::move(undo)); }
    // The first port range or bus address the chip was placed on that another
    // chip already held; "" when none.
    void NoteConflict(const std::string& what) {
        if (conflict_.empty())
            conflict_ = what;
    }
    const std::string& conflict() const { return conflict_; }

  private:
    std::string conflict_;
    std::unique_ptr<Chip> chip_;
    std::vector<std::shared_ptr<void>> parts_;
    std::vector<std::function<void()>> undo_;
};

struct ChipFactory {
    const char* type;
    std::unique_ptr<PlacedChip> (*make)(const ChipContext& context, const ChipOptions& options,
                                        std::string* error);
};

std::span<const ChipFactory> ChipFactories();

// Builds a chip of the named type; null with a reason in `error` for an
// unknown type, a bad option or a missing bus.
std::unique_ptr<PlacedChip> MakeChip(std::string_view type, const ChipContext& context,
                                     const ChipOptions& options, std::string* error);

// Reads option `key` as a number; `fallback` when it is absent. False (with
// `error` set) when it is present but not a number within [0, max].
bool OptionNumber(const ChipOptions& options, std::string_view key, long fallback, long max,
                  long* value, std::string* error);

}  // namespace qarn::sim
