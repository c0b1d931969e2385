// Board profiles: one plain text file per simulated board in sim/boards/.
//
// A profile is a list of lines, each a keyword and its value; blank lines and
// lines starting with '#' are skipped. TEXT runs to the end of the line.
//
//   model NAME                  the model row's name as the model table spells it
//   model-id N                  the model row this board should be detected as
//   dmi FIELD TEXT              a DMI string; FIELD is one of bios-vendor,
//                               bios-version, system-manufacturer, system-product,
//                               system-serial, board-manufacturer, board-product;
//                               an empty TEXT leaves the string out (index 0)
//   cpu MHZ STATUS TEXT         one processor structure, in socket order; STATUS is
//                               populated, empty or disabled; TEXT is its version
//   memory-check KIND           the memory controller's error detection: other,
//                               unknown, none, parity, ecc32, ecc64, ecc128, crc
//   memory SOCKET SIZE          one memory socket; SIZE in MB (a power of two) or none
//   slot NAME WIDTH USAGE       one expansion slot; WIDTH 8..128 bits, USAGE
//                               available or in-use
//   chip KIND key=value...      one chip: KIND names an entry of the chip table
//                               (board_chips.cpp); its keys are the chip's own
//                               (bus position, variant...), and input.NAME=INPUT
//                               wires the chip's input NAME to a board input
//                               (input.NAME=!INPUT inverted, for 0/1 inputs);
//                               tie.FAN=OUTPUT slows the chip's fan input FAN
//                               by the duty of a PWM output of a chip above
//                               (tie.fan1=pwm.0x5a.0x59)
//   input NAME UNIT VALUE       a physical input and its value at power-on
//
// SMBus addresses in chip lines are written in the 8-bit form, as the driver
// writes them; the read bit is ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/dmi_image.h"

namespace qarn::sim {

struct DmiStrings {
    std::string biosVendor;
    std::string biosVersion;
    std::string systemManufacturer;
    std::string systemProduct;
    std::string systemSerial;
    std::string boardManufacturer;
    std::string boardProduct;
};

struct ProfileCpu {
    int mhz;
    uint8_t status;  // DMI processor status (kDmiCpu...)
    std::string version;
};

struct ProfileMemory {
    std::string socket;
    int sizeMb;  // 0: not installed
};

struct ProfileSlot {
    std::string name;
    uint8_t width;  // DMI data bus width code (3 = 8 bit .. 7 = 128 bit)
    uint8_t usage;  // DMI current usage code (3 available, 4 in use)
};

// A chip key "input.NAME=BOARDINPUT" wires the chip's own input NAME (as the
// chip calls it: "temp1", "fan2", "in0", "chassis", "p7") to a board input;
// "input.NAME=!BOARDINPUT" wires a 0/1 input inverted (a pin pulled low
// while a supply is plugged in).
inline constexpr const char* kChipInputPrefix = "input.";
// A chip key "tie.FAN=OUTPUT" scales the chip's fan input FAN by the duty of
// the PWM output OUTPUT ("pwm.0x5a.0x59") of a chip placed before it.
inline constexpr const char* kChipTiePrefix = "tie.";

struct FanTie {
    std::string chipInput;
    std::string output;
};

struct InputBinding {
    std::string chipInput;
    std::string boardInput;
    bool inverted;
};

struct ProfileChip {
    std::string kind;
    std::vector<std::pair<std::string, std::string>> params;
    int line;
    // The value of a key, or nothing when the line does not give it.
    std::optional<std::string> Param(const std::string& key) const;
    // The chip's own options: every key but the input wiring and the ties.
    std::vector<std::pair<std::string, std::string>> Options() const;
    std::vector<InputBinding> Bindings() const;
    std::vector<FanTie> Ties() const;
};

struct ProfileInput {
    std::string name;
    std::string unit;
    int64_t value;
};

struct Profile {
    std::string source;  // the file it came from, for messages
    std::string model;
    int modelId = -1;
    DmiStrings dmi;
    uint8_t memoryCheck = 0;  // DMI error-detecting method code; 0: no controller structure
    std::vector<ProfileCpu> cpus;
    std::vector<ProfileMemory> memory;
    std::vector<ProfileSlot> slots;
    std::vector<ProfileChip> chips;
    std::vector<ProfileInput> inputs;
};

// Parses a profile's text; on failure says which line and why.
bool ParseProfile(const std::string& text, Profile* profile, std::string* error);
bool LoadProfileFile(const std::string& path, Profile* profile, std::string* error);

// The folder the built programs find the profiles in.
std::string BoardDirectory();
// A name without a '/' is a profile of the board folder ("default" is
// <folder>/default.board); anything else is a file path.
std::string ProfilePath(const std::string& nameOrPath);
// The profile names of the board folder, sorted.
std::vector<std::string> ProfileNames();

// Number parsing shared by the profile and the control protocol: decimal or
// 0x-prefixed hex, the whole word, within the range.
bool ParseNumber(const std::string& word, int64_t min, int64_t max, int64_t* value);

}  // namespace qarn::sim
