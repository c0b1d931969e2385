// orlo_hw.conf for a board whose backplane probe the driver does not answer
// yet: the board words as the driver detected them, the model's sensor flags,
// and no backplane. Written with the daemon's own writer, so the daemon
// reads it back as its own file and starts without probing.
#pragma once

namespace qarn::test {

// Uses /dev/orlo under the current root; false when the driver cannot be
// asked.
bool SeedHwConfFile();

}  // namespace qarn::test
