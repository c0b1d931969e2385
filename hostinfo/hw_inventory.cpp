/*
 * Collects the machine's hardware into a tree of numbered categories and keeps it as a text file
 * that the query function reads back. A rescan runs lspci, then takes the hwconf records, the
 * monitor, mouse and keyboard settings and a table of fixed devices, looking up interrupts, ports
 * and DMA channels in /proc. The order matters: whether lspci worked decides which hwconf records
 * count, and the mouse and keyboard steps edit nodes that hwconf left. Queries parse the saved
 * file, while a comparison builds a second file and runs diff on the two.
 */
#include "hostinfo/hw_inventory.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "common/exec_command.h"
#include "common/file_replace.h"
#include "common/message.h"
#include "common/sys_log.h"
#include "common/sys_path.h"
#include "common/text_scan.h"

namespace qarn {
namespace {

constexpr char kInventoryDir[] = "/etc/qarn/hw-inventory";
constexpr char kUpdateFile[] = "/etc/qarn/hw-inventory/updateinfor";
constexpr char kQarnDir[] = "/etc/qarn";
constexpr char kLocalPciTable[] = "/etc/qarn/tmp/pcitable";
constexpr char kLocalPciIds[] = "/etc/qarn/tmp/pci.ids";
constexpr std::size_t kNameMax = 99;
constexpr std::size_t kInfoMax = 999;
// Three digits, " number " with its eight characters, three digits, a blank and four dashes make
// 19. The second number therefore starts at column 3 + 8 = 11. Both values must follow the format
// string in WriteInventoryFile.
constexpr std::size_t kLinePrefix = 19;  // "%3d number %3d ----"
constexpr std::size_t kDeviceNumberAt = 11;

// The two separators of an information text: fields and groups.
constexpr char kField[] = "\\n";
// Both separators are two ordinary characters, a backslash followed by n or $. No real newline
// gets in, so a device's whole text fits on one line of the inventory file.
constexpr char kGroup[] = "\\$";

// Categories.
enum : int {
    // The values are indexes into Tree and are also written to the file, so renumbering them would
    // make saved inventories unreadable. 4 and 6 have no name here and appear as plain numbers in
    // AddHwconfDevice.
    kHardDisk = 2,
    kVideo = 3,
    kFloppyController = 5,
    kIdeChannel = 7,
    kKeyboard = 8,
    kMouse = 9,
    kMonitor = 10,
    kNetwork = 11,
    kCommunication = 12,
    kScsiRaid = 13,
    kAudio = 14,
    kSystem = 15,
    kUsb = 16,
    kOther = 17,
};

struct Node {
    std::string Name;
    std::string Info;
};
// Count, not the size of nodes, decides how many devices are written. BuildInventory gives each
// category a blank head, so a category with one node may still have a Count of 0, and setting
// Count to 0 hides nodes that are still there.
struct Category {
    uint32_t Count = 0;
    std::vector<Node> nodes;  // nodes[0] is the head
};
using Tree = std::array<Category, kInventoryCategories>;

// Adds a device to a category. A device with neither text nor name, or a category outside the
// tree, is silently ignored.
void AddDeviceNode(Tree& tree, const std::string& info, int category, const std::string& name) {
    if ((info.empty() && name.empty()) || category < 0 || category >= kInventoryCategories)
        return;
    Category& c = tree[static_cast<std::size_t>(category)];
    const Node node{name.substr(0, kNameMax), info.substr(0, kInfoMax)};
    // The first device fills the blank head and later ones are appended: with Count going from 0
    // to 1 nodes[0] is overwritten, from 1 to 2 nodes[1] is added.
    if (++c.Count == 1 && !c.nodes.empty())
        c.nodes[0] = node;
    else
        c.nodes.push_back(node);
}

bool ReadText(const std::string& logical, std::string* text) {
    return ReadWholeFile(SysPath(logical), text);
}

bool Exists(const std::string& logical) {
    return access(SysPath(logical).c_str(), F_OK) == 0;
}

// Strips blanks and tabs on both sides and also a carriage return at the end. Text made of blanks
// alone gives an empty string.
std::string Trim(std::string_view text) {
    const std::size_t b = text.find_first_not_of(" \t");
    if (b == std::string_view::npos)
        return "";
    const std::size_t e = text.find_last_not_of(" \t\r");
    return std::string(text.substr(b, e - b + 1));
}

std::string Lower(std::string text) {
    // The lambda takes an unsigned char because std::tolower is undefined for negative values,
    // which plain char can hold for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Removes each double quote in the text, inner ones as well as the enclosing pair.
std::string Unquoted(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '"'), text.end());
    return text;
}

// Looks at the first line of the release file only and returns 73, 80 or 72. Zero stands for a
// missing file or another release. The result selects the PCI table's path and the form of the
// monitor section.
int GetRedhatRelease() {
    std::string text;
    if (!ReadText("/etc/redhat-release", &text))
        return 0;
    const std::string first = text.substr(0, text.find('\n'));
    if (first.find("7.3") != std::string::npos)
        return 73;
    if (first.find("8.0") != std::string::npos)
        return 80;
    if (first.find("7.2") != std::string::npos)
        return 72;
    return 0;
}

// A table in the local tmp directory wins over the distribution's own, whose place depends on the
// release.
std::string PciTablePath(int release) {
    if (Exists(kLocalPciTable))
        return kLocalPciTable;
    return release == 72 ? "/usr/share/kudzu/pcitable" : "/usr/share/hwdata/pcitable";
}

// "filename:" and "description:" of the driver, modinfo run with the name as
// one argument.
void GetModinfo(const std::string& driver, std::string* info) {
    std::string out;
    ProgramOutput({"modinfo", driver}, &out);
    for (const std::string& line : LineStrings(out)) {
        if (line.rfind("filename", 0) == 0)
            *info += kField + std::string("Filename=") + Trim(line.substr(line.find(':') + 1));
    }
    // A second pass over the same output, so that the file name always comes before the
    // description, whatever order modinfo prints them in.
    for (const std::string& line : LineStrings(out)) {
        if (line.rfind("description", 0) == 0) {
            *info += kField + std::string("description=") +
                     Unquoted(Trim(line.substr(line.find(':') + 1)));
        }
    }
}

// The fields of the PCI id table's line for the pair; the Name when none was
// given.
void LookupPcitable(unsigned vendor, unsigned device, std::string* info, std::string* name,
                    const std::string& table) {
    std::string text;
    // An unreadable table is treated like a pair that is not listed: a default name if there is
    // none yet, and an empty group so that the fields added later still land in the right one.
    if (!ReadText(table, &text)) {
        if (name->empty())
            *name = "Unknown device";
        *info += std::string(kField) + kGroup;
        return;
    }
    bool started = false;
    for (const std::string& line : LineStrings(text)) {
        // Skips the text before the table proper, which starts at the first line beginning with
        // '0', as in a 0x number.
        if (!started && (line.empty() || line[0] != '0'))
            continue;
        started = true;
        unsigned v = 0, d = 0;
        if (std::sscanf(line.c_str(), "%x\t%x", &v, &d) != 2 || v != vendor || d != device)
            continue;
        // vendor, device, "driver", "Vendor|Product"
        std::vector<std::string> quoted;
        // Collects the quoted parts of the line, each search starting after the previous closing
        // quote. A line with "drv" and "Maker|Board" gives those two strings; an unclosed quote
        // ends the search.
        for (std::size_t at = line.find('"'); at != std::string::npos;) {
            const std::size_t end = line.find('"', at + 1);
            if (end == std::string::npos)
                break;
            quoted.push_back(line.substr(at + 1, end - at - 1));
            at = line.find('"', end + 1);
        }
        if (quoted.size() < 2 || quoted[1].find('|') == std::string::npos)
            return;
        const std::string maker = quoted[1].substr(0, quoted[1].find('|'));
        const std::string product = quoted[1].substr(quoted[1].find('|') + 1);
        *info += kField + std::string("Manufature=") + maker;
        // A name taken from the lspci text is kept; the table's maker and product serve only when
        // there was none.
        if (name->empty())
            *name = (maker + " " + product).substr(0, kNameMax);
        *info += std::string(kField) + kGroup + kField + "Drivename=" + quoted[0];
        // These two entries are not names of modules, so modinfo has nothing to say about them.
        if (quoted[0] != "unknown" && quoted[0] != "ignore")
            GetModinfo(quoted[0], info);
        return;
    }
    // No line matched the pair, which ends the same way as an unreadable table.
    if (name->empty())
        *name = "Unknown device";
    *info += std::string(kField) + kGroup;
}

void AddPciDeviceByClass(Tree& tree, unsigned cls, const std::string& info,
                         const std::string& name) {
    // The class code has the base class in its high byte and the subclass in the low one: 0x0200
    // gives base 2, a network device. A base without a case below stays in kOther, as does code 0
    // from a line that could not be parsed.
    const unsigned base = cls >> 8;
    int category = kOther;
    switch (base) {
        case 0x01:
            // Subclasses of mass storage: 0x0100 is SCSI and 0x0104 RAID, which share a category,
            // 0x0101 is IDE and 0x0102 a floppy controller.
            category = cls == 0x0100 || cls == 0x0104 ? kScsiRaid
                       : cls == 0x0101                ? kIdeChannel
                       : cls == 0x0102                ? kFloppyController
                                                      : kOther;
            break;
        case 0x02:
            category = kNetwork;
            break;
        case 0x03:
            category = kVideo;
            break;
        case 0x04:
            category = kAudio;
            break;
        case 0x06:
        case 0x08:
            category = kSystem;
            break;
        case 0x07:
            category = kCommunication;
            break;
        case 0x09:
            category = cls == 0x0900 ? kKeyboard : cls == 0x0902 ? kMouse : kOther;
            break;
        case 0x0C:
            category = cls == 0x0C03 ? kUsb : kOther;
            break;
    }
    AddDeviceNode(tree, info, category, name);
    // Each PCI device is entered twice, once under its category and once in the complete PCI list.
    AddDeviceNode(tree, info, kPciDeviceList, name);
}

// The class, vendor and device of an "lspci -n" line, in the old form
// ("00:03.0 Class 0200: 8086:100e") or the current one ("00:03.0 0200: ...").
bool ParseLspciN(const std::string& line, unsigned* cls, unsigned* vendor, unsigned* device) {
    const std::vector<std::string> w = SplitWords(line);
    // Word 0 is the slot, so the search starts at 1 and stops while a word still follows. "Class"
    // also has five characters but no colon at the end, so it is passed over. "0200:" followed by
    // "8086:100e" gives 0x200, 0x8086 and 0x100e.
    for (std::size_t k = 1; k + 1 < w.size(); ++k) {
        if (w[k].size() == 5 && w[k][4] == ':' && std::sscanf(w[k].c_str(), "%x:", cls) == 1 &&
            std::sscanf(w[k + 1].c_str(), "%x:%x", vendor, device) == 2)
            return true;
    }
    return false;
}

// PCI devices from "lspci -v" and "lspci -n" read in step; 0 without lspci.
int get_lspci_v(Tree& tree, const std::string& table) {
    std::vector<std::string> base = {"lspci"};
    // A local id file is handed to both runs, so that the names come from it and not from the
    // installed one.
    if (Exists(kLocalPciIds))
        base = {"lspci", "-i", SysPath(kLocalPciIds)};
    std::vector<std::string> verboseArgs = base, numericArgs = base;
    verboseArgs.push_back("-v");
    numericArgs.push_back("-n");
    std::string verbose, numeric;
    const int status = ProgramOutput(verboseArgs, &verbose);
    // -1 means the program could not be run, and exit status 127 is the usual sign for a command
    // that was not found. The 0 returned here makes ReadHwconf take over the PCI records.
    if (status == -1 || (WIFEXITED(status) && WEXITSTATUS(status) == 127)) {
        WriteSysLog(kIdentQarn, ComposeMessage("Warning #1530(get_lspci_v): %s does not exist !",
                                               "/sbin/lspci"));
        return 0;
    }
    ProgramOutput(numericArgs, &numeric);
    const std::vector<std::string> v = LineStrings(verbose + "\n");
    const std::vector<std::string> n = LineStrings(numeric);
    // Index into the numeric listing, moved on by one for each device of the verbose listing. The
    // pairing rests on both runs printing the same devices in the same order.
    std::size_t next = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        const std::string& line = v[i];
        // A device's block opens with a line at the left margin; blank and tab-indented lines are
        // passed over.
        if (line.empty() || line[0] == '\t')
            continue;
        unsigned bus = 0, dev = 0, fn = 0;
        // lspci prints the location in hexadecimal and the text stores it in decimal: 00:1f.2
        // becomes bus 0, device 31, function 2.
        std::sscanf(line.c_str(), "%x:%x.%x", &bus, &dev, &fn);
        // The location takes seven characters and a blank, so the class begins at column 8.
        // Searching from there passes over the colon inside the location and finds the one that
        // ends the class.
        const std::size_t colon = line.find(':', 8);
        const std::string cls = line.size() > 8 ? line.substr(8, colon - 8) : "";
        const std::string desc = colon == std::string::npos ? "" : Trim(line.substr(colon + 1));
        char location[80];
        std::snprintf(location, sizeof location, "Location=Bus %u Device %u Function %u", bus, dev,
                      fn);
        std::string info =
            location + std::string(kField) + "DeviceType=" + cls + kField + "Device=";
        std::string name;
        const std::size_t unknown = desc.find("Unknown device");
        if (unknown == std::string::npos) {
            info += desc;
        } else {
            // Without a known product the name is made of the maker and the class. "Maker Unknown
            // device 1234" under "Network controller" becomes "Maker (Network controller)"; with
            // no maker in front the class alone is the name.
            name = unknown == 0 ? cls : Trim(desc.substr(0, unknown)) + " (" + cls + ")";
            info += name;
        }
        // These stay zero when the numeric listing has run out, and the device then goes to the
        // category for other devices.
        unsigned code = 0, vendor = 0, device = 0;
        if (next < n.size())
            ParseLspciN(n[next++], &code, &vendor, &device);
        // The subsystem line is consumed here by advancing i, so the detail loop below starts
        // after it. 11 is the length of the matched prefix with its tab.
        if (i + 1 < v.size() && v[i + 1].rfind("\tSubsystem:", 0) == 0)
            info += kField + std::string("Subsystem=") + Trim(v[++i].substr(11));
        // LookupPcitable appends the maker, a group separator and the driver fields, so it has to
        // run after the device fields are complete and before the resources are added.
        LookupPcitable(vendor, device, &info, &name, table);
        info += std::string(kField) + kGroup;
        // Reads the rest of the block up to its blank line, which the outer loop then steps over.
        for (++i; i < v.size() && !v[i].empty(); ++i) {
            const std::string& l = v[i];
            // 11 and 14 are the lengths of the two prefixes, tab included. The interrupt may stand
            // anywhere in its line, so it is searched for: "bus master, IRQ 11" gives 11.
            if (l.rfind("\tMemory at ", 0) == 0)
                info += kField + std::string("Memory=") + l.substr(11);
            else if (l.rfind("\tI/O ports at ", 0) == 0)
                info += kField + std::string("I/O port=") + l.substr(14);
            else if (l.find("IRQ ") != std::string::npos)
                info += kField + std::string("IRQ=") + l.substr(l.find("IRQ ") + 4);
        }
        AddPciDeviceByClass(tree, code, info, name);
    }
    // 1 means that lspci ran, even if it listed no device.
    return 1;
}

