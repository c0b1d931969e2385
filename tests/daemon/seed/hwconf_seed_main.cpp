// Writes orlo_hw.conf under QARN_ROOT for the board behind its /dev/orlo,
// without backplanes; for tests that start the daemon on a known file.
#include "tests/daemon/fixture/hwconf_seed.h"

int main() {
    return qarn::test::SeedHwConfFile() ? 0 : 1;
}
