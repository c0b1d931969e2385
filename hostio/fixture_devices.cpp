/*
 * Answers the device calls of HostDevices from the model file instead of real hardware. A path or
 * open handle is turned into a Node by Resolve, and MdIoctl, ScsiIoctl, ModelIdeIoctl or BlockIo
 * then acts on what that node points to. Each call that needs the model goes through Run, which
 * locks and loads it, runs one step and saves it if something changed. Injected errors are looked
 * up before the path is resolved, so they also hit nodes that do not exist. Handles are numbers in
 * this object's own table, and they remember a path rather than a device.
 */
#include "hostio/fixture_devices.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "abi/host_ioctl.h"
#include "common/text_scan.h"
#include "hostio/device_model.h"
#include "hostio/ide_command_model.h"
#include "hostio/scsi_command_model.h"
#include "platform/unique_fd.h"

namespace qarn {
namespace {

// The md nodes a 2.4 distribution ships, whether an array runs on them or not.
constexpr int32_t kStaticMdNodes = 32;

enum class NodeKind { kNone, kMd, kScsiDisk, kScsiPart, kIdeDisk };

// What a path stands for at this moment. The pointers lead into the loaded model, so a Node must
// not outlive the step it was resolved in: the next load may replace what they point to.
struct Node {
    NodeKind kind = NodeKind::kNone;
    int32_t major = 0;
    int32_t minor = 0;
    int32_t mdMinor = -1;
    int32_t part = 0;
    ModelDisk* disk = nullptr;
    ModelPartition* partition = nullptr;
    ModelIdeDisk* ide = nullptr;
};

bool ParseNumber(const std::string& s, int32_t* out) {
    // Six digits at most keep the value within int32_t, so atoi cannot overflow. On failure the
    // output is left as it was.
    if (s.empty() || s.size() > 6)
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    *out = std::atoi(s.c_str());
    return true;
}

// Turns a /dev path into a node; the kind stays kNone for a path with no device, and callers must
// test it before using other fields. The md branches are empty because they only fill in the
// number and go on to the check below the chain.
Node Resolve(DeviceModel& m, const std::string& path) {
    Node n;
    int32_t number = 0;
    if (path.rfind("/dev/md/", 0) == 0 && ParseNumber(path.substr(8), &number)) {
    } else if (path.rfind("/dev/md", 0) == 0 && ParseNumber(path.substr(7), &number)) {
    } else if (path.rfind("/dev/hd", 0) == 0 && path.size() == 8) {
        n.ide = m.FindIdeDisk(path.substr(5));
        if (n.ide != nullptr) {
            n.kind = NodeKind::kIdeDisk;
            // hda gets 3/0, hdb 3/64, hdc 22/0 and hdd 22/64: two disks share a major, 64 minors
            // apart.
            n.major = path[7] < 'c' ? 3 : 22;
            n.minor = ((path[7] - 'a') % 2) * 64;
        }
        return n;
    } else if (path.rfind("/dev/sd", 0) == 0 && path.size() >= 8) {
        // "/dev/sdb3" splits into the disk "sdb" and partition 3; with nothing after the letter
        // the part stays 0, the whole disk.
        const std::string name = path.substr(5, 3);
        ModelDisk* d = m.FindDiskByName(name);
        int32_t part = 0;
        if (d == nullptr || (path.size() > 8 && !ParseNumber(path.substr(8), &part)))
            return n;
        int32_t major = 0;
        int32_t first = 0;
        ScsiDiskNumbers(name, &major, &first);
        if (part == 0) {
            n.kind = NodeKind::kScsiDisk;
        } else {
            for (ModelPartition& p : d->partitions)
                if (p.number == part)
                    n.partition = &p;
            // A disk owns 16 minors, the first for itself, so a partition above 15 would run into
            // the numbers of the next disk.
            if (n.partition == nullptr || part > 15)
                return n;
            n.kind = NodeKind::kScsiPart;
        }
        n.disk = d;
        n.major = major;
        // With a first minor of 16, partition 3 gets minor 19.
        n.minor = first + part;
        n.part = part;
        return n;
    } else {
        return n;
    }
    // md31 resolves even without an array, and its ioctls then report ENODEV; md32 exists only
    // while the model has that array.
    if (number >= kStaticMdNodes && m.FindArray(number) == nullptr)
        return n;
    n.kind = NodeKind::kMd;
    n.major = static_cast<int32_t>(kMdMajor);
    n.minor = number;
    n.mdMinor = number;
    return n;
}

// The attached partition or disk with that device number.
bool FindDevice(DeviceModel& m, int32_t major, int32_t minor, ModelDisk** disk,
                ModelPartition** part) {
    for (ModelDisk& d : m.disks) {
        int32_t dmaj = 0;
        int32_t dmin = 0;
        // Each disk covers 16 minors: a disk starting at 16 answers for 16 to 31, and minor 18
        // there is its partition 2. A pulled disk that is still attached is found too, so callers
        // check `present` themselves.
        if (!d.attached || !ScsiDiskNumbers(d.name, &dmaj, &dmin) || dmaj != major ||
            minor < dmin || minor >= dmin + 16)
            continue;
        *disk = &d;
        *part = nullptr;
        if (minor == dmin)
            return true;
        for (ModelPartition& p : d.partitions)
            if (p.number == minor - dmin)
                *part = &p;
        // The number lies in this disk's range, so no other disk can match; without such a
        // partition the lookup fails.
        return *part != nullptr;
    }
    return false;
}

// Tells a real member from an empty slot. Hot removal leaves an entry behind with the removed bit
// and device 0/0, so loops over members must skip the entries this rejects.
bool Listed(const ModelMember& mem) {
    return (mem.state & kMdDiskRemoved) == 0 && (mem.major != 0 || mem.minor != 0);
}

// The blocks each member holds of an array's size.
int64_t MemberBlocks(const ModelArray& a) {
    // One disk's worth goes to parity: a level 5 array of 2000 blocks on 3 disks needs 1000 on
    // each.
    if ((a.level == 4 || a.level == 5) && a.raidDisks > 1)
        return a.size / (a.raidDisks - 1);
    // Two disks' worth go to parity: 2000 blocks on 4 disks need 1000 on each.
    if (a.level == 6 && a.raidDisks > 2)
        return a.size / (a.raidDisks - 2);
    if (a.level == 0 && a.raidDisks > 0)
        return a.size / a.raidDisks;
    // Other levels, mirrors among them, need the full size on every member.
    return a.size;
}

// Derives the GET_ARRAY_INFO answer from the model. The disk counts come from the member list at
// each call, so they cannot drift from it; raid_disks is the configured number instead.
void FillArrayInfo(const ModelArray& a, MdArrayInfo* info) {
    std::memset(info, 0, sizeof *info);
    int32_t major = 0;
    int32_t minor = 90;
    if (std::sscanf(a.super.c_str(), "%d.%d", &major, &minor) != 2) {
        // sscanf may have stored the first number before it failed, as with "1", so both are set
        // back to 0.90.
        major = 0;
        minor = 90;
    }
    info->major_version = major;
    info->minor_version = minor;
    info->level = a.level;
    info->size = a.size;
    info->raid_disks = a.raidDisks;
    info->md_minor = a.minor;
    // Progress of 0 per mille already counts as running; only -1 in both fields makes the array
    // clean.
    info->state = a.recovery < 0 && a.resync < 0 ? 1 : 0;  // clean
    info->layout = a.layout;
    info->chunk_size = a.chunk;
    for (const ModelMember& mem : a.members) {
        if (!Listed(mem))
            continue;
        ++info->nr_disks;
        if ((mem.state & kMdDiskFaulty) != 0) {
            ++info->failed_disks;
            // A faulty member is counted as failed only, even if its active bit is still set.
            continue;
        }
        ++info->working_disks;
        if ((mem.state & kMdDiskActive) != 0)
            ++info->active_disks;
    }
    // A member still rebuilding has no active bit and so counts as a spare. With one active, one
    // rebuilding and one faulty member the counts are 3 in all, 1 failed, 2 working, 1 active and
    // 1 spare.
    info->spare_disks = info->working_disks - info->active_disks;
}

// Two mutexes are used: runMutex_ covers the model and a whole step, mutex_ only the handle table.
// Open takes mutex_ while holding runMutex_, so code that holds mutex_ must not call Run.
class FixtureDevices : public HostDevices {
  public:
    int Stat(const std::string& path, struct stat* out) override {
        return Run([&](DeviceModel& m, bool*) {
            if (int e = Injected(m, "stat", path))
                return e;
            const Node n = Resolve(m, path);
            if (n.kind == NodeKind::kNone)
                return ENOENT;
            FillStat(n, out);
            return 0;
        });
    }

