/*
 * Serves OIDs that carry a function number and its arguments in their own components. The Get
 * functions print the reply straight to standard output, the OID line first, then as a rule a type
 * line and a value line; the arguments are cut from the OID by ComponentNumber and Components.
 * SetDiscoveryEntry prints nothing and reports through its return value. GetVESKDiscovery stands
 * apart: it fills a caller's buffer with a record about the console or with the distribution's
 * name, using the version, port and release-file parsers above it.
 */
#include "passhandler/service_tables.h"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "common/exec_command.h"
#include "common/message.h"
#include "common/sys_log.h"
#include "common/sys_path.h"
#include "common/text_scan.h"
#include "hostinfo/discovery.h"
#include "hostinfo/hw_inventory.h"
#include "hostinfo/nic_stats.h"
#include "hostinfo/smart.h"
#include "passhandler/special_table.h"
#include "passhandler/sw_inventory.h"
#include "platform/unique_fd.h"

namespace qarn {
namespace {

// Component 10 of a service-table OID is the function or column; 11 on are
// its arguments.
constexpr int kFirstArgument = 11;
constexpr int32_t kSWListPage = 1;

// Disk list columns.
constexpr int32_t kDiskCount = 1;
constexpr int32_t kDiskNames = 2;
constexpr long kDiskSlots = 10;
constexpr std::size_t kDiskNameMax = 32;

// Hardware inventory columns.
constexpr int32_t kHwListCategories = 1;
constexpr int32_t kHwListDevices = 2;
constexpr int32_t kHwShowDevice = 3;
constexpr int32_t kHwAskRescan = 4;

// NIC statistics columns.
constexpr int32_t kNicErrorCount = 1;
constexpr int32_t kNicDropCount = 2;
constexpr int32_t kNicLanConfig = 3;

// GetOIDSubString counts one higher than the component numbers used here, hence the + 1. Text
// without digits gives 0, so such a component cannot be told from a real 0.
long ComponentNumber(const char* oid, int component) {
    return std::atol(GetOIDSubString(oid, component + 1, 1).c_str());
}

// Discovery functions by number, and the parameter each takes from the OID.
constexpr int kFunctionComponent = 10;
constexpr int32_t kSegmentCount = 1;
constexpr int32_t kSegmentList = 2;
constexpr int32_t kSegmentScanTime = 3;
constexpr int32_t kHostAlive = 4;
constexpr int32_t kSegmentRescan = 5;
constexpr int32_t kSegmentDelete = 6;
constexpr int32_t kSegmentAdd = 7;
constexpr int32_t kHostCount = 8;
constexpr int32_t kHostPage = 9;
constexpr int32_t kHostLine = 10;
constexpr int32_t kHostDelete = 11;
constexpr int32_t kHostAdd = 12;
constexpr std::size_t kDiscoveryResultBytes = 1024;
// The value becomes part of a file name: with the eight characters of "__rescan" or "__addseg" it
// reaches 208 at most, below the usual Linux limit of 255.
constexpr std::size_t kMarkerValueMax = 200;
constexpr int kSegmentComponents = 5;  // prefix.a.b.c.d
// The segment takes components 11 to 15 and its repeated prefix 16, so the host's four start at
// 17.
constexpr int kHostFirstComponent = 17;

// Components `first` on, `n` of them, as dotted text.
std::string Components(const char* oid, int first, int n) {
    return GetOIDSubString(oid, first + 1, n);
}

// Builds the argument text for GetVESKIPDiscovery, for GET and SET alike. For the host functions
// the order is turned round: components 11 to 20 reading p.a.b.c.d.p.e.f.g.h give
// "e.f.g.h.p.a.b.c.d". A host page takes the segment and the one component after it.
std::string DiscoveryParameter(const char* oid, int32_t f) {
    switch (f) {
        case kSegmentCount:
            return "0";
        case kSegmentList:
            return Components(oid, kFirstArgument, 1);
        case kHostPage:
            return Components(oid, kFirstArgument, kSegmentComponents + 1);
        case kHostAlive:
        case kHostLine:
        case kHostDelete:
        case kHostAdd:
            // The host follows the segment and its repeated prefix.
            return Components(oid, kHostFirstComponent, 4) + "." +
                   Components(oid, kFirstArgument, kSegmentComponents);
        default:
            return Components(oid, kFirstArgument, kSegmentComponents);
    }
}

// The value line; every value ends in a newline.
void PrintValue(const std::string& text) {
    std::printf("%s\n", text.c_str());
}

}  // namespace

void GetDiscoveryEntry(const char* oid, int32_t f) {
    std::printf("%s\n", oid);
    char result[kDiscoveryResultBytes] = "";
    const std::string parameter = DiscoveryParameter(oid, f);
    switch (f) {
        case kSegmentCount:
        case kHostCount:
            GetVESKIPDiscovery(f, parameter.c_str(), result, sizeof result);
            // An integer reply needs a number on its value line, so an empty result is sent as 0.
            std::printf("integer\n%s\n", result[0] != '\0' ? result : "0");
            return;
        case kSegmentList:
        case kSegmentScanTime:
        case kHostPage:
        case kHostLine:
            GetVESKIPDiscovery(f, parameter.c_str(), result, sizeof result);
            std::printf("string\n%s\n", result);
            return;
        case kHostAlive:
            GetVESKIPDiscovery(f, parameter.c_str(), result, sizeof result);
            // The answer is a raw byte of value 1, not the character '1', and has to be turned
            // into text before printing.
            std::printf("string\n%s\n", result[0] == 1 ? "1" : "0");
            return;
        // The functions that change something are run by SetDiscoveryEntry only. A GET of one
        // calls nothing and stops after the type line.
        default:
            std::printf("string\n");
    }
}

void GetSWInfoEntry(const char* oid, int32_t f) {
    std::printf("%s\nstring\n", oid);
    const long page = ComponentNumber(oid, kFirstArgument);
    std::string text;
    // Page 0 asks for the whole list and any other number for that page. A function outside the
    // range leaves the text empty, but the value line is still printed.
    if (f >= kSWServices && f <= kSWEnvironment)
        CtlSWInfo(f, page != 0 ? kSWListPage : kSWWholeList, &text, page);
    // The package records end in real newlines; the reply carries one line.
    PrintValue(EscapeReplyText(text, kEscapeNewlines, kSWBufferSize - 1));
}

void GetHWInventoryEntry(const char* oid, int32_t f) {
    std::printf("%s\nstring\n", oid);
    const int category = static_cast<int>(ComponentNumber(oid, kFirstArgument));
    const int device = static_cast<int>(ComponentNumber(oid, kFirstArgument + 1));
    std::string text;
    switch (f) {
        case kHwListCategories:
            HwInventory(kHwCategories, &text, 0, 0);
            break;
        case kHwListDevices:
            HwInventory(kHwCategoryDevices, &text, category, 0);
            break;
        case kHwShowDevice:
            // A return of 0 replaces whatever text came back, so the reader gets a message instead
            // of an empty value.
            if (HwInventory(kHwDeviceInfo, &text, category, device) == 0)
                text = "No such device";
            break;
        case kHwAskRescan:
            // Reading this column is itself the request for a rescan. The call finishes before the
            // assignment, so anything it wrote to text is replaced by one of the two messages.
            text = HwInventory(kHwRescan, &text, 0, 0) == 1 ? "Rescan successfully!"
                                                            : "Rescan failed!";
            break;
    }
    PrintValue(text);
}

void GetDiskListEntry(const char* oid, int32_t f) {
    std::printf("%s\n", oid);
    if (f == kDiskCount) {
        std::printf("integer\n%d\n", BuildHdTable());
    } else if (f == kDiskNames) {
        const long slot = ComponentNumber(oid, kFirstArgument);
        // Room for ten names of 32 characters, each with a separator, and the terminator: 10 * 33
        // + 1 = 331 bytes.
        char list[kDiskSlots * (kDiskNameMax + 1) + 1] = "";
        // Stands for a slot without a name: a number outside 1 to 10, a failed listing or an empty
        // entry.
        std::string_view name = "$";
        if (slot >= 1 && slot <= kDiskSlots && GetHdNameList(list, sizeof list, kDiskSlots) == 0) {
            std::string_view names(list);
            // For slot 2 of a list beginning "sda:sdb:" one pass drops "sda:", and the text up to
            // the next colon is "sdb".
            for (long i = 1; i < slot && !names.empty(); ++i)
                names.remove_prefix(std::min(names.size(), names.find(':') + 1));
            const std::string_view first = names.substr(0, names.find(':'));
            if (!first.empty())
                name = first;
        }
        // The name is a view into the list with no terminator of its own, so its length must be
        // passed as the precision.
        std::printf("string\n%.*s\n", static_cast<int>(name.size()), name.data());
    }
}

void GetNICStatEntry(const char* oid, int32_t f) {
    std::printf("%s\n", oid);
    const int nic = static_cast<int>(ComponentNumber(oid, kFirstArgument));
    if (f == kNicErrorCount || f == kNicDropCount) {
        // Both start at 0 so that a defined number is printed even if GetNicErrors sets neither.
        uint64_t errors = 0, drops = 0;
        GetNicErrors(nic, &errors, &drops);
        std::printf("integer\n%ld\n", static_cast<long>(f == kNicErrorCount ? errors : drops));
    } else if (f == kNicLanConfig) {
        std::string text;
        GetLanInfo(nic, &text);
        // Newlines are escaped because the reply has one value line; a raw one would end the value
        // early.
        PrintValue(EscapeReplyText(text, kEscapeNewlines));
    }
}

// Returns 0 when the SET succeeded and 1 when it failed. For the add and rescan functions the
// value travels in the name of an empty marker file, which must exist before GetVESKIPDiscovery is
// called and is removed after it; "x" for a segment add makes /tmp/__addsegx, subject to SysPath.
int SetDiscoveryEntry(const char* oid, const char* value) {
    const int32_t f = static_cast<int32_t>(ComponentNumber(oid, kFunctionComponent));
    const std::string_view text = value != nullptr ? value : "";
    const char* marker = nullptr;
    switch (f) {
        case kSegmentRescan:
            marker = "/tmp/__rescan";
            break;
        case kSegmentAdd:
            marker = "/tmp/__addseg";
            break;
        case kHostAdd:
            marker = "/tmp/__addip";
            break;
        // A delete is described fully by the OID, so it needs no marker and its value is not
        // looked at.
        case kSegmentDelete:
        case kHostDelete:
            break;
        default:
            return 1;
    }
    std::string markerPath;
    if (marker != nullptr) {
        // A slash would let the value lead to another directory than the marker's own.
        if (text.empty() || text.find('/') != std::string_view::npos ||
            text.size() > kMarkerValueMax)
            return 1;
        // A name that exists already (a planted link too) fails the SET.
        markerPath = SysPath(marker) + std::string(text);
        // Closing the descriptor at the end of this block leaves the file in place; the unlink
        // below removes it. Since creation is exclusive, a second SET with the same value fails
        // while the first is still running.
        UniqueFd made(
            ::open(markerPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!made)
            return 1;
    }
    char result[kDiscoveryResultBytes] = "";
    GetVESKIPDiscovery(f, DiscoveryParameter(oid, f).c_str(), result, sizeof result);
    // Removed before the result is judged, so a failed request leaves no marker that would block
    // the next one with the same value.
    if (!markerPath.empty())
        ::unlink(markerPath.c_str());
    // A rescan counts as done once it has been asked for; its result is not examined. The others
    // need a raw first byte of 1.
    if (f == kSegmentRescan)
        return 0;
    return result[0] == 1 ? 0 : 1;
}

namespace {

constexpr char kConsoleAuthConf[] = "/var/www/vesk/conf/httpd_auth.conf";
constexpr char kConsoleConf[] = "/var/www/vesk/conf/httpd.conf";
constexpr std::size_t kSystemRetMax = 1023;
constexpr std::size_t kReleaseLineMax = 254;

// A fixed command's output, at most 1,023 characters, less one final newline.
std::string SystemRetStr(const char* command) {
    std::string text = GetCommandOutput(command, "ret");
    if (text.size() > kSystemRetMax) {
        text.resize(kSystemRetMax);
        WriteSysLog(
            kIdentDumb,
            "Warnning #1(SystemRetStr): Sysbuf is out of range! Some string will be cut off!");
    }
    return text;
}

// The number from the first digit of the first line beginning with `key`.
bool PortOf(const std::string& conf, const char* key, int* port) {
    // The first matching line decides: "Port 8080" gives 8080. A match without digits gives 0 and
    // still returns true, so ConsolePort does not go on to its second key.
    for (const std::string& line : LineStrings(conf)) {
        if (line.rfind(key, 0) != 0)
            continue;
        const std::size_t digit = line.find_first_of("0123456789");
        *port = digit == std::string::npos ? 0 : std::atoi(line.c_str() + digit);
        return true;
    }
    return false;
}

// Gives 0 when the file cannot be read or has neither key. Port wins over Listen wherever the two
// stand in the file.
int ConsolePort() {
    std::string conf;
    if (!ReadWholeFile(SysPath(kConsoleConf), &conf))
        return 0;
    int port = 0;
    if (!PortOf(conf, "Port", &port))
        PortOf(conf, "Listen", &port);
    return port;
}

// The distribution named by /etc/os-release: PRETTY_NAME, else NAME.
bool OsReleaseName(std::string* out) {
    std::string text;
    ReadWholeFile(SysPath("/etc/os-release"), &text);
    std::string name;
    // PRETTY_NAME ends the search at once, while NAME is only remembered, because a PRETTY_NAME
    // may still follow it. Keys must stand at the start of the line, so "NAME=" does not match
    // inside "PRETTY_NAME=".
    for (const std::string& line : LineStrings(text)) {
        for (const char* key : {"PRETTY_NAME=", "NAME="}) {
            if (line.rfind(key, 0) != 0)
                continue;
            std::string value = line.substr(std::strlen(key));
            // Drops the first and last character of a quoted value. The length test keeps size() -
            // 2 from wrapping round on a lone quote.
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\''))
                value = value.substr(1, value.size() - 2);
            if (std::strcmp(key, "PRETTY_NAME=") == 0) {
                *out = value;
                return true;
            }
            name = value;
        }
    }
    if (name.empty())
        return false;
    *out = name;
    return true;
}

}  // namespace

