// The daemon's host rows: CPU, memory, drives, md arrays, SMART and NICs.
#pragma once

namespace qarn {

// Sets the drive-mount rows of the fresh segment from the mounted file
// systems; Shm_Init runs it once the segment is filled.
void InitDriveMountStatus();

// Every pass: CPU, memory, drive and md rows.
void GetSysInfo();
// Every third pass: NIC utilization and SMART rows.
void PollNicAndSmart();

// Sets the NIC rows to unknown and polls NICs and SMART once; the last step of
// linking the polling list.
void InitNicRows();

}  // namespace qarn