    int Open(const std::string& path, int flags) override {
        int handle = -1;
        const int rc = Run([&](DeviceModel& m, bool*) {
            if (int e = Injected(m, "open", path))
                return e;
            // A path without a device is ENOENT here; a handle whose device has gone since gives
            // ENXIO in OnNode.
            if (Resolve(m, path).kind == NodeKind::kNone)
                return ENOENT;
            std::lock_guard<std::mutex> lock(mutex_);
            handle = next_++;
            open_[handle] = {path, flags};
            return 0;
        });
        return rc < 0 ? -1 : handle;
    }

    int Close(int fd) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Needs neither the model nor its lock, so a handle can be closed after its device has
        // gone.
        if (open_.erase(fd) == 0) {
            errno = EBADF;
            return -1;
        }
        return 0;
    }

    int Fstat(int fd, struct stat* out) override {
        return OnNode(fd, "fstat", [&](DeviceModel&, Node& n, bool*) {
            FillStat(n, out);
            return 0;
        });
    }

    int Ioctl(int fd, unsigned long cmd, void* arg) override {
        // The command's name is the key for injected errors, so a test can make GET_DISK_INFO fail
        // and leave GET_ARRAY_INFO working.
        return OnNode(fd, CommandName(cmd), [&](DeviceModel& m, Node& n, bool* changed) {
            if (n.kind == NodeKind::kMd)
                return MdIoctl(m, n, cmd, arg, 0);
            if (n.kind == NodeKind::kIdeDisk)
                return ModelIdeIoctl(*n.ide, cmd, arg, changed);
            return ScsiIoctl(n, cmd, arg, changed);
        });
    }