// Packs a version into eight hex digits, one decimal digit each: two for the major number, two for
// the minor and four for the release. "vesk-3.12-45" gives 0x03120045. Text without a digit gives
// 0, and a part that is absent stays 0.
int32_t PackConsoleVersion(const std::string& text) {
    const std::size_t first = text.find_first_of("0123456789");
    if (first == std::string::npos)
        return 0;
    const char* p = text.c_str() + first;
    uint32_t packed = 0;
    char major[16];
    // Padding to two digits lets the code take both by position: 3 becomes "03".
    std::snprintf(major, sizeof major, "%02d", std::atoi(p));
    packed |= static_cast<uint32_t>(major[0] - '0') << 28 | static_cast<uint32_t>(major[1] - '0')
                                                                << 24;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p != '.')
        return static_cast<int32_t>(packed);
    ++p;
    // Minor digits fill from the left, so 3.5 gives 0x0350 in the upper half, where 3.12 gives
    // 0x0312.
    for (int shift = 20; shift >= 16 && *p >= '0' && *p <= '9'; shift -= 4, ++p)
        packed |= static_cast<uint32_t>(*p - '0') << shift;
    // The release is read only if the dash follows directly. "3.1.2-4" stops at the second dot and
    // gives 0x03100000.
    if (*p != '-')
        return static_cast<int32_t>(packed);
    char release[16];
    std::snprintf(release, sizeof release, "%04d", std::atoi(p + 1));
    for (int i = 0; i < 4; ++i) packed |= static_cast<uint32_t>(release[i] - '0') << (12 - 4 * i);
    return static_cast<int32_t>(packed);
}