// --- the hardware database of the distribution

int HwconfClassId(std::string name) {
    // clang-format off
    static const std::pair<const char*, int> kClasses[] = {
        {"UNSPEC", 0}, {"OTHER", 1}, {"NETWORK", 2}, {"SCSI", 3}, {"MOUSE", 4}, {"AUDIO", 5},
        {"CDROM", 6}, {"MODEM", 7}, {"VIDEO", 8}, {"TAPE", 9}, {"FLOPPY", 10}, {"SCANNER", 11},
        {"HD", 12}, {"RAID", 13}, {"PRINTER", 14}, {"CAPTURE", 15}, {"KEYBOARD", 16},
        {"SOCKET", 19}, {"MONITOR", 17}, {"USB", 18}, {"FIREWIRE", 20},
    };
    // clang-format on
    name = Trim(name);
    // The prefix is optional: CLASS_NETWORK and NETWORK both give 2.
    if (name.rfind("CLASS_", 0) == 0)
        name = name.substr(6);
    for (const auto& [n, id] : kClasses)
        if (name == n)
            return id;
    // An unknown class has no case in AddHwconfDevice and so ends up among the system devices.
    return -1;
}

// Returns the number of a bus name, with or without its BUS_ prefix. An unknown name gives 0, the
// same as UNSPEC.
int HwconfBusId(std::string name) {
    // clang-format off
    static const std::pair<const char*, int> kBuses[] = {
        {"UNSPEC", 0}, {"OTHER", 1}, {"PCI", 2}, {"SBUS", 4}, {"SERIAL", 8}, {"PSAUX", 16},
        {"PARALLEL", 32}, {"SCSI", 64}, {"IDE", 128}, {"KEYBOARD", 256}, {"DDC", 512},
        {"USB", 1024}, {"ISAPNP", 2048}, {"MISC", 4096}, {"FIREWIRE", 8192},
    };
    // clang-format on
    name = Trim(name);
    if (name.rfind("BUS_", 0) == 0)
        name = name.substr(4);
    for (const auto& [n, id] : kBuses)
        if (name == n)
            return id;
    return 0;
}

