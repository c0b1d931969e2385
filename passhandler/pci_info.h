// The host's PCI functions as sysfs lists them, and their names from the PCI
// id list: the answers of get_pciinfo.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qarn {

struct PciResource {
    uint64_t start;
    uint64_t end;
    uint64_t flags;
};

struct PciFunction {
    std::string location;  // "0000:00:03.0"
    uint32_t classCode;    // base class and subclass, e.g. 0x0200
    uint16_t vendor;
    uint16_t device;
    uint16_t subVendor;
    uint16_t subDevice;
    int irq;
    std::vector<PciResource> resources;  // the used ones
};

// Every function of /sys/bus/pci/devices in location order.
std::vector<PciFunction> ReadPciFunctions();
// The functions of one class (base class and subclass).
std::vector<PciFunction> PciFunctionsOfClass(uint32_t classCode);

// "Vendor name Device name" from /usr/share/misc/pci.ids; a name the list
// lacks (or no list) reads "vendor 8086" or "device 100e".
std::string PciVendorDevice(const PciFunction& function);
// Location, ids, subsystem, IRQ and resources, one per line.
std::string PciDetail(const PciFunction& function);

// get_pciinfo's command line: "-c CLASS", "-c CLASS -i N -v", "-c CLASS -i N
// -d"; prints the answer and returns the exit status.
int GetPciInfo(int argc, char** argv);

}  // namespace qarn
