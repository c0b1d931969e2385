// The delegation file and the service tables through a real snmpd.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/harness/daemon_stand_in.h"
#include "tests/e2e/harness/snmpd_harness.h"
#include "tests/support/test_root.h"

namespace qarn::test {
namespace {

std::string X(const std::string& suffix) {
    return std::string(kPrivateSubtree) + ".9999" + suffix;
}

class ServiceTablesThroughSnmpdTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(daemon_.Started()); }
    void StartSnmpd() {
        snmpd_ = std::make_unique<Snmpd>(root_);
        ASSERT_TRUE(snmpd_->Ready()) << snmpd_->StartError();
    }

    TestRoot root_;
    DaemonStandIn daemon_{root_};
    std::unique_ptr<Snmpd> snmpd_;
};

// A manager's SET value reaches the delegate as one argument, shell
// characters and all.
TEST_F(ServiceTablesThroughSnmpdTest, DelegatedSetValueIsOneArgument) {
    if (geteuid() != 0)
        GTEST_SKIP() << "the delegation file must be root's";
    const std::string program = root_.Real("/bin/delegate");
    root_.WriteFile(
        "/bin/delegate",
        "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done >>\"$QARN_ROOT/delegate.log\"\n"
        "[ \"$1\" = -g ] && printf '%s\\nstring\\nok\\n' \"$2\"\nexit 0\n",
        0755);
    root_.MakeDir("/var/www/vesk/conf");
    root_.WriteFile("/var/www/vesk/conf/snmpext.conf", X(".30") + " " + program + "\n");
    StartSnmpd();
    const RunResult set = snmpd_->Set(X(".30.1.0"), "s", "a b $x;y");
    EXPECT_EQ(set.ExitCode(), 0) << set.err;
    const std::string log = root_.ReadFile("/delegate.log");
    EXPECT_NE(log.find("[-s]\n[" + X(".30.1.0") + "]\n[string]\n[a b $x;y]\n"), std::string::npos)
        << log;
}

}  // namespace
}  // namespace qarn::test