// These two must stay equal to the PCI and USB entries of the table in HwconfBusId, since
// AddHwconfDevice compares against them.
constexpr int kBusPci = 2;
constexpr int kBusUsb = 1024;

void AddHwconfDevice(Tree& tree, int cls, int bus, const std::string& info, const std::string& name,
                     bool lspciWorked) {
    // When lspci worked, get_lspci_v has already entered the PCI devices and a second entry would
    // count them twice. Otherwise the record joins the PCI list as well as its own category.
    if (bus == kBusPci) {
        if (lspciWorked)
            return;
        AddDeviceNode(tree, info, kPciDeviceList, name);
    }
    // The default for classes without a case, such as 7 for a modem or 9 for a tape drive. The
    // case numbers are those of the table in HwconfClassId.
    int category = kSystem;
    switch (cls) {
        case 1:
            // The class OTHER says little by itself, so the bus decides: on USB the device counts
            // as a USB device.
            category = bus == kBusUsb ? kUsb : kOther;
            break;
        case 2:
            category = kNetwork;
            break;
        case 3:
        case 13:
            category = kScsiRaid;
            break;
        case 4:
            category = kMouse;
            break;
        case 5:
            category = kAudio;
            break;
        case 6:
            category = 4;
            break;  // CD-ROM
        case 8:
            category = kVideo;
            break;
        case 10:
            category = 6;
            break;  // floppy drive
        case 12:
            category = kHardDisk;
            break;
        case 16:
            category = kKeyboard;
            break;
        case 17:
            category = kMonitor;
            break;
        case 18:
            category = kUsb;
            break;
    }
    AddDeviceNode(tree, info, category, name);
}

