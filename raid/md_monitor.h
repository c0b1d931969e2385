// The md array monitor: the list of md arrays that /proc/mdstat names, their
// array and member records from the md driver, and each array's analysis into
// numbered error entries with a severity. Runs on the daemon's main thread;
// the recovery worker reads the list under RaidLock().
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "abi/host_ioctl.h"

namespace qarn {

inline constexpr int kMdMaxMembers = 12;  // member slots an entry keeps
inline constexpr int kMdMinors = 32;      // md0..md31
inline constexpr int kRaidLineMax = 255;  // characters read per file line

// clang-format off
enum RaidErrorCode : uint32_t {
    RAID_INACTIVE = 1, RAID_NOT_DETECTED = 2, RAID_NOT_MD = 3, RAID_DEGRADED = 4,
    RAID_RECOVERY = 5, RAID_FAILED_DISKS = 6, RAID_CRASHED = 7, RAID_RESYNC = 8,
    RAID_STOPPED = 9, DISK_FAULTY = 10, DISK_INACTIVE = 11, DISK_NOT_SYNC = 12,
    DISK_REMOVED = 13,
};
// clang-format on
inline constexpr uint32_t kSeverityWarning = 1;
inline constexpr uint32_t kSeverityError = 2;

struct ErrInfo {
    uint32_t Code;
    char Text[256];
    uint32_t Severity;
};

struct DiskErrEntry {
    uint32_t DiskNumber = 0;
    std::vector<ErrInfo> Errors;
    uint32_t MaxSeverity = 0;
    uint32_t SeveritySnapshot = 0;
};

struct MdErrorPart {
    uint32_t MdMinor = 0;
    std::vector<ErrInfo> Errors;  // array level
    bool DiskPresent[kMdMaxMembers] = {};
    DiskErrEntry Disk[kMdMaxMembers];
    int32_t DiskCount = 0;  // member entries made by InitErrmsg
    uint32_t MaxSeverity = 0;
};

struct MdDiskRecord {
    int32_t number;
    int32_t major;
    int32_t minor;
    int32_t raid_disk;
    int32_t state;
};

struct MdEntry {
    MdArrayInfo Info{};
    MdDiskRecord Disk[kMdMaxMembers] = {};
    // Inline and never freed: the recovery worker clears a name under
    // RaidLock() and readers copy it under the same lock.
    char MemberName[kMdMaxMembers][32] = {};
    char Path[16] = {};
    int32_t RecoveryPct = -1;
    int32_t ResyncPct = -1;
    MdErrorPart ErrorPart;
    uint32_t SeveritySnapshot = 0;
    char ErrorCodes[16] = {};
    uint32_t CodesUpdating = 0;
};

struct MdMinorSlot {
    uint32_t Present;
    MdEntry* Entry;
};

// Member name tables, each ending at a row named "null".
struct DevNameRow {
    char Name[16];
    uint32_t reserved;
    uint32_t Major;
    uint32_t FirstMinor;
};
extern const DevNameRow kScsiDevNames[];
extern const DevNameRow kIdeDevNames[];

// Monitor state.
extern int32_t TurnOffRAID;
extern int32_t RaidFailed;
extern int32_t DisableRecoverFunc;
extern int32_t SCSIWaitLoop;
extern int32_t SyncRequested;
extern uint32_t RaidSeverity;
extern std::list<MdEntry> MdList;
extern MdMinorSlot MdMinorTable[kMdMinors];
extern MdVersionInfo MdVersion;
extern std::atomic<int32_t> RaidConfigChanged;
extern std::string RaidDir;  // logical path

// The one lock between the monitor's list changes and the recovery worker.
std::mutex& RaidLock();

int MainInit();
int LoopProcess(int n);
void RequestSyncData();
void SyncData();
int GetMdVersion(MdVersionInfo* version);
void UpdateMaxSeverity();

// The steps, for the tests and the recovery.
void ReadRaidSet();
int InitMdentry(std::FILE* file);
int UpdateMdentry(std::FILE* file);
int MdInit(const std::string& path);
int MdUpdate(MdEntry& entry);
int InitErrmsg(MdEntry& entry);
int isMdctive(MdEntry& entry);
int AnalyzeRaid(MdEntry& entry);
void FreeErrmsg(MdEntry& entry);

// Members an entry's loops visit: raid_disks, at most kMdMaxMembers.
int32_t MemberCount(const MdEntry& entry);
// The /dev/ name of a member device by the name tables ("failed disk" for
// 0/0, "unknow" when no row has it).
std::string MemberDeviceName(int32_t major, int32_t minor);

// Everything back to the state at program start (tests).
void ResetRaidMonitor();

}  // namespace qarn
