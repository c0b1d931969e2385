// Fan grades from a manager through snmpd to the simulated board: the
// default board's CPU 1 fan runs on the HX5810F's PWM output 0x59.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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

const std::string kPollFreqOid = std::string(kPrivateSubtree) + ".2.5.0";
const std::string kChassisEnableOid = std::string(kPrivateSubtree) + ".4.2.0";
const std::string kChassisStatusOid = std::string(kPrivateSubtree) + ".4.4.0";
const std::string kSysTempHighOid = std::string(kPrivateSubtree) + ".2.7.0";
const std::string kCpu1FanGradeOid = std::string(kPrivateSubtree) + ".13.3.0";
const std::string kFan1RpmOid = std::string(kPrivateSubtree) + ".17.1.0";

// The default board under the daemon with a threshold pass every second, and
// snmpd in front of it.
class FanE2eTest : public ::testing::Test {
  protected:
    // `trapConf`: snmp_trap.conf written before the daemon reads it, or "".
    void Start(const std::string& trapConf = "", const std::string& board = "default") {
        if (!trapConf.empty())
            daemon_.root().WriteFile("/etc/qarn/conf/snmp_trap.conf", trapConf, 0600);
        ASSERT_TRUE(daemon_.StartHost(board));
        ASSERT_TRUE(daemon_.StartDaemon());
        segment_ = std::make_unique<DaemonSegment>(daemon_.root());
        ASSERT_TRUE(segment_->ok());
        // The interval, set as a manager would, once the daemon has read its
        // settings: the daemon re-arms its timer, so the waits are of seconds.
        ASSERT_TRUE(
            WaitFor([&] { return ConfSlots(segment_->base())[kSlotSNMPSetTimeOut].Value > 0; }));
        RunResult set = RunProgram({ProgramPath("qarn_dumb"), "-s", kPollFreqOid, "integer", "1"});
        ASSERT_EQ(set.ExitCode(), 0) << set.out << set.err;
        snmpd_ = std::make_unique<Snmpd>(daemon_.root());
        ASSERT_TRUE(snmpd_->Ready()) << snmpd_->StartError();
    }

    // The integer snmpget answers for `oid`, or -1 when none. snmpd answers a
    // pass command it ran in the last 30 s from its cache, so another object
    // is asked for first: every look runs the pass handler again.
    int32_t Read(const std::string& oid) {
        snmpd_->Get(oid == kPollFreqOid ? kChassisEnableOid : kPollFreqOid);
        std::vector<VarBind> binds = ParseVarBinds(snmpd_->Get(oid).out);
        const std::string prefix = "INTEGER: ";
        if (binds.size() != 1 || binds[0].value.rfind(prefix, 0) != 0)
            return -1;
        return std::stoi(binds[0].value.substr(prefix.size()));
    }

    static void SetInput(const std::string& name, int value) {
        EXPECT_EQ(RunProgram({"orlo-sim", "set", name, std::to_string(value)}).ExitCode(), 0);
    }

    std::string OrloLog() { return daemon_.root().ReadFile("/etc/qarn/orlo.log"); }

    DaemonFixture daemon_;
    std::unique_ptr<DaemonSegment> segment_;
    std::unique_ptr<Snmpd> snmpd_;
};

TEST_F(FanE2eTest, AnOpenedChassisRaisesItsRowAndAClosedOneReturnsIt) {
    // The board's intrusion switch, declared as an administrator does.
    Start("TrapHostIP=127.0.0.1;\nCommunityString=zuvi;\nLM78ChassisIntrusionExist=1;\n");
    RunResult enable = snmpd_->Set(kChassisEnableOid, "i", "1");
    ASSERT_EQ(enable.ExitCode(), 0) << enable.out << enable.err;
    ASSERT_EQ(Read(kChassisStatusOid), 0);

    SetInput("chassis", 1);
    EXPECT_TRUE(WaitFor([&] { return Read(kChassisStatusOid) == 1; })) << Read(kChassisStatusOid);
    EXPECT_TRUE(WaitFor([&] {
        return OrloLog().find("qarn_agent: The Chassis has opened\n") != std::string::npos;
    })) << OrloLog();

    // Closed again, the latch holds until the daemon's clear runs with the
    // cover shut; then the row and the report return to normal.
    SetInput("chassis", 0);
    EXPECT_TRUE(WaitFor([&] { return Read(kChassisStatusOid) == 0; })) << Read(kChassisStatusOid);
    EXPECT_TRUE(WaitFor([&] {
        return OrloLog().find("qarn_agent: The Chassis has closed\n") != std::string::npos;
    })) << OrloLog();
}

