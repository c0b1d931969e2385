// The host's own block-device ioctls that the RAID monitor and the disk
// services call: the md driver's version, array and member records and its
// hot-add/remove commands, and the SCSI layer's address and unit commands.
// Written from the sizes and field orders these commands are known by; the
// records are 32-bit words in the kernel's order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qarn {

// --- md driver (block major 9)
inline constexpr uint32_t kMdMajor = 9;
inline constexpr unsigned long RAID_VERSION = 0x800c0910;    // reads MdVersionInfo
inline constexpr unsigned long GET_ARRAY_INFO = 0x80480911;  // reads MdArrayInfo
inline constexpr unsigned long GET_DISK_INFO = 0x80140912;   // reads/writes MdDiskInfo
inline constexpr unsigned long HOT_REMOVE_DISK = 0x922;      // argument: a device number
inline constexpr unsigned long HOT_ADD_DISK = 0x928;         // argument: a device number

// Slots of an md superblock that GET_DISK_INFO answers for (0..26).
inline constexpr int32_t kMdSuperblockDisks = 27;

// Member state bits of MdDiskInfo::state.
inline constexpr int32_t kMdDiskFaulty = 1 << 0;
inline constexpr int32_t kMdDiskActive = 1 << 1;
inline constexpr int32_t kMdDiskSync = 1 << 2;
inline constexpr int32_t kMdDiskRemoved = 1 << 3;

struct MdVersionInfo {
    int32_t major;
    int32_t minor;
    int32_t patchlevel;
};
static_assert(sizeof(MdVersionInfo) == 12);
static_assert(offsetof(MdVersionInfo, minor) == 4);
static_assert(offsetof(MdVersionInfo, patchlevel) == 8);

struct MdArrayInfo {
    int32_t major_version;
    int32_t minor_version;
    int32_t patch_version;
    int32_t ctime;
    int32_t level;
    int32_t size;
    int32_t nr_disks;
    int32_t raid_disks;
    int32_t md_minor;
    int32_t not_persistent;
    int32_t utime;
    int32_t state;
    int32_t active_disks;
    int32_t working_disks;
    int32_t failed_disks;
    int32_t spare_disks;
    int32_t layout;
    int32_t chunk_size;
};
static_assert(sizeof(MdArrayInfo) == 72);
static_assert(offsetof(MdArrayInfo, level) == 16);
static_assert(offsetof(MdArrayInfo, nr_disks) == 24);
static_assert(offsetof(MdArrayInfo, raid_disks) == 28);
static_assert(offsetof(MdArrayInfo, md_minor) == 32);
static_assert(offsetof(MdArrayInfo, state) == 44);
static_assert(offsetof(MdArrayInfo, active_disks) == 48);
static_assert(offsetof(MdArrayInfo, working_disks) == 52);
static_assert(offsetof(MdArrayInfo, failed_disks) == 56);
static_assert(offsetof(MdArrayInfo, spare_disks) == 60);
static_assert(offsetof(MdArrayInfo, layout) == 64);
static_assert(offsetof(MdArrayInfo, chunk_size) == 68);

struct MdDiskInfo {
    int32_t number;  // the caller sets it; the slot asked for
    int32_t major;
    int32_t minor;
    int32_t raid_disk;
    int32_t state;
};
static_assert(sizeof(MdDiskInfo) == 20);
static_assert(offsetof(MdDiskInfo, major) == 4);
static_assert(offsetof(MdDiskInfo, minor) == 8);
static_assert(offsetof(MdDiskInfo, raid_disk) == 12);
static_assert(offsetof(MdDiskInfo, state) == 16);

// --- SCSI layer (disk major 8, then 65 for sdq on)
inline constexpr unsigned long SCSI_IOCTL_SEND_COMMAND = 1;
inline constexpr unsigned long SCSI_IOCTL_TEST_UNIT_READY = 2;
inline constexpr unsigned long SCSI_IOCTL_GET_IDLUN = 0x5382;

// The address SCSI_IOCTL_GET_IDLUN answers: dev_id packs id (bits 0-7), lun
// (8-15), channel (16-23) and host (24-31).
struct ScsiIdLun {
    int32_t dev_id;
    int32_t host_unique_id;
};
static_assert(sizeof(ScsiIdLun) == 8);
static_assert(offsetof(ScsiIdLun, host_unique_id) == 4);

// SCSI_IOCTL_SEND_COMMAND's buffer: {u32 input length; u32 output length;
// the command bytes; the input data}; the reply data starts at byte 8.
struct ScsiCommandHeader {
    uint32_t inlen;
    uint32_t outlen;
};
static_assert(sizeof(ScsiCommandHeader) == 8);
static_assert(offsetof(ScsiCommandHeader, outlen) == 4);
inline constexpr std::size_t kScsiReplyOffset = 8;

// --- IDE disks (block majors 3 and 22)
inline constexpr unsigned long HDIO_GET_IDENTITY = 0x030D;  // 512 bytes: 256 words
inline constexpr unsigned long HDIO_DRIVE_CMD = 0x031F;     // header, then 512 data bytes
inline constexpr std::size_t kAtaSectorBytes = 512;

// HDIO_DRIVE_CMD's header; the data of a data command follows it.
struct AtaDriveCmd {
    uint8_t command;
    uint8_t sector;
    uint8_t feature;
    uint8_t count;
};
static_assert(sizeof(AtaDriveCmd) == 4);
static_assert(offsetof(AtaDriveCmd, sector) == 1);
static_assert(offsetof(AtaDriveCmd, feature) == 2);
static_assert(offsetof(AtaDriveCmd, count) == 3);

inline constexpr int32_t PackScsiDevId(int32_t host, int32_t channel, int32_t lun, int32_t id) {
    return static_cast<int32_t>(
        (static_cast<uint32_t>(host & 0xFF) << 24) | (static_cast<uint32_t>(channel & 0xFF) << 16) |
        (static_cast<uint32_t>(lun & 0xFF) << 8) | static_cast<uint32_t>(id & 0xFF));
}

}  // namespace qarn