// Records of /etc/sysconfig/hwconf, separated by lines that begin with "-";
// PCI records count only when lspci did not work.
void ReadHwconf(Tree& tree, bool lspciWorked, const std::string& table) {
    std::string text;
    if (!ReadText("/etc/sysconfig/hwconf", &text))
        return;
    // A separator line is added at the end because a record is stored only when the next separator
    // is met; without it the last record would be lost.
    const std::vector<std::string> lines = LineStrings(text + "\n-\n");
    int cls = -1, bus = 0;
    bool detached = false;
    std::string info, name, driver;
    // Takes what follows the first colon, so values that contain colons themselves stay whole.
    auto value = [](const std::string& line) { return Trim(line.substr(line.find(':') + 1)); };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.rfind("-", 0) == 0) {
            // Nothing collected means there was no record, as at a separator that opens the file.
            if (!info.empty() || !name.empty()) {
                // The driver was held back until now, because its line may come before other
                // device fields, while its group has to follow them. Without a driver only the
                // empty group is added.
                info += driver + kField + kGroup;
                if (!detached)
                    AddHwconfDevice(tree, cls, bus, info, name, lspciWorked);
            }
            // A record without a class or bus line must not inherit the values of the one before
            // it.
            cls = -1, bus = 0, detached = false;
            info.clear(), name.clear(), driver.clear();
        } else if (line.rfind("class:", 0) == 0) {
            cls = HwconfClassId(value(line));
        } else if (line.rfind("bus: ", 0) == 0) {
            bus = HwconfBusId(value(line));
            info += kField + std::string("bus=") + value(line);
        } else if (line.rfind("desc:", 0) == 0) {
            const std::string desc = Unquoted(value(line));
            info += kField + std::string("devicename=") + desc;
            name = desc;
        } else if (line.rfind("driver:", 0) == 0) {
            driver = std::string(kField) + kGroup + kField + "driver=" + value(line);
        } else if (line.rfind("detached:", 0) == 0) {
            // Any number other than zero marks a device that is no longer attached; its record is
            // dropped at the separator.
            detached = std::atoi(value(line).c_str()) != 0;
        } else if (line.rfind("device:", 0) == 0) {
            info += kField + std::string("device=") + value(line);
        } else if (line.rfind("vendorId:", 0) == 0) {
            const std::string vendor = value(line);
            info += kField + std::string("vendorId=") + vendor;
            // The device id is expected on the very next line and is consumed together with the
            // vendor id. In any other place it matches no branch and is ignored.
            if (i + 1 < lines.size() && lines[i + 1].rfind("deviceId:", 0) == 0) {
                const std::string device = value(lines[++i]);
                info += kField + std::string("deviceID=") + device;
                // Base 16 accepts the ids with or without a 0x prefix. With a working lspci the
                // lookup is skipped, and the record keeps just its own fields.
                if (!lspciWorked)
                    LookupPcitable(static_cast<unsigned>(std::strtoul(vendor.c_str(), nullptr, 16)),
                                   static_cast<unsigned>(std::strtoul(device.c_str(), nullptr, 16)),
                                   &info, &name, table);
            }
        } else if (line.rfind("subVendorId:", 0) == 0) {
            info += kField + std::string("subVendorID=") + value(line);
        } else if (line.rfind("subDeviceId:", 0) == 0) {
            info += kField + std::string("subDeviceId=") + value(line);
        }
    }
}

