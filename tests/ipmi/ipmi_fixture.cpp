/*
 * Builds the profile text of the IPMI tests' board, with `extra` put last so a test can add lines,
 * and prints message bytes as hex for failure output.
 */
#include "ipmi_fixture.h"

#include <cstdio>

namespace qarn {

void IpmiTest::UseBmcBoard(const std::string& interface, const std::string& extra) {
    UseProfileText(
        "model X\n"
        "chip ich-smbus\n"
        "chip bmc interface=" +
        interface +
        "\n"
        "chip hx5810f vendor=0xA3 smbus=0:0x5A input.temp1=temp.system\n"
        "chip w83782d smbus=0:0x50\n"
        "chip cpu-temp smbus=0:0x92 input.temp=temp.cpu1\n"
        "input temp.system C 33\n"
        "input temp.cpu1 C 45\n" +
        extra);
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    for (uint8_t b : bytes) {
        // A space, four characters and the terminator need 6 of the 8.
        char buf[8];
        std::snprintf(buf, sizeof buf, "%s0x%02x", out.empty() ? "" : " ", b);
        out += buf;
    }
    return out;
}

}  // namespace qarn
