// ASR start and stop and the hardware actions after orlo.conf was read,
// against a recording device and a segment of the test's own.
#include "common/asr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/program_role.h"
#include "common/shared_segment.h"
#include "platform/sys_model.h"
#include "tests/daemon/fake_device.h"
#include "tests/support/program_runner.h"
#include "tests/support/sys_log_capture.h"
#include "tests/support/test_root.h"
#include "tests/support/test_segment.h"

namespace qarn {
namespace {

using test::DeviceCall;
using test::FakeDevice;

constexpr char kOrloConf[] = "/etc/qarn/conf/orlo.conf";

// Backplanes count from 0 here but their OID nodes start at 2, so (0, 48) gives
// ".1.3.6.1.4.1.32473.1.8.2.48.0". Leaf 48 holds the fan grade and leaf 49 the disable setting.
std::string BackPlaneOid(int b, int leaf) {
    return ".1.3.6.1.4.1.32473.1.8." + std::to_string(b + 2) + "." + std::to_string(leaf) + ".0";
}

class AsrTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetProgramRole(ProgramRole::kDaemon);
        // The time-out setting outlives a call, so it is put back here lest one test's value reach
        // the next.
        SetAsrTimeOutSetting(kDefaultASRTimeOut);
        SetSegmentBase(segment_.base(), segment_.id());
        // Rows are filled from index 1: ASR enable at 1, two for each backplane at 2 to 9, the CPU
        // fan grades at 10 and 11, so the end goes to 12.
        int row = 1;
        segment_.SetRow(row++, kASREnableOid, kAccessSetting, 0);
        for (int b = 0; b < 4; ++b) {
            segment_.SetRow(row++, BackPlaneOid(b, 48), kAccessSetting, 4);
            segment_.SetRow(row++, BackPlaneOid(b, 49), kAccessSetting, 0);
        }
        // The two CPU fan grades differ, 3 and 2, so that a mix-up of the fans shows in the
        // hardware action test.
        segment_.SetRow(row++, ".1.3.6.1.4.1.32473.1.13.3.0", kAccessSetting, 3);
        segment_.SetRow(row++, ".1.3.6.1.4.1.32473.1.13.6.0", kAccessSetting, 2);
        segment_.EndAt(row);
    }
    // Runs before the members are destroyed, so the registered base never outlasts segment_.
    void TearDown() override { ClearSegmentBase(); }

    int32_t HwWord(int word) const {
        // The word constants index 32-bit words from the start of the hardware configuration; they
        // are not byte offsets.
        return reinterpret_cast<int32_t*>(segment_.base() + kHwConfOffset)[word];
    }
    void SetValue(const std::string& oid, int32_t value) { SetOIDValue(oid.c_str(), value); }

    // root_ must stay declared before segment_, which is constructed from it and destroyed first.
    test::TestRoot root_;
    test::TestSegment segment_{root_};
    FakeDevice device_;
};

