// The chip table: every kind a profile's "chip" line may name. Kinds whose
// register models are not built yet have no maker; the board then runs
// without them, as a board with that chip missing would.
#include <cstring>

#include "sim/board.h"

namespace qarn::sim {

namespace {

constexpr ChipKind kChipKinds[] = {
    // SMBus host controller (ICH layout at 0xE800).
    {"ich-smbus", nullptr},
    // Board monitors.
    {"w83781d", nullptr},
    {"w83782d", nullptr},
    {"hx5810f", nullptr},
    {"hq3", nullptr},
    // Super-I/O chips (configuration space at 0x2E/0x2F, or 0x3F0 for the W83977).
    {"pc97317", nullptr},
    {"pc87417", nullptr},
    {"pc87366", nullptr},
    {"w83627", nullptr},
    {"w83977", nullptr},
    // Devices on the SMBus.
    {"cpu-temp", nullptr},
    {"pcf8574", nullptr},
    {"fru-eeprom", nullptr},
    {"power-cage", nullptr},
    {"fan-mux", nullptr},
    // Chipset power-management index/data ports 0xCD6/0xCD7 (front-side-bus strap).
    {"chipset-pm", nullptr},
    // Backplanes, by family.
    {"backplane-wren", nullptr},
    {"backplane-finch", nullptr},
    {"backplane-heron", nullptr},
    {"backplane-crane", nullptr},
    {"backplane-egret", nullptr},
    // Baseboard management controller, by system interface.
    {"bmc", nullptr},
};

}  // namespace

std::span<const ChipKind> ChipKinds() {
    return kChipKinds;
}

const ChipKind* FindChipKind(const std::string& name) {
    for (const ChipKind& kind : kChipKinds) {
        if (name == kind.name)
            return &kind;
    }
    return nullptr;
}

}  // namespace qarn::sim
