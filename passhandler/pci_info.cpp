/*
 * Answers questions about PCI functions by reading one sysfs directory per function and matching
 * ids against a text list of names. GetPciInfo parses the options, lets PciFunctionsOfClass filter
 * the full scan of ReadPciFunctions, and prints either a count or the names or details of one row.
 * No state is kept between calls: each scan reads the tree again and each name lookup reads the id
 * list again. A row number is a position in the sorted, filtered list, so it means the same
 * function only while the set of functions stays the same.
 */
#include "passhandler/pci_info.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "common/dir_tree.h"
#include "common/sys_path.h"
#include "common/text_scan.h"

namespace qarn {
namespace {

constexpr char kPciDevices[] = "/sys/bus/pci/devices";
constexpr char kPciIds[] = "/usr/share/misc/pci.ids";

// Resource flags of the kernel's resource file.
constexpr uint64_t kResourceIO = 0x100;
constexpr uint64_t kResourceMem = 0x200;

std::string ReadLine(const std::string& path) {
    std::string text;
    ReadWholeFile(path, &text);
    return std::string(FirstLine(text));
}

// Base 0 lets the text choose its base: "0x8086" is read as hex and "11" as decimal, so ids and
// the IRQ can share this function. Text without a leading number gives 0.
uint64_t ReadNumber(const std::string& path) {
    return std::strtoull(ReadLine(path).c_str(), nullptr, 0);
}

// Keeps only lines with three hex numbers whose start or end is nonzero. Skipped lines leave no
// gap, so an index in the result is not the line number in the file.
std::vector<PciResource> ReadResources(const std::string& path) {
    std::vector<PciResource> used;
    std::string text;
    ReadWholeFile(path, &text);
    for (const std::string& line : LineStrings(text)) {
        PciResource r{};
        if (std::sscanf(line.c_str(), "%" SCNx64 " %" SCNx64 " %" SCNx64, &r.start, &r.end,
                        &r.flags) == 3 &&
            (r.start != 0 || r.end != 0))
            used.push_back(r);
    }
    return used;
}

PciFunction ReadFunction(const std::string& dir, const std::string& location) {
    PciFunction f{};
    f.location = location;
    // The low byte, the programming interface, is shifted out: 0x020000 becomes 0x0200, the form
    // that the -c option is compared with.
    f.classCode = static_cast<uint32_t>(ReadNumber(dir + "/class") >> 8);
    f.vendor = static_cast<uint16_t>(ReadNumber(dir + "/vendor"));
    f.device = static_cast<uint16_t>(ReadNumber(dir + "/device"));
    f.subVendor = static_cast<uint16_t>(ReadNumber(dir + "/subsystem_vendor"));
    f.subDevice = static_cast<uint16_t>(ReadNumber(dir + "/subsystem_device"));
    f.irq = static_cast<int>(ReadNumber(dir + "/irq"));
    f.resources = ReadResources(dir + "/resource");
    return f;
}

// Looks at the first four characters only; whatever follows them is accepted. The cast is needed
// because isxdigit is undefined for negative char values.
bool IsHexId(std::string_view text) {
    if (text.size() < 4)
        return false;
    for (std::size_t i = 0; i < 4; ++i)
        if (std::isxdigit(static_cast<unsigned char>(text[i])) == 0)
            return false;
    return true;
}

// The name after an id line's four hex digits and blanks.
std::string NameOf(std::string_view line) {
    // The line must have at least four characters, which both callers make sure of with IsHexId.
    line.remove_prefix(4);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    return std::string(line);
}

// Vendor and device names from the id list: vendor lines start with the id,
// device lines with a tab and the id; the class list at the end starts "C ".
void LookUpNames(uint16_t vendor, uint16_t device, std::string* vendorName,
                 std::string* deviceName) {
    // A name that is not found leaves its output string untouched, so the caller has to fill in
    // the fallbacks beforehand.
    std::string text;
    ReadWholeFile(SysPath(kPciIds), &text);
    std::string_view rest = text;
    char vendorId[8], deviceId[8];
    // Four lower-case digits with leading zeros, because the ids are compared as text: 0x1af4
    // becomes "1af4" and 0x0010 becomes "0010".
    std::snprintf(vendorId, sizeof vendorId, "%04x", vendor);
    std::snprintf(deviceId, sizeof deviceId, "%04x", device);
    bool inVendor = false;
    for (std::string_view l; NextLine(&rest, &l);) {
        if (l.empty() || l.front() == '#')
            continue;
        if (l.front() != '\t') {
            // The next unindented line ends the vendor's block. Reading on would let the same
            // device id under another vendor supply the name.
            if (inVendor || l.substr(0, 2) == "C ")
                return;
            if (IsHexId(l) && l.substr(0, 4) == vendorId) {
                inVendor = true;
                *vendorName = NameOf(l);
            }
            continue;
        }
        // A second tab marks a subsystem line, which must not match as a device. For a line of
        // tab, "100e", blanks and a name, the tab is cut off, "100e" is compared and NameOf
        // returns the rest.
        if (inVendor && l.size() > 1 && l[1] != '\t' && IsHexId(l.substr(1)) &&
            l.substr(1, 4) == deviceId) {
            *deviceName = NameOf(l.substr(1));
            return;
        }
    }
}

void Usage() {
    std::fprintf(stderr,
                 "usage: get_pciinfo -c CLASS [-i N -v | -i N -d]\n"
                 "  CLASS: base class and subclass in hex, e.g. 0200\n");
}

}  // namespace

std::vector<PciFunction> ReadPciFunctions() {
    std::vector<PciFunction> functions;
    const std::string root = SysPath(kPciDevices);
    std::vector<std::string> names = DirectoryNames(root);
    std::erase_if(names, [](const std::string& name) { return name[0] == '.'; });
    // Rows are numbered by this order, so it must not depend on how the directory happens to be
    // listed.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        functions.push_back(ReadFunction(root + "/" + name, name));
    return functions;
}

// The match is exact and keeps the scan's order: 0x0200 does not take in 0x0280. Moving the
// entries is fine since the full list is dropped on return.
std::vector<PciFunction> PciFunctionsOfClass(uint32_t classCode) {
    std::vector<PciFunction> all = ReadPciFunctions();
    std::vector<PciFunction> wanted;
    for (PciFunction& f : all)
        if (f.classCode == classCode)
            wanted.push_back(std::move(f));
    return wanted;
}

std::string PciVendorDevice(const PciFunction& function) {
    char vendor[32], device[32];
    std::snprintf(vendor, sizeof vendor, "vendor %04x", function.vendor);
    std::snprintf(device, sizeof device, "device %04x", function.device);
    // The fallbacks go in first and are replaced one by one, so a known vendor with an unknown
    // device reads as the vendor's name followed by "device 100e".
    std::string vendorName = vendor, deviceName = device;
    LookUpNames(function.vendor, function.device, &vendorName, &deviceName);
    return vendorName + " " + deviceName;
}

std::string PciDetail(const PciFunction& f) {
    char line[160];
    std::string text;
    std::snprintf(line, sizeof line, "Location: %s\n", f.location.c_str());
    text += line;
    std::snprintf(line, sizeof line, "ID: %04x:%04x\n", f.vendor, f.device);
    text += line;
    std::snprintf(line, sizeof line, "Subsystem: %04x:%04x\n", f.subVendor, f.subDevice);
    text += line;
    std::snprintf(line, sizeof line, "IRQ: %d\n", f.irq);
    text += line;
    for (const PciResource& r : f.resources) {
        // The I/O bit is tested first and wins if both are set. Flags of 0x40200 have only the
        // memory bit of the two and print as "Memory".
        const char* kind = (r.flags & kResourceIO) != 0    ? "I/O ports"
                           : (r.flags & kResourceMem) != 0 ? "Memory"
                                                           : "Resource";
        std::snprintf(line, sizeof line, "%s: 0x%" PRIx64 "-0x%" PRIx64 "\n", kind, r.start, r.end);
        text += line;
    }
    // GetPciInfo adds the final newline itself. The text cannot be empty here, as four lines are
    // appended unconditionally.
    text.pop_back();
    return text;
}

int GetPciInfo(int argc, char** argv) {
    const char* pciClass = nullptr;
    long index = 0;
    bool vendor = false, detail = false;
    // Keeps getopt from printing its own message, so a bad option shows only the usage text.
    opterr = 0;
    for (int c; (c = getopt(argc, argv, "c:i:vd")) != -1;) {
        switch (c) {
            case 'c':
                pciClass = optarg;
                break;
            case 'i':
                // Text that is no number gives 0, which is below the first row and so prints
                // nothing.
                index = std::atol(optarg);
                break;
            case 'v':
                vendor = true;
                break;
            case 'd':
                detail = true;
                break;
            default:
                Usage();
                return 2;
        }
    }
    char* end = nullptr;
    const unsigned long classCode = pciClass != nullptr ? std::strtoul(pciClass, &end, 16) : 0;
    // The null test must come first: without -c, end is still null and must not be read. A nonzero
    // *end means trailing characters that are not hex, as in "02zz".
    if (pciClass == nullptr || *pciClass == '\0' || *end != '\0' || optind != argc ||
        (vendor && detail)) {
        Usage();
        return 2;
    }
    const std::vector<PciFunction> functions =
        PciFunctionsOfClass(static_cast<uint32_t>(classCode));
    if (!vendor && !detail) {
        std::printf("%zu\n", functions.size());
        return 0;
    }
    // Rows count from 1; a row past the last has no text.
    if (index < 1 || static_cast<std::size_t>(index) > functions.size())
        return 0;
    const PciFunction& f = functions[static_cast<std::size_t>(index - 1)];
    std::printf("%s\n", (vendor ? PciVendorDevice(f) : PciDetail(f)).c_str());
    return 0;
}

}  // namespace qarn
