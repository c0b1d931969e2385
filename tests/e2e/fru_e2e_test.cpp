// FRU texts end to end: the default board's mainboard EEPROM, read by the
// driver in the daemon's first passes, as a manager reads it through snmpd.
#include <gtest/gtest.h>

#include <string>

#include "tests/daemon/fixture/daemon_fixture.h"
#include "tests/e2e/harness/snmpd_harness.h"

namespace qarn::test {
namespace {

std::string E(const std::string& suffix) {
    return std::string(kPrivateSubtree) + suffix;
}

TEST(FruThroughSnmpd, TheMainboardNamesReachTheManager) {
    DaemonFixture daemon;
    Snmpd snmpd{daemon.root()};
    ASSERT_TRUE(daemon.StartHost());
    ASSERT_TRUE(daemon.StartDaemon());
    ASSERT_TRUE(snmpd.Ready()) << snmpd.StartError();
    // Published in the first pass of the loop.
    ASSERT_TRUE(WaitFor(
        [&] { return snmpd.GetNext(E(".16.2.5.0")).out.find("QB-62") != std::string::npos; }));
    RunResult r = snmpd.Get(E(".16.2.10.0"));
    EXPECT_EQ(r.out, E(".16.2.10.0") + " = STRING: \"Bristan-N\"\n") << r.err;
}

}  // namespace
}  // namespace qarn::test
