// The discovery functions the management station calls: segments listed,
// added, deleted and rescanned, single hosts looked up, added and deleted,
// each under the discovery lock; and the daemon's start-up scan.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "common/exec_command.h"
#include "common/message.h"
#include "common/sys_log.h"
#include "common/sys_path.h"
#include "common/text_scan.h"
#include "hostinfo/discovery.h"
#include "platform/unique_fd.h"

namespace qarn {

namespace {

// The index file is a 4-byte count followed by 20-byte slots, each a segment name padded with zero
// bytes. A name has at most 18 characters (two for the prefix, a dot, 15 for the address), so it
// fits with its terminator.
constexpr std::size_t kIndexSlotBytes = 20;
constexpr std::size_t kIndexNameMax = 19;
constexpr int kPageItems = 10;
// Serves twice: as the exit status of a scan child that failed and as the number a failed rescan
// returns to the caller.
constexpr int kScanFailed = 255;

// The values are the function numbers callers pass as f, and they also index kForms, so both must
// keep the same order.
enum DiscoveryFunc {
    kGetSegNumber = 1,
    kGetSegList,
    kGetSegScanTime,
    kDiscTestIPInSeg,
    kDiscRescan,
    kDelSeg,
    kAddSeg,
    kGetIPNumber,
    kGetPageIPInfo,
    kGetIPInfo,
    kDelIP,
    kAddIPIntoSEG,
};

// The dots each function's parameter must hold (0: not checked).
struct ParameterForm {
    int dots;
    const char* wrong;
};
// Entry 0 only fills its place, so that f indexes the table directly. The dots follow from the
// form: 24.10.0.0.0 has 4, a page number adds one, and 10.0.0.5.24.10.0.0.0 has 8.
const ParameterForm kForms[] = {
    {0, nullptr},
    {0, nullptr},                                     // 1
    {0, nullptr},                                     // 2
    {4, "Parameter mask.IP is wrong !"},              // 3
    {8, "Parameter IP.mask.IP is wrong !"},           // 4
    {4, "Parameter mask.IP is wrong !"},              // 5
    {4, "Parameter mask.IP is wrong !"},              // 6
    {4, "Parameter mask.IP is wrong !"},              // 7
    {4, "Parameter mask.IP is wrong !"},              // 8
    {5, "Parameter mask.IP.pagenumber  is wrong !"},  // 9
    {8, "Parameter IP.mask.IP is wrong !"},           // 10
    {8, "Parameter IP.mask.IP is wrong !"},           // 11
    {8, "Parameter IP.mask.IP is wrong !"},           // 12
};

void Report(const char* ident, const char* kind, int number, const char* function,
            const char* detail) {
    WriteSysLog(ident, ComposeMessage("%s #%d(%s): %s \n", kind, number, function, detail));
}

void ReportError(const char* ident, int number, const char* function, const char* detail) {
    Report(ident, "Error", number, function, detail);
}

std::string IndexPath() {
    return SysPath(kDiscoveryIndex);
}

// The index's names in slot order; false when it cannot be read.
bool ReadIndex(std::vector<std::string>* names, bool* opened = nullptr) {
    names->clear();
    UniqueFd fd(::open(IndexPath().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    // Lets a caller tell an index that cannot be opened from one too short to hold its count.
    if (opened != nullptr)
        *opened = static_cast<bool>(fd);
    if (!fd)
        return false;
    uint32_t count = 0;
    if (::pread(fd.get(), &count, sizeof count, 0) != sizeof count)
        return false;
    // A file that ends before its count is reached stops the loop, so names can hold fewer entries
    // than count.
    for (uint32_t i = 0; i < count; ++i) {
        char slot[kIndexSlotBytes] = {};
        if (::pread(fd.get(), slot, sizeof slot, 4 + static_cast<off_t>(kIndexSlotBytes) * i) <= 0)
            break;
        names->emplace_back(slot, ::strnlen(slot, kIndexNameMax));
    }
    return true;
}

// Writes the whole index; false on an I/O error.
bool WriteIndex(const std::vector<std::string>& names) {
    UniqueFd fd(::open(IndexPath().c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return false;
    std::string data(4 + kIndexSlotBytes * names.size(), '\0');
    const uint32_t count = static_cast<uint32_t>(names.size());
    std::memcpy(data.data(), &count, sizeof count);
    // The range replaced and the text put in are equally long, at most 19 bytes, so the buffer
    // keeps its size and the slot's remaining zero bytes end the name. Two names make 44 bytes.
    for (std::size_t i = 0; i < names.size(); ++i)
        data.replace(4 + kIndexSlotBytes * i, std::min(names[i].size(), kIndexNameMax), names[i], 0,
                     kIndexNameMax);
    // The cut after the write removes the slots left over when the list has become shorter.
    return ::pwrite(fd.get(), data.data(), data.size(), 0) == static_cast<ssize_t>(data.size()) &&
           ::ftruncate(fd.get(), static_cast<off_t>(data.size())) == 0;
}

// Compares the exact text, so the name must be spelled as SegmentName writes it: 24.10.0.0.5 does
// not find 24.10.0.0.0. An unreadable index also gives -1. Get_Seg_Scan_Time and Get_IP_Number put
// the caller's text into a path only after this test, so that the path names a listed segment.
int FindSegIndex(const std::string& name) {
    std::vector<std::string> names;
    if (!ReadIndex(&names))
        return -1;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name)
            return static_cast<int>(i);
    return -1;
}

std::string SegmentPath(const std::string& name) {
    return SysPath(std::string(kDiscoveryDir) + "/" + name);
}

// Counts the network and broadcast addresses too: 256 for prefix 24, 4 for prefix 30. Prefix 0
// would shift by 32, which is undefined; the parsers let only 17 to 30 through.
uint32_t SegmentSize(int prefix) {
    return 1u << (32 - prefix);
}

// Converted to network byte order so that it can be combined directly with the parsed addresses.
uint32_t Mask(int prefix) {
    return htonl(0xFFFFFFFFu << (32 - prefix));
}

// The flag bytes of a segment file; false when it cannot be read.
bool ReadFlags(const std::string& name, int prefix, std::string* flags) {
    UniqueFd fd(::open(SegmentPath(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return false;
    flags->assign(SegmentSize(prefix), '\0');
    // A short read counts as failure, so after success each index below the segment's size is
    // usable.
    return ::pread(fd.get(), flags->data(), flags->size(), kSegmentHeaderBytes) ==
           static_cast<ssize_t>(flags->size());
}

// The line of host `index` up to its newline (at most 59 characters).
std::string ReadPeerLine(const std::string& name, int prefix, uint32_t index) {
    UniqueFd fd(::open(SegmentPath(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    // The slots follow the flags: host 5 of a segment with prefix 24 starts at byte 8 + 256 + 5 *
    // 60 = 564. Reading 59 bytes into a zeroed slot leaves the text terminated even without a
    // newline.
    char slot[kPeerSlotBytes] = {};
    if (!fd || ::pread(fd.get(), slot, kPeerSlotBytes - 1,
                       static_cast<off_t>(kSegmentHeaderBytes + SegmentSize(prefix) +
                                          kPeerSlotBytes * index)) <= 0)
        return "";
    std::string line(slot, ::strnlen(slot, kPeerSlotBytes - 1));
    return line.substr(0, line.find('\n'));
}

// A host and its segment as the IP.mask.IP functions check them: the host
// lies in the segment, which is in the index.
struct HostInSegment {
    uint32_t host = 0;
    int prefix = 0;
    uint32_t net = 0;
    std::string name;
    uint32_t index = 0;
};

bool CheckHost(const std::string& parameter, const char* function, HostInSegment* h) {
    if (!ParseIPMaskIP(parameter, &h->host, &h->prefix, &h->net))
        return false;
    if ((h->host & Mask(h->prefix)) != h->net)
        return false;
    h->name = SegmentName(h->prefix, h->net);
    if (FindSegIndex(h->name) < 0) {
        ReportError(kIdentDumb, 1514, function, "Segment does not exist!");
        return false;
    }
    h->index = ntohl(h->host) - ntohl(h->net);
    return true;
}

// Gives 0 for an index that cannot be opened and an empty text for one that cannot be read;
// InitGetVESKIPDiscovery goes on with its scan in both cases.
std::string Get_Seg_Number() {
    std::vector<std::string> names;
    bool opened = false;
    if (!ReadIndex(&names, &opened)) {
        if (!opened) {
            ReportError(kIdentQarn, 1502, "Get_Seg_Number", "Can't open /etc/qarn/discovry/index!");
            return "0";
        }
        ReportError(kIdentQarn, 1502, "Get_Seg_Number", "Fail to read /etc/qarn/discovry/index!");
        return "";
    }
    return std::to_string(names.size());
}

// Items joined by "$", ended by "@" and the next page, or "@0".
std::string PageText(const std::vector<std::string>& items, bool more, int page) {
    // Items a and b on page 0 give a$b@1 when more follow, else a$b@0.
    if (items.empty())
        return "@0";
    std::string text;
    for (const std::string& item : items) text += item + "$";
    text.pop_back();
    return text + "@" + (more ? std::to_string(page + 1) : "0");
}

std::string Get_Seg_List(int page) {
    if (page < 0) {
        ReportError(kIdentDumb, 1512, "Get_Seg_List", "Page number is less than zero!");
        return "";
    }
    std::vector<std::string> names;
    if (!ReadIndex(&names))
        return "@0";
    // Pages count from 0. With 12 names, page 1 holds the last two and ends in @0; a page past the
    // end gives @0 alone.
    const std::size_t first = static_cast<std::size_t>(page) * kPageItems;
    if (first >= names.size())
        return "@0";
    const std::size_t end = std::min(first + kPageItems, names.size());
    return PageText(
        {names.begin() + static_cast<long>(first), names.begin() + static_cast<long>(end)},
        end < names.size(), page);
}

std::string Get_Seg_Scan_Time(const std::string& name) {
    if (FindSegIndex(name) < 0) {
        ReportError(kIdentDumb, 1514, "Get_Seg_Scan_Time", "Segment does not exist!");
        return "";
    }
    UniqueFd fd(::open(SegmentPath(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        ReportError(kIdentDumb, 1506, "Get_Seg_Scan_Time", "Segment file does not exist!");
        return "";
    }
    uint32_t scanTime = 0;
    if (::pread(fd.get(), &scanTime, sizeof scanTime, 4) != sizeof scanTime) {
        ReportError(kIdentDumb, 1505, "Get_Seg_Scan_Time", "Segment file can't be opened!");
        return "";
    }
    const time_t t = scanTime;
    tm local{};
    ::localtime_r(&t, &local);
    char text[64];
    std::snprintf(text, sizeof text, "%d-%02d-%02dT%02d-%02d-%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

bool Disc_Test_IP_in_Seg(const std::string& parameter) {
    HostInSegment h;
    std::string flags;
    // The order matters: CheckHost fills h before ReadFlags uses it, and flags has an entry for
    // h.index only once ReadFlags has succeeded.
    return CheckHost(parameter, "Disc_Test_IP_in_Seg", &h) && ReadFlags(h.name, h.prefix, &flags) &&
           flags[h.index] == '1';
}

// A scan of the segment in a child; the alive count, or -1 (a failed scan).
int Disc_Rescan(const std::string& name, bool fromAddSeg) {
    // The child's exit status carries success or failure only; the count comes back through the
    // first four bytes of the segment file. The parent waits for the child, so the lock held by
    // the caller covers the whole scan.
    int prefix = 0;
    uint32_t address = 0;
    if (!ParseMaskIP(name, &prefix, &address))
        return -1;
    // Add_Seg has just written the name to the index itself and skips this test.
    if (!fromAddSeg && FindSegIndex(name) < 0) {
        ReportError(kIdentDumb, 1514, "Disc_Rescan", "Segment does not exist!");
        return -1;
    }
    // Empties the temporary file before the scan, so that answers of an earlier one do not get
    // into the new segment file.
    UniqueFd temp(::open(SysPath(kDiscoveryTempFile).c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!temp)
        return -1;
    temp.Reset();
    // Output still buffered would be copied into the child and could be written twice.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        const int alive = ping(address, prefix);
        if (alive < 0)
            ReportError(kIdentDumb, 1517, "ping", "Discover IP failed!");
        // The count can pass 255: the status says only whether the scan ran.
        ::_exit(alive < 0 ? kScanFailed : 0);
    }
    int status = 0;
    // A signal can interrupt the wait; giving up then would read the segment file before the scan
    // is done and leave the child unreaped.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    UniqueFd segment(::open(SegmentFilePath(prefix, address & Mask(prefix)).c_str(),
                            O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    uint32_t alive = 0;
    if (!segment || ::pread(segment.get(), &alive, sizeof alive, 0) != sizeof alive)
        return -1;
    return static_cast<int>(alive);
}

bool Del_Seg(const std::string& parameter) {
    int prefix = 0;
    uint32_t address = 0;
    if (!ParseMaskIP(parameter, &prefix, &address))
        return false;
    // Host bits are cleared, so 24.10.0.0.5 deletes the segment 24.10.0.0.0.
    const std::string name = SegmentName(prefix, address & Mask(prefix));
    std::vector<std::string> names;
    if (!ReadIndex(&names)) {
        ReportError(kIdentQarn, 1513, "Add_Seg", "CONFIG FILE /etc/qarn/discovry/index I/O error!");
        return false;
    }
    auto found = std::find(names.begin(), names.end(), name);
    if (found == names.end())
        return false;
    names.erase(found);
    // The index is changed before the file is removed: a failure here returns with the segment
    // file still in place. The unlink's own result is ignored, since a segment whose scan failed
    // may have no file.
    if (!WriteIndex(names)) {
        ReportError(kIdentQarn, 1513, "Add_Seg", "CONFIG FILE /etc/qarn/discovry/index I/O error!");
        return false;
    }
    ::unlink(SegmentPath(name).c_str());
    return true;
}

bool Add_Seg(const std::string& parameter) {
    int prefix = 0;
    uint32_t address = 0;
    if (!ParseMaskIP(parameter, &prefix, &address))
        return false;
    const std::string name = SegmentName(prefix, address & Mask(prefix));
    std::vector<std::string> names;
    bool opened = false;
    if (!ReadIndex(&names, &opened)) {
        if (!opened)
            ReportError(kIdentQarn, 1502, "Add_Seg", "Can't open /etc/qarn/discovry/index!");
        ReportError(kIdentQarn, 1513, "Add_Seg", "CONFIG FILE /etc/qarn/discovry/index I/O error!");
        return false;
    }
    // A segment already listed counts as success and is not scanned again; Disc_Rescan is there
    // for that.
    if (std::find(names.begin(), names.end(), name) != names.end())
        return true;
    names.push_back(name);
    if (!WriteIndex(names)) {
        ReportError(kIdentQarn, 1513, "Add_Seg", "CONFIG FILE /etc/qarn/discovry/index I/O error!");
        return false;
    }
    // The result is ignored: the segment stays listed even when its scan fails, and Get_IP_Number
    // answers 0 while there is no segment file.
    Disc_Rescan(name, true);
    return true;
}

std::string Get_IP_Number(const std::string& name) {
    if (FindSegIndex(name) < 0) {
        ReportError(kIdentDumb, 1514, "Get_IP_Number", "Segment does not exist!");
        return "";
    }
    UniqueFd fd(::open(SegmentPath(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    uint32_t alive = 0;
    if (!fd || ::pread(fd.get(), &alive, sizeof alive, 0) != sizeof alive)
        return "0";
    return std::to_string(alive);
}

std::string Get_Page_IP_Info(const std::string& parameter) {
    int prefix = 0, page = 0;
    uint32_t address = 0;
    if (!ParseMaskIPPage(parameter, &prefix, &address, &page))
        return "";
    if (page < 0) {
        ReportError(kIdentDumb, 1512, "Get_Page_IP_Info", "Page number is less than zero!");
        return "";
    }
    // The address is not masked here, so a segment given with host bits set is not found.
    const std::string name = SegmentName(prefix, address);
    if (FindSegIndex(name) < 0) {
        ReportError(kIdentDumb, 1514, "Get_Page_IP_Info", "Segment does not exist!");
        return "";
    }
    std::string flags;
    if (!ReadFlags(name, prefix, &flags))
        return "";
    std::vector<std::string> lines;
    bool full = false;
    int k = 0;
    // Leaves out the first and last address, the network and broadcast ones: with prefix 30 only
    // indexes 1 and 2 remain.
    for (uint32_t i = 1; i + 1 < flags.size(); ++i) {
        if (flags[i] != '1')
            continue;
        // k counts the live hosts passed so far, those of earlier pages included. full is set only
        // when one more turns up after the page is filled: with 10 live hosts page 0 ends in @0,
        // with 11 in @1.
        if (k >= page * kPageItems + kPageItems) {
            full = true;
            break;
        }
        if (k >= page * kPageItems)
            lines.push_back(ReadPeerLine(name, prefix, i));
        ++k;
    }
    return PageText(lines, full, page);
}

std::string Get_IP_Info(const std::string& parameter) {
    HostInSegment h;
    std::string flags;
    if (!CheckHost(parameter, "Add_IP_Into_SEG", &h) || !ReadFlags(h.name, h.prefix, &flags) ||
        flags[h.index] != '1')
        return "";
    return ReadPeerLine(h.name, h.prefix, h.index);
}

bool Del_IP(const std::string& parameter) {
    HostInSegment h;
    if (!CheckHost(parameter, "Del_IP", &h))
        return false;
    UniqueFd fd(::open(SegmentPath(h.name).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    uint32_t alive = 0;
    if (!fd || ::pread(fd.get(), &alive, sizeof alive, 0) != sizeof alive)
        return false;
    char flag = 0;
    const off_t flagAt = static_cast<off_t>(kSegmentHeaderBytes + h.index);
    if (::pread(fd.get(), &flag, 1, flagAt) != 1)
        return false;
    // Returning here keeps a repeated deletion from lowering the count twice.
    if (flag == '0')
        return true;
    --alive;
    // The flag is written first, and the count only if that worked. The peer line stays in its
    // slot; Get_IP_Info and Get_Page_IP_Info test the flag before they read it.
    return ::pwrite(fd.get(), "0", 1, flagAt) == 1 &&
           ::pwrite(fd.get(), &alive, sizeof alive, 0) == sizeof alive;
}

bool Add_IP_Into_SEG(const std::string& parameter) {
    HostInSegment h;
    if (!CheckHost(parameter, "Add_IP_Into_SEG", &h))
        return false;
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        // pingonly stores the host's slot and flag itself, so only yes or no has to come back.
        // Status 1 means success here, the reverse of the child in Disc_Rescan, and a child ended
        // by a signal counts as failure.
        uint8_t result = 0;
        if (pingonly(h.host, h.prefix, &result) == 1)
            ::_exit(1);
        ReportError(kIdentDumb, 1516, "pingonly", "Signal IP returns a incorrect result!");
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

// size must be at least 1, or size - 1 wraps round; GetVESKIPDiscovery refuses 0. Longer text is
// cut to leave room for the terminator.
void PutText(const std::string& text, char* result, std::size_t size) {
    const std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(result, text.data(), n);
    result[n] = '\0';
}

// Writes the raw value, not the digit character used for flags in the segment files.
void PutByte(bool ok, char* result) {
    result[0] = ok ? 1 : 0;
}

// Runs with the discovery lock held and f already checked to lie in 1 to 12. Texts go through
// PutText and yes-or-no results through PutByte, so the caller must know from f how to read the
// buffer.
void RunFunction(int f, const std::string& parameter, char* result, std::size_t size) {
    switch (f) {
        case kGetSegNumber:
            return PutText(Get_Seg_Number(), result, size);
        case kGetSegList:
            return PutText(Get_Seg_List(std::atoi(parameter.c_str())), result, size);
        case kGetSegScanTime:
            return PutText(Get_Seg_Scan_Time(parameter), result, size);
        case kDiscTestIPInSeg:
            return PutByte(Disc_Test_IP_in_Seg(parameter), result);
        case kDiscRescan: {
            const int alive = Disc_Rescan(parameter, false);
            return PutText(std::to_string(alive < 0 ? kScanFailed : alive), result, size);
        }
        case kDelSeg:
            return PutByte(Del_Seg(parameter), result);
        case kAddSeg:
            return PutByte(Add_Seg(parameter), result);
        case kGetIPNumber:
            return PutText(Get_IP_Number(parameter), result, size);
        case kGetPageIPInfo:
            return PutText(Get_Page_IP_Info(parameter), result, size);
        case kGetIPInfo:
            return PutText(Get_IP_Info(parameter), result, size);
        case kDelIP:
            return PutByte(Del_IP(parameter), result);
        case kAddIPIntoSEG:
            return PutByte(Add_IP_Into_SEG(parameter), result);
    }
}

}  // namespace

void GetVESKIPDiscovery(int f, const char* parameter, char* result, std::size_t size) {
    if (result == nullptr || size == 0) {
        ReportError(kIdentDumb, 1509, "GetVESKIPDiscovery",
                    "Parameter is wrong! Returned buffer is NULL");
        return;
    }
    // Each early return below leaves this empty text, which a caller expecting a byte result reads
    // as 0.
    result[0] = '\0';
    // Has to come before the lock is taken, because it creates the lock file opened below.
    if (discoverytest() == -1)
        return;
    if (parameter == nullptr && f != kGetSegNumber) {
        ReportError(kIdentDumb, 1509, "GetVESKIPDiscovery", "Parameter is wrong!");
        return;
    }
    const std::string text = parameter != nullptr ? parameter : "";
    // The range test comes first and keeps f inside kForms. A number outside it is dropped without
    // a message.
    if (f >= 1 && f <= kAddIPIntoSEG && kForms[f].dots != 0 && CountDots(text) != kForms[f].dots) {
        ReportError(kIdentDumb, 1509, "GetVESKIPDiscovery", kForms[f].wrong);
        return;
    }
    if (f < 1 || f > kAddIPIntoSEG)
        return;
    int lock = ::open(SysPath(kDiscoveryLock).c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    // When LockDiscovery fails it has already closed the descriptor, so nothing is left to
    // release.
    if (lock < 0 || LockDiscovery(lock) != 1) {
        WriteSysLog(kIdentDumb,
                    ComposeMessage("Warning #1510(GetVESKIPDiscovery):Can't execute function %d, "
                                   "another operation is running!\n",
                                   f));
        return;
    }
    RunFunction(f, text, result, size);
    UnlockDiscovery(lock);
}

// Forks twice: the first child exits at once and is reaped here, so the daemon does not wait for
// the scan, and the grandchild passes to another parent that will reap it. The exit status of 1 on
// its paths carries no meaning, as nobody looks at it.
void InitGetVESKIPDiscovery() {
    std::fflush(nullptr);
    if (discoverytest() == -1)
        return;
    const pid_t child = ::fork();
    if (child < 0) {
        WriteSysLog(kIdentAgent, ComposeMessage("Error #%d(InitGetVESKIPDiscovery): %s!\n", 1515,
                                                "System call fork returns error!"));
        return;
    }
    if (child > 0) {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return;
    }
    // The grandchild scans, no longer a child of the daemon.
    const pid_t grandchild = ::fork();
    if (grandchild != 0) {
        if (grandchild < 0)
            WriteSysLog(kIdentAgent, ComposeMessage("Error #%d(InitGetVESKIPDiscovery): %s!\n",
                                                    1515, "System call fork returns error!"));
        ::_exit(1);
    }
    // Taken in the grandchild, because a lock held before the fork would not be inherited. The
    // exits below that skip UnlockDiscovery still release it, since it ends with the process.
    const int lock = ::open(SysPath(kDiscoveryLock).c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (lock < 0 || LockDiscovery(lock) != 1)
        ::_exit(1);
    const std::string segments = Get_Seg_Number();
    if (!segments.empty() && segments != "0")
        ::_exit(1);
    std::string output;
    ProgramOutput({"ifconfig"}, &output);
    std::string address, mask;
    for (const std::string& line : LineStrings(output))
        if (ParseIfconfigInet(line, &address, &mask))
            Add_Seg(std::to_string(MaskToPrefix(mask)) + "." + address);
    UnlockDiscovery(lock);
    ::_exit(1);
}

}  // namespace qarn
