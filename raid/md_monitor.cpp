/*
 * Keeps a list of the machine's md arrays, refreshes it from /proc/mdstat and md ioctls, and turns
 * what it finds into error lists, severities and percentages. MainInit reads the settings and
 * builds the list; each LoopProcess call then matches the list against mdstat, updates and
 * analyses the arrays, and hands over to the disk recovery step. A serious failure sets
 * RaidFailed, which makes later passes return at once until SyncData rebuilds everything. Entries
 * and the minor table that points at them are added and removed under RaidLock, which is not
 * recursive, so functions that take it must be called without it.
 */
#include "raid/md_monitor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/message.h"
#include "common/shared_segment.h"
#include "common/sys_log.h"
#include "common/sys_path.h"
#include "hostio/host_devices.h"
#include "raid/bay_table.h"
#include "raid/disk_swap.h"
#include "raid/raid_files.h"

namespace qarn {

// clang-format off
const DevNameRow kScsiDevNames[] = {
    {"sda", 0, 8, 0},   {"sdb", 0, 8, 16},  {"sdc", 0, 8, 32},  {"sdd", 0, 8, 48},
    {"sde", 0, 8, 64},  {"sdf", 0, 8, 80},  {"sdg", 0, 8, 96},  {"sdh", 0, 8, 112},
    {"sdi", 0, 8, 128}, {"sdj", 0, 8, 144}, {"sdk", 0, 8, 160}, {"sdl", 0, 8, 176},
    {"sdm", 0, 8, 192}, {"sdn", 0, 8, 208}, {"sdo", 0, 8, 224}, {"sdp", 0, 8, 240},
    {"sdq", 0, 65, 0},  {"sdr", 0, 65, 16}, {"sds", 0, 65, 32}, {"sdt", 0, 65, 48},
    {"sdu", 0, 65, 64}, {"sdv", 0, 65, 80}, {"sdw", 0, 65, 96}, {"sdx", 0, 65, 112},
    {"sdy", 0, 65, 128}, {"sdz", 0, 65, 144},
    {"null", 0, 0, 0},
};
// The "null" row ends the scan in MemberDeviceName, so it has to stay last in both tables.
const DevNameRow kIdeDevNames[] = {
    {"hda", 0, 3, 0}, {"hdb", 0, 3, 64}, {"hdc", 0, 22, 0}, {"hdd", 0, 22, 64},
    {"null", 0, 0, 0},
};
// clang-format on

int32_t TurnOffRAID = 0;
// Acts as a latch: once it is 1, LoopProcess stops before it opens mdstat. Only SyncData and
// ResetRaidMonitor set it back in this code.
int32_t RaidFailed = 0;
// Set to 1 by the raidset file or by a failed MapSCSIId. SyncData clears it first, so both sources
// decide again on a rebuild.
int32_t DisableRecoverFunc = 0;
int32_t SCSIWaitLoop = 10;
int32_t SyncRequested = 0;
uint32_t RaidSeverity = 0;
// A std::list, because MdMinorTable and UpdateMdentry hold pointers to its elements; adding or
// removing other entries must not move them.
std::list<MdEntry> MdList;
// Maps an md minor to its entry in MdList. A slot has to be emptied before or together with its
// entry, under the same hold of RaidLock, or it would point at freed memory.
MdMinorSlot MdMinorTable[kMdMinors] = {};
MdVersionInfo MdVersion = {};
// Starts at 1 so that the first look at it already counts as a change. It is raised again whenever
// an array is added or removed.
std::atomic<int32_t> RaidConfigChanged{1};
std::string RaidDir = kDefaultRaidDir;

namespace {

constexpr int kDefaultScsiWaitLoop = 10;
// Limits both the names UpdateMdentry takes from mdstat and the entries it removes in one pass.
constexpr int kMaxMdNames = 32;

void Log(const std::string& text) {
    WriteSysLog(kIdentAgent, text);
}

// A file line of at most kRaidLineMax characters, like fgets with a buffer of
// 256; false at the end of the file.
bool ReadLine(std::FILE* file, char (&line)[kRaidLineMax + 1]) {
    // A line longer than the buffer comes back in pieces, and the later pieces look like lines of
    // their own to the callers.
    return std::fgets(line, sizeof line, file) != nullptr;
}

// Requires a digit after "md", so the Personalities and unused devices lines of mdstat are passed
// over. The cast keeps isdigit defined for characters above 127.
bool BeginsMdName(const char* line) {
    return line[0] == 'm' && line[1] == 'd' && std::isdigit(static_cast<unsigned char>(line[2]));
}

// The array name of an mdstat line: up to the first blank or ":".
std::string MdNameOf(const char* line) {
    // For "md0 : active raid1" the span stops at the first blank and gives "md0".
    std::size_t n = std::strcspn(line, " :\n");
    return std::string(line, n);
}

// Whether `name` occurs in the line as a whole token: followed by a blank,
// ":" or the end. md1 must not take md10's line.
bool ContainsToken(const char* line, const std::string& name) {
    if (name.empty())
        return false;
    for (const char* p = std::strstr(line, name.c_str()); p != nullptr;
         p = std::strstr(p + 1, name.c_str())) {
        // Reads at most the terminating zero, since strstr has just matched the whole name before
        // it. A failed check moves on by one character, so a later whole occurrence in the same
        // line still counts.
        const char next = p[name.size()];
        if (next == '\0' || next == ' ' || next == ':' || next == '\n' || next == '\t' ||
            next == '\r')
            return true;
    }
    return false;
}

// Stricter than ContainsToken: the name has to stand at the very start of the line.
bool BeginsWithToken(const char* line, const std::string& name) {
    if (name.empty() || std::strncmp(line, name.c_str(), name.size()) != 0)
        return false;
    const char next = line[name.size()];
    return next == '\0' || next == ' ' || next == ':' || next == '\n' || next == '\t';
}

// The text from the first digit up to "%" ("" when none), from `from` on.
std::string PercentText(const char* from) {
    while (*from != '\0' && !std::isdigit(static_cast<unsigned char>(*from))) ++from;
    // For "= 12.6% (1/8)" the loop above stops at the 1, and the text returned is "12.6". Callers
    // pass it to atoi, which gives 12.
    const char* end = std::strchr(from, '%');
    if (*from == '\0' || end == nullptr)
        return "";
    return std::string(from, static_cast<std::size_t>(end - from));
}

// Appends the error and raises the list's maximum, which is not lowered here. Only FreeErrmsg and
// InitErrmsg bring it back to 0, so one of them has to run before a new round of errors is
// collected.
void AddError(std::vector<ErrInfo>& list, uint32_t* maxSeverity, uint32_t code,
              const std::string& text, uint32_t severity) {
    ErrInfo e{};
    e.Code = code;
    StrCopy(e.Text, text.c_str());
    e.Severity = severity;
    list.push_back(e);
    if (severity > *maxSeverity)
        *maxSeverity = severity;
}

void AddArrayError(MdEntry& entry, uint32_t code, const std::string& text, uint32_t severity) {
    AddError(entry.ErrorPart.Errors, &entry.ErrorPart.MaxSeverity, code, text, severity);
}

// Errors for a member that InitErrmsg has not marked present are dropped, which is why InitErrmsg
// must run before AnalyzeRaid and again when the member count changes.
void AddDiskError(MdEntry& entry, int i, uint32_t code, const char* text) {
    if (i < 0 || i >= kMdMaxMembers || !entry.ErrorPart.DiskPresent[i])
        return;
    DiskErrEntry& d = entry.ErrorPart.Disk[i];
    AddError(d.Errors, &d.MaxSeverity, code, text, kSeverityWarning);
}

std::string ErrnoText() {
    return std::strerror(errno);
}

// The node must exist and be a block device of the md major; 0, 1 missing,
// 2 not md. Fills the device number.
int CheckMdNode(const std::string& path, dev_t* dev) {
    struct stat st {};
    if (Devices().Stat(path, &st) != 0)
        return 1;
    // The major check keeps the md ioctls from being sent to some other block driver. The device
    // number is filled only when the result is 0.
    if (!S_ISBLK(st.st_mode) || DevMajor(st.st_rdev) != kMdMajor)
        return 2;
    *dev = st.st_rdev;
    return 0;
}

// GET_ARRAY_INFO and GET_DISK_INFO of members 0..11 into the entry; the
// messages are the caller's. Returns 0, 1 open failed, 2 array info failed.
int ReadArray(MdEntry& entry, const char* diskInfoError, MdArrayInfo* info,
              MdDiskRecord (&disks)[kMdMaxMembers], bool (&read)[kMdMaxMembers]) {
    DeviceFd fd(entry.Path, O_RDONLY);
    if (!fd)
        return 1;
    if (Devices().Ioctl(fd.get(), GET_ARRAY_INFO, info) != 0)
        return 2;
    // The kernel's count may exceed the fixed arrays, so it is capped at kMdMaxMembers. A negative
    // count makes the loop run zero times.
    const int32_t count = std::min(info->raid_disks, kMdMaxMembers);
    for (int32_t i = 0; i < count; ++i) {
        MdDiskInfo d{};
        d.number = i;
        read[i] = Devices().Ioctl(fd.get(), GET_DISK_INFO, &d) == 0;
        // One unreadable member does not fail the array: its read flag stays false and its record
        // is left as the caller passed it, so callers must check the flag before using the record.
        if (!read[i]) {
            Log(diskInfoError);
            continue;
        }
        disks[i] = {i, d.major, d.minor, d.raid_disk, d.state};
    }
    return 0;
}

// Takes over the kernel's array data but keeps the version and minor that MdInit stored, which
// came from RAID_VERSION and the device node. ClearEntryData relies on that minor to find the
// entry's slot again.
void CopyArrayInfo(MdEntry& entry, const MdArrayInfo& info) {
    const MdArrayInfo keep = entry.Info;
    entry.Info = info;
    entry.Info.major_version = keep.major_version;
    entry.Info.minor_version = keep.minor_version;
    entry.Info.patch_version = keep.patch_version;
    entry.Info.md_minor = keep.md_minor;
}

void ClearEntryData(MdEntry& entry) {
    // The cast turns a negative minor into a huge number, so one comparison covers both ends of
    // the range. The slot is emptied only if it still points at this entry, as another entry with
    // the same minor may have taken it over. The caller holds RaidLock.
    const uint32_t minor = static_cast<uint32_t>(entry.Info.md_minor);
    if (minor < kMdMinors && MdMinorTable[minor].Entry == &entry)
        MdMinorTable[minor] = {0, nullptr};
}

// Keys are matched by prefix, so "TurnOffRAID = 1" with blanks works too. The two switches can
// only be turned on here: a value of 0 leaves them as they are. SCSIWaitLoop falls back to 10 for
// values below 1, including text that atoi reads as 0.
void ReadRaidSetFile(const std::string& path) {
    std::FILE* f = std::fopen(SysPath(path).c_str(), "r");
    if (f == nullptr)
        return;
    char line[kRaidLineMax + 1];
    while (ReadLine(f, line)) {
        if (line[0] == '#')
            continue;
        const char* eq = std::strchr(line, '=');
        if (eq == nullptr)
            continue;
        const int value = std::atoi(eq + 1);
        if (std::strncmp(line, "TurnOffRAID", 11) == 0) {
            if (value == 1)
                TurnOffRAID = 1;
        } else if (std::strncmp(line, "DisableRecoverFunc", 18) == 0) {
            if (value == 1)
                DisableRecoverFunc = 1;
        } else if (std::strncmp(line, "SCSIWaitLoop", 12) == 0) {
            SCSIWaitLoop = value < 1 ? kDefaultScsiWaitLoop : value;
        }
    }
    std::fclose(f);
}

}  // namespace

// The local static is created on first use, which C++ makes thread-safe, so the lock does not
// depend on the initialisation order of globals.
std::mutex& RaidLock() {
    static std::mutex lock;
    return lock;
}

// Bounds every loop over the member arrays: a raid_disks of -1 gives 0, and one above
// kMdMaxMembers gives kMdMaxMembers.
int32_t MemberCount(const MdEntry& entry) {
    return std::max(0, std::min(entry.Info.raid_disks, kMdMaxMembers));
}

std::string MemberDeviceName(int32_t major, int32_t minor) {
    if (major == 0 && minor == 0)
        return "failed disk";
    for (const DevNameRow* table : {kScsiDevNames, kIdeDevNames}) {
        for (const DevNameRow* row = table; std::strcmp(row->Name, "null") != 0; ++row) {
            // Each row covers 16 minors starting at its first one. Major 8, minor 17 falls in the
            // sdb row, which starts at 16, and gives "/dev/sdb1"; major 3, minor 66 gives
            // "/dev/hdb2".
            const auto first = static_cast<int32_t>(row->FirstMinor);
            if (static_cast<int32_t>(row->Major) == major && first <= minor && minor < first + 16)
                return std::string("/dev/") + row->Name + std::to_string(minor - first);
        }
    }
    return "unknow";
}

// Loads the settings, or writes a default raidset file when none can be read. In that case the
// globals keep their present values. A TurnOffRAID of 1 ends the call before the directory is even
// looked up, so editing the file does not turn the monitor on again in a running program.
void ReadRaidSet() {
    if (TurnOffRAID == 1)
        return;
    RaidDir = ReadRaidDirSetting();
    MakeRaidDir();
    const std::string path = RaidDir + "/raidset";
    if (::access(SysPath(path).c_str(), R_OK) == 0) {
        ReadRaidSetFile(path);
        return;
    }
    ::unlink(SysPath(path).c_str());
    WriteRaidFile(path, ComposeMessage("#The ORLO softraid config\nTurnOffRAID=0\n"
                                       "DisableRecoverFunc=0\nSCSIWaitLoop=%d\n",
                                       kDefaultScsiWaitLoop));
}

// Any md node can answer for the driver, so the first array is tried under both of its usual
// paths. On failure the caller's version is left untouched.
int GetMdVersion(MdVersionInfo* version) {
    DeviceFd fd("/dev/md0", O_RDONLY);
    if (!fd)
        fd = DeviceFd("/dev/md/0", O_RDONLY);
    if (!fd)
        return 1;
    MdVersionInfo v{};
    if (Devices().Ioctl(fd.get(), RAID_VERSION, &v) != 0) {
        // EINVAL is taken to mean that the driver does not know the request, and version 0.36.0 is
        // assumed. Any other error counts as a failure.
        if (errno != EINVAL)
            return 1;
        v = {0, 36, 0};
    }
    *version = v;
    return 0;
}

// Builds the entry completely in a local variable and takes RaidLock only to add it, so device
// calls do not hold up other users of the lock. Any failure returns before the list is touched.
int MdInit(const std::string& path) {
    dev_t dev = 0;
    const int node = CheckMdNode(path, &dev);
    if (node == 1) {
        Log(ComposeMessage("Error #529(MdInit): File %s doesn't exist!", path.c_str()));
        return 1;
    }
    if (node == 2) {
        Log(ComposeMessage("Error #530(MdInit): %s is not an MD device!", path.c_str()));
        return 1;
    }
    MdVersionInfo version{};
    if (GetMdVersion(&version) != 0) {
        Log(ComposeMessage("Error #531(MdInit): Couldn't determine md version: %s!",
                           ErrnoText().c_str()));
        return 1;
    }
    MdEntry entry;
    StrCopy(entry.Path, path.c_str());
    // Taken from the device node, not from the array's own data, and cut to the low eight bits.
    entry.Info.md_minor = static_cast<int32_t>(DevMinor(dev) & 0xFF);
    entry.Info.major_version = version.major;
    entry.Info.minor_version = version.minor;
    entry.Info.patch_version = version.patchlevel;

    MdArrayInfo info{};
    bool read[kMdMaxMembers] = {};
    const int rc = ReadArray(entry, "Error #535(MdInit): Ioctl GET_DISK_INFO failed!", &info,
                             entry.Disk, read);
    if (rc == 1) {
        Log(ComposeMessage("Error #533(MdInit): Couldn't open file %s!", path.c_str()));
        return 1;
    }
    if (rc == 2) {
        Log(ComposeMessage("Error #534(MdInit): %s ioctl GET_ARRAY_INFO failed!", path.c_str()));
        return 1;
    }
    CopyArrayInfo(entry, info);
    for (int32_t i = 0; i < MemberCount(entry); ++i) {
        // Set even for a member that could not be read, because InitErrmsg copies it into the
        // member's error record. The name stays empty in that case, which makes MdUpdate fill it
        // on the first successful read.
        entry.Disk[i].number = i;
        if (read[i])
            StrCopy(entry.MemberName[i],
                    MemberDeviceName(entry.Disk[i].major, entry.Disk[i].minor).c_str());
    }
    std::lock_guard<std::mutex> lock(RaidLock());
    MdList.push_back(entry);
    const uint32_t minor = static_cast<uint32_t>(MdList.back().Info.md_minor);
    // The slot must point at the copy inside the list, not at the local entry, which is gone when
    // the function returns.
    if (minor < kMdMinors)
        MdMinorTable[minor] = {1, &MdList.back()};
    return 0;
}

// Reads the kernel's state into local variables first and copies it into the entry under RaidLock,
// so a failed call leaves the entry with its previous data.
int MdUpdate(MdEntry& entry) {
    dev_t dev = 0;
    const int node = CheckMdNode(entry.Path, &dev);
    if (node == 1) {
        Log(ComposeMessage("Error #539(MdUpdate): %s: file doesn't exist!", entry.Path));
        return 1;
    }
    if (node == 2) {
        Log(ComposeMessage("Error #540(MdUpdate): %s: not an MD device!", entry.Path));
        return 1;
    }
    MdArrayInfo info{};
    MdDiskRecord disks[kMdMaxMembers];
    std::copy(std::begin(entry.Disk), std::end(entry.Disk), std::begin(disks));
    bool read[kMdMaxMembers] = {};
    const int rc =
        ReadArray(entry, "Error #543(MdUpdate): Ioctl GET_DISK_INFO failed!", &info, disks, read);
    if (rc == 1) {
        Log(ComposeMessage("Error #541(MdUpdate): Could't open device %s!", entry.Path));
        return 1;
    }
    if (rc == 2) {
        Log("Error #542(MdUpdate): Ioctl Get_ARRAY_INFO failed!");
        return 1;
    }
    std::lock_guard<std::mutex> lock(RaidLock());
    CopyArrayInfo(entry, info);
    for (int32_t i = 0; i < MemberCount(entry); ++i) {
        if (!read[i])
            continue;
        // This is a reference into the entry, so the comparison below has to come before the new
        // record is stored; afterwards it would compare the record with itself.
        const MdDiskRecord& old = entry.Disk[i];
        const bool changed = old.major != disks[i].major || old.minor != disks[i].minor ||
                             old.state != disks[i].state || entry.MemberName[i][0] == '\0';
        entry.Disk[i] = disks[i];
        if (changed)
            StrCopy(entry.MemberName[i], MemberDeviceName(disks[i].major, disks[i].minor).c_str());
    }
    return 0;
}

// Rebuilds the error part from nothing and marks the members the array has now. With more than
// kMdMaxMembers members it fails before marking any, which leaves DiskCount as MdErrorPart's
// default.
int InitErrmsg(MdEntry& entry) {
    entry.ErrorPart = MdErrorPart{};
    entry.SeveritySnapshot = 0;
    entry.ErrorCodes[0] = '\0';
    entry.CodesUpdating = 0;
    entry.ErrorPart.MdMinor = static_cast<uint32_t>(entry.Info.md_minor);
    if (entry.Info.raid_disks > kMdMaxMembers) {
        Log(ComposeMessage("Error #528(InitErrmsg): Disks number out of range %d!", kMdMaxMembers));
        return 1;
    }
    for (int32_t i = 0; i < MemberCount(entry); ++i) {
        entry.ErrorPart.DiskPresent[i] = true;
        entry.ErrorPart.Disk[i].DiskNumber = static_cast<uint32_t>(entry.Disk[i].number);
    }
    entry.ErrorPart.DiskCount = MemberCount(entry);
    return 0;
}

// Empties the lists but keeps the present marks and DiskCount, so the normal pass need not call
// InitErrmsg again. The published snapshot and codes also stay until AnalyzeRaid replaces them.
void FreeErrmsg(MdEntry& entry) {
    entry.ErrorPart.Errors.clear();
    entry.ErrorPart.MaxSeverity = 0;
    for (DiskErrEntry& d : entry.ErrorPart.Disk) {
        d.Errors.clear();
        d.MaxSeverity = 0;
    }
}

// Returns 1 if mdstat lists the array and does not call it inactive. It also adds the inactive,
// resync and stopped warnings to the entry, so calling it twice without FreeErrmsg between would
// list them twice.
int isMdctive(MdEntry& entry) {
    const char* md = std::strstr(entry.Path, "/md");
    if (md == nullptr)
        return 0;
    // Skips the slash: "/dev/md0" gives "md0", the form mdstat uses.
    const std::string name = md + 1;
    std::FILE* f = std::fopen(ProcPath("/proc/mdstat").c_str(), "r");
    if (f == nullptr) {
        Log(ComposeMessage("Error #526(isMdctive): Open %s failed!", "/proc/mdstat"));
        return 0;
    }
    char line[kRaidLineMax + 1];
    bool found = false;
    int result = 0;
    int32_t percent = -1;
    while (ReadLine(f, line)) {
        if (!ContainsToken(line, name))
            continue;
        found = true;
        if (std::strstr(line, "inactive") != nullptr) {
            AddArrayError(entry, RAID_INACTIVE, ComposeMessage("Warning: %s: inactive", entry.Path),
                          kSeverityWarning);
            result = 0;
        } else {
            result = 1;
        }
        // Only lines without "resync" are counted, and the search ends at the first line that has
        // it, after three that do not, or at the end of the file.
        for (int without = 0; without < 3 && ReadLine(f, line);) {
            const char* resync = std::strstr(line, "resync");
            if (resync == nullptr) {
                ++without;
                continue;
            }
            const char* eq = std::strchr(resync, '=');
            const char* value = eq != nullptr ? eq + 1 : "";
            // Looks at the first two characters after "=": DELAYED matches by its D, and PENDING
            // by its E. Neither has a percentage, so 0 is recorded.
            if (value[0] == 'D' || (value[0] != '\0' && value[1] == 'E')) {
                AddArrayError(entry, RAID_RESYNC,
                              ComposeMessage("Warning: %s: resync is DELAYED", entry.Path),
                              kSeverityWarning);
                percent = 0;
            } else {
                const std::string pct = PercentText(value);
                if (!pct.empty()) {
                    AddArrayError(
                        entry, RAID_RESYNC,
                        ComposeMessage("Warning: %s: resync = %s%%", entry.Path, pct.c_str()),
                        kSeverityWarning);
                    percent = std::atoi(pct.c_str());
                } else {
                    AddArrayError(entry, RAID_RESYNC,
                                  ComposeMessage("Warning: %s: resync", entry.Path),
                                  kSeverityWarning);
                    percent = 0;
                }
            }
            break;
        }
        break;
    }
    std::fclose(f);
    // Stays -1 when no resync line was found, which tells "no resync" apart from one at 0 percent.
    entry.ResyncPct = percent;
    if (!found) {
        AddArrayError(entry, RAID_STOPPED, ComposeMessage("%s: is stop", entry.Path),
                      kSeverityWarning);
        return 0;
    }
    return result;
}

namespace {

// The recovery text of the array's mdstat lines: found, and its percent text.
bool FindRecovery(const std::string& base, std::string* pct) {
    std::FILE* f = std::fopen(ProcPath("/proc/mdstat").c_str(), "r");
    if (f == nullptr)
        return false;
    char line[kRaidLineMax + 1];
    bool found = false;
    while (ReadLine(f, line)) {
        if (!BeginsWithToken(line, base))
            continue;
        // Looks at no more than the three lines after the array's own line, as the recovery
        // progress is printed below it.
        for (int i = 0; i < 3 && ReadLine(f, line); ++i) {
            if (const char* r = std::strstr(line, "recovery")) {
                *pct = PercentText(r);
                found = true;
                break;
            }
        }
        break;
    }
    std::fclose(f);
    return found;
}

}  // namespace

// Judges the data already in the entry, so MdInit or MdUpdate has to come first, and adds to the
// errors isMdctive has left there. It returns 1 only for a missing or non-md node, which callers
// treat as a reason to stop monitoring; a degraded or crashed array still returns 0.
int AnalyzeRaid(MdEntry& entry) {
    dev_t dev = 0;
    const int node = CheckMdNode(entry.Path, &dev);
    if (node == 1) {
        Log(ComposeMessage("Error #524(AnalyzeRaid): File %s doesn't exist!", entry.Path));
        AddArrayError(entry, RAID_NOT_DETECTED, ComposeMessage("Can't detect %s", entry.Path),
                      kSeverityError);
        return 1;
    }
    if (node == 2) {
        Log(ComposeMessage("Error #525(AnalyzeRaid): %s is not an MD device!", entry.Path));
        AddArrayError(entry, RAID_NOT_MD, ComposeMessage("%s is not an MD device", entry.Path),
                      kSeverityError);
        return 1;
    }
    const MdArrayInfo& a = entry.Info;
    int32_t recovery = -1;
    if (a.raid_disks > a.active_disks) {
        AddArrayError(entry, RAID_DEGRADED,
                      ComposeMessage("Warning: %s in degrade mode", entry.Path), kSeverityWarning);
        // A degraded array with a spare is reported as recovering even if mdstat shows no
        // percentage; the value is then 0. Without a spare, or with all members active,
        // RecoveryPct becomes -1. "recovery = 37.4%" is stored as 37.
        if (a.spare_disks >= 1) {
            const char* slash = std::strrchr(entry.Path, '/');
            std::string pct;
            FindRecovery(slash != nullptr ? slash + 1 : entry.Path, &pct);
            if (!pct.empty()) {
                AddArrayError(entry, RAID_RECOVERY,
                              ComposeMessage("%s: recovery = %s%%", entry.Path, pct.c_str()),
                              kSeverityWarning);
                recovery = std::atoi(pct.c_str());
            } else {
                AddArrayError(entry, RAID_RECOVERY, ComposeMessage("%s: recovery", entry.Path),
                              kSeverityWarning);
                recovery = 0;
            }
        }
    }
    entry.RecoveryPct = recovery;
    if (a.failed_disks > 0)
        AddArrayError(
            entry, RAID_FAILED_DISKS,
            ComposeMessage("Warning: %s have %d failed disk(s)", entry.Path, a.failed_disks),
            kSeverityWarning);
    // One missing member counts as degraded only. With 4 members, 3 active gives the degraded
    // warning, while 2 active adds the crash error as well.
    if (a.raid_disks - a.active_disks > 1)
        AddArrayError(entry, RAID_CRASHED,
                      ComposeMessage("Error: %s have %d failed disk(s), raid device crash!",
                                     entry.Path, a.failed_disks),
                      kSeverityError);

    // The codes are built aside and published in one store, so a reader never
    // sees half a text.
    char codes[sizeof entry.ErrorCodes] = "";
    if (entry.ErrorPart.MaxSeverity > 0) {
        std::string text;
        // Codes 12 and 15 become "12:15:", and the last colon is then dropped. Array errors added
        // after this point would not appear in the published text.
        for (const ErrInfo& e : entry.ErrorPart.Errors) text += std::to_string(e.Code) + ":";
        if (!text.empty())
            text.pop_back();
        StrCopy(codes, text.c_str());
    }
    {
        std::lock_guard<std::mutex> lock(RaidLock());
        entry.CodesUpdating = 1;
        entry.SeveritySnapshot = entry.ErrorPart.MaxSeverity;
        std::memcpy(entry.ErrorCodes, codes, sizeof codes);
        entry.CodesUpdating = 0;
    }

    for (int32_t i = 0; i < MemberCount(entry); ++i) {
        // The tests are independent, so one member can collect several errors: a state of 0 gives
        // both "inactive" and "not in sync".
        const int32_t state = entry.Disk[i].state;
        if ((state & kMdDiskFaulty) != 0)
            AddDiskError(entry, i, DISK_FAULTY, "faulty");
        if ((state & kMdDiskActive) == 0)
            AddDiskError(entry, i, DISK_INACTIVE, "inactive");
        if ((state & kMdDiskSync) == 0)
            AddDiskError(entry, i, DISK_NOT_SYNC, "not in sync");
        if ((state & kMdDiskRemoved) != 0)
            AddDiskError(entry, i, DISK_REMOVED, "removed");
        DiskErrEntry& d = entry.ErrorPart.Disk[i];
        d.SeveritySnapshot = d.MaxSeverity;
    }
    return 0;
}

// Stores the names by minor first, so arrays are set up in ascending order whatever order mdstat
// lists them in, and a repeated minor is set up once. It returns 1 if there are no arrays, if a
// minor is out of range, or at the first array that fails; arrays added before that stay in the
// list.
int InitMdentry(std::FILE* file) {
    std::string names[kMdMinors];
    char line[kRaidLineMax + 1];
    while (ReadLine(file, line)) {
        if (!BeginsMdName(line))
            continue;
        const int minor = std::atoi(line + 2);
        if (minor > kMdMinors - 1) {
            Log(ComposeMessage("Warning #547(InitMdentry): Too many md devices(> %d)", kMdMinors));
            return 1;
        }
        names[minor] = MdNameOf(line);
    }
    bool any = false;
    for (int minor = 0; minor < kMdMinors; ++minor) {
        if (names[minor].empty())
            continue;
        const std::string path = "/dev/" + names[minor];
        if (MdInit(path) != 0) {
            Log(ComposeMessage("Error #548(InitMdentry): Initial md device %s failed!",
                               path.c_str()));
            return 1;
        }
        any = true;
    }
    return any ? 0 : 1;
}

// Brings MdList in line with mdstat in two steps: entries whose name is gone are removed, then new
// names are set up. Entries that match are left as they are for MdUpdate. An mdstat without arrays
// returns 1, though the old entries have been removed by then.
int UpdateMdentry(std::FILE* file) {
    std::vector<std::string> names;
    char line[kRaidLineMax + 1];
    while (ReadLine(file, line)) {
        if (!BeginsMdName(line))
            continue;
        if (static_cast<int>(names.size()) == kMaxMdNames) {
            Log(ComposeMessage("Warning #549(UpdateMdentry): Too many md devices (> %d)",
                               kMaxMdNames));
            break;
        }
        names.push_back(MdNameOf(line));
    }
    std::vector<bool> matched(names.size(), false);
    std::vector<MdEntry*> remove;
    for (MdEntry& e : MdList) {
        bool found = false;
        for (std::size_t i = 0; i < names.size() && !found; ++i) {
            // Each name can match only one entry, so a second entry for the same path is treated
            // as gone.
            if (!matched[i] && "/dev/" + names[i] == e.Path) {
                matched[i] = true;
                found = true;
            }
        }
        if (found)
            continue;
        if (static_cast<int>(remove.size()) == kMaxMdNames) {
            Log(ComposeMessage("Warning #550(UpdateMdentry): Too many md devices to remove (> %d)",
                               kMaxMdNames));
            break;
        }
        remove.push_back(&e);
    }
    if (!remove.empty())
        RaidConfigChanged = 1;
    {
        // The block ends the lock before the loop below, because MdInit takes RaidLock itself and
        // would block on a mutex this thread already holds.
        std::lock_guard<std::mutex> lock(RaidLock());
        for (MdEntry* e : remove) {
            // Has to come before the removal, since it reads the entry to find its slot.
            ClearEntryData(*e);
            MdList.remove_if([e](const MdEntry& x) { return &x == e; });
        }
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (matched[i])
            continue;
        const std::string path = "/dev/" + names[i];
        if (MdInit(path) != 0) {
            Log(ComposeMessage("Error #551(UpdateMdentry): Initial md device %s failed!",
                               path.c_str()));
            return 1;
        }
        // MdInit appends at the end of the list, so the last element is the array just set up.
        if (InitErrmsg(MdList.back()) != 0) {
            Log(ComposeMessage("Error #552(UpdateMdentry): Initial %s error message failed!",
                               path.c_str()));
            return 1;
        }
        RaidConfigChanged = 1;
    }
    return names.empty() ? 1 : 0;
}

// Covers all entries, including those a single-array pass skipped, which keep the severity of
// their last analysis.
void UpdateMaxSeverity() {
    uint32_t max = 0;
    for (const MdEntry& e : MdList) max = std::max(max, e.ErrorPart.MaxSeverity);
    RaidSeverity = max;
}

// Sets up the monitor from the settings to the first analysis. It does not empty MdList, so
// SyncData clears the list before calling it; otherwise each array would be added a second time.
int MainInit() {
    ReadRaidSet();
    if (TurnOffRAID == 1)
        return 0;
    if (RaidFailed == 1)
        Log("Warning #500(MainInit): Raid function is disabled!");
    {
        std::lock_guard<std::mutex> lock(RaidLock());
        for (MdMinorSlot& slot : MdMinorTable) slot = {0, nullptr};
    }
    if (GetMdVersion(&MdVersion) != 0) {
        Log(ComposeMessage("Error #501(MainInit): Couldn't determine md version: %s!",
                           ErrnoText().c_str()));
        TurnOffRAID = 1;
    }
    std::FILE* f = std::fopen(ProcPath("/proc/mdstat").c_str(), "r");
    if (f == nullptr) {
        Log(ComposeMessage("Error #502(MainInit): Couldn't open %s -- %s!", "/proc/mdstat",
                           ErrnoText().c_str()));
        RaidFailed = 1;
        return 1;
    }
    if (InitMdentry(f) != 0)
        RaidFailed = 1;
    std::fclose(f);
    if (RaidFailed == 1)
        return 1;
    for (MdEntry& e : MdList) {
        if (InitErrmsg(e) != 0) {
            Log("Error #504(MainInit): Initial error message failed!");
            RaidFailed = 1;
            return 1;
        }
        // An inactive or stopped array is not analysed and does not fail the start; only its
        // warning from isMdctive remains.
        if (isMdctive(e) && AnalyzeRaid(e) != 0) {
            Log(ComposeMessage("Error #505(MainInit): Analysis %s failed, stop RAID fuction!",
                               e.Path));
            RaidFailed = 1;
            return 1;
        }
    }
    UpdateMaxSeverity();
    // The file is removed only when no array holds an error with a severity above 0.
    if (RaidSeverity == 0)
        ::unlink(SysPath(RaidDir + "/" + kBPScsiTabName).c_str());
    // A failure here turns off disk recovery only; the arrays are still monitored and the start
    // still succeeds.
    if (MapSCSIId() != 0) {
        Log("Warning #505a(MainInit): Init SCSI device data failed, Disable softraid recovery "
            "function!");
        DisableRecoverFunc = 1;
    }
    RaidConfigChanged = 1;
    ::sync();
    return 0;
}

// Runs one monitor pass. With n of 0 it covers every array, otherwise only the one at that
// position, counted from 1. A failed analysis still returns 0 for this pass, but RaidFailed makes
// the next one return 1.
int LoopProcess(int n) {
    if (TurnOffRAID == 1)
        return 0;
    // Handled before the RaidFailed check, so that a requested rebuild can bring a stopped monitor
    // back.
    if (SyncRequested == 1) {
        SyncData();
        SyncRequested = 0;
    }
    if (RaidFailed == 1)
        return 1;
    std::FILE* f = std::fopen(ProcPath("/proc/mdstat").c_str(), "r");
    if (f == nullptr) {
        Log(ComposeMessage("Error #506(LoopProcess): Couldn't open %s!", "/proc/mdstat"));
        RaidFailed = 1;
        return 1;
    }
    if (UpdateMdentry(f) != 0) {
        Log("Error #507(LoopProcess): Update raid stat failed!");
        RaidFailed = 1;
        std::fclose(f);
        return 1;
    }
    std::fclose(f);
    int position = 0;
    for (MdEntry& e : MdList) {
        ++position;
        if (n != 0 && position != n)
            continue;
        // Must come before isMdctive, which already adds warnings for the new pass.
        FreeErrmsg(e);
        if (!isMdctive(e)) {
            Log(ComposeMessage(n == 0 ? "Warning #508(LoopProcess): %s is not active!"
                                      : "Warning #510(LoopProcess): %s is not active!",
                               e.Path));
            continue;
        }
        // The result is not needed: on failure the previous data stays, and AnalyzeRaid checks the
        // node again itself.
        MdUpdate(e);
        // An array recreated with another member count needs member entries
        // for the members it has now.
        if (e.ErrorPart.DiskCount != MemberCount(e) || e.Info.raid_disks > kMdMaxMembers) {
            if (InitErrmsg(e) != 0) {
                RaidFailed = 1;
                continue;
            }
        }
        if (AnalyzeRaid(e) != 0) {
            Log(ComposeMessage(n == 0 ? "Error #509(LoopProcess): Analysis %s failed, stop RAID "
                                        "function"
                                      : "Error #511(LoopProcess): Analysis %s failed, stop RAID "
                                        "function",
                               e.Path));
            RaidFailed = 1;
        }
    }
    UpdateMaxSeverity();
    // Recovery is skipped if an array failed in this pass, as the list may not describe the real
    // state.
    if (RaidFailed != 1)
        RaidAutoRecovery();
    return 0;
}

// Only leaves a request. The rebuild runs at the start of the next LoopProcess call, so the list
// is not emptied while a pass is walking through it.
void RequestSyncData() {
    SyncRequested = 1;
}

// Throws away all array data and starts again from the settings. TurnOffRAID is left alone, so a
// monitor that was turned off stays off.
void SyncData() {
    RaidFailed = 0;
    DisableRecoverFunc = 0;
    {
        // The slots and the entries go under one hold of the lock, so a reader holding it sees no
        // slot without its entry. The block ends before MainInit, which takes the same lock.
        std::lock_guard<std::mutex> lock(RaidLock());
        for (MdMinorSlot& slot : MdMinorTable) slot = {0, nullptr};
        MdList.clear();
    }
    RaidSeverity = 0;
    ClearBPScsiTab();
    if (MainInit() != 0) {
        Log("Error #512(SyncData): Initial data failed!");
        if (RaidFailed == 1)
            Log("Error #513(SyncData): Disable raid monitor function!");
    }
}

// Restores the values the globals start with, without reading any file or device. MainInit has to
// run again before LoopProcess has arrays to work on.
void ResetRaidMonitor() {
    std::lock_guard<std::mutex> lock(RaidLock());
    TurnOffRAID = 0;
    RaidFailed = 0;
    DisableRecoverFunc = 0;
    SCSIWaitLoop = kDefaultScsiWaitLoop;
    SyncRequested = 0;
    RaidSeverity = 0;
    MdList.clear();
    for (MdMinorSlot& slot : MdMinorTable) slot = {0, nullptr};
    MdVersion = {};
    RaidConfigChanged = 1;
    RaidDir = kDefaultRaidDir;
    BPScsiCount = 0;
    ScsiDeviceCount = 0;
}

}  // namespace qarn
