// The host's CPU, memory and file-system use, from procfs, /etc/mtab and df,
// kept in process-local tables; get_fs_info answers the small query language
// that the daemon's host rows and the pass handler's file-system objects use.
#pragma once

#include <cstdint>

namespace qarn {

// Tick slots: 0 all CPUs together, 1-4 CPUs 0-3.
inline constexpr int kCpuTickSlots = 5;

struct CpuTicks {
    int32_t Idle;
    int32_t Total;
};

// Takes the number of online processors and zeroes both tick arrays.
void init_cputicks();
// The same for a given CPU count (hosts whose count is known otherwise).
void init_cputicks(int cpuCount);
// Swaps current and previous samples and reads /proc/stat into the current.
int get_cputicks();
// Busy percentage of slot k between the last two samples.
double get_cpu_usage(int k);

// Memory totals in bytes, as the kernel reports them.
struct MemTotals {
    int64_t MemTotal, MemUsed, MemFree;
    int64_t SwapTotal, SwapUsed, SwapFree;
};
int read_meminfo();
const MemTotals& MemInfo();
// k 0: memory and swap together, 1: memory, 2: swap.
double get_mem_usage(int k);

inline constexpr int kFsTableMax = 20;

struct FsEntry {
    char Dev[52];
    int32_t Mounted;
    char MountPoint[255];
    char FsType[53];
    int64_t SizeKB;  // 1-kilobyte blocks; 64 bits so large disks read true
    int64_t FreeKB;
    char UsePct[8];
};

// Refreshes the FsTable from df and /etc/mtab; 1 when df's output cannot be
// read.
int read_mountdev();
// Answer to a file-system query for slot k (entry k-1), valid until the next
// call.
const char* get_fs_info(int k, const char* query);
// Position after the next newline (the end of the text when there is none).
const char* next_line(const char* text);

// Entries and count of the FsTable (the count never decreases).
const FsEntry* FsTable();
int FsCount();
// Forgets every table (a process normally keeps them for its whole run).
void ResetHostStats();

}  // namespace qarn
