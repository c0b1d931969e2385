/*
 * Answers queries about the monitored arrays as short text: a selector picks the value, and lists
 * are joined with ':' for members or '$' for arrays. GetRaidInfo() passes the request to
 * RaidText(), which handles the monitor-wide selectors itself and hands the rest to ArrayText()
 * once ArrayOfIndex() has found the entry. Entries are read in place, except that member names are
 * copied under RaidLock(), so a caller must not already hold that lock. GetRaidtabDevice() fills
 * in names an entry lacks, and SystemRetStr() separately captures a command's output.
 */
#include "raid/raid_values.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/exec_command.h"
#include "common/shared_segment.h"
#include "common/sys_log.h"
#include "common/sys_path.h"
#include "platform/unique_fd.h"
#include "raid/bay_table.h"
#include "raid/md_monitor.h"

namespace qarn {
namespace {

constexpr std::size_t kRetStrMax = 1023;

bool MonitoringOff() {
    return TurnOffRAID == 1 || RaidFailed == 1;
}

// Indexes are 1-based: 1 is md0 and 32 is md31. Null covers a bad index, an empty slot and
// monitoring being off, so callers need just one test.
const MdEntry* ArrayOfIndex(int index) {
    if (MonitoringOff() || index < 1 || index > kMdMinors)
        return nullptr;
    const MdMinorSlot& slot = MdMinorTable[index - 1];
    return slot.Present != 0 ? slot.Entry : nullptr;
}

std::string Join(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) {
        if (!out.empty())
            out += ':';
        out += p;
    }
    return out;
}

// The table position is the md driver's RAID5 layout number, so the order must stay as it is;
// layout 2 gives "left-symmetric".
const char* LayoutName(int32_t layout) {
    // clang-format off
    static constexpr const char* kRaid5Layouts[] = {
        "left-asymmetric", "right-asymmetric", "left-symmetric", "right-symmetric",
    };
    // clang-format on
    return layout >= 0 && layout < 4 ? kRaid5Layouts[layout] : "unknown";
}

std::string StatusNumbers(const MdEntry& e) {
    const MdArrayInfo& a = e.Info;
    char buf[160];
    std::snprintf(buf, sizeof buf, "%d:%d:%d:%d:%d:%d:%d:%u", a.nr_disks, a.active_disks,
                  a.working_disks, a.failed_disks, a.spare_disks, e.ResyncPct, e.RecoveryPct,
                  e.SeveritySnapshot);
    return buf;
}

// The members' short names: after the last "/", or from /etc/raidtab when
// the name is missing or has no "/". Copied under the lock the recovery
// worker clears names under.
std::vector<std::string> MemberNames(const MdEntry& e) {
    std::vector<std::string> names;
    char copy[kMdMaxMembers][32];
    int32_t count = 0;
    {
        // The lock covers just the copy, so the recovery worker is not held up while /etc/raidtab
        // is read below. MemberCount() is capped at kMdMaxMembers, which keeps the later indexing
        // inside the copy.
        std::lock_guard<std::mutex> lock(RaidLock());
        count = MemberCount(e);
        std::memcpy(copy, e.MemberName, sizeof copy);
    }
    for (int32_t i = 0; i < count; ++i) {
        const char* slash = std::strrchr(copy[i], '/');
        if (copy[i][0] != '\0' && slash != nullptr) {
            names.emplace_back(slash + 1);
            continue;
        }
        char text[kRaidInfoTextSize];
        GetRaidtabDevice(e.Info.md_minor, i, text, sizeof text);
        names.emplace_back(text);
    }
    return names;
}

std::string BayOf(const std::string& member) {
    // The bay table is searched by whole disk, so the partition number is cut off at the first
    // digit: "sda1" becomes "sda". A disk that is not found gives "x", which keeps its position in
    // the joined list.
    std::string disk = member;
    const std::size_t digit = disk.find_first_of("0123456789");
    if (digit != std::string::npos)
        disk.resize(digit);
    int32_t bp = 0;
    int32_t bay = 0;
    int32_t id = 0;
    if (FindBPScsiByName(disk.c_str(), &bp, &bay, &id) != 0)
        return "x";
    return std::to_string(bp) + "-" + std::to_string(bay) + "-" + std::to_string(id);
}

std::string ArrayText(const MdEntry& e, int selector) {
    const MdArrayInfo& a = e.Info;
    char buf[kRaidInfoTextSize];
    switch (selector) {
        case RAIDINFO_MD_NAME: {
            const char* slash = std::strrchr(e.Path, '/');
            return slash != nullptr ? slash + 1 : e.Path;
        }
        // A level 5 array of version 0.90.3 with 3 disks, a chunk size of 65536 bytes and layout 2
        // gives "5:0.90-3:3:64:left-symmetric". Other levels end in "-1".
        case RAIDINFO_MD_CONFIG:
            std::snprintf(buf, sizeof buf, "%d:%d.%d-%d:%d:%d:%s", a.level, a.major_version,
                          a.minor_version, a.patch_version, a.raid_disks, a.chunk_size / 1024,
                          a.level == 5 ? LayoutName(a.layout) : "-1");
            return buf;
        case RAIDINFO_MD_STATUS:
            return StatusNumbers(e);
        case RAIDINFO_MD_SEVERITY:
            return std::to_string(e.SeveritySnapshot);
        case RAIDINFO_ERROR_CODES:
            return e.SeveritySnapshot != 0 ? e.ErrorCodes : "";
        case RAIDINFO_RAID_DISKS:
            return std::to_string(a.raid_disks);
        case RAIDINFO_MEMBERS:
            return Join(MemberNames(e));
        // One flag per member slot, in slot order; "0:1:0" means that the second member has a
        // nonzero severity snapshot.
        case RAIDINFO_MEMBER_FAULTY: {
            std::vector<std::string> flags;
            for (int32_t i = 0; i < MemberCount(e); ++i)
                flags.emplace_back(
                    e.ErrorPart.DiskPresent[i] && e.ErrorPart.Disk[i].SeveritySnapshot != 0 ? "1"
                                                                                            : "0");
            return Join(flags);
        }
        case RAIDINFO_BAY_MAP: {
            std::vector<std::string> bays;
            // With recovery disabled the bay table is not consulted, but the list still has one
            // "x" per member so positions match the member list.
            if (DisableRecoverFunc == 1)
                bays.assign(static_cast<std::size_t>(MemberCount(e)), "x");
            else
                for (const std::string& m : MemberNames(e)) bays.push_back(BayOf(m));
            return Join(bays);
        }
        default:
            return "";
    }
}

// The selectors named here ignore index. With monitoring off, the counts and severity read "0",
// while the per-array selectors give an empty string.
std::string RaidText(int index, int selector, int count) {
    switch (selector) {
        case RAIDINFO_OFF:
            return MonitoringOff() ? "1" : "0";
        case RAIDINFO_SEVERITY:
            return std::to_string(MonitoringOff() ? 0u : RaidSeverity);
        case RAIDINFO_MD_COUNT:
            return std::to_string(MonitoringOff() ? 0u : MdList.size());
        // Each of the first count arrays gets a field, with "#" for one that is absent, so a
        // field's position identifies the array. If count is 2 and only md0 exists, the result is
        // md0's numbers followed by "$#".
        case RAIDINFO_ALL_STATUS: {
            std::string out;
            for (int k = 0; k < count; ++k) {
                const MdEntry* e = ArrayOfIndex(k + 1);
                out += e != nullptr ? StatusNumbers(*e) : "#";
                out += '$';
            }
            if (!out.empty())
                out.pop_back();
            return out;
        }
        default: {
            const MdEntry* e = ArrayOfIndex(index);
            if (e == nullptr || selector < 1 || selector > RAIDINFO_BAY_MAP)
                return "";
            return ArrayText(*e, selector);
        }
    }
}

}  // namespace

