// The fixture back-end's model of the md driver and the SCSI layer, built
// from what those interfaces do: arrays with their members, SCSI disks at
// their addresses with partitions, the mount table, injected errors. The
// model lives in $QARN_ROOT/hostio/model (one record a line), so a test and
// the programs it runs share it; every change renders /proc/mdstat,
// /proc/scsi/scsi and /proc/mounts under QARN_PROC again.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qarn {

// Which kernel the rendered files look like.
enum class MdstatForm { k24, kCurrent };

struct ModelMember {
    int32_t slot = 0;  // the descriptor number GET_DISK_INFO answers for
    int32_t major = 0;
    int32_t minor = 0;
    int32_t raidDisk = 0;
    int32_t state = 0;  // kMdDisk* bits
};

struct ModelArray {
    int32_t minor = 0;
    int32_t level = 1;
    int32_t layout = 0;
    int32_t chunk = 65536;  // bytes
    int32_t raidDisks = 2;
    int32_t size = 0;  // blocks (KiB) of the array
    std::string super = "0.90";
    bool running = true;     // "active" in mdstat; false: "inactive"
    bool superblock = true;  // false: GET_ARRAY_INFO gives EINVAL
    int32_t resync = -1;     // per mille, -1 none
    int32_t recovery = -1;   // per mille, -1 none
    bool delayed = false;    // a resync waiting for another array
    std::vector<ModelMember> members;
    std::map<std::string, std::string> extra;
};

struct ModelPartition {
    int32_t number = 1;
    int64_t start = 0;  // sectors
    int64_t size = 0;   // sectors
    std::string type = "83";
    bool boot = false;
};

struct ModelDisk {
    int32_t host = 0;
    int32_t channel = 0;
    int32_t id = 0;
    int32_t lun = 0;
    bool present = true;   // physically in its bay
    bool attached = true;  // known to the SCSI layer, with its /dev node
    std::string name;      // "sdb" while attached
    int64_t sectors = 0;
    std::string vendor = "QARNDISK";
    std::string model = "MODEL-36G";
    std::string rev = "0001";
    std::vector<ModelPartition> partitions;
    std::map<std::string, std::string> extra;  // keys other device services add
};

// An IDE disk; hostio/ide_command_model.h runs its commands.
struct ModelIdeDisk {
    std::string name;            // "hda" .. "hdh"
    int32_t version = 6;         // highest ATA major version; 0: word 80 is 0, -1: 0xFFFF
    bool smartSupported = true;  // word 82 bit 0
    bool smartEnabled = true;    // word 85 bit 0 (word 87 marks it valid)
    bool flushExt = false;       // word 83 bit 13, FLUSH CACHE EXT
    int32_t word83 = -1;         // >= 0: word 83 exactly this (0, 0xFFFF)
    // SMART attributes "id:flags:value:threshold", comma-separated.
    std::string attributes;
    int32_t checksumDelta = 0;  // added to byte 511 of the data: a spoiled sum
    int32_t enables = 0;        // SMART ENABLE OPERATIONS received
};

struct ModelMount {
    std::string device;
    std::string dir;
    std::string type = "ext3";
};

// An error the next matching call returns: op is a command name
// ("GET_DISK_INFO", "open", "read", ...), path empty for any node; count -1
// for every call from now on.
struct ModelInjection {
    std::string op;
    std::string path;
    int32_t error = 0;
    int32_t count = 1;
};

struct DeviceModel {
    MdstatForm form = MdstatForm::k24;
    bool versionEinval = false;      // RAID_VERSION fails with EINVAL (md 0.36.0)
    std::vector<ModelArray> arrays;  // in order of creation
    std::vector<ModelDisk> disks;
    std::vector<ModelIdeDisk> ideDisks;
    std::vector<ModelMount> mounts;
    std::vector<ModelInjection> injections;
    std::vector<std::string> otherLines;  // records of kinds this code does not know

    ModelArray* FindArray(int32_t minor);
    ModelDisk* FindDisk(int32_t host, int32_t channel, int32_t id, int32_t lun);
    ModelDisk* FindDiskByName(const std::string& name);
    ModelIdeDisk* FindIdeDisk(const std::string& name);

    // A disk in its bay and attached under the first free sd name.
    ModelDisk& AddDisk(int32_t host, int32_t channel, int32_t id, int32_t lun, int64_t sectors);
    // A member of the array on partition `part` of the named disk (0: the
    // whole disk), active and in sync in raid slot `raidDisk`.
    void AddMember(int32_t minor, const std::string& disk, int32_t part, int32_t raidDisk);
    // The disk leaves its bay; the SCSI layer still lists it.
    void PullDisk(const std::string& name);
    // A new disk is pushed into the bay at that address; not yet attached.
    ModelDisk& InsertDisk(int32_t host, int32_t channel, int32_t id, int32_t lun, int64_t sectors);
    // Marks the member on that device faulty, as a failed write does.
    void FailMember(int32_t minor, int32_t major, int32_t devMinor);
    void Inject(const std::string& op, const std::string& path, int32_t error, int32_t count = 1);
};

// The model file and whether this process's root has one.
std::string DeviceModelPath();
bool DeviceModelPresent();

// Reads the model (an empty one when the file is missing).
DeviceModel LoadDeviceModel();
// Writes the model and renders the proc files.
void SaveDeviceModel(const DeviceModel& model);
// Load, change and save under the model's lock.
void EditDeviceModel(const std::function<void(DeviceModel&)>& change);

// The rendered texts.
std::string RenderMdstat(const DeviceModel& model);
std::string RenderProcScsi(const DeviceModel& model);
std::string RenderMounts(const DeviceModel& model);

// sd name of the n-th disk (0: sda) and its block major and first minor.
std::string ScsiDiskName(int index);
bool ScsiDiskNumbers(const std::string& name, int32_t* major, int32_t* minor);
// The device name a major/minor pair has (sdb1, sdc, hda2), "" when none.
std::string BlockDeviceName(int32_t major, int32_t minor);

}  // namespace qarn
