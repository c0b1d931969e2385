// get_laninfo: the host's interfaces as LAN configuration lines,
// "ethN: address/prefix mac speed duplex link", from getifaddrs and
// /sys/class/net.
#pragma once

#include <string>
#include <vector>

namespace qarn {

struct LanInterface {
    std::string name;
    std::string address;  // "a.b.c.d/prefix", "none" without an IPv4 address
    std::string mac;
    std::string speed;   // Mbit/s, "unknown" when the driver gives none
    std::string duplex;  // "full", "half", "unknown"
    std::string link;    // the operational state: "up", "down", ...
};

// Every interface but loopback, by name.
std::vector<LanInterface> ListLanInterfaces();
std::string LanConfigLine(const LanInterface& lan);
// The LAN configuration file's text: each line, then the name.
std::string LanConfigText(const std::vector<LanInterface>& lans);

// The program: -s writes /etc/qarn/nq/lanconfig, -i N prints eth<N-1>'s
// line, -r prints every line. The exit status.
int GetLanInfoMain(int argc, char** argv);

}  // namespace qarn