    int IoctlValue(int fd, unsigned long cmd, unsigned long value) override {
        return OnNode(fd, CommandName(cmd), [&](DeviceModel& m, Node& n, bool* changed) {
            if (n.kind != NodeKind::kMd)
                return ENOTTY;
            const int e = MdIoctl(m, n, cmd, nullptr, value);
            *changed = e == 0;
            return e;
        });
    }

    // The model holds no contents: a successful read fills the buffer with zeros and reports the
    // full size, whatever the offset. The call matters for its side effect, since I/O on an array
    // is what marks pulled members faulty.
    ssize_t Read(int fd, void* buf, std::size_t size, off_t) override {
        const int rc = OnNode(fd, "read", [&](DeviceModel& m, Node& n, bool* changed) {
            return BlockIo(m, n, changed);
        });
        if (rc < 0)
            return -1;
        std::memset(buf, 0, size);
        return static_cast<ssize_t>(size);
    }

    ssize_t Write(int fd, const void*, std::size_t size, off_t) override {
        const int rc = OnNode(fd, "write", [&](DeviceModel& m, Node& n, bool* changed) {
            return BlockIo(m, n, changed);
        });
        return rc < 0 ? -1 : static_cast<ssize_t>(size);
    }

    int Sync(int fd) override {
        return OnNode(fd, "fsync", [&](DeviceModel& m, Node& n, bool* changed) {
            return BlockIo(m, n, changed);
        });
    }

