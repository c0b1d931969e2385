// The disk-swap recovery: takes a pulled array disk out of its arrays and
// the SCSI layer, and partitions and hot-adds a disk pushed in its place,
// one bay event at a time on a worker thread. Gated by DisableRecoverFunc.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace qarn {

inline constexpr int kMaxPartEntries = 16;

struct PartEntry {
    uint32_t Start;
    uint32_t Size;
    char Type[8];
    uint32_t Bootable;
};

// 0 idle, 1 an unplug worker runs, 2 a plug worker runs.
extern std::atomic<int32_t> RecoveryBusy;
extern int32_t LastSwapIndex;
extern int32_t WorkerDevId;
extern int32_t WorkerBP;
extern int32_t WorkerBay;

// The recovery step at the end of every monitor pass; 0.
int RaidAutoRecovery();
// 1 with the next event's action, packed device id, backplane and bay, or 0.
int CheckHDSwap(int32_t* action, int32_t* devid, int32_t* bp, int32_t* bay);
int Unplug(int32_t devid);
int Plug(int32_t devid, std::FILE* conf, int32_t bp, int32_t bay);
int PartitionDisk(const std::string& disk, PartEntry* entries, int count);
int SaveConfig();
int do_raidhotadd(int array, const std::string& part, const std::string& path);
int do_raidhotremove(int array, const std::string& part, const std::string& path);
int CheckProcScsiTab(int32_t host, int32_t channel, int32_t id, int32_t lun);

// The length of the recovery's one-second waits (tests shorten it).
void SetRecoverySecond(std::chrono::milliseconds second);
// Back to the program-start state (tests).
void ResetDiskSwap();

}  // namespace qarn
