/*
 * Carries out the recovery that follows pulling or inserting a drive of a software RAID array.
 * RaidAutoRecovery peeks at the next bay event and hands it to one detached thread at a time,
 * through the Worker variables and RecoveryBusy. On a pull the thread fails and removes the disk's
 * array members, then unmounts the disk and drops the SCSI device; on an insert it registers the
 * device, recreates the partitions and adds them back to their arrays. The recipe for that comes
 * from raid.conf, which SaveConfig writes while the arrays are healthy, so a save has to precede
 * the swap.
 */
#include "raid/disk_swap.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "abi/host_ioctl.h"
#include "common/exec_command.h"
#include "common/message.h"
#include "common/shared_segment.h"
#include "common/sys_log.h"
#include "common/sys_path.h"
#include "hostio/host_devices.h"
#include "platform/unique_fd.h"
#include "raid/bay_source.h"
#include "raid/bay_table.h"
#include "raid/md_monitor.h"
#include "raid/raid_files.h"
#include "raid/raid_values.h"

namespace qarn {

// 0 when idle, 1 during an unplug, 2 during a plug. Atomic because the monitor sets it and the
// worker thread clears it.
std::atomic<int32_t> RecoveryBusy{0};
// Ring index of the last event CheckHDSwap looked at, -1 before the first; it exposes an event
// that was seen but not consumed.
int32_t LastSwapIndex = -1;
// RaidAutoRecovery writes these three only while RecoveryBusy is 0 and before it creates the
// thread; that order is what lets the worker read them without a lock.
int32_t WorkerDevId = 0;
int32_t WorkerBP = 0;
int32_t WorkerBay = 0;

namespace {

constexpr int32_t kActionUnplug = 1;
constexpr int32_t kActionPlug = 2;
constexpr int kMaxDiskNodes = 20;
constexpr int kMaxConfDisks = 12;
// With five looks of one second after each attempt, ForceFaulty gives up after about 24 x 5 = 120
// seconds.
constexpr int kFaultyAttempts = 24;
constexpr int kReadAheadAttempt = 20;
constexpr std::size_t kReadAheadBytes = 512 * 1024;
constexpr int kFaultyLooks = 5;
constexpr int kRemoveWaitSeconds = 3;

// Length of one "second" in WaitSeconds, in milliseconds; lowering it shortens the waits of this
// code in proportion.
std::atomic<int64_t> g_secondMs{1000};

void Log(const std::string& text) {
    WriteSysLog(kIdentAgent, text);
}

void WaitSeconds(int n) {
    std::this_thread::sleep_for(std::chrono::milliseconds(g_secondMs.load() * n));
}

struct ScsiAddr {
    int32_t host, channel, lun, id;
};

// The cast to unsigned keeps a host of 128 or more from being sign-extended by the shift. Note the
// order: lun comes before id here, while ScsiAddress has id before lun.
ScsiAddr Unpack(int32_t packed) {
    const auto d = static_cast<uint32_t>(packed);
    return {static_cast<int32_t>(d >> 24), static_cast<int32_t>((d >> 16) & 0xFF),
            static_cast<int32_t>((d >> 8) & 0xFF), static_cast<int32_t>(d & 0xFF)};
}

// The SCSI disk node (/dev/sdb) whose name-table row holds the device.
std::string ScsiDiskOf(int32_t major, int32_t minor) {
    // A SCSI disk owns 16 consecutive minors, the first for the whole disk: minor 18 falls in the
    // row whose FirstMinor is 16. A member on any other kind of device gives an empty string.
    for (const DevNameRow* row = kScsiDevNames; std::strcmp(row->Name, "null") != 0; ++row) {
        const auto first = static_cast<int32_t>(row->FirstMinor);
        if (static_cast<int32_t>(row->Major) == major && first <= minor && minor < first + 16)
            return std::string("/dev/") + row->Name;
    }
    return "";
}

// The device id SCSI_IOCTL_GET_IDLUN gives for an open node.
bool IdLunOf(const DeviceFd& fd, int32_t* devid) {
    ScsiIdLun idlun{};
    if (Devices().Ioctl(fd.get(), SCSI_IOCTL_GET_IDLUN, &idlun) != 0)
        return false;
    *devid = idlun.dev_id;
    return true;
}

// The kernel command wants host, channel, id, lun, not the packed order: 0x0100000B with
// "remove-single-device" becomes "scsi remove-single-device 1 0 11 0".
std::string ScsiControl(const char* verb, int32_t devid) {
    const ScsiAddr a = Unpack(devid);
    return ComposeMessage("scsi %s %ld %ld %ld %ld", verb, static_cast<long>(a.host),
                          static_cast<long>(a.channel), static_cast<long>(a.id),
                          static_cast<long>(a.lun));
}

bool DeviceListed(int32_t devid) {
    const ScsiAddr a = Unpack(devid);
    return CheckProcScsiTab(a.host, a.channel, a.id, a.lun) == 1;
}

// A member of an array as the worker sees it: copied under the lock.
struct MemberRef {
    std::string arrayPath;
    int index;
    int32_t major, minor;
    std::string name;
};

// The copy lets the worker do slow device work without holding RaidLock(). It can go stale
// meanwhile, so MemberState and ClearMemberName look the member up again by array path and index.
std::vector<MemberRef> ArrayMembers() {
    std::vector<MemberRef> members;
    std::lock_guard<std::mutex> lock(RaidLock());
    for (const MdEntry& e : MdList)
        for (int32_t i = 0; i < MemberCount(e); ++i)
            members.push_back({e.Path, i, e.Disk[i].major, e.Disk[i].minor, e.MemberName[i]});
    return members;
}

// The member's state bits as the monitor's last pass read them; -1 when the
// array or member is gone.
int32_t MemberState(const MemberRef& m) {
    std::lock_guard<std::mutex> lock(RaidLock());
    for (const MdEntry& e : MdList)
        if (m.arrayPath == e.Path && m.index < MemberCount(e))
            return e.Disk[m.index].state;
    return -1;
}

// Once the name is empty, SaveConfig passes the member over, since it accepts only names that
// begin with "/dev/sd".
void ClearMemberName(const MemberRef& m) {
    std::lock_guard<std::mutex> lock(RaidLock());
    for (MdEntry& e : MdList)
        if (m.arrayPath == e.Path && m.index < MemberCount(e))
            e.MemberName[m.index][0] = '\0';
}

// Reads and writes back the array's first byte until the md driver fails the
// pulled member, and the monitor's pass has seen it.
void ForceFaulty(const DeviceFd& array, const MemberRef& m) {
    for (int attempt = 1; attempt <= kFaultyAttempts; ++attempt) {
        char byte = 0;
        // Writing back the byte just read leaves the contents unchanged, and nothing is written
        // unless the read delivered that byte.
        if (Devices().Read(array.get(), &byte, 1, 0) == 1)
            Devices().Write(array.get(), &byte, 1, 0);
        // After 19 rounds of single bytes, one read of 512 KB is added, whose data is thrown away;
        // it makes the array fetch far more than the first block.
        if (attempt == kReadAheadAttempt) {
            std::vector<char> discard(kReadAheadBytes);
            Devices().Read(array.get(), discard.data(), discard.size(), 0);
        }
        // Without this the written byte could stay in the cache and no member disk would be
        // touched.
        Devices().Sync(array.get());
        for (int look = 0; look < kFaultyLooks; ++look) {
            // A vanished member gives -1, which has every bit set, so the sign is tested first;
            // otherwise it would pass for faulty.
            const int32_t state = MemberState(m);
            if (state >= 0 && (state & kMdDiskFaulty) != 0)
                return;
            WaitSeconds(1);
        }
    }
    // Running out of attempts is only logged: Unplug goes on to the hot-remove, whose result then
    // decides.
    Log(ComposeMessage("Warning #607(Unplug): Set disk %s faulty timeout!", m.name.c_str()));
}

// Undoes the octal escapes of /proc/mounts, where a blank in a mount point is written \040:
// "/mnt/a\040b" becomes "/mnt/a b".
std::string Unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Three characters must follow the backslash; a shorter tail is copied as it stands.
        if (s[i] == '\\' && i + 3 < s.size() &&
            std::isdigit(static_cast<unsigned char>(s[i + 1]))) {
            out += static_cast<char>(std::strtol(s.substr(i + 1, 3).c_str(), nullptr, 8));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

int UnmountDisk(const std::string& disk) {
    std::FILE* f = std::fopen(ProcPath("/proc/mounts").c_str(), "r");
    // An unreadable mount list counts as nothing mounted.
    if (f == nullptr)
        return 0;
    std::vector<std::string> points;
    char line[1024];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        char device[512], dir[512];
        // Comparing only the length of the disk name takes in its partitions: /dev/sdb also finds
        // /dev/sdb1. The mount points are collected first and unmounted after the file is closed,
        // as unmounting changes the list being read.
        if (std::sscanf(line, "%511s %511s", device, dir) == 2 &&
            std::strncmp(device, disk.c_str(), disk.size()) == 0)
            points.push_back(Unescape(dir));
    }
    std::fclose(f);
    for (const std::string& p : points) {
        if (Devices().Umount(p) != 0) {
            Log(ComposeMessage("Error #604(Unplug): Umount %s failed, please umount it manually!",
                               p.c_str()));
            return 1;
        }
    }
    return 0;
}

struct Geometry {
    long cylinders = 0, heads = 0, sectors = 0;
};

bool ReadGeometry(const std::string& disk, Geometry* g) {
    std::string out;
    SystemRetStr({"sfdisk", "-g", SysPath(disk)}, &out);
    if (out.empty())
        return false;
    char path[256], w1[64], w2[64], w3[64];
    // A line such as "/dev/sdb: 1106 cylinders, 255 heads, 63 sectors/track" fills the seven
    // fields, the words between the numbers going to w1, w2 and w3.
    return std::sscanf(out.c_str(), "%255s %ld %63s %ld %63s %ld %63s", path, &g->cylinders, w1,
                       &g->heads, w2, &g->sectors, w3) == 7;
}

// The lines of one section of raid.conf: after the line that begins with
// `head` up to the next line that begins with "#".
std::vector<std::string> ConfSection(std::FILE* conf, const std::string& head) {
    // Reading starts at the current file position, so callers rewind before each search.
    std::vector<std::string> lines;
    char line[kRaidLineMax + 1];
    bool in = false;
    while (std::fgets(line, sizeof line, conf) != nullptr) {
        line[std::strcspn(line, "\n")] = '\0';
        // The character after the head must be a blank or the end, so that "#id 1" does not select
        // the section "#id 12".
        if (!in) {
            in = std::strncmp(line, head.c_str(), head.size()) == 0 &&
                 (line[head.size()] == '\0' || line[head.size()] == ' ' || head == "#mddev");
            continue;
        }
        if (line[0] == '#')
            break;
        lines.emplace_back(line);
    }
    return lines;
}

struct Membership {
    std::string array;
    long devid;
    int part;
};

// Picks the lines of one packed SCSI id: "/dev/md0 16777227 1" says that partition 1 of host 1, id
// 11 belongs to /dev/md0. A disk with partitions in several arrays gives several entries.
std::vector<Membership> MembershipOf(std::FILE* conf, int32_t devid) {
    std::vector<Membership> out;
    for (const std::string& l : ConfSection(conf, "#mddev")) {
        char array[256];
        long id = 0;
        int part = 0;
        if (std::sscanf(l.c_str(), "%255s %ld %d", array, &id, &part) == 3 && id == devid)
            out.push_back({array, id, part});
    }
    return out;
}

}  // namespace

// A worker already running picks up the new length at its next wait.
void SetRecoverySecond(std::chrono::milliseconds second) {
    g_secondMs = second.count();
}

// 1 when the kernel lists the address, 0 when it does not; a list that cannot be opened also gives
// 0.
int CheckProcScsiTab(int32_t host, int32_t channel, int32_t id, int32_t lun) {
    std::FILE* f = std::fopen(ProcPath("/proc/scsi/scsi").c_str(), "r");
    if (f == nullptr) {
        Log("Warning #605(CheckProcScsiTab): Can't open /proc/scsi/scsi!");
        return 0;
    }
    char line[kRaidLineMax + 1];
    int found = 0;
    while (found == 0 && std::fgets(line, sizeof line, f) != nullptr) {
        ScsiAddress a{};
        if (ParseHostLine(line, &a) && a.host == host && a.channel == channel && a.id == id &&
            a.lun == lun)
            found = 1;
    }
    std::fclose(f);
    return found;
}

namespace {

// The hot-add and hot-remove commands share their checks and texts.
struct HotCommand {
    unsigned long cmd;
    const char* unsupported;
    const char* notMd;
    const char* failed;  // "%s" array path (and "%s" partition for hot-add)
    const char* noDevice;
};

// Returns 0 when the kernel accepts the command, otherwise 1 with one logged line.
int DoHot(const HotCommand& c, bool namesPartition, int array, const std::string& part,
          const std::string& path) {
    bool supported = false;
    {
        std::lock_guard<std::mutex> lock(RaidLock());
        // The md version is taken from the first array of the list; an empty list or version 0.0
        // is treated as a kernel without hot commands.
        supported = !MdList.empty() && (MdList.front().Info.major_version != 0 ||
                                        MdList.front().Info.minor_version != 0);
    }
    if (!supported) {
        Log(c.unsupported);
        return 1;
    }
    struct stat st {};
    if (Devices().Fstat(array, &st) != 0 || !S_ISBLK(st.st_mode) ||
        DevMajor(st.st_rdev) != kMdMajor) {
        Log(ComposeMessage(c.notMd, path.c_str()));
        return 1;
    }
    struct stat ps {};
    // A node that cannot be examined gives device number 0; the command is still issued and the
    // kernel's answer decides.
    const dev_t dev = Devices().Stat(part, &ps) == 0 ? ps.st_rdev : 0;
    if (Devices().IoctlValue(array, c.cmd, static_cast<unsigned long>(dev)) == 0)
        return 0;
    // Saved at once, because composing and logging the text may change errno; it is put back
    // before the return for the caller's use.
    const int err = errno;
    const char* why = nullptr;
    switch (err) {
        case ENXIO:
            why = c.noDevice;
            break;
        case EBUSY:
            why = "disk busy!";
            break;
        case ENODEV:
            why = "array not running!";
            break;
        case EINVAL:
            why = "invalid argument.";
            break;
        case ENOSPC:
            why = "too small disk!";
            break;
        default:
            break;
    }
    // The hot-add text has two "%s" and the hot-remove text one, so the argument count must follow
    // namesPartition.
    const std::string head = namesPartition ? ComposeMessage(c.failed, path.c_str(), part.c_str())
                                            : ComposeMessage(c.failed, path.c_str());
    Log(head + (why != nullptr ? why : std::strerror(err)));
    errno = err;
    return 1;
}

}  // namespace

int do_raidhotadd(int array, const std::string& part, const std::string& path) {
    static const HotCommand kAdd = {
        HOT_ADD_DISK, "Error #584(do_raidhotadd): Kernel doesn't support hot-add!",
        "Error #585(do_raidhotadd): %s is not an MD device!",
        "Error #586(do_raidhotadd): %s can't hot-add disk %s: ", "disk does not exist!"};
    return DoHot(kAdd, true, array, part, path);
}

int do_raidhotremove(int array, const std::string& part, const std::string& path) {
    static const HotCommand kRemove = {
        HOT_REMOVE_DISK, "Error #587(do_raidhotremove): Kernel does not support hot-remove!",
        "Error #588(do_raidhotremove): %s is not an MD device!",
        "Error #589(do_raidhotremove): %s can't hot-remove disk: ", "disk not in array!"};
    return DoHot(kRemove, false, array, part, path);
}

// Returns 0 when the disk is gone or there was nothing to do, 1 at the first step that fails; the
// steps already done are not rolled back.
int Unplug(int32_t devid) {
    if (DisableRecoverFunc == 1)
        return 0;
    const std::vector<MemberRef> members = ArrayMembers();
    std::vector<std::string> nodes;
    for (const MemberRef& m : members) {
        const std::string node = ScsiDiskOf(m.major, m.minor);
        if (node.empty() || static_cast<int>(nodes.size()) == kMaxDiskNodes)
            continue;
        // Several partitions of one disk may be array members, yet the disk should be probed only
        // once.
        if (std::find(nodes.begin(), nodes.end(), node) == nodes.end())
            nodes.push_back(node);
    }
    if (nodes.empty())
        return 0;
    std::string disk;
    for (const std::string& node : nodes) {
        DeviceFd fd(node, O_RDONLY);
        if (!fd) {
            Log(ComposeMessage("Error #574(Unplug): Couldn't open device file: %s!", node.c_str()));
            continue;
        }
        int32_t id = 0;
        if (!IdLunOf(fd, &id)) {
            Log("Error #575(Unplug): Ioctl failed!");
            return 1;
        }
        // The address identifies the disk, not its name, since names can change between boots. The
        // name found is stored in the bay table without its "/dev/" prefix, hence the offset of 5.
        if (id == devid) {
            disk = node;
            SetBPScsiName(devid, node.c_str() + 5);
            break;
        }
    }
    // The disk belongs to no array: it is neither unmounted nor removed from the SCSI list.
    if (disk.empty()) {
        Log(ComposeMessage("Error #599(Unplug): Unplug device (scsi id = %ld) is not in raid!",
                           static_cast<long>(devid)));
        return 0;
    }
    {
        // The block closes the descriptor before the disk is unmounted and removed. The result of
        // the readiness test is not used.
        DeviceFd fd(disk, O_RDONLY);
        if (!fd)
            Log("Error #576(Unplug): Couldn't open device file!");
        else
            Devices().Ioctl(fd.get(), SCSI_IOCTL_TEST_UNIT_READY, nullptr);
    }
    struct stat st {};
    Devices().Stat(disk, &st);
    const auto diskMajor = static_cast<int32_t>(DevMajor(st.st_rdev));
    const auto diskMinor = static_cast<int32_t>(DevMinor(st.st_rdev));

    for (const MemberRef& m : members) {
        // Members within the 16 minors of this disk are its partitions: with disk minor 16, member
        // minor 17 becomes /dev/sdb1 below.
        if (m.major != diskMajor || m.minor < diskMinor || m.minor >= diskMinor + 16)
            continue;
        DeviceFd array(m.arrayPath, O_RDWR);
        if (!array) {
            Log(ComposeMessage("Error #577(Unplug): Open %s failed!", m.arrayPath.c_str()));
            return 1;
        }
        const std::string part = disk + std::to_string(m.minor - diskMinor);
        // The md driver refuses to remove an active member as busy, so it has to be failed first.
        ForceFaulty(array, m);
        const int32_t state = MemberState(m);
        // The hot-remove is skipped for a member already marked removed, and also for one that has
        // left the list: its state of -1 has the removed bit set too.
        if ((state & kMdDiskRemoved) == 0 &&
            do_raidhotremove(array.get(), part, m.arrayPath) != 0) {
            Log(ComposeMessage("Error #579(Unplug): Do raid hot remove %s from %s failed!",
                               m.name.c_str(), m.arrayPath.c_str()));
            return 1;
        }
        ClearMemberName(m);
    }
    // Comes before the SCSI removal, because a mounted partition still holds the device.
    if (UnmountDisk(disk) != 0)
        return 1;
    Devices().WriteScsiControl(ScsiControl("remove-single-device", devid));
    // The outcome is judged not by the write but by whether the device has left the kernel's list
    // after three seconds.
    WaitSeconds(kRemoveWaitSeconds);
    if (DeviceListed(devid)) {
        Log("Error #598(Unplug): Remove scsi device form /proc/scsi/scsi failed!");
        return 1;
    }
    return 0;
}

namespace {

// Rounds up to whole cylinders of z sectors.
uint32_t Cylinders(uint64_t sectors, uint64_t z) {
    // The result is in sectors, not cylinders: with z = 16065, 20000 sectors become 2 x 16065 =
    // 32130.
    return static_cast<uint32_t>((sectors + z - 1) / z * z);
}

// Types are compared as text, so "FD" or "05" is refused. "0" has to be in the list because
// PartitionDisk gives it to empty entries.
bool KnownType(const char* type) {
    for (const char* t : {"5", "0", "82", "83", "aa", "fd"})
        if (std::strcmp(type, t) == 0)
            return true;
    return false;
}

}  // namespace

// Recomputes the start and size of the entries in place for this disk's geometry, then feeds them
// to sfdisk. Entries 0 to 3 are primary partitions, later ones logical; saved start values are
// ignored. All checks come before sfdisk runs, so a refused layout leaves the disk as it was.
int PartitionDisk(const std::string& disk, PartEntry* entries, int count) {
    Geometry g;
    if (!ReadGeometry(disk, &g)) {
        Log("Error #562(PartitionDisk): Can't get inserted disk's information!");
        return 1;
    }
    const auto s = static_cast<uint64_t>(g.sectors);
    const uint64_t z = static_cast<uint64_t>(g.heads) * s;
    // A zero here would become the divisor in Cylinders.
    if (z == 0) {
        Log("Error #562(PartitionDisk): Can't get inserted disk's information!");
        return 1;
    }
    int extended = -1;
    for (int i = 0; i < std::min(count, 4) && extended < 0; ++i)
        if (std::strcmp(entries[i].Type, "5") == 0)
            extended = i;
    for (int i = 0; i < count; ++i) {
        PartEntry& e = entries[i];
        if (e.Size == 0) {
            // An empty entry stays as a line of zeros, so the partitions after it keep their
            // numbers.
            e = {0, 0, "0", 0};
            continue;
        }
        if (i < 4) {
            // Looks back past empty entries for the partition that this one must follow.
            int prev = -1;
            for (int k = i - 1; k >= 0 && prev < 0; --k)
                if (entries[k].Size != 0)
                    prev = k;
            if (prev < 0) {
                // The first partition leaves one track free for the partition table, and its end
                // is put on a cylinder boundary: with s = 63 and z = 16065, size 20000 becomes
                // 32130 - 63 = 32067, ending at 32130. A second one of 20000 then starts at 32130
                // and takes 32130 sectors.
                e.Start = static_cast<uint32_t>(s);
                e.Size = static_cast<uint32_t>(Cylinders(e.Size + s, z) - s);
            } else {
                e.Start = entries[prev].Start + entries[prev].Size;
                e.Size = Cylinders(e.Size, z);
            }
            continue;
        }
        if (extended < 0) {
            Log("Error #555(PartitionDisk): Unknown Extended filesystem! Partition failed!");
            return 1;
        }
        const PartEntry& ext = entries[extended];
        const uint64_t extEnd = static_cast<uint64_t>(ext.Start) + ext.Size;
        // Each logical partition is preceded by one track for its own table, counted from the
        // start of the extended partition or from the end of the logical one before.
        e.Start = static_cast<uint32_t>(i == 4 ? ext.Start + s
                                               : entries[i - 1].Start + entries[i - 1].Size + s);
        if (e.Start < ext.Start || e.Start >= extEnd) {
            Log(i == 4 ? ComposeMessage("Error #556(PartitionDisk): Extended partition %d has "
                                        "wrong size\n Partition failed!",
                                        i + 1)
                       : ComposeMessage("Error #557(PartitionDisk): Extended partition %d has "
                                        "wrong size\n Partition failed!",
                                        i + 1));
            return 1;
        }
        // The start lies one track past a cylinder boundary, so the track is added before rounding
        // and taken off again: start 32193 and size 10000 give 16065 - 63 = 16002, ending at
        // 48195.
        e.Size = static_cast<uint32_t>(Cylinders(e.Size + s, z) - s);
        if (e.Start + static_cast<uint64_t>(e.Size) > extEnd) {
            // Only the first logical partition may be trimmed to the end of the extended one; a
            // later one that does not fit ends the whole job.
            if (i != 4) {
                Log(
                    ComposeMessage("Warning #600(PartitionDisk): Extended partition size is too "
                                   "small to create partition %d!",
                                   i + 1));
                return 1;
            }
            e.Size = static_cast<uint32_t>(extEnd - e.Start);
        }
    }
    uint64_t end = 0;
    // Logical partitions need no look here, as they were held inside the extended one. The sizes
    // are the rounded ones, so a disk that just fits the requested sizes can still be refused.
    for (int i = 0; i < std::min(count, 4); ++i)
        end = std::max(end, static_cast<uint64_t>(entries[i].Start) + entries[i].Size);
    if (end > static_cast<uint64_t>(g.cylinders) * z) {
        Log("Error #558(PartitionDisk): The size of insert hd is too small!");
        return 1;
    }
    std::string layout;
    for (int i = 0; i < count; ++i) {
        if (!KnownType(entries[i].Type)) {
            Log(ComposeMessage("Error #559(PartitionDisk): Couldn't support filesystem type %s!",
                               entries[i].Type));
            return 1;
        }
        // One line per entry in sectors, such as "63,32067,fd", with ",*" added for a bootable
        // partition.
        layout += ComposeMessage("%ld,%ld,%s%s", static_cast<long>(entries[i].Start),
                                 static_cast<long>(entries[i].Size), entries[i].Type,
                                 entries[i].Bootable != 0 ? ",*\n" : "\n");
    }
    std::string tmpl = SysPath(RaidDir + "/__pdsk__.tmp.XXXXXX");
    UniqueFd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
    if (!fd ||
        ::write(fd.get(), layout.data(), layout.size()) != static_cast<ssize_t>(layout.size())) {
        Log("Error #560(PartitionDisk): Can't open tmp file!");
        if (fd)
            ::unlink(tmpl.c_str());
        return 1;
    }
    ::lseek(fd.get(), 0, SEEK_SET);
    // The rewind above is needed because sfdisk reads this same descriptor, whose offset the write
    // left at the end.
    UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    const int status =
        ExecProgramWithInput({"sfdisk", "-uS", SysPath(disk)}, fd.get(), null.get(), null.get());
    ::unlink(tmpl.c_str());
    if (status != 0) {
        Log("Error #561(PartitionDisk): Partition disk(sfdisk) failed!");
        return 1;
    }
    return 0;
}

// Returns 0 also when there is nothing to restore. The backplane and bay are not used; the packed
// id alone selects the disk and its section of raid.conf.
int Plug(int32_t devid, std::FILE* conf, int32_t, int32_t) {
    if (DisableRecoverFunc == 1)
        return 0;
    WaitSeconds(1);
    bool listed = false;
    // The add command is repeated in every round, since a drive still starting up may not answer
    // the first one.
    for (int i = 0; i < SCSIWaitLoop && !listed; ++i) {
        Devices().WriteScsiControl(ScsiControl("add-single-device", devid));
        WaitSeconds(1);
        listed = DeviceListed(devid);
    }
    if (!listed) {
        Log("Error #606(Plug): Add scsi device into /proc/scsi/scsi failed!");
        return 1;
    }
    std::rewind(conf);
    // This test comes before anything is written, so a disk at an address without a membership
    // line keeps its contents. The id is an address, not a serial number: a new disk in the same
    // bay takes over the layout and the arrays of the old one.
    if (MembershipOf(conf, devid).empty()) {
        Log("Warning #563(Plug): Insert Disk is not in raid array, do nothing!");
        return 0;
    }
    std::string disk;
    // The kernel may give the new disk another name than the old one had, so the nodes are
    // searched for the address.
    for (const DevNameRow* row = kScsiDevNames; std::strcmp(row->Name, "null") != 0; ++row) {
        DeviceFd fd(std::string("/dev/") + row->Name, O_RDONLY);
        if (!fd)
            continue;
        int32_t id = 0;
        if (!IdLunOf(fd, &id)) {
            Log("Error #564(Plug): Ioctl SCSI_IOCTL_GET_IDLUN failed!");
            return 1;
        }
        if (id == devid) {
            disk = std::string("/dev/") + row->Name;
            SetBPScsiName(devid, row->Name);
            break;
        }
    }
    if (disk.empty()) {
        Log("Error #565(Plug): Unable to detect pluging device's name!");
        return 1;
    }
    Geometry g;
    if (!ReadGeometry(disk, &g)) {
        Log(ComposeMessage("Error #566(Plug): Unable to detect %s size!", disk.c_str()));
        return 1;
    }
    // Capacity in sectors; the first cast makes the whole product 64 bits wide. 1106 cylinders,
    // 255 heads and 63 sectors give 17767890.
    const uint64_t capacity = static_cast<uint64_t>(g.cylinders) * g.heads * g.sectors;

    std::rewind(conf);
    PartEntry entries[kMaxPartEntries] = {};
    int count = 0;
    uint64_t end = 0;
    for (const std::string& l :
         ConfSection(conf, ComposeMessage("#id %ld", static_cast<long>(devid)))) {
        if (count == kMaxPartEntries) {
            Log(ComposeMessage("Warning #568(Plug): Partitions are more than %d!",
                               kMaxPartEntries - 1));
            break;
        }
        long start = 0, size = 0;
        char type[64] = "";
        // The third field takes the rest of the line: "63,32067,fd,*" leaves "fd,*" in type, which
        // is then cut at the comma into type "fd" and the bootable mark.
        if (std::sscanf(l.c_str(), "%ld,%ld,%63s", &start, &size, type) != 3)
            continue;
        PartEntry& e = entries[count++];
        char* comma = std::strchr(type, ',');
        e.Bootable = comma != nullptr && comma[1] == '*' ? 1 : 0;
        if (comma != nullptr)
            *comma = '\0';
        StrCopy(e.Type, type);
        e.Start = static_cast<uint32_t>(start);
        e.Size = static_cast<uint32_t>(size);
        end = std::max(end, static_cast<uint64_t>(start) + static_cast<uint64_t>(size));
    }
    // Compares the saved positions with the disk before it is touched; PartitionDisk repeats the
    // test with its rounded sizes.
    if (end > capacity) {
        Log(ComposeMessage("Error #569(Plug): Inserted device %s size too small!", disk.c_str()));
        return 1;
    }
    if (PartitionDisk(disk, entries, count) != 0) {
        Log("Error #570(Plug): Partition inserted disk failed!");
        return 1;
    }
    ::sync();

    std::rewind(conf);
    // An array that fails the tests on its minor is logged and skipped, while a failed open or
    // hot-add ends the loop with 1.
    for (const Membership& m : MembershipOf(conf, devid)) {
        const std::string part = disk + std::to_string(m.part);
        const char* digits = m.array.c_str();
        while (*digits != '\0' && !std::isdigit(static_cast<unsigned char>(*digits))) ++digits;
        // The minor is the number in the array's path: /dev/md0 gives 0. A path without digits
        // gives -1 and is reported as out of range.
        const int minor = *digits != '\0' ? std::atoi(digits) : -1;
        const char* why = nullptr;
        uint32_t snapshot = 0;
        bool present = false;
        if (minor >= 0 && minor < kMdMinors) {
            // The values are copied under the lock, and Entry is followed only for a minor marked
            // present.
            std::lock_guard<std::mutex> lock(RaidLock());
            present = MdMinorTable[minor].Present != 0;
            if (present)
                snapshot = MdMinorTable[minor].Entry->SeveritySnapshot;
        }
        if (minor < 0 || minor >= kMdMinors)
            why = "%s's minor is out of range, can't do raidhotadd!";
        else if (!present)
            why = "%s is not running, can't do raidhoadd!";
        else if (snapshot >= 2)
            why = "%s have more than two failed disks. Data might lost! Please fix it manually!";
        if (why != nullptr) {
            // The chosen text has its own "%s" for the array, hence the inner call before the
            // error prefix is added.
            Log(ComposeMessage("Error #601(Plug): %s",
                               ComposeMessage(why, m.array.c_str()).c_str()));
            continue;
        }
        DeviceFd array(m.array, O_RDWR);
        if (!array) {
            Log(ComposeMessage("Error #572(Plug): Open %s failed!", m.array.c_str()));
            return 1;
        }
        if (do_raidhotadd(array.get(), part, m.array) != 0) {
            Log(ComposeMessage("Error #573(Plug): Do raid hot add %s on %s failed!", disk.c_str(),
                               m.array.c_str()));
            return 1;
        }
    }
    return 0;
}

namespace {

// The partition lines of `sfdisk -d` for the disk, as raid.conf layout lines.
bool DumpLayout(const std::string& disk, std::string* out) {
    std::string tmpl = SysPath(RaidDir + "/sfdisk.tmp.XXXXXX");
    UniqueFd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
    if (!fd)
        return false;
    UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    const std::string real = SysPath(disk);
    ExecProgram({"sfdisk", "-d", real}, fd.get(), null.get());
    // Opened by name, the file is read from its start whatever offset sfdisk left in fd, and it
    // stays readable after the unlink until it is closed.
    std::FILE* f = std::fopen(tmpl.c_str(), "r");
    ::unlink(tmpl.c_str());
    if (f == nullptr)
        return false;
    char line[kRaidLineMax + 1];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        // Header lines of the dump do not begin with the disk's path and drop out. "/dev/sdb1 :
        // start= 63, size= 32067, Id=fd, bootable" becomes "63,32067,fd,*".
        if (std::strncmp(line, real.c_str(), real.size()) != 0)
            continue;
        const char* start = std::strstr(line, "start=");
        const char* size = std::strstr(line, "size=");
        // The type field of a dump is spelled either "Id=" or "type=", and a one-digit type may
        // have a blank before it.
        const char* id = std::strstr(line, "Id=");
        const char* type = id != nullptr ? id + 3 : nullptr;
        if (type == nullptr && (type = std::strstr(line, "type=")) != nullptr)
            type += 5;
        if (start == nullptr || size == nullptr || type == nullptr)
            continue;
        if (*type == ' ')
            ++type;
        std::string t(type, std::strcspn(type, ", \n"));
        if (t.size() > 2)
            t.resize(2);
        *out += ComposeMessage("%ld,%ld,%s%s\n", std::atol(start + 6), std::atol(size + 5),
                               t.c_str(), std::strstr(line, "bootable") != nullptr ? ",*" : "");
    }
    std::fclose(f);
    return true;
}

}  // namespace