    // Takes lines such as "scsi add-single-device 0 0 2 0", the numbers being host, channel, id
    // and lun. A line that does not parse gives EINVAL and changes nothing.
    int WriteScsiControl(std::string_view line) override {
        return Run([&](DeviceModel& m, bool* changed) {
            if (int e = Injected(m, "scsi_control", ""))
                return e;
            std::string_view rest = line;
            std::string_view scsi;
            std::string_view verb;
            int32_t h = 0, c = 0, i = 0, l = 0;
            if (!NextWord(&rest, &scsi) || !NextWord(&rest, &verb) || !NextInt(&rest, &h) ||
                !NextInt(&rest, &c) || !NextInt(&rest, &i) || !NextInt(&rest, &l) || scsi != "scsi")
                return EINVAL;
            ModelDisk* d = m.FindDisk(h, c, i, l);
            if (verb == "add-single-device") {
                // Success is also returned when no disk was attached, so callers must look at the
                // device list to learn whether one appeared.
                if (d == nullptr || !d->present || d->attached)
                    return 0;  // nothing answers at that address
                // The lowest free name is taken, not the disk's earlier one: with sda and sdc in
                // use, the disk becomes sdb.
                for (int k = 0; k < 26; ++k) {
                    if (m.FindDiskByName(ScsiDiskName(k)) == nullptr) {
                        d->name = ScsiDiskName(k);
                        break;
                    }
                }
                d->attached = true;
                *changed = true;
                return 0;
            }
            if (verb == "remove-single-device") {
                if (d == nullptr || !d->attached)
                    return ENXIO;
                d->attached = false;
                // An empty name frees it for the next disk. Handles opened by the old path now get
                // ENXIO, until another disk takes that name and they reach it instead.
                d->name.clear();
                *changed = true;
                return 0;
            }
            return EINVAL;
        });
    }

    int Umount(const std::string& mountPoint) override {
        return Run([&](DeviceModel& m, bool* changed) {
            if (int e = Injected(m, "umount", mountPoint))
                return e;
            for (auto it = m.mounts.begin(); it != m.mounts.end(); ++it) {
                if (it->dir == mountPoint) {
                    // Erasing ends the use of the iterator, so the step returns at once; only the
                    // first entry for the directory goes.
                    m.mounts.erase(it);
                    *changed = true;
                    return 0;
                }
            }
            return EINVAL;
        });
    }

  private:
    struct OpenNode {
        std::string path;
        int flags;
    };

    // Loads the model under its lock, runs the step, saves it when the step
    // changed it; the step's errno value, or 0. Returns -1 with errno set.
    template <class Step>
    int Run(Step step) {
        // The flock orders processes; the mutex orders this process's threads
        // (the recovery worker beside the monitor's pass).
        std::lock_guard<std::mutex> threads(runMutex_);
        const std::string path = DeviceModelPath();
        // The lock file is created on first use, and the flock is dropped when `lock` goes out of
        // scope, after the save and the new key.
        UniqueFd lock(::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
        if (lock)
            ::flock(lock.get(), LOCK_EX);
        DeviceModel& model = Current(path);
        bool changed = false;
        // A step must not call Run again, as runMutex_ is not recursive.
        const int e = step(model, &changed);
        // Saving comes before the error check because a failing step may have changed the model: a
        // read that finds the last member gone returns EIO and must still record it as faulty.
        if (changed || injectionsUsed_) {
            SaveDeviceModel(model);
            // Taking the key of the file just written, still under the lock, spares the next call
            // from parsing this process's own change.
            cachedKey_ = FileKey(path);
        }
        injectionsUsed_ = false;
        if (e != 0) {
            errno = e;
            return -1;
        }
        return 0;
    }

    // What tells one version of the model file from another.
    struct Key {
        ino_t ino = 0;
        // -1 marks a file that could not be examined; Current never trusts the cache for such a
        // key.
        off_t size = -1;
        timespec mtime{};
        bool operator==(const Key& o) const {
            return ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
                   mtime.tv_nsec == o.mtime.tv_nsec;
        }
    };
    static Key FileKey(const std::string& path) {
        struct stat st {};
        Key k;
        if (::stat(path.c_str(), &st) == 0)
            k = {st.st_ino, st.st_size, st.st_mtim};
        return k;
    }

    // The model as the file holds it now, parsed again only when the file
    // changed (every call of the back-end takes it, under the model's lock).
    DeviceModel& Current(const std::string& path) {
        const Key key = FileKey(path);
        // The size test matters on the first call with no file, when the key equals the default
        // cachedKey_ although nothing has been loaded.
        if (!(key == cachedKey_) || key.size < 0) {
            // This replaces the whole model, so pointers taken from it in an earlier call are no
            // longer valid.
            cached_ = LoadDeviceModel();
            cachedKey_ = key;
        }
        return cached_;
    }

    // Runs a step on an open handle. The path is resolved again on every call, so the step sees
    // the device as the model has it now, including changes made by other processes.
    template <class Step>
    int OnNode(int fd, const char* op, Step step) {
        OpenNode node;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = open_.find(fd);
            if (it == open_.end()) {
                errno = EBADF;
                return -1;
            }
            // The entry is copied so that mutex_ can be released before Run takes runMutex_;
            // holding it would reverse the order Open uses and could deadlock.
            node = it->second;
        }
        return Run([&](DeviceModel& m, bool* changed) {
            if (int e = Injected(m, op, node.path))
                return e;
            Node n = Resolve(m, node.path);
            if (n.kind == NodeKind::kNone)
                return ENXIO;  // the device went away under the open node
            return step(m, n, changed);
        });
    }

