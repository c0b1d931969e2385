// The board's physical inputs: what an operator could change on real
// hardware (a temperature, a voltage, a fan's speed, the chassis cover, a
// drive in its bay, a power supply). Each has a name, a value in its unit and,
// once a chip claims it, a hook that carries a new value into the chip's
// registers.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace qarn::sim {

// Units the profiles use; values are whole numbers in these units.
inline constexpr const char* kUnitCelsius = "C";
inline constexpr const char* kUnitMillivolt = "mV";
inline constexpr const char* kUnitRpm = "rpm";
inline constexpr const char* kUnitSwitch = "0/1";  // chassis open, drive or supply present

using InputHook = std::function<void(int64_t value)>;

struct InputReading {
    std::string name;
    std::string unit;
    int64_t value;
    bool attached;  // a chip carries the value into its registers
};

class Inputs {
  public:
    // Declares an input; false when the name is taken or not a plain word.
    bool Add(const std::string& name, const std::string& unit, int64_t value);
    // Hands the input to a chip: the hook is called with the current value at
    // once and with every later one. false when there is no such input.
    bool Attach(const std::string& name, InputHook hook);
    // false (and the value unchanged) when there is no such input.
    bool Set(const std::string& name, int64_t value);
    std::optional<int64_t> Get(const std::string& name) const;
    // The input's unit, or "" when there is no such input.
    std::string Unit(const std::string& name) const;
    // In the order the inputs were declared.
    std::vector<InputReading> List() const;

  private:
    struct Input {
        std::string name;
        std::string unit;
        int64_t value;
        std::vector<InputHook> hooks;
    };
    Input* Find(const std::string& name);
    const Input* Find(const std::string& name) const;

    mutable std::mutex mutex_;
    std::vector<Input> inputs_;
    // Position in inputs_ by name: a board of many inputs loads in linear time.
    std::unordered_map<std::string, std::size_t> index_;
};

// Input names are words of letters, digits and ".-_", so that a line of the
// control protocol can carry them without quoting.
bool IsInputName(const std::string& name);

// The values an operator may set in a unit: what a sensor of the board can
// meet (a switch is 0 or 1, a monitor shows -128..127 C).
struct InputRange {
    int64_t min;
    int64_t max;
};
std::optional<InputRange> RangeOfUnit(const std::string& unit);

}  // namespace qarn::sim