// --- /proc

std::vector<std::string> ProcLines(const char* file) {
    std::string text;
    ReadWholeFile(ProcPath(file), &text);
    std::vector<std::string> lines = LineStrings(text);
    // Everything is turned to lower case, so the words searched for in these lines must be lower
    // case too.
    for (std::string& l : lines) l = Lower(l);
    return lines;
}

// Adds the interrupt of the first line that contains the word and returns 1, or returns 0 and
// leaves the text alone. The callers take 0 as a sign that the device is absent. The number is
// read from the first three columns, so " 12:" gives 12.
int GetIrq(const std::string& word, std::string* info) {
    for (const std::string& line : ProcLines("/proc/interrupts")) {
        if (line.find(word) == std::string::npos)
            continue;
        *info += kField + std::string("IRQ=") + Trim(line.substr(0, 3));
        return 1;
    }
    return 0;
}

// Adds one field for each matching line, where GetIrq and GetDma stop at the first.
void GetIoPorts(const std::string& word, std::string* info) {
    for (const std::string& line : ProcLines("/proc/ioports")) {
        if (line.find(word) == std::string::npos)
            continue;
        // Nested ranges are indented by two blanks, which are skipped. The nine characters are a
        // range such as 0060-006f, whose size is 0x6f - 0x60 + 1 = 16; a line that does not parse
        // as a range adds nothing.
        const std::string range =
            !line.empty() && line[0] == ' ' ? line.substr(2, 9) : line.substr(0, 9);
        unsigned start = 0, end = 0;
        if (std::sscanf(range.c_str(), "%x-%x", &start, &end) == 2) {
            char field[64];
            std::snprintf(field, sizeof field, "\\nIO port=%04x[size=%u]", end, end - start + 1);
            *info += field;
        }
    }
}

// Adds the channel of the first line that contains the word, read from its first two columns: " 4:
// cascade" gives 4. Without a match the text stays as it was.
void GetDma(const std::string& word, std::string* info) {
    for (const std::string& line : ProcLines("/proc/dma")) {
        if (line.find(word) == std::string::npos)
            continue;
        *info += kField + std::string("DMA=") + Trim(line.substr(0, 2));
        return;
    }
}

// --- the X server, mouse and keyboard configuration

constexpr char kXConfig[] = "/etc/X11/XF86Config";

// The lines of the X server's first Monitor section, without its bounds;
// false without the file or the section.
bool MonitorSectionLines(std::vector<std::string>* section) {
    std::string text;
    if (!ReadText(kXConfig, &text))
        return false;
    bool inside = false;
    for (const std::string& line : LineStrings(text)) {
        if (!inside) {
            // The line that opens the section only switches the state and is not passed on.
            inside = line.find("Section \"Monitor\"") != std::string::npos;
            continue;
        }
        if (line.find("EndSection") != std::string::npos)
            return true;
        section->push_back(line);
    }
    // Reached without an EndSection after the start: a section that runs to the end of the file
    // still counts.
    return inside;
}