// No buffer size is passed in, so text must have room for kRaidInfoTextSize bytes. The return
// value is 0 in every case; an unknown selector or absent array shows up as an empty string.
int GetRaidInfo(int index, int selector, char* text, int count) {
    if (text == nullptr)
        return 0;
    StrCopy(text, RaidText(index, selector, count).c_str(), kRaidInfoTextSize);
    return 0;
}

// Scans for the array's raiddev section, then for a device line whose following raid-disk number
// equals member. It returns 1 only if the file cannot be opened; a member that is not found still
// returns 0, with "unknow" as the text.
int GetRaidtabDevice(int minor, int member, char* text, std::size_t size) {
    std::FILE* f = std::fopen(SysPath("/etc/raidtab").c_str(), "r");
    if (f == nullptr) {
        StrCopy(text, "unknow", size);
        return 1;
    }
    const std::string target = "/dev/md" + std::to_string(minor);
    char line[kRaidLineMax + 1];
    bool inSection = false;
    bool seen = false;
    bool matched = false;
    std::string device;
    while (!matched && std::fgets(line, sizeof line, f) != nullptr) {
        line[std::strcspn(line, "\n")] = '\0';
        if (std::strstr(line, "raiddev") != nullptr) {
            // Whole-token: /dev/md1 must not open /dev/md10's section.
            bool opens = false;
            for (const char* p = std::strstr(line, target.c_str()); p != nullptr && !opens;
                 p = std::strstr(p + 1, target.c_str())) {
                const char next = p[target.size()];
                opens = next == '\0' || next == ' ' || next == ':' || next == '\t';
            }
            inSection = opens;
            seen = false;
            continue;
        }
        if (!inSection)
            continue;
        // A device line comes before its number, so the name is held until a raid-disk line
        // confirms or rejects it. Looking for member 1, "device /dev/sda1" with "raid-disk 0" is
        // dropped, and "device /dev/sdb1" with "raid-disk 1" gives "sdb1".
        if (std::strstr(line, "device") != nullptr) {
            const char* slash = std::strrchr(line, '/');
            device = slash != nullptr ? slash + 1 : line;
            seen = true;
        } else if (seen && std::strstr(line, "raid-disk") != nullptr) {
            const char* p = line;
            while (*p != '\0' && !std::isdigit(static_cast<unsigned char>(*p))) ++p;
            if (*p != '\0' && std::atoi(p) == member)
                matched = true;
            else
                seen = false;
        }
    }
    std::fclose(f);
    StrCopy(text, matched ? device.c_str() : "unknow", size);
    return 0;
}

