// qarn_agent's one-shot options against the orlo host over the default
// simulated board (which has no IPMI controller).
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "abi/orlo_ioctl.h"
#include "common/orlo_device.h"
#include "tests/daemon/fixture/daemon_fixture.h"

namespace qarn {
namespace {

using test::RunResult;

constexpr char kOrloConf[] = "/etc/qarn/conf/orlo.conf";
// Serves only as a lower bound: the row found must be above 0, so the "not found" value -1 fails
// the assertion.
constexpr int kASREnableRow = 0;  // found by OID below

class OptionsTest : public ::testing::Test {
  protected:
    RunResult Run(const std::vector<std::string>& args) { return daemon_.RunAgent(args); }
    // Takes the messages out of the fixture, so each round of a loop compares only what its own
    // run logged.
    std::vector<std::string> Log() {
        std::vector<std::string> texts;
        for (const test::LoggedMessage& m : daemon_.TakeLog()) texts.push_back(m.text);
        return texts;
    }

    test::DaemonFixture daemon_;
    // Must stay below daemon_: members are initialised in the order of declaration, and this
    // reference is bound to the root inside it.
    test::TestRoot& root_ = daemon_.root();
};

// No host is started here. If the device were opened before the arguments were counted, the
// message would be error 88 instead of error 2. The SEL entry option needs exactly two values, so
// none, one and three are all refused.
TEST_F(OptionsTest, AWrongCommandLineEndsWithError2BeforeTheDevice) {
    const std::vector<std::vector<std::string>> lines = {
        {"--IPMI_GETSELENTRY"},
        {"--IPMI_GETSELENTRY", "1"},
        {"--reset", "1", "2"},
        {"a", "b"},
        {"--IPMI_GETSELENTRY", "1", "2", "3"},
    };
    for (const auto& args : lines) {
        SCOPED_TRACE(args[0] + " and " + std::to_string(args.size() - 1) + " more");
        RunResult r = Run(args);
        EXPECT_EQ(r.ExitCode(), 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(Log(), std::vector<std::string>{"Error #2(Main): Invalid program parameter!"});
    }
}

// The unknown option fails here too, although with a driver present it ends with 0 and no message.
// The device is therefore opened before the option's name matters.
TEST_F(OptionsTest, WithoutTheDriverEveryOptionEndsWithError88) {
    for (const char* option : {"--sysmodel", "--reset", "--no-such-option"}) {
        SCOPED_TRACE(option);
        RunResult r = Run({option});
        EXPECT_EQ(r.ExitCode(), 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(Log(), std::vector<std::string>{"Error #88(Main): Can't open /dev/orlo!"});
    }
}

// Runs every case against one host, so the order of the table counts: the disable command lasts
// for the life of the driver and has to come after the cases that need a working one. The final
// case shows that a failed model query still prints -1 besides logging its error.
TEST_F(OptionsTest, CommandsSucceedOrNameTheirFailure) {
    ASSERT_TRUE(daemon_.StartHost());
    OrloDevice device;
    ASSERT_TRUE(device.Open("/dev/orlo"));
    // The expected model number is asked from the driver itself, and before the loop, because the
    // same call fails once the disable case has run.
    MBConfData model{};
    ASSERT_EQ(device.Ioctl(PassSysModelIoctl, &model), 0);

    struct Case {
        std::vector<std::string> args;
        int exit;
        std::string out;
        const char* message;  // null: none
    } cases[] = {
        {{"--sysmodel"}, 0, std::to_string(model.SystemModel) + "\n", nullptr},
        {{"--reset"}, 0, "", nullptr},
        {{"--SetSMBusSelectPC97317"}, 0, "", nullptr},
        {{"--SetSMBusSelect820"}, 0, "", nullptr},
        {{"--no-such-option"}, 0, "", nullptr},
        {{"--IPMI_GETSELENTRY", "5", "5"}, 0, "", nullptr},
        // The board has no IPMI controller.
        {{"--IPMI_GETUSAGE"}, 1, "", "Error #90(Main): IPMI_GETUSAGE ioctl error!"},
        {{"--IPMI_SETTIME"}, 1, "", "Error #91(Main): IPMI_SETTIME ioctl error!"},
        {{"--IPMI_GETSELENTRY", "0", "3"}, 1, "", "Error #92(Main): IPMI_GETSELENTRY ioctl error!"},
        {{"--IPMI_ADDSELENTRY"}, 1, "", "Error #93(Main): IPMI_ADDSELENTRY ioctl error!"},
        {{"--IPMI_ERASESEL"}, 1, "", "Error #94(Main): IPMI_ERASESEL ioctl error!"},
        {{"--IPMI_DELETEFIRSTSEL"}, 1, "", "Error #95(Main): IPMI_DELETEFIRSTSEL ioctl error!"},
        // Last: the driver refuses every later command.
        {{"--drv_disable"}, 0, "", nullptr},
        {{"--sysmodel"}, 1, "-1\n", "Error #96(Main): PassSysModelIoctl ioctl error!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        RunResult r = Run(c.args);
        EXPECT_EQ(r.ExitCode(), c.exit);
        EXPECT_EQ(r.out, c.out);
        auto log = daemon_.TakeLog();
        if (c.message == nullptr) {
            // The streamed text is evaluated only when the expectation fails, so log[0] is never
            // read from an empty list.
            EXPECT_TRUE(log.empty()) << log[0].text;
        } else {
            ASSERT_EQ(log.size(), 1u);
            EXPECT_EQ(log[0].identity, "qarn_agent");
            EXPECT_EQ(log[0].text, c.message);
        }
    }
}

// Follows one setting through the three places that must agree: the MIB row, the hardware words in
// the segment and orlo.conf. The last part repeats the enable with the daemon stopped and expects
// all three to stay as they were.
TEST_F(OptionsTest, AsrOptionsActOnlyOnARunningDaemon) {
    ASSERT_TRUE(daemon_.StartHost());
    ASSERT_TRUE(daemon_.StartDaemon());
    test::DaemonSegment segment(root_);
    ASSERT_TRUE(segment.ok());
    int row = -1;
    for (int i = 0; i < static_cast<int>(kMibRowCount); ++i)
        if (std::string(segment.Row(i)->OID) == ".1.3.6.1.4.1.32473.1.4.1.0")
            row = i;
    ASSERT_GT(row, kASREnableRow);
    // Points into the shared segment itself, so later reads through it show what the options
    // changed without fetching it again.
    const int32_t* hw = reinterpret_cast<const int32_t*>(segment.base() + kHwConfOffset);
    // The file can appear after StartDaemon has returned, and the checks below read it.
    ASSERT_TRUE(test::WaitFor([&] { return root_.Exists(kOrloConf); }));

    RunResult on = Run({"--asr_enable"});
    // The results are checked without waiting, so the option must not return before the segment
    // and the file have been updated.
    EXPECT_EQ(on.ExitCode(), 0);
    EXPECT_EQ(segment.Row(row)->Value, 1);
    EXPECT_EQ(hw[kASREnable], 1);
    EXPECT_EQ(hw[kASRTimeOut], 5);
    EXPECT_NE(root_.ReadFile(kOrloConf).find("ASREnable=1;"), std::string::npos);

    RunResult off = Run({"--asr_disable"});
    EXPECT_EQ(off.ExitCode(), 0);
    EXPECT_EQ(segment.Row(row)->Value, 0);
    EXPECT_EQ(hw[kASREnable], 0);
    EXPECT_NE(root_.ReadFile(kOrloConf).find("ASREnable=0;"), std::string::npos);
    EXPECT_TRUE(daemon_.LogTexts().empty());

    // The segment, shm_id.txt and the pid file outlive the daemon; without
    // it nothing is changed.
    daemon_.StopDaemon();
    // Read after the stop, so anything the daemon writes while it ends already belongs to the text
    // compared below.
    const std::string conf = root_.ReadFile(kOrloConf);
    // The disable above left 0 everywhere, so a stray change to 1 would show. The exit code is 0
    // although nothing was done, so callers cannot tell from it whether the setting took effect.
    EXPECT_EQ(Run({"--asr_enable"}).ExitCode(), 0);
    EXPECT_EQ(segment.Row(row)->Value, 0);
    EXPECT_EQ(hw[kASREnable], 0);
    EXPECT_EQ(root_.ReadFile(kOrloConf), conf);
}

// Two outcomes are accepted, depending on whether the driver supports backplanes: a written
// hardware file and an empty log, or exactly one error from the backplane probe. In both, no
// shm_id.txt may appear, as this option must work without creating a segment.
TEST_F(OptionsTest, ReconfigureProbesTheBoardWithoutTheSegment) {
    ASSERT_TRUE(daemon_.StartHost());
    RunResult r = Run({"--reconfigure"});
    auto log = daemon_.TakeLog();
    EXPECT_FALSE(root_.Exists("/etc/qarn/shm_id.txt"));
    if (r.ExitCode() == 0) {
        EXPECT_TRUE(log.empty());
        EXPECT_NE(root_.ReadFile("/etc/qarn/conf/orlo_hw.conf").find("SystemModel="),
                  std::string::npos);
        return;
    }
    // A driver without backplane support refuses the backplane probe; the
    // board probe before it has been answered.
    ASSERT_EQ(log.size(), 1u);
    // rfind with position 0 compares only the start of the text, so the rest of the message is
    // left open.
    EXPECT_EQ(log[0].text.rfind("Error #51(BPReConfigureNoSM):", 0), 0u) << log[0].text;
}

}  // namespace
}  // namespace qarn