// The indented key of a section line and the rest of it.
std::pair<std::string, std::string> SectionEntry(const std::string& line) {
    // Splits at the first blank or tab after the indentation: "HorizSync   31-48" gives
    // "HorizSync" and "31-48". A key that stands alone comes with an empty value.
    const std::string entry = Trim(line);
    const std::size_t blank = entry.find_first_of(" \t");
    if (blank == std::string::npos)
        return {entry, ""};
    return {entry.substr(0, blank), Trim(entry.substr(blank))};
}

// The releases' own form: the identifier names the monitor.
void ReadMonitorSection(const std::vector<std::string>& section, std::string* info,
                        std::string* name) {
    *info = "devicetype=monitor";
    for (const std::string& line : section) {
        const auto [key, value] = SectionEntry(line);
        if (key == "Identifier") {
            *name = Unquoted(value);
            *info += kField + std::string("Identifier=") + *name;
        } else if (key == "HorizSync" || key == "VertRefresh") {
            *info += kField + key + "=" + value;
        }
    }
}

void ReadMonitorConfig(Tree& tree, int release) {
    std::vector<std::string> section;
    if (!MonitorSectionLines(&section))
        return;
    std::string info, name;
    // Only 7.2 and 7.3 use the identifier form; 8.0 and an unknown release take the other branch.
    if (release == 72 || release == 73) {
        ReadMonitorSection(section, &info, &name);
    } else {
        // Other releases: the model name names the monitor, its first word
        // the maker.
        for (const std::string& line : section) {
            const auto [key, value] = SectionEntry(line);
            if (key == "ModelName") {
                // For "Maker 17X" the vendor is "Maker". A name without a blank serves whole as
                // the vendor too.
                name = Unquoted(value);
                info +=
                    "VendorName=" + name.substr(0, name.find(' ')) + kField + "ModelName=" + name;
            } else if (key == "HorizSync" || key == "VertRefresh") {
                info += kField + key + "=" + value;
            }
        }
    }
    // Two group separators with nothing between them leave the driver group empty, so a monitor's
    // text has the same groups as that of other devices. They also make the text non-empty, so
    // AddDeviceNode accepts a section without any known key.
    info += std::string(kField) + kGroup + kField + kGroup + kField;
    AddDeviceNode(tree, info, kMonitor, name);
}

// Appends to the head node of a category, cut to the node's fields.
void AppendToHead(Category& c, const std::string& text) {
    // The limit applies to the sum, so a long head text leaves less room for the addition.
    // Requires nodes[0], which BuildInventory creates for each category.
    c.nodes[0].Info = (c.nodes[0].Info + text).substr(0, kInfoMax);
}

void ReadMouseConfig(Tree& tree) {
    std::string file;
    if (!ReadText("/etc/sysconfig/mouse", &file))
        return;
    std::string text, fullname;
    for (const std::string& line : LineStrings(file)) {
        // The separator goes between lines only, so the text does not begin with one.
        if (!text.empty())
            text += kField;
        text += line;
        if (line.rfind("FULLNAME", 0) == 0)
            fullname = Unquoted(line.substr(line.find('=') + 1));
    }
    Category& mice = tree[kMouse];
    if (mice.Count > 0) {
        // hwconf's record keeps its fields up to the device name; its driver
        // follows the configuration.
        std::string& info = mice.nodes[0].Info;
        const std::string driverKey = kField + std::string("driver=");
        const std::size_t driver = info.find(driverKey);
        text += std::string(kField) + kGroup;
        // Copies the driver field with its leading separator. The search starts two characters on,
        // past that separator, and so finds the next one; if there is none, the copy runs to the
        // end.
        if (driver != std::string::npos)
            text += info.substr(driver, info.find(kField, driver + 2) - driver);
        // Cuts the record after the device name's value, or empties it when there is no such
        // field. The driver had to be copied first, since this removes it.
        const std::size_t devicename = info.find("devicename=");
        info = devicename == std::string::npos ? "" : info.substr(0, info.find(kField, devicename));
    }
    text += kGroup;
    // Without a mouse line in the interrupt table the category is reported as empty, even if
    // hwconf had a record.
    if (GetIrq("mouse", &text) == 0) {
        mice.Count = 0;
        return;
    }
    GetIoPorts("mouse", &text);
    // Without hwconf's record the configuration alone is the mouse.
    mice.Count = std::max<uint32_t>(mice.Count, 1);
    AppendToHead(mice, text);
    mice.nodes[0].Name = fullname.substr(0, kNameMax);
}

void ReadKeyboardConfig(Tree& tree) {
    std::string file;
    if (!ReadText("/etc/sysconfig/keyboard", &file))
        return;
    std::string text = "devicetype=keyboard" + std::string(kField);
    for (const std::string& line : LineStrings(file)) text += line + kField;
    Category& keyboards = tree[kKeyboard];
    keyboards.nodes[0].Name = "keyboard";
    // With no record from hwconf the head starts blank, so that only the configuration's text ends
    // up in it.
    if (keyboards.Count == 0)
        keyboards.nodes[0].Info.clear();
    text += kGroup + std::string(kField) + kGroup;
    std::string irq;  // only the I/O ports join the text
    // As with the mouse, no interrupt means no keyboard, and a Count of 0 keeps the head out of
    // the file.
    if (GetIrq("keyboard", &irq) == 0) {
        keyboards.Count = 0;
        return;
    }
    // Exactly one keyboard is reported; nodes after the head are left out of the file.
    keyboards.Count = 1;
    GetIoPorts("keyboard", &text);
    AppendToHead(keyboards, text);
}