int SaveConfig() {
    // A degraded array would record an incomplete membership, so the last healthy raid.conf is
    // kept. The result 1 leaves RaidConfigChanged set, and a later pass tries again.
    if (RaidSeverity != 0)
        return 1;
    MakeRaidDir();
    std::string text = "#mddev ID partID\n";
    struct Disk {
        std::string path;
        int32_t id;
    };
    std::vector<Disk> disks;
    for (const MemberRef& m : ArrayMembers()) {
        if (m.name.rfind("/dev/sd", 0) != 0)
            continue;
        DeviceFd fd(m.name, O_RDONLY);
        if (!fd) {
            Log("Error #580(SaveConfig): Could not open device file!");
            return 1;
        }
        int32_t id = 0;
        if (!IdLunOf(fd, &id)) {
            Log("Error #581(SaveConfig): Ioctl failed!");
            return 1;
        }
        // "/dev/sdb1" splits at its first digit into disk "/dev/sdb" and partition "1".
        const std::size_t digit = m.name.find_first_of("0123456789");
        const std::string disk = m.name.substr(0, digit);
        const std::string part = digit == std::string::npos ? "" : m.name.substr(digit);
        text +=
            ComposeMessage("%s %ld %s\n", m.arrayPath.c_str(), static_cast<long>(id), part.c_str());
        bool known = false;
        for (const Disk& d : disks) known = known || d.path == disk;
        // Each member gets its own membership line, but a disk gets only one layout section.
        if (known)
            continue;
        if (static_cast<int>(disks.size()) == kMaxConfDisks) {
            Log("Error #582(SaveConfig): Index out of range!");
            return 1;
        }
        disks.push_back({disk, id});
    }
    for (const Disk& d : disks) {
        text += ComposeMessage("#id %ld\n", static_cast<long>(d.id));
        DumpLayout(d.path, &text);
    }
    // Closes the last layout section, as ConfSection reads up to the next "#" line.
    text += "#\n";
    // The file is written only once the whole text exists, so the early returns above leave the
    // old one in place.
    if (!WriteRaidFile(RaidDir + "/" + kRaidConfName, text)) {
        Log("Error #583(SaveConfig): Open config file failed!");
        return 1;
    }
    return 0;
}