    // Returns the error of the first matching injection, or 0. Callers pass the result straight
    // on, so an injected call does none of its normal work.
    int Injected(DeviceModel& m, const std::string& op, const std::string& path) {
        for (auto it = m.injections.begin(); it != m.injections.end(); ++it) {
            if (it->op != op || (!it->path.empty() && it->path != path))
                continue;
            // Read before the entry may be erased below.
            const int e = it->error;
            // A count of 2 drops to 1 and stays for one more call, then reaches 0 and is erased. A
            // count of -1 is not touched and so never runs out.
            if (it->count > 0 && --it->count == 0)
                m.injections.erase(it);
            // Tells Run to save although the step leaves `changed` false; otherwise a used-up
            // injection would return when the file is next loaded.
            injectionsUsed_ = true;
            return e;
        }
        return 0;
    }

    // These names are the op strings that injections are matched against, so renaming one breaks
    // the model files that use it. Other commands share "ioctl".
    static const char* CommandName(unsigned long cmd) {
        switch (cmd) {
            case RAID_VERSION:
                return "RAID_VERSION";
            case GET_ARRAY_INFO:
                return "GET_ARRAY_INFO";
            case GET_DISK_INFO:
                return "GET_DISK_INFO";
            case HOT_ADD_DISK:
                return "HOT_ADD_DISK";
            case HOT_REMOVE_DISK:
                return "HOT_REMOVE_DISK";
            case SCSI_IOCTL_GET_IDLUN:
                return "GET_IDLUN";
            case SCSI_IOCTL_TEST_UNIT_READY:
                return "TEST_UNIT_READY";
            case SCSI_IOCTL_SEND_COMMAND:
                return "SEND_COMMAND";
            case HDIO_GET_IDENTITY:
                return "GET_IDENTITY";
            case HDIO_DRIVE_CMD:
                return "DRIVE_CMD";
            default:
                return "ioctl";
        }
    }

    static void FillStat(const Node& n, struct stat* out) {
        std::memset(out, 0, sizeof *out);
        out->st_mode = S_IFBLK | 0660;
        out->st_rdev = MakeDev(static_cast<uint32_t>(n.major), static_cast<uint32_t>(n.minor));
        // The partition is tested first because a partition node has its disk set as well. Sizes
        // are in sectors of 512 bytes; md and IDE nodes keep size 0.
        if (n.partition != nullptr)
            out->st_size = n.partition->size * 512;
        else if (n.disk != nullptr)
            out->st_size = n.disk->sectors * 512;
    }