// One row of the table in AddFixedDevices. irq, ports and dma are the words looked for in the
// /proc lines, in lower case because ProcLines lowers those.
struct FixedDevice {
    int category;
    const char* name;
    const char* info;
    const char* irq;
    const char* ports;
    const char* dma;  // null: none
};

void AddFixedDevices(Tree& tree) {
    // Closes the device fields and an empty driver group, so the interrupt, ports and DMA channel
    // added below fall into the resource group.
    const std::string groups = std::string(kField) + kGroup + kField + kGroup;
    // clang-format off
    const FixedDevice devices[] = {
        {kFloppyController, "floppy controller", "DeviceType=floppy controller", "floppy", "floppy", "floppy"},
        {kIdeChannel, "IDE channel ide0", "devicename=IDE channel ide0", "ide0", "ide0", nullptr},
        {kIdeChannel, "IDE channel ide1", "devicename=IDE channel ide1", "ide1", "ide1", nullptr},
        {kSystem, "timer", "device=timer", "timer", "timer", nullptr},
        {kSystem, "DMA", "device=DMA", "cascade", "dma", "cascade"},
        {kSystem, "real time clock", "device=real time clock", "rtc", "rtc", nullptr},
    };
    // clang-format on
    for (const FixedDevice& d : devices) {
        // The DMA entry is left out when /proc/dma cannot be read.
        if (std::strcmp(d.name, "DMA") == 0 && access(ProcPath("/proc/dma").c_str(), R_OK) != 0)
            continue;
        std::string info = d.info + groups;
        if (d.category == kIdeChannel)
            info += " ";
        // The interrupt table decides whether the device exists. If it has no line with "ide1",
        // only the other IDE channel can be listed.
        if (GetIrq(d.irq, &info) == 0)
            continue;
        GetIoPorts(d.ports, &info);
        if (d.dma != nullptr)
            GetDma(d.dma, &info);
        AddDeviceNode(tree, info, d.category, d.name);
    }
}

// --- the file

int WriteInventoryFile(const Tree& tree, const std::string& logical) {
    // Layout: one line with the count of each category, the name lines, a blank line, the info
    // lines. ReadInventory relies on this order and on the blank line as the divider.
    std::string text;
    for (const Category& c : tree) text += std::to_string(c.Count) + " ";
    text += "\n";
    // Writes one numbered line per device, with its info or its name. Both runs walk the tree
    // alike, so a device has the same prefix in both halves.
    auto lines = [&](bool info) {
        char prefix[32];
        for (int category = 0; category < kInventoryCategories; ++category) {
            const Category& c = tree[static_cast<std::size_t>(category)];
            for (uint32_t k = 1; k <= c.Count; ++k) {
                std::snprintf(prefix, sizeof prefix, "%3d number %3u ----", category, k);
                // A Count beyond the stored nodes gives a line with the prefix alone instead of a
                // read past the end.
                const Node* node = k <= c.nodes.size() ? &c.nodes[k - 1] : nullptr;
                text += prefix + (node == nullptr ? "" : info ? node->Info : node->Name) + "\n";
            }
        }
    };
    lines(false);
    text += "\n";
    lines(true);
    const std::string real = SysPath(logical);
    // The text goes to a file beside the target and is then renamed over it, so a reader sees
    // either the old inventory or the complete new one.
    const std::string temporary = real + ".new";
    if (!WriteWholeFile(temporary, text, 0666))
        return 0;
    return std::rename(temporary.c_str(), real.c_str()) == 0 ? 1 : 0;
}

int BuildInventory(const std::string& logical) {
    Tree tree;
    // Must come before any reader runs: the mouse and keyboard steps use nodes[0] without checking
    // that it exists.
    for (Category& c : tree) c.nodes.resize(1);
    const int release = GetRedhatRelease();
    const std::string table = PciTablePath(release);
    const int lspciWorked = get_lspci_v(tree, table);
    ReadHwconf(tree, lspciWorked == 1, table);
    ReadMonitorConfig(tree, release);
    ReadMouseConfig(tree);
    ReadKeyboardConfig(tree);
    AddFixedDevices(tree);
    return WriteInventoryFile(tree, logical);
}

int Device_Config_File_Test() {
    // The parent comes first in the list, because mkdir creates only the last part of a path.
    for (const char* dir : {kQarnDir, kInventoryDir}) {
        const std::string real = SysPath(dir);
        if (access(real.c_str(), F_OK) != 0 && mkdir(real.c_str(), 0700) != 0) {
            WriteSysLog(
                kIdentQarn,
                std::strcmp(dir, kQarnDir) == 0
                    ? ComposeMessage("Error #1530(Device_Config_File_Test): Can't create %s !", dir)
                    : ComposeMessage("Error #1531(Device_Config_File_Test): Can't create %s!",
                                     dir));
            return -1;
        }
    }
    const std::string file = SysPath(kInventoryFile);
    // Creates an empty inventory if there is none, so that a later comparison has a file to read.
    // ReadInventory does not accept it as an inventory.
    if (access(file.c_str(), F_OK) != 0 && !WriteWholeFile(file, "", 0666)) {
        WriteSysLog(kIdentQarn,
                    ComposeMessage("Error #1532(Device_Config_File_Test): Can't create %s!",
                                   kInventoryFile));
        return -1;
    }
    return 1;
}

