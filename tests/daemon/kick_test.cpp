// The watchdog kick of every pass, on an injected clock: how often it kicks
// while armed, that it follows the clock while disarmed, and that a clock
// set back does not hold the kicks off.
#include <gtest/gtest.h>

#include <vector>

#include "abi/orlo_ioctl.h"
#include "agent/daemon.h"
#include "agent/intrusion_kick.h"
#include "agent/polling_list.h"
#include "common/shared_segment.h"
#include "platform/sys_model.h"
#include "tests/daemon/fake_device.h"
#include "tests/support/test_root.h"
#include "tests/support/test_segment.h"

namespace qarn {
namespace {

class KickTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetSegmentBase(segment_.base(), segment_.id());
        SetPollingDevice(device_.Ioctl());
        SetKickClock([this] { return now_; });
        savedType_ = Caps().nASRType;
        Caps().nASRType = 1;
        MainLoopRunning = 0;
        LastAsrKick = now_;
    }
    void TearDown() override {
        Caps().nASRType = savedType_;
        MainLoopRunning = 0;
        SetKickClock(nullptr);
        SetPollingDevice(nullptr);
        ClearSegmentBase();
    }
    static ModelCaps& Caps() { return g_SysModel[g_nSysModelIndex].SysModelCaps; }
    int32_t& HwWord(int word) { return Segment().hwConf[word]; }
    // Passes one a second for `seconds`; the seconds at which a kick went out.
    std::vector<int64_t> Run(int64_t seconds) {
        std::vector<int64_t> kicks;
        for (int64_t s = 0; s < seconds; ++s, ++now_) {
            size_t before = device_.calls.size();
            ASR_ResetTimer();
            if (device_.calls.size() > before)
                kicks.push_back(now_);
            MainLoopRunning = 1;
        }
        return kicks;
    }

    test::TestRoot root_;
    test::TestSegment segment_{root_};
    test::FakeDevice device_;
    int64_t now_ = 1000;
    int32_t savedType_ = 0;
};

TEST_F(KickTest, ArmedWithFiveMinutesKicksEveryHundredSeconds) {
    HwWord(kASREnable) = 1;
    HwWord(kASRTimeOut) = 5;
    // The first pass kicks; then one every 100 s.
    EXPECT_EQ(Run(301), (std::vector<int64_t>{1000, 1100, 1200, 1300}));
    for (const test::DeviceCall& c : device_.calls) EXPECT_EQ(c.cmd, ASR_ResetTimerIoctl);
}

TEST_F(KickTest, DisarmedSendsNothingAndFollowsTheClock) {
    HwWord(kASREnable) = 0;
    HwWord(kASRTimeOut) = 5;
    EXPECT_TRUE(Run(50).empty());
    EXPECT_EQ(LastAsrKick, now_ - 1);
    // Armed later: no kick before an interval has passed.
    HwWord(kASREnable) = 1;
    EXPECT_EQ(Run(100), (std::vector<int64_t>{1149}));
}

TEST_F(KickTest, AClockSetBackStillKicks) {
    HwWord(kASREnable) = 1;
    HwWord(kASRTimeOut) = 5;
    Run(10);
    now_ -= 3600;
    std::vector<int64_t> kicks = Run(1);
    ASSERT_EQ(kicks.size(), 1u);
    // And the interval counts from the new reading on.
    EXPECT_EQ(Run(100).size(), 1u);
}

TEST_F(KickTest, ModelWithoutWatchdogNeverKicks) {
    Caps().nASRType = 0;
    HwWord(kASREnable) = 1;
    HwWord(kASRTimeOut) = 5;
    EXPECT_TRUE(Run(300).empty());
}

}  // namespace
}  // namespace qarn
