// The driver's controller interfaces and services over a simulated board
// with a BMC, on virtual time.
#pragma once

#include <string>
#include <vector>

#include "sim/bmc.h"
#include "tests/bus/bus_fixture.h"

namespace qarn {

class IpmiTest : public BusTest {
  protected:
    // A board with the SMBus host, a BMC behind `interface` and the board
    // monitor, the second monitor and a CPU sensor on channel 0.
    void UseBmcBoard(const std::string& interface, const std::string& extra = "");
    sim::Bmc* Bmc() { return Chip<sim::Bmc>(); }
    sim::BmcKnobs& Knobs() { return Bmc()->front().knobs(); }
};

// "0x14 0x2d 0x00 ..." for messages in failure output.
std::string Hex(const std::vector<uint8_t>& bytes);

}  // namespace qarn