// Returns 0 on success; on 1, *out is unchanged. "Foo Linux release 7.9 (Bar)" becomes "Foo Linux
// 7.9": the text before "release" plus the number after it.
int GetOSDistribution(const char* file, std::string* out) {
    std::string text;
    if (!ReadWholeFile(SysPath(file), &text)) {
        WriteSysLog(
            kIdentDumb,
            ComposeMessage("Warnning #2(GetOSDistribution): Can't open this file (%s)!", file));
        return 1;
    }
    for (std::string line : LineStrings(text)) {
        line = line.substr(0, kReleaseLineMax);
        const std::size_t at = line.find("release");
        if (at == std::string::npos)
            continue;
        std::string version;
        // Starts at "release" so that digits in the product's name are not taken for the version.
        // With no blank after the number, the count is huge and substr stops at the end of the
        // line.
        const std::size_t digit = line.find_first_of("0123456789", at);
        if (digit != std::string::npos)
            version = line.substr(digit, line.find(' ', digit) - digit);
        *out = line.substr(0, at) + version;
        return 0;
    }
    return 1;
}

// For the record type modelName must not be null, as it is joined into a string. The fields are
// separated by bars, and the packed version is written in decimal: 0x03120045 appears as 51511365.
void GetVESKDiscovery(int32_t type, const char* modelName, char* out, std::size_t size) {
    std::string text;
    if (type == kDiscoveryRecord) {
        const bool running =
            SystemRetStr("ps -eo \"%p%a\"").find(kConsoleAuthConf) != std::string::npos;
        // Zeroed and filled to one byte less than its size, because gethostname need not terminate
        // a name it cuts short.
        char host[256] = {};
        ::gethostname(host, sizeof host - 1);
        int32_t version = 0;
        // The exit status is checked first, so rpm's message about a package it does not know is
        // never parsed as a version.
        if (ExecCommand(kExecShell, "rpm -q vesk >/dev/null") == 0)
            version = PackConsoleVersion(SystemRetStr("rpm -q vesk"));
        text = std::string("1|") + (running ? "1" : "0") + "|" + modelName + "|100|" + host + "|" +
               std::to_string(static_cast<long>(version)) + "|" + std::to_string(ConsolePort());
    } else if (type == kDistributionText) {
        std::string name;
        // The first source that yields a name wins. Testing access first keeps GetOSDistribution
        // from logging a warning for a release file that this system simply does not have.
        const bool found = (::access(SysPath("/etc/redhat-release").c_str(), R_OK) == 0 &&
                            GetOSDistribution("/etc/redhat-release", &name) == 0) ||
                           (::access(SysPath("/etc/linpus-release").c_str(), R_OK) == 0 &&
                            GetOSDistribution("/etc/linpus-release", &name) == 0) ||
                           OsReleaseName(&name);
        utsname u{};
        ::uname(&u);
        text = (found ? name : std::string("Unknow distribution")) + " (" + u.release + ")";
    } else {
        ExitWithMessage(kIdentDumb, "Error #39(GetVESKDiscovery): Function type error!");
    }
    // Text that does not fit is cut to size - 1 characters and still terminated.
    std::snprintf(out, size, "%s", text.c_str());
}

}  // namespace qarn
