// Delegation of parts of the private subtree to other programs on the host.
#pragma once

namespace qarn {

// Returns when the request is not delegated; otherwise the delegate answers
// and the process ends with status 0.
void PassExtension(int argc, char** argv);

}  // namespace qarn