namespace {

// Runs after failures too, so a failed event is not tried again. RecoveryBusy must be cleared
// last: if it were cleared before the event is consumed, the monitor could pick up the same event
// a second time.
void FinishWorker() {
    WriteBPScsiTab();
    AdvanceBayEvent(1);
    RecoveryBusy = 0;
}

void* UnplugRoutine(void*) {
    const int32_t devid = WorkerDevId;
    if (Unplug(devid) != 0) {
        Log(ComposeMessage("Error #593(UnplugRoutine): Unplug SCSI device(%ld) failed!",
                           static_cast<long>(devid)));
    } else {
        // O_NOCTTY keeps the console from becoming the process's controlling terminal. Bay and
        // backplane count from 0 inside the program and from 1 in the message.
        UniqueFd console(::open(SysPath("/dev/console").c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
        if (console) {
            const std::string line = ComposeMessage(
                "qarn_agent: Bay %d on backplane %d is ready for a new hard drive to push in!\n",
                WorkerBay + 1, WorkerBP + 1);
            if (::write(console.get(), line.data(), line.size()) < 0) {
                // Nobody reads a console that refuses the line.
            }
        }
    }
    FinishWorker();
    return nullptr;
}

void* PlugRoutine(void*) {
    const int32_t devid = WorkerDevId;
    const std::string path = RaidDir + "/" + kRaidConfName;
    std::FILE* conf = std::fopen(SysPath(path).c_str(), "r");
    if (conf == nullptr) {
        Log(ComposeMessage("Error #594 (PlugRoutine): Can't open %s, stop plug routine!",
                           path.c_str()));
    } else {
        // Success only marks the configuration as changed; RaidAutoRecovery saves it in a later
        // pass without an event, once no rebuild is running.
        if (Plug(devid, conf, WorkerBP, WorkerBay) == 0)
            RaidConfigChanged = 1;
        else
            Log(ComposeMessage("Error #595(PlugRoutine): Plug SCSI device(%ld) failed!",
                               static_cast<long>(devid)));
        std::fclose(conf);
    }
    FinishWorker();
    return nullptr;
}

// The thread is detached because nobody joins it; its end shows only in RecoveryBusy. On false no
// thread exists, so the caller has to clear RecoveryBusy itself.
bool StartWorker(void* (*routine)(void*)) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return false;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const bool ok = pthread_create(&thread, &attr, routine, nullptr) == 0;
    pthread_attr_destroy(&attr);
    return ok;
}

}  // namespace

// Returns 1 with the outputs set and the event still unread, as the worker consumes it when done.
// On 0 the outputs are untouched.
int CheckHDSwap(int32_t* action, int32_t* devid, int32_t* bp, int32_t* bay) {
    BayEvent ev{};
    const int32_t index = NextBayEvent(&ev);
    if (index < 0)
        return 0;
    // The event was seen before but never consumed, for instance because its thread could not be
    // created; it is dropped so that it does not block the ring.
    if (index == LastSwapIndex) {
        Log("Warning #602(CheckHDSwap): Get the same index!");
        AdvanceBayEvent(1);
        return 0;
    }
    LastSwapIndex = index;
    if (ev.Action == 0)
        return 0;
    // The event carries only a target id; host, channel and lun come from the bay table, so
    // MapSCSIId must have addressed the bay beforehand.
    const int32_t id =
        GetBayScsiDevId(static_cast<int32_t>(ev.BPIndex), static_cast<int32_t>(ev.Bay),
                        static_cast<int32_t>(ev.TargetId));
    if (id == kNoBayDevId) {
        Log("Error #603(CheckHDSwap): Can't get the plug/unplug device's scsi host, channel, lun!");
        AdvanceBayEvent(1);
        return 0;
    }
    *action = static_cast<int32_t>(ev.Action);
    *devid = id;
    *bp = static_cast<int32_t>(ev.BPIndex);
    *bay = static_cast<int32_t>(ev.Bay);
    return 1;
}

// One pass of the monitor's recovery step, which returns 0 in every case and leaves the long work
// to the thread.
int RaidAutoRecovery() {
    if (DisableRecoverFunc == 1 || RecoveryBusy != 0)
        return 0;
    // A percentage of 0 or more means a rebuild is under way; the event then stays in the ring
    // until a pass finds none running.
    for (const MdEntry& e : MdList)
        if (e.RecoveryPct >= 0 || e.ResyncPct >= 0)
            return 0;
    int32_t action = 0, devid = 0, bp = 0, bay = 0;
    if (CheckHDSwap(&action, &devid, &bp, &bay) == 0) {
        if (RaidConfigChanged == 1 && SaveConfig() == 0)
            RaidConfigChanged = 0;
        return 0;
    }
    WorkerDevId = devid;
    WorkerBP = bp;
    WorkerBay = bay;
    if (action == kActionUnplug) {
        // Set before the thread starts: a quick worker could otherwise clear the flag first, and
        // it would then be set with nobody left to clear it.
        RecoveryBusy = 1;
        if (!StartWorker(UnplugRoutine)) {
            Log("Error #597(RaidAutoRecovery): Create thread failed, stop unplug!");
            RecoveryBusy = 0;
        }
    } else if (action == kActionPlug) {
        RecoveryBusy = 2;
        if (!StartWorker(PlugRoutine)) {
            Log("Error #596(RaidAutoRecovery): Create thread failed, stop plug!");
            RecoveryBusy = 0;
        }
    } else {
        // An unknown action is consumed here, since no worker will do it.
        AdvanceBayEvent(1);
    }
    return 0;
}

// Restores the start values only; it does not stop or wait for a running worker.
void ResetDiskSwap() {
    RecoveryBusy = 0;
    LastSwapIndex = -1;
    WorkerDevId = WorkerBP = WorkerBay = 0;
    g_secondMs = 1000;
}

}  // namespace qarn