    static int MdIoctl(DeviceModel& m, const Node& n, unsigned long cmd, void* arg,
                       unsigned long value) {
        // Answered before the array lookup, since the version belongs to the driver: it works on
        // an md node that has no array.
        if (cmd == RAID_VERSION) {
            if (m.versionEinval)
                return EINVAL;
            if (arg == nullptr)
                return EFAULT;
            *static_cast<MdVersionInfo*>(arg) = {0, 90, 0};
            return 0;
        }
        ModelArray* a = m.FindArray(n.mdMinor);
        if (cmd != GET_ARRAY_INFO && cmd != GET_DISK_INFO && cmd != HOT_ADD_DISK &&
            cmd != HOT_REMOVE_DISK)
            return EINVAL;
        if (a == nullptr)
            return ENODEV;
        if (cmd == GET_ARRAY_INFO) {
            if (!a->superblock)
                return EINVAL;
            if (arg == nullptr)
                return EFAULT;
            FillArrayInfo(*a, static_cast<MdArrayInfo*>(arg));
            return 0;
        }
        if (cmd == GET_DISK_INFO) {
            if (arg == nullptr)
                return EFAULT;
            auto* info = static_cast<MdDiskInfo*>(arg);
            if (!a->superblock || info->number < 0 || info->number >= kMdSuperblockDisks)
                return EINVAL;
            // The descriptor number is input and output in one struct, so it is kept before the
            // struct is overwritten. A number no member holds is answered as a removed disk, not
            // as an error.
            const int32_t number = info->number;
            *info = {number, 0, 0, 0, kMdDiskRemoved};
            for (const ModelMember& mem : a->members) {
                if (mem.slot == number && Listed(mem))
                    *info = {number, mem.major, mem.minor, mem.raidDisk, mem.state};
            }
            return 0;
        }
        // The two hot commands get the device number by value, through IoctlValue, and do not use
        // `arg`.
        const auto major = static_cast<int32_t>(DevMajor(static_cast<dev_t>(value)));
        const auto minor = static_cast<int32_t>(DevMinor(static_cast<dev_t>(value)));
        if (cmd == HOT_REMOVE_DISK) {
            for (ModelMember& mem : a->members) {
                if (!Listed(mem) || mem.major != major || mem.minor != minor)
                    continue;
                // Only a faulty member can be taken out; a working one is busy.
                if ((mem.state & kMdDiskFaulty) == 0)
                    return EBUSY;
                // The entry stays as an empty slot, so the descriptor numbers of the other members
                // do not move; a later hot add fills it.
                mem = {mem.slot, 0, 0, mem.raidDisk, kMdDiskRemoved};
                return 0;
            }
            return ENXIO;
        }
        // HOT_ADD_DISK
        ModelDisk* disk = nullptr;
        ModelPartition* part = nullptr;
        if (!FindDevice(m, major, minor, &disk, &part) || !disk->present)
            return ENXIO;
        // Looks through all arrays, this one included. A faulty member is still listed, so its
        // device must be hot-removed before it can be added again.
        for (const ModelArray& other : m.arrays)
            for (const ModelMember& mem : other.members)
                if (Listed(mem) && mem.major == major && mem.minor == minor)
                    return EBUSY;
        // Sectors of 512 bytes become KiB blocks: 2000 sectors are 1000 blocks, the unit
        // MemberBlocks uses.
        const int64_t blocks = (part != nullptr ? part->size : disk->sectors) / 2;
        if (blocks < MemberBlocks(*a))
            return ENOSPC;
        // The new disk takes the first raid slot no working member holds and
        // rebuilds into it; without one it waits as a spare.
        int32_t raidDisk = a->raidDisks;
        // With two raid disks, slot 0 working and slot 1 faulty, the loop stops with 1. With both
        // held it stays at 2, which is past the last slot and means spare.
        for (int32_t r = 0; r < a->raidDisks && raidDisk == a->raidDisks; ++r) {
            bool held = false;
            for (const ModelMember& mem : a->members)
                held =
                    held || (Listed(mem) && mem.raidDisk == r && (mem.state & kMdDiskFaulty) == 0);
            if (!held)
                raidDisk = r;
        }
        // State 0 is neither active nor faulty, so FillArrayInfo counts the new member as a spare.
        // The descriptor number is the next one at the end unless an empty slot is found below.
        ModelMember added{static_cast<int32_t>(a->members.size()), major, minor, raidDisk, 0};
        bool placed = false;
        for (ModelMember& mem : a->members) {
            // `placed` keeps the member to the first empty slot; without it every empty slot would
            // be filled with the same device.
            if (!placed && !Listed(mem)) {
                added.slot = mem.slot;
                mem = added;
                placed = true;
            }
        }
        if (!placed)
            a->members.push_back(added);
        // Starts the rebuild at 0 per mille, and the array stops being reported as clean. A spare
        // starts none.
        if (raidDisk < a->raidDisks)
            a->recovery = 0;
        return 0;
    }

