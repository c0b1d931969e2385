// The daemon's fan control and its per-pass intrusion and lock-out duties,
// with a recording device and an injected wall clock: which requests go
// out, when, and what the objects hold after.
#include "agent/fan_control.h"

#include <gtest/gtest.h>
#include <sys/shm.h>

#include <string>
#include <vector>

#include "abi/orlo_ioctl.h"
#include "abi/segment.h"
#include "agent/daemon.h"
#include "agent/hw_config.h"
#include "agent/intrusion_kick.h"
#include "agent/polling_list.h"
#include "agent/shm_init.h"
#include "common/asr.h"
#include "common/config.h"
#include "common/program_role.h"
#include "common/shared_segment.h"
#include "platform/sys_model.h"
#include "tests/daemon/fake_device.h"
#include "tests/support/sys_log_capture.h"
#include "tests/support/test_root.h"

namespace qarn {
namespace {

// Leaf arcs of a backplane's objects, passed to BackPlaneOid() together with the zero-based
// backplane index.
constexpr int kLimitLeaf = 10, kEnableLeaf = 46, kIntervalLeaf = 47, kGradeLeaf = 48,
              kDisableLeaf = 49;
constexpr char kCPU1Temp[] = ".1.3.6.1.4.1.32473.1.6.1.0";
constexpr char kCPU2Temp[] = ".1.3.6.1.4.1.32473.1.6.6.0";
constexpr char kCPU1Limit[] = ".1.3.6.1.4.1.32473.1.6.4.0";
constexpr char kCPU1Enable[] = ".1.3.6.1.4.1.32473.1.13.1.0";
constexpr char kCPU1Grade[] = ".1.3.6.1.4.1.32473.1.13.3.0";
constexpr char kSystemTemp[] = ".1.3.6.1.4.1.32473.1.2.6.0";
constexpr char kCPU2Limit[] = ".1.3.6.1.4.1.32473.1.6.9.0";
constexpr char kCPU2Enable[] = ".1.3.6.1.4.1.32473.1.13.4.0";
constexpr char kCPU2Grade[] = ".1.3.6.1.4.1.32473.1.13.6.0";

class FanControlTest : public ::testing::Test {
  protected:
    // The device and clock hooks point back into this fixture: requests land in device_, and the
    // time is read from now_ on each call, so a test moves the clock by changing the member. The
    // resets drop step and pass state that outlives a test.
    void SetUp() override {
        SetProgramRole(ProgramRole::kDaemon);
        Shm_Init();
        SetPollingDevice(device_.Ioctl());
        SetWallClock([this] { return now_; });
        ResetFanSteps();
        ResetLoopPassCount();
        saved_ = Caps();
    }
    // The hooks are removed before device_ and now_ go away, and shmdt() needs the base address
    // that ClearSegmentBase() then forgets. The model table is global, so the saved entry has to
    // go back.
    void TearDown() override {
        Caps() = saved_;
        ResetLoopPassCount();
        SetWallClock(nullptr);
        SetPollingDevice(nullptr);
        shmdt(Segment().base);
        ClearSegmentBase();
    }
    static ModelCaps& Caps() { return g_SysModel[g_nSysModelIndex].SysModelCaps; }
    int32_t& HwWord(int word) { return Segment().hwConf[word]; }
    static int32_t BP(int bp, int leaf) { return GetOIDValue(BackPlaneOid(bp, leaf).c_str()); }
    static void SetBP(int bp, int leaf, int32_t v) {
        SetOIDValue(BackPlaneOid(bp, leaf).c_str(), v);
    }
    // Leaves the backplane ready to step: stepping on, fans on, limit 60 and an interval of 60 s.
    // It is hot only when the given temperature is above 60. The temperature goes into
    // BackPlaneState, the other values into the objects.
    void HotBackPlane(int bp, int32_t temperature, int32_t grade) {
        SetBP(bp, kLimitLeaf, 60);
        SetBP(bp, kEnableLeaf, 1);
        SetBP(bp, kDisableLeaf, 0);
        SetBP(bp, kIntervalLeaf, 60);
        SetBP(bp, kGradeLeaf, grade);
        BackPlaneState[bp].Temperature = temperature;
    }
    // Passes one a second from now for `seconds`; the seconds at which a
    // backplane `bp` was stepped.
    std::vector<int64_t> BackPlaneSteps(int bp, int64_t seconds) {
        std::vector<int64_t> steps;
        // now_ moves on with each pass and stays moved, so a following call goes on from where
        // this one ended: 30 passes from 100000 leave it at 100030.
        for (int64_t s = 0; s < seconds; ++s, ++now_) {
            size_t before = device_.calls.size();
            AutoAdjustBackPlaneFans();
            for (size_t i = before; i < device_.calls.size(); ++i) {
                BPConf conf = device_.calls[i].As<BPConf>();
                // IDSEL1 is the high bit of the index: backplane 2 is sent as 1, 0 and backplane 3
                // as 1, 1.
                if (conf.IDSEL1 * 2 + conf.IDSEL0 == bp)
                    steps.push_back(now_);
            }
        }
        return steps;
    }

