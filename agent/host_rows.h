// The daemon's host rows: CPU, memory, drives, md arrays, SMART and NICs.
#pragma once

#include <sys/time.h>

#include <cstdint>

namespace qarn {

// CPU samples: the time of the last, how many were taken since start (never
// reset), and the count after which each sample logs the read-error counts
// (17280: one day at the five-second spacing).
extern timeval LastCpuSample;
extern uint32_t CpuSampleCount;
extern uint32_t CpuSampleLimit;
// Main-loop passes for the NIC and SMART rows, 0..86400; they refresh on
// every third.
extern int32_t NicSmartPassCount;

inline constexpr uint32_t kCpuSamplesPerDay = 17280;
inline constexpr int32_t kNicSmartPassWrap = 86400;

// Sets the drive-mount rows of the fresh segment from the mounted file
// systems; Shm_Init runs it once the segment is filled.
void InitDriveMountStatus();

// Every pass: CPU, memory, drive and md rows.
void GetSysInfo();
void GetCPURate();
void GetMemRate();
void GetDriveRates();
// Every third pass: NIC utilization and SMART rows.
void PollNicAndSmart();
// Appends each read-error count of the chip, backplane and power rows to the
// event log and zeroes it.
void LogReadErrorCounts();

// Sets the NIC rows to unknown and polls NICs and SMART once; the last step of
// linking the polling list.
void InitNicRows();

}  // namespace qarn
