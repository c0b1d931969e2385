// Fan grades from a manager through snmpd to the simulated board: the
// default board's CPU 1 fan runs on the HX5810F's PWM output 0x59.
#include <gtest/gtest.h>

#include <string>

#include "tests/daemon/fixture/daemon_fixture.h"
#include "tests/e2e/harness/snmpd_harness.h"

namespace qarn::test {
namespace {

// The line of `orlo-sim list` that starts with `name`, or "".
std::string SimLine(const std::string& name) {
    RunResult list = RunProgram({"orlo-sim", "list"});
    size_t at = list.out.find(name + " ");
    if (at == std::string::npos)
        return "";
    return list.out.substr(at, list.out.find('\n', at) - at);
}

TEST(FanThroughSnmpdTest, ACpuFanGradeSetLandsInItsPwmRegister) {
    DaemonFixture daemon;
    ASSERT_TRUE(daemon.StartHost());
    ASSERT_TRUE(daemon.StartDaemon());
    Snmpd snmpd{daemon.root()};
    ASSERT_TRUE(snmpd.Ready()) << snmpd.StartError();
    const std::string grade = std::string(kPrivateSubtree) + ".13.3.0";  // CPU1FanSpeedGrade
    RunResult set = snmpd.Set(grade, "i", "7");
    EXPECT_EQ(set.ExitCode(), 0) << set.out << set.err;
    // Grade 7 of 15 with the output enabled: 0x87, a duty of 47%.
    EXPECT_TRUE(WaitFor([] { return SimLine("pwm.0x5a.0x59") == "pwm.0x5a.0x59 47% out"; }))
        << SimLine("pwm.0x5a.0x59");
}

}  // namespace
}  // namespace qarn::test