    static int ScsiIoctl(Node& n, unsigned long cmd, void* arg, bool* changed) {
        // The disk is set here: Ioctl has sent md and IDE nodes elsewhere, and OnNode has turned
        // away kNone.
        ModelDisk& d = *n.disk;
        switch (cmd) {
            // The address is answered from the SCSI layer's entry, so it works for a pulled disk,
            // while the commands below fail with EIO.
            case SCSI_IOCTL_GET_IDLUN:
                if (arg == nullptr)
                    return EFAULT;
                *static_cast<ScsiIdLun*>(arg) = {PackScsiDevId(d.host, d.channel, d.lun, d.id),
                                                 d.host + 1};
                return 0;
            case SCSI_IOCTL_TEST_UNIT_READY:
                return d.present ? 0 : EIO;
            case SCSI_IOCTL_SEND_COMMAND:
                if (!d.present)
                    return EIO;
                return ModelScsiSendCommand(d, arg, changed);
            default:
                return ENOTTY;
        }
    }

    // An I/O on an array fails the members whose disk has left its bay; on a
    // disk, it fails when the disk is gone.
    static int BlockIo(DeviceModel& m, const Node& n, bool* changed) {
        // IDE disks have no bay state in the model, so their I/O succeeds unless an error is
        // injected.
        if (n.kind == NodeKind::kIdeDisk)
            return 0;
        if (n.kind != NodeKind::kMd)
            return n.disk->present ? 0 : EIO;
        ModelArray* a = m.FindArray(n.mdMinor);
        if (a == nullptr || !a->running)
            return ENXIO;
        int32_t working = 0;
        for (ModelMember& mem : a->members) {
            if (!Listed(mem) || (mem.state & kMdDiskFaulty) != 0)
                continue;
            ModelDisk* disk = nullptr;
            ModelPartition* part = nullptr;
            if (!FindDevice(m, mem.major, mem.minor, &disk, &part) || !disk->present) {
                // The active bit goes too, but the device number stays, so the member remains
                // listed as failed until HOT_REMOVE_DISK clears it.
                mem.state = kMdDiskFaulty;
                *changed = true;
                continue;
            }
            ++working;
        }
        // In a mirror of two, pulling one disk leaves one working member and the I/O succeeds;
        // with both pulled it gives EIO.
        return working > 0 ? 0 : EIO;
    }

    DeviceModel cached_;
    Key cachedKey_;
    std::mutex runMutex_;
    std::mutex mutex_;
    // Guarded by mutex_, as is next_. Numbers only count up, so a closed handle gives EBADF rather
    // than reaching a newer node.
    std::map<int, OpenNode> open_;
    int next_ = 1000;
    // Set by Injected and cleared by Run, both under runMutex_, so it speaks only for the current
    // step.
    bool injectionsUsed_ = false;
};

}  // namespace

bool FixtureDevicesWanted() {
    return DeviceModelPresent();
}

// The caller owns the result. Each object has its own handle table, so a handle works only with
// the object that opened it.
std::unique_ptr<HostDevices> MakeFixtureDevices() {
    return std::make_unique<FixtureDevices>();
}

}  // namespace qarn
