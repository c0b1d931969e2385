/*
 * Collects the host's network interfaces and prints or stores them as text lines. The names come
 * from /sys/class/net, the IPv4 addresses from one getifaddrs list shared by the whole pass, and
 * the remaining values from attribute files under each name. GetLanInfoMain picks by its option
 * whether the lines go to the configuration file or to standard output. Nothing is kept between
 * calls, so each run reads the system afresh.
 */
#include "hostinfo/laninfo.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/dir_tree.h"
#include "common/file_replace.h"
#include "common/sys_path.h"
#include "common/text_scan.h"
#include "hostinfo/nic_stats.h"

namespace qarn {

namespace {

constexpr char kSysClassNet[] = "/sys/class/net";
constexpr char kLanConfigDir[] = "/etc/qarn/nq";

// The first line of an attribute file, "" when it cannot be read (a driver
// without a speed answers EINVAL).
std::string Attribute(const std::string& dir, const char* name) {
    std::string text;
    if (!ReadWholeFile(dir + "/" + name, &text))
        return "";
    return std::string(FirstLine(text));
}

int PrefixOf(const sockaddr* mask) {
    if (mask == nullptr || mask->sa_family != AF_INET)
        return 0;
    uint32_t bits = ntohl(reinterpret_cast<const sockaddr_in*>(mask)->sin_addr.s_addr);
    int prefix = 0;
    while ((bits & 0x80000000u) != 0) {
        ++prefix;
        bits <<= 1;
    }
    return prefix;
}

// The first IPv4 address of `name` with its prefix.
std::string AddressOf(const std::string& name, const ifaddrs* list) {
    for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        // getifaddrs can list an interface without an address and once per address family, so null
        // and non-IPv4 entries are passed over.
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET || name != a->ifa_name)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr, text,
                    sizeof text);
        return std::string(text) + "/" + std::to_string(PrefixOf(a->ifa_netmask));
    }
    return "none";
}

// The '-' test catches the speed of -1 that the kernel can report for a link that is down.
std::string OrUnknown(std::string text) {
    return text.empty() || text[0] == '-' ? "unknown" : text;
}

}  // namespace

std::vector<LanInterface> ListLanInterfaces() {
    std::vector<LanInterface> out;
    const std::string root = SysPath(kSysClassNet);
    for (const std::string& name : DirectoryNames(root)) {
        if (name != "lo")
            out.push_back({name, "", "", "", "", ""});
    }
    // The order is by characters, not by number: eth10 comes before eth2.
    std::sort(out.begin(), out.end(),
              [](const LanInterface& a, const LanInterface& b) { return a.name < b.name; });
    // A failed call leaves the list null, so the interfaces are still listed, with "none" as
    // address.
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        list = nullptr;
    for (LanInterface& lan : out) {
        const std::string dir = root + "/" + lan.name;
        lan.address = AddressOf(lan.name, list);
        lan.mac = OrUnknown(Attribute(dir, "address"));
        lan.speed = OrUnknown(Attribute(dir, "speed"));
        lan.duplex = OrUnknown(Attribute(dir, "duplex"));
        lan.link = OrUnknown(Attribute(dir, "operstate"));
    }
    if (list != nullptr)
        ::freeifaddrs(list);
    return out;
}

std::string LanConfigLine(const LanInterface& lan) {
    return lan.name + ": " + lan.address + " " + lan.mac + " " + lan.speed + " " + lan.duplex +
           " " + lan.link;
}

// Two lines per interface, value first and name second; ReadLanconfig reads the file in exactly
// these pairs.
std::string LanConfigText(const std::vector<LanInterface>& lans) {
    std::string text;
    for (const LanInterface& lan : lans) text += LanConfigLine(lan) + "\n" + lan.name + "\n";
    return text;
}

int GetLanInfoMain(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "-s") == 0) {
        ::mkdir(SysPath("/etc/qarn").c_str(), 0755);
        ::mkdir(SysPath(kLanConfigDir).c_str(), 0755);
        // The exit status depends on the file replacement alone; mkdir also fails when the
        // directory already exists.
        return ReplaceFile(SysPath(kLanConfigFile), LanConfigText(ListLanInterfaces()), 0644) ? 0
                                                                                              : 1;
    }
    if (argc == 2 && std::strcmp(argv[1], "-r") == 0) {
        for (const LanInterface& lan : ListLanInterfaces())
            std::printf("%s\n", LanConfigLine(lan).c_str());
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "-i") == 0) {
        // Interfaces are numbered from 1 here, so "-i 1" looks for eth0; a number without a
        // matching interface ends with status 1.
        const std::string name = "eth" + std::to_string(std::atoi(argv[2]) - 1);
        for (const LanInterface& lan : ListLanInterfaces()) {
            if (lan.name == name) {
                std::printf("%s\n", LanConfigLine(lan).c_str());
                return 0;
            }
        }
        return 1;
    }
    std::fprintf(stderr, "usage: get_laninfo -s | -i N | -r\n");
    return 2;
}

}  // namespace qarn