// Returns 0 even when the command could not be run; the text is then empty, having been cleared
// first.
int SystemRetStr(const std::vector<std::string>& argv, std::string* text) {
    text->clear();
    UniqueFd out(::memfd_create("raid-output", MFD_CLOEXEC));
    UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (!out || ExecProgram(argv, out.get(), null.get()) < 0)
        return 0;
    // The stream gets a duplicate because fclose() closes its descriptor, and out still closes its
    // own.
    std::FILE* f = ::fdopen(::dup(out.get()), "r");
    if (f == nullptr)
        return 0;
    // The duplicate shares its file offset with the descriptor the command wrote through, so
    // reading would otherwise start at the end of the output.
    std::rewind(f);
    std::string buffer;
    char line[kRaidLineMax + 1];
    bool warned = false;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        // With 1000 characters held, a 50-character line adds its first 23 and logs the warning.
        // The buffer is then full, so later lines add nothing and log nothing.
        const std::size_t room = kRetStrMax - buffer.size();
        const std::size_t len = std::strlen(line);
        if (len <= room) {
            buffer += line;
            continue;
        }
        buffer.append(line, room);
        if (!warned && room > 0)
            WriteSysLog(kIdentAgent,
                        "Warning #520(SystemRetStr): buffer is out of range, truncating!");
        warned = warned || room > 0;
    }
    std::fclose(f);
    // Just one final newline is removed; blank lines before it remain.
    if (!buffer.empty() && buffer.back() == '\n')
        buffer.pop_back();
    *text = buffer;
    return 0;
}

}  // namespace qarn