TEST_F(FanE2eTest, AnOverTemperatureBlinksTheMessageLedUntilItEnds) {
    Start();
    ASSERT_EQ(SimLine("led.message"), "led.message off out");
    const int32_t high = Read(kSysTempHighOid);
    ASSERT_GT(high, 0);

    SetInput("temp.system", high + 15);
    EXPECT_TRUE(WaitFor([] { return SimLine("led.message") == "led.message blink out"; }))
        << SimLine("led.message");

    SetInput("temp.system", 25);
    EXPECT_TRUE(WaitFor([] { return SimLine("led.message") == "led.message off out"; }))
        << SimLine("led.message");
}

TEST_F(FanE2eTest, ALowerCpuFanGradeSlowsTheTiedFanInItsRow) {
    Start();
    // At the profile's 4550 rpm the slowed fan's count would pass the chip's
    // range at divisor 2 and read 0; a faster fan keeps both readings measured.
    SetInput("fan.1", 9000);
    int32_t before = 0;
    ASSERT_TRUE(WaitFor([&] { return (before = Read(kFan1RpmOid)) > 8500; })) << before;

    RunResult set = snmpd_->Set(kCpu1FanGradeOid, "i", "7");
    ASSERT_EQ(set.ExitCode(), 0) << set.out << set.err;
    // Grade 7 of 15 is a duty of 7/15: the fan turns at about 4200 rpm.
    int32_t after = 0;
    EXPECT_TRUE(WaitFor([&] {
        after = Read(kFan1RpmOid);
        return after > 0 && after < before;
    })) << after;
    EXPECT_NEAR(after, before * 7 / 15, before / 30);
}

// QB-41 reads fans 1, 4 and 5 at one count register through its multiplexer:
// each fan at its own speed must reach its own row as the daemon's chassis-fan
// steps switch the multiplexer's input.
TEST_F(FanE2eTest, EachFanBehindTheMultiplexerReachesItsOwnRowOnQb41) {
    Start("", "qb-41");
    struct FanCase {
        int fan;
        int rpm;
    };
    const FanCase cases[] = {{1, 3000}, {2, 3600}, {3, 4200}, {4, 4800}, {5, 5400}};
    for (const FanCase& c : cases) SetInput("fan." + std::to_string(c.fan), c.rpm);
    for (const FanCase& c : cases) {
        const std::string row = std::string(kPrivateSubtree) + ".17." +
                                std::to_string(3 * c.fan - 2) + ".0";  // Fan<k> RPM
        int32_t read = 0;
        EXPECT_TRUE(WaitFor([&] {
            read = Read(row);
            return read > c.rpm * 97 / 100 && read < c.rpm * 103 / 100;
        })) << "fan "
            << c.fan << " reads " << read;
    }
}

// Fennoc-N's locator is on the Egret backplane monitor: a manager's SET
// lights it and the next one puts it out.
TEST_F(FanE2eTest, TheLocatorSetLightsTheLocatorLedOnFennocN) {
    Start("", "fennoc-n");
    const std::string locator = std::string(kPrivateSubtree) + ".9999.12.2.0";
    ASSERT_EQ(SimLine("led.locator"), "led.locator off out");
    RunResult on = snmpd_->Set(locator, "i", "6");
    EXPECT_EQ(on.ExitCode(), 0) << on.out << on.err;
    EXPECT_TRUE(WaitFor([] { return SimLine("led.locator") == "led.locator on out"; }))
        << SimLine("led.locator");
    RunResult off = snmpd_->Set(locator, "i", "5");
    EXPECT_EQ(off.ExitCode(), 0) << off.out << off.err;
    EXPECT_TRUE(WaitFor([] { return SimLine("led.locator") == "led.locator off out"; }))
        << SimLine("led.locator");
}

}  // namespace
}  // namespace qarn::test
