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
    void StartSnmpd(SnmpdOptions options = {}) {
        snmpd_ = std::make_unique<Snmpd>(root_, std::move(options));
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

// snmpd's environment, which the pass handler inherits, may hold secrets: a
// read community sees their names only.
TEST_F(ServiceTablesThroughSnmpdTest, TablesAnswerAndTheEnvironmentHidesValues) {
    SnmpdOptions options;
    options.env = {"QARN_PLANTED_SECRET=hunter2"};
    StartSnmpd(std::move(options));
    const RunResult env = snmpd_->Get(X(".19.5.0.0"));
    EXPECT_NE(env.out.find("QARN_PLANTED_SECRET:\\"), std::string::npos) << env.out;
    EXPECT_EQ(env.out.find("hunter2"), std::string::npos) << env.out;

    const std::vector<std::pair<std::string, std::string>> cases = {
        {X(".20.4.0"), "STRING: \"Rescan successfully!\""},
        {X(".21.2.0.0"), "STRING: \"$\""},
        {X(".20.3.11.1.0"), "STRING: \"No such device\""},
    };
    for (const auto& [oid, value] : cases) {
        const std::vector<VarBind> binds = ParseVarBinds(snmpd_->Get(oid).out);
        ASSERT_EQ(binds.size(), 1u) << oid;
        EXPECT_EQ(binds[0].value, value) << oid;
    }
    // The tables are not walked: a walk under them ends at once, cleanly.
    const RunResult walk = snmpd_->Walk(X(".19"));
    EXPECT_EQ(walk.ExitCode(), 0) << walk.err;
    EXPECT_EQ(walk.out.find(X(".19.")), std::string::npos) << walk.out;
}

}  // namespace
}  // namespace qarn::test
