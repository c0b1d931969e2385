// The daemon's host rows: CPU, memory, drives, md arrays, SMART and NICs.
#pragma once

namespace qarn {

// Sets the drive-mount rows of the fresh segment from the mounted file
// systems; Shm_Init runs it once the segment is filled.
void InitDriveMountStatus();

}  // namespace qarn
