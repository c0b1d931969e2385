// The service tables under 9999 and the peer record under 9998.
#pragma once

namespace qarn {

// A SET of the discovery table; 0 performed, 1 refused.
int SetDiscoveryEntry(const char* oid, const char* value);

}  // namespace qarn
