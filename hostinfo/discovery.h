// Discovery of peer servers on the host's own networks.
#pragma once

namespace qarn {

// Start-up: one background scan of the host's own subnets.
void InitGetVESKIPDiscovery();

}  // namespace qarn
