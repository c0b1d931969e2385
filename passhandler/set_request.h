// The writer side of the request table: work the pass handler hands to the
// daemon, which performs it on SIGUSR1 and marks it done.
#pragma once

#include <cstdint>

#include "abi/segment.h"

namespace qarn {

// The target of a request that names no row (the reset to defaults): its
// entry's MibRowIndex is left as it was.
inline constexpr int32_t kNoTargetSlot = -1;

// The slot number of a row or reply slot of the attached segment.
int32_t SlotOfTarget(const void* target);

// Claims an entry, signals the daemon and waits for it to report the request
// done; any failure ends the process with the pending pass reply.
void SendSetRequest(int32_t targetSlot, int32_t funcID, int32_t value);

// Claims the first free entry under the request-table lock and fills it; null
// (after logging why) when all are pending.
SetRequest* SetToSetTable(int32_t targetSlot, int32_t funcID, int32_t value);
// Looks at the entry's Done mark every 333 ms, at most SNMPSetTimeOut
// times; returns once it is done, else ends the process.
void WaitSetResult(SetRequest* entry);
// 1 when an entry with this FuncID is pending, else 0.
int IsSetPending(int32_t funcID);

}  // namespace qarn