// Line 1 and the name and info lines of the file.
bool ReadInventory(std::vector<std::string>* head, std::vector<std::string>* names,
                   std::vector<std::string>* infos) {
    std::string text;
    // An empty file is one that was created but not yet filled by a scan, so it counts as no
    // inventory.
    if (!ReadText(kInventoryFile, &text) || text.empty())
        return false;
    std::vector<std::string> lines = LineStrings(text);
    for (std::string& c : SplitWords(lines[0])) head->push_back(std::move(c));
    std::size_t i = 1;
    for (; i < lines.size() && !lines[i].empty(); ++i) names->push_back(lines[i]);
    // The increment steps over the blank divider. Each info line is cut to the prefix and the 999
    // characters a node can hold.
    for (++i; i < lines.size(); ++i) infos->push_back(lines[i].substr(0, kLinePrefix + kInfoMax));
    return true;
}

// Compares the numbers in a line's prefix. In "  3 number   2 ----" the first atoi stops at the
// blank and gives category 3, the second starts at column 11 and gives device 2. A negative device
// matches any number. The length test keeps the second read inside the line.
bool LineIs(const std::string& line, int category, int device) {
    return line.size() >= kLinePrefix && std::atoi(line.c_str()) == category &&
           (device < 0 || std::atoi(line.c_str() + kDeviceNumberAt) == device);
}

}  // namespace

// Makes sure the directories exist before it rebuilds the inventory. Returns 1 when the new file
// is in place and 0 when it could not be written.
int RescanInventory() {
    Device_Config_File_Test();
    return BuildInventory(kInventoryFile);
}

// Answers one query, with the text in *out, which is cleared first so that no earlier answer
// survives a failure. 0 means nothing found or failed; for kHwCompare 1 means the hardware has
// changed.
int HwInventory(int function, std::string* out, int category, int device) {
    out->clear();
    Device_Config_File_Test();
    if (category == kPciDeviceListAlias)
        category = kPciDeviceList;
    std::vector<std::string> head, names, infos;
    switch (function) {
        case kHwCategories: {
            if (!ReadInventory(&head, &names, &infos))
                return 0;
            // Stops before the PCI list, whose devices appear under their own categories as well.
            // Counts of "0 0 1 2" give "2:3".
            for (int c = 0; c < kPciDeviceList && c < static_cast<int>(head.size()); ++c)
                if (std::atoi(head[static_cast<std::size_t>(c)].c_str()) != 0)
                    *out += std::to_string(c) + ":";
            // Drops the colon after the last entry; pop_back on an empty string would be
            // undefined.
            if (!out->empty())
                out->pop_back();
            return 1;
        }
        case kHwCategoryDevices: {
            if (category < 1 || category > kPciDeviceList || !ReadInventory(&head, &names, &infos))
                return 0;
            int number = 0;
            // The devices are numbered from 1 as they are met, which gives a text like
            // "1$first:2$second". A category without devices returns 0.
            for (const std::string& line : names)
                if (LineIs(line, category, -1))
                    *out += std::to_string(++number) + "$" + line.substr(kLinePrefix) + ":";
            if (!out->empty())
                out->pop_back();
            return number > 0 ? 1 : 0;
        }
        case kHwDeviceInfo: {
            if (category < 1 || category > kPciDeviceList || !ReadInventory(&head, &names, &infos))
                return 0;
            // The first matching line wins, so a negative device returns the category's first one.
            for (const std::string& line : infos) {
                if (LineIs(line, category, device)) {
                    *out = line.substr(kLinePrefix);
                    return 1;
                }
            }
            return 0;
        }
        case kHwRescan:
            return RescanInventory();
        case kHwCompare: {
            // The current hardware goes to a file of its own, which leaves the saved inventory
            // untouched by a comparison.
            if (BuildInventory(kUpdateFile) != 1)
                return 0;
            const std::vector<std::string> argv = {"diff", SysPath(kInventoryFile),
                                                   SysPath(kUpdateFile)};
            std::string ignored;
            const int status = ProgramOutput(argv, &ignored);
            // If diff could not be run or was not found, cmp compares the files instead.
            if (status == -1 || (WIFEXITED(status) && WEXITSTATUS(status) == 127))
                return ProgramOutput({"cmp", argv[1], argv[2]}, &ignored) == 0 ? 0 : 1;
            // diff ends with 0 for equal files and 1 for different ones. Its status for trouble is
            // above 1 and is reported as a change too.
            return WIFEXITED(status) && WEXITSTATUS(status) != 0 ? 1 : 0;
        }
        default:
            return 0;
    }
}

}  // namespace qarn
