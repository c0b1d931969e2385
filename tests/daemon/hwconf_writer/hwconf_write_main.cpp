// Writes orlo_hw.conf under QARN_ROOT for the board behind its /dev/orlo,
// without backplanes; for tests that start the daemon on a known file.
#include "tests/daemon/fixture/hwconf_write.h"

int main() {
    return qarn::test::WriteHwConfFromDriver() ? 0 : 1;
}
