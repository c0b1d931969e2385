#include "agent/host_rows.h"

namespace qarn {

// Not written yet: until the host rows are, the mount rows keep the zero of
// a fresh segment.
void InitDriveMountStatus() {}

// Not written yet either: the NIC rows keep the zero of a fresh segment.
void InitNicRows() {}

void GetSysInfo() {}
void PollNicAndSmart() {}

}  // namespace qarn