TEST_F(AsrTest, StartTakesTheTimeOutFromOrloConfOrKeepsTheLastOne) {
    struct Case {
        const char* what;
        const char* conf;  // null: no orlo.conf
        int32_t before;    // the value an earlier call left
        int32_t armed;
    } cases[] = {
        {"one second becomes two", "ASRTimeOut=1;\n", 5, 2},
        {"no file keeps the default", nullptr, 5, 5},
        {"no file keeps an earlier call's value", nullptr, 7, 7},
        {"the last line wins", "ASRTimeOut=9;\nPollFreq=10;\nASRTimeOut=12;\n", 5, 12},
        {"a file without the key keeps it", "PollFreq=10;\n", 6, 6},
        // A time-out a chip cannot take (its low byte would be 0) keeps it.
        {"0 keeps it", "ASRTimeOut=0;\n", 6, 6},
        {"a negative one keeps it", "ASRTimeOut=-3;\n", 6, 6},
        {"256 keeps it", "ASRTimeOut=256;\n", 6, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears away the previous case's file, or the cases without one would read it. On the
        // first pass there may be nothing to remove, and the result is ignored.
        std::remove(root_.Real(kOrloConf).c_str());
        if (c.conf != nullptr)
            root_.WriteFile(kOrloConf, c.conf);
        // Plays the part of an earlier call, the source of the time-out when the file gives no
        // usable one.
        SetAsrTimeOutSetting(c.before);
        device_.calls.clear();

        EXPECT_EQ(ORLO_ASR_Start(device_.Ioctl()), 0);
        // Arming has to come before the first kick. The ASSERT also guards the calls[0] access
        // below.
        ASSERT_EQ(device_.Commands(),
                  (std::vector<uint32_t>{ORLO_ASR_Enable, ASR_ResetTimerIoctl}));
        EXPECT_EQ(device_.calls[0].As<int32_t>(), c.armed);
        // The value sent to the driver, the word in the segment and the remembered setting must
        // agree. For "ASRTimeOut=1;" all three are 2, not the 1 in the file.
        EXPECT_EQ(HwWord(kASRTimeOut), c.armed);
        EXPECT_EQ(HwWord(kASREnable), 1);
        EXPECT_EQ(AsrTimeOutSetting(), c.armed);
    }
}

TEST_F(AsrTest, StopClearsTheEnableWordAndDisarms) {
    // Set by hand so that the 0 checked below can only come from the stop, not from a segment that
    // started out zeroed.
    reinterpret_cast<int32_t*>(segment_.base() + kHwConfOffset)[kASREnable] = 1;
    EXPECT_EQ(ORLO_ASR_Stop(device_.Ioctl()), 0);
    EXPECT_EQ(device_.Commands(), std::vector<uint32_t>{ORLO_ASR_Disable});
    EXPECT_EQ(HwWord(kASREnable), 0);
}

TEST_F(AsrTest, FailuresEndTheProgramWithTheirMessage) {
    struct Case {
        const char* what;
        const char* conf;
        // The request the device refuses. It is 0 in the last two cases, where the malformed line
        // itself ends the program.
        uint32_t failing;
        bool start;  // ORLO_ASR_Start, else ORLO_ASR_Stop
        const char* message;
        const char* clientStdout;  // what a client prints before it exits
    } cases[] = {
        {"disarm", nullptr, ORLO_ASR_Disable, false,
         "Error #39(ORLO_ASR_Stop): ORLO_ASR_Disable ioctl error!", "not-writable\n"},
        {"arm", nullptr, ORLO_ASR_Enable, true,
         "Error #44(ORLO_ASR_Start): ORLO_ASR_Enable ioctl error!", "not-writable\n"},
        {"kick", nullptr, ASR_ResetTimerIoctl, true,
         "Error #59(ORLO_ASR_Start): ASR_ResetTimer ioctl error!", "not-writable\n"},
        {"line without '='", "ASRTimeOut 3;\n", 0, true,
         "Error #41(ORLO_ASR_Start): Can't find '=' in 80 column!", "not-writable\n"},
        {"line without ';'", "ASRTimeOut=3\n", 0, true,
         "Error #40(ORLO_ASR_Start): Can't find ending symbol in 80 column!", "not-writable\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(root_.Real(kOrloConf).c_str());
        if (c.conf != nullptr)
            root_.WriteFile(kOrloConf, c.conf);
        device_.failing = {c.failing};
        test::SysLogListener log;
        // These failures end the process, so the call runs in a child and the test reads its exit
        // code, output and log message. The client role is set inside the child, which leaves the
        // test's own role alone.
        test::RunResult r = test::RunInChild([&] {
            SetProgramRole(ProgramRole::kClient);
            if (c.start)
                ORLO_ASR_Start(device_.Ioctl());
            else
                ORLO_ASR_Stop(device_.Ioctl());
        });
        EXPECT_EQ(r.ExitCode(), 1);
        EXPECT_EQ(r.out, c.clientStdout);
        auto messages = log.Messages();
        // One failure must log exactly one message; stopping here also keeps messages[0] from
        // being read when there is none.
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].identity, "qarn");
        EXPECT_EQ(messages[0].text, c.message);
    }
}

