// Writes orlo_hw.conf under QARN_ROOT for the board behind its /dev/orlo; the
// demo uses it while the driver cannot probe backplanes.
#include "tests/daemon/fixture/hwconf_seed.h"

int main() {
    return qarn::test::SeedHwConfFile() ? 0 : 1;
}