    test::TestRoot root_;
    test::FakeDevice device_;
    std::time_t now_ = 100000;
    ModelCaps saved_{};
};

TEST_F(FanControlTest, AHotBackPlaneStepsAtOnceThenOncePerIntervalAndAPass) {
    HotBackPlane(0, 65, 2);
    // The grade goes from 2 to 3 at 100000. At 100060 the 60 s interval is not yet exceeded, so
    // the step from 3 to 4 waits for 100061. The remaining passes send nothing because 4 is the
    // top grade.
    EXPECT_EQ(BackPlaneSteps(0, 200), (std::vector<int64_t>{100000, 100061}));
    ASSERT_EQ(device_.calls.size(), 2u);
    BPConf first = device_.calls[0].As<BPConf>();
    EXPECT_EQ(device_.calls[0].cmd, CtlBackPlaneFromIDSELIoctl);
    EXPECT_EQ(first.Command, COOLING_FAN_ADJUST);
    EXPECT_EQ(first.IDSEL1, 0);
    EXPECT_EQ(first.IDSEL0, 0);
    EXPECT_EQ(first.Parameter, 3);
    EXPECT_EQ(device_.calls[1].As<BPConf>().Parameter, 4);
    EXPECT_EQ(BP(0, kGradeLeaf), 4);  // at the top: no more steps
}

TEST_F(FanControlTest, BackPlanesThatDoNotStep) {
    struct Case {
        int32_t temperature, grade, enable, disable;
    };
    const Case cases[] = {
        {60, 2, 1, 0},  // at the limit is not above it
        {65, 4, 1, 0},  // already at the top grade
        {65, 2, 0, 0},  // stepping off
        {65, 2, 1, 1},  // fans switched off
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.temperature * 1000 + c.grade * 100 + c.enable * 10 + c.disable);
        HotBackPlane(3, c.temperature, c.grade);
        // Written after HotBackPlane(), which would set both flags back to the stepping state.
        SetBP(3, kEnableLeaf, c.enable);
        SetBP(3, kDisableLeaf, c.disable);
        // No row steps, so no interval is left running from an earlier row that could hide a wrong
        // step.
        EXPECT_TRUE(BackPlaneSteps(3, 3).empty());
        EXPECT_EQ(BP(3, kGradeLeaf), c.grade);
    }
}

TEST_F(FanControlTest, OneBackPlanesStepRestartsTheOthersInterval) {
    HotBackPlane(0, 65, 1);
    BackPlaneSteps(0, 30);  // stepped at 100000
    HotBackPlane(1, 70, 1);
    // Each entry is the time plus 1000000 for index 1, so 1100030 is index 1 at 100030 and 100091
    // is index 0. The backplanes called 1 and 2 below are indices 0 and 1. Without the step at
    // 100030, index 0 would have been due at 100061.
    std::vector<int64_t> steps;
    for (int s = 0; s < 100; ++s) {
        size_t before = device_.calls.size();
        AutoAdjustBackPlaneFans();
        for (size_t i = before; i < device_.calls.size(); ++i)
            steps.push_back(device_.calls[i].As<BPConf>().IDSEL0 * 1000000 + now_);
        ++now_;
    }
    // Backplane 2 steps at once (100030); backplane 1's interval then runs
    // from that step, and both clear and step again a minute and a pass later.
    EXPECT_EQ(steps, (std::vector<int64_t>{1100030, 100091, 1100091}));
}

TEST_F(FanControlTest, TheSpanSinceTheLastStepCountsWithinTheHour) {
    HotBackPlane(2, 65, 1);
    BackPlaneSteps(2, 1);
    // The last step was at 100000 and now_ is 100001, so this gives 103630. The span of 3630 s
    // less the full hour is 30 s, and the 30 passes that follow cover 30 to 59 s, all inside the
    // interval.
    now_ += 3630 - 1;  // 1 h 30 s later: counts as 30 s
    EXPECT_TRUE(BackPlaneSteps(2, 30).empty());
    EXPECT_EQ(BackPlaneSteps(2, 2), (std::vector<int64_t>{now_ + 1}));
}

TEST_F(FanControlTest, SystemFansStepOnlyOnTheHX5810FBoards) {
    SetOIDValue(kCPU1Enable, 1);
    SetOIDValue(kCPU1Limit, 70);
    SetOIDValue(kCPU1Grade, 5);
    SetOIDValue(kCPU1Temp, 50);
    // The first fan compares the hotter of the two CPUs with its limit: 75 is above 70 although
    // CPU 1 is at 50, so grade 5 becomes 6.
    SetOIDValue(kCPU2Temp, 75);  // the hotter CPU counts
    SetOIDValue(kCPU2Enable, 1);
    SetOIDValue(kCPU2Limit, 40);
    SetOIDValue(kCPU2Grade, 15);  // at the top already
    // The second fan is over its limit too, 45 against 40, so only its top grade of 15 keeps a
    // second request from going out.
    SetOIDValue(kSystemTemp, 45);
    for (int32_t type : {0, 1, 5, 6}) {
        HwWord(kWBLM78Connect) = type;
        AutoAdjustSystemFans();
    }
    EXPECT_TRUE(device_.calls.empty());
    HwWord(kWBLM78Connect) = 3;
    AutoAdjustSystemFans();
    ASSERT_EQ(device_.calls.size(), 1u);
    EXPECT_EQ(device_.calls[0].cmd, CtlHX810FromCPUIDIoctl);
    FanGradeRequest r = device_.calls[0].As<FanGradeRequest>();
    EXPECT_EQ(r.Selector, SYSTEM_FAN_ADJUST);
    EXPECT_EQ(r.Fan, 0);
    EXPECT_EQ(r.Value, 6);
    EXPECT_EQ(GetOIDValue(kCPU1Grade), 6);
}

TEST_F(FanControlTest, InitSystemFanSendsTheConfiguredFans) {
    // The keys' fan number n, grade or divisor, and the fan the request names.
    struct Case {
        int n;
        bool grade;
        uint32_t cmd;
        int32_t fan;
    };
    const Case cases[] = {
        {3, false, SET_FAN_DIVISOR, 3},          // Fan3Divisor only
        {3, true, CtlHX810FromCPUIDIoctl, 2},    // Fan3SpeedGrade: index 2
        {12, true, CtlHX810FromCPUIDIoctl, 11},  // Fan12SpeedGrade: index 11
        {12, false, SET_FAN_DIVISOR, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n * 10 + c.grade);
        // The table is shared by the whole process. Blanking it leaves one configured value per
        // row, which is why exactly one request is expected.
        for (int i = 0; i < kFanConfCount; ++i) FanConfTable()[i] = FanConfEntry{};
        // Fan n sits at index n - 1. The two conditionals pick the member to write, so a row sets
        // either the grade or the divisor, never both.
        FanConfEntry& entry = FanConfTable()[c.n - 1];
        (c.grade ? entry.GradeSet : entry.DivisorSet) = 1;
        (c.grade ? entry.Grade : entry.Divisor) = 4;
        device_.calls.clear();
        InitSystemFan();
        ASSERT_EQ(device_.calls.size(), 1u);
        EXPECT_EQ(device_.calls[0].cmd, c.cmd);
        FanGradeRequest r = device_.calls[0].As<FanGradeRequest>();
        EXPECT_EQ(r.Fan, c.fan);
        EXPECT_EQ(r.Value, 4);
    }
    for (int i = 0; i < kFanConfCount; ++i) FanConfTable()[i] = FanConfEntry{};
}

TEST_F(FanControlTest, TheChassisFanStepGoesOutOnModelsWithALayout) {
    Caps().nFanLayout = 0;
    for (int pass = 0; pass < 3; ++pass) Tor_SwitchChassisFan();
    EXPECT_TRUE(device_.calls.empty());
    Caps().nFanLayout = 4;
    device_.failing.insert(SwitchChassisFanIoctl);
    test::SysLogCapture log;
    for (int pass = 3; pass < 7; ++pass) Tor_SwitchChassisFan();
    EXPECT_EQ(device_.calls.size(), 4u);
    EXPECT_EQ(LoopWarmedUp, 1);  // a failed switch only logs
    EXPECT_EQ(log.Texts().size(), 4u);
    EXPECT_EQ(log.Texts()[0],
              "Error #100(Tor_SwitchChassisFan): SwitchChassisFanIoctl ioctl error!");
}

TEST_F(FanControlTest, TheIntrusionLatchIsClearedWhereTheModelHasOne) {
    struct Case {
        int32_t modelWord, chipType, exist;
        bool clears;
    };
    // The request needs all three: a nonzero model word, a nonzero chip type and an exist word of
    // 1 or 2. Each false row breaks just one of them.
    const Case cases[] = {
        {1, 2, 1, true},  {1, 2, 2, true},  {1, 2, 0, false}, {1, 2, 3, false},
        {0, 2, 1, false}, {1, 0, 1, false}, {1, 1, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.modelWord * 100 + c.chipType * 10 + c.exist);
        Caps().bChassisIntrusion = c.modelWord;
        HwWord(kWBLM78Connect) = c.chipType;
        HwWord(kLM78ChassisIntrusionExist) = c.exist;
        device_.calls.clear();
        ClearChassisIntrusion();
        EXPECT_EQ(device_.Commands(), c.clears ? std::vector<uint32_t>{ClearChassisIntrusionIoctl}
                                               : std::vector<uint32_t>{});
    }
}

TEST_F(FanControlTest, TheLockOutEndsAfterItsMinutesCountedWithinTheDay) {
    ConfSlot* slots = ConfSlots(Segment().base);
    const std::string logical = std::string(test::TestRoot::kConfPath) + "/orlo.conf";
    const std::string conf = root_.Real(logical);
    struct Case {
        long seconds;
        bool ends;
    };
    // The limit is 30 minutes, and exactly 30 already ends the lock-out. Whole days drop out of
    // the span: 24 h 10 min counts as 10 minutes and goes on, 24 h 31 min counts as 31 and ends.
    const Case cases[] = {{10 * 60, false},
                          {30 * 60, true},
                          {24 * 3600 + 10 * 60, false},
                          {24 * 3600 + 31 * 60, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        slots[kSlotEventActionOccured].Value = 1;
        slots[kSlotEventActionLoopPreventTime].Value = 30;
        StartTime = now_ - c.seconds;
        // With the file gone, finding it after the call proves that the call wrote it.
        std::remove(conf.c_str());
        CheckEventActionLoopPrevent();
        EXPECT_EQ(slots[kSlotEventActionOccured].Value, c.ends ? 0 : 1);
        EXPECT_EQ(root_.Exists(logical), c.ends);
        if (c.ends) {
            std::remove(conf.c_str());
            CheckEventActionLoopPrevent();  // ended: written once
            EXPECT_FALSE(root_.Exists(logical));
        }
    }
}

TEST_F(FanControlTest, FailedGradeStepsEndTheDaemon) {
    HotBackPlane(1, 65, 1);
    device_.failing.insert(CtlBackPlaneFromIDSELIoctl);
    EXPECT_EXIT(AutoAdjustBackPlaneFans(), ::testing::ExitedWithCode(1), "");
    // Type 2 is another board whose system fans step. System temperature 45 over limit 40, with
    // grade 3 leaving room for a step, makes sure the failing request is reached.
    HwWord(kWBLM78Connect) = 2;
    SetOIDValue(kCPU2Enable, 1);
    SetOIDValue(kCPU2Limit, 40);
    SetOIDValue(kCPU2Grade, 3);
    SetOIDValue(kSystemTemp, 45);
    device_.failing.insert(CtlHX810FromCPUIDIoctl);
    EXPECT_EXIT(AutoAdjustSystemFans(), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace qarn