// The driver disarms before it checks the time-out, so a refused arm leaves
// no watchdog running: the segment must not go on saying it is armed. A busy
// driver has done nothing; the other caller's arm or disarm decides.
TEST_F(AsrTest, ARefusedArmReadsAsDisarmedUnlessTheDriverWasBusy) {
    struct Case {
        int error;
        // Expected in both places that tell whether ASR is on: the MIB row and the hardware
        // configuration word.
        int32_t after;
    } cases[] = {{EINVAL, 0}, {EIO, 0}, {EFAULT, 0}, {EBUSY, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // Both places start at 1, so a 0 afterwards proves they were cleared and a 1 after EBUSY
        // proves they were left alone.
        SetValue(kASREnableOid, 1);
        reinterpret_cast<int32_t*>(segment_.base() + kHwConfOffset)[kASREnable] = 1;
        device_.failing = {ORLO_ASR_Enable};
        device_.failErrno = c.error;
        test::SysLogListener log;
        test::RunResult r = test::RunInChild([&] {
            SetProgramRole(ProgramRole::kClient);
            ORLO_ASR_Start(device_.Ioctl());
        });
        EXPECT_EQ(r.ExitCode(), 1);
        ASSERT_EQ(log.Messages().size(), 1u);
        EXPECT_EQ(log.Messages()[0].text,
                  "Error #44(ORLO_ASR_Start): ORLO_ASR_Enable ioctl error!");
        // The child did the writing and the parent does the reading, so this check needs a segment
        // that both processes share.
        EXPECT_EQ(GetOIDValue(kASREnableOid), c.after);
        EXPECT_EQ(HwWord(kASREnable), c.after);
    }
}

TEST_F(AsrTest, HardwareActionFollowsTheSettingsAndTheModel) {
    // Backplane 0 disabled, 1 enabled (the default 0), 2 neither, 3 disabled.
    SetValue(BackPlaneOid(0, 49), 1);
    // 2 is neither enable nor disable, so backplane 2 gets no such request: four backplanes yield
    // three requests.
    SetValue(BackPlaneOid(2, 49), 2);
    SetValue(BackPlaneOid(3, 49), 1);
    // A grade unlike the default 4 shows that each backplane is sent its own setting.
    SetValue(BackPlaneOid(1, 48), 2);

    struct Case {
        const char* what;
        int32_t model;
        int32_t asrEnable;
        bool fanGrades;  // the model adjusts backplane fan grades
    } cases[] = {
        {"model with backplane fan grades, ASR on", 0, 1, true},
        {"model without them, ASR off", 21, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MODEL_SetModelParameters(c.model);
        SetValue(kASREnableOid, c.asrEnable);
        device_.calls.clear();
        EXPECT_EQ(InitMIB_HWAction(device_.Ioctl()), 0);

        std::vector<uint32_t> expected;
        if (c.asrEnable == 1)
            expected = {ORLO_ASR_Enable, ASR_ResetTimerIoctl};
        else
            expected = {ORLO_ASR_Disable};
        // Index of the first backplane request: 2 after arm and kick, 1 after a lone disarm.
        size_t first = expected.size();
        const int adjusts = c.fanGrades ? 4 : 0;
        // With grades and ASR on, the whole list is 2 + 4 + 3 + 2 = 11 requests; in the other case
        // it is 1 + 0 + 3 + 2 = 6.
        for (int i = 0; i < adjusts + 3; ++i) expected.push_back(CtlBackPlaneFromIDSELIoctl);
        expected.push_back(CtlHX810FromCPUIDIoctl);
        expected.push_back(CtlHX810FromCPUIDIoctl);
        ASSERT_EQ(device_.Commands(), expected);

        struct Sent {
            int32_t code, idsel1, idsel0, level;
        };
        std::vector<Sent> sent;
        for (size_t i = first; i < first + adjusts + 3; ++i) {
            BPConf bp = device_.calls[i].As<BPConf>();
            sent.push_back({bp.Command, bp.IDSEL1, bp.IDSEL0, bp.Parameter});
        }
        std::vector<Sent> want;
        // IDSEL1 and IDSEL0 are the high and low bit of the backplane number, so backplane 2 is 1,
        // 0. All grades go out before the first enable or disable.
        if (c.fanGrades)
            want = {{COOLING_FAN_ADJUST, 0, 0, 4},
                    {COOLING_FAN_ADJUST, 0, 1, 2},
                    {COOLING_FAN_ADJUST, 1, 0, 4},
                    {COOLING_FAN_ADJUST, 1, 1, 4}};
        want.push_back({COOLING_FAN_DISABLE, 0, 0, 0});
        want.push_back({COOLING_FAN_ENABLE, 0, 1, 0});
        want.push_back({COOLING_FAN_DISABLE, 1, 1, 0});
        ASSERT_EQ(sent.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(sent[i].code, want[i].code);
            EXPECT_EQ(sent[i].idsel1, want[i].idsel1);
            EXPECT_EQ(sent[i].idsel0, want[i].idsel0);
            // The level means something only in a grade request; the 0 listed for enable and
            // disable is a filler and is not compared.
            if (want[i].code == COOLING_FAN_ADJUST) {
                EXPECT_EQ(sent[i].level, want[i].level);
            }
        }
        // The CPU fan requests come last: calls 9 and 10 in the first case, 4 and 5 in the second.
        const size_t fans = first + adjusts + 3;
        FanGradeRequest cpu1 = device_.calls[fans].As<FanGradeRequest>();
        FanGradeRequest cpu2 = device_.calls[fans + 1].As<FanGradeRequest>();
        EXPECT_EQ(cpu1.Selector, SYSTEM_FAN_ADJUST);
        EXPECT_EQ(cpu1.Fan, 0);
        EXPECT_EQ(cpu1.Value, 3);
        EXPECT_EQ(cpu2.Fan, 1);
        EXPECT_EQ(cpu2.Value, 2);
    }
}

TEST_F(AsrTest, HardwareActionFailuresNameTheirRequest) {
    // Model 0 adjusts backplane fan grades, so the first backplane request to fail is a grade
    // request, as the expected message says.
    MODEL_SetModelParameters(0);
    struct Case {
        uint32_t failing;
        int32_t disable;  // backplane 0's disable setting
        const char* message;
    } cases[] = {
        {CtlBackPlaneFromIDSELIoctl, 0,
         "Error #51(InitMIB_HWAction): CtlBackPlaneFromIDSELIoctl [COOLING_FAN_ADJUST] ioctl error!"},
        {CtlHX810FromCPUIDIoctl, 0,
         "Error #54(InitMIB_HWAction): CtlHX810FromCPUIDIoctl [COOLING_FAN_ADJUST] ioctl error!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Refusing only the CPU fan request lets the backplane requests pass first. Both messages
        // name COOLING_FAN_ADJUST, so the request name and the error number tell the two steps
        // apart.
        device_.failing = {c.failing};
        test::SysLogListener log;
        // No role is set here, so the child keeps the daemon role from SetUp(); a failure must end
        // the daemon with code 1 as well.
        test::RunResult r = test::RunInChild([&] { InitMIB_HWAction(device_.Ioctl()); });
        EXPECT_EQ(r.ExitCode(), 1);
        auto messages = log.Messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, c.message);
    }
}

}  // namespace
}  // namespace qarn
