// What the chip factories share to put a chip on the board: option checks
// and the attachments a placed chip gives back when it is destroyed.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "sim/chip.h"
#include "sim/port_bus.h"
#include "sim/smbus.h"

namespace qarn::sim {

// A profile line with a key the chip does not know is a typo, not a wish.
// "input" and "input.NAME" belong to the board, which binds the chip's inputs
// by their names.
bool OnlyKeys(const ChipOptions& options, std::initializer_list<std::string_view> known,
              std::string* error);

// False, with `error` naming what is missing, when `present` is false.
bool Need(bool present, const char* what, std::string* error);

void ClaimPorts(PlacedChip& placed, PortBus* ports, uint16_t base, uint16_t count,
                PortDevice* device);
void AttachSmbus(PlacedChip& placed, Smbus* smbus, int channel, uint8_t address7,
                 SmbusDevice* device);

}  // namespace qarn::sim
