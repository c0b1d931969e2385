// The bay plug decode and the drive-bay event ring's start-up map over the
// polling fixture's stand-in driver.
#include <gtest/gtest.h>

#include <vector>

#include "agent/backplane_poll.h"
#include "agent/bay_ring.h"
#include "agent/hw_config.h"
#include "platform/sys_model.h"
#include "tests/polling/polling_fixture.h"

namespace qarn::test {
namespace {

class BayStatusTest : public PollingTest {
  protected:
    void SetUp() override {
        PollingTest::SetUp();
        ResetBayRing();
    }
    void TearDown() override {
        ResetBayRing();
        PollingTest::TearDown();
    }
    // Backplane `index` on line with every bay configured but `unconfigured`.
    void Configure(int index, int unconfigured = -1) {
        BPConf& conf = Backplanes()[index];
        conf.Connect = 1;
        for (int bay = 0; bay < kBPBays; ++bay)
            conf.DriveConnect[bay] = bay == unconfigured ? 0 : 1;
    }
    static std::vector<int32_t> Words(const BPConf& state) {
        return {state.DriveConnect, state.DriveConnect + kBPBays};
    }
    static std::vector<uint32_t> Map(const uint32_t (&map)[kBPBays]) {
        return {map, map + kBPBays};
    }
};

TEST_F(BayStatusTest, PlugBytesDecodeByFamily) {
    struct Case {
        int32_t model;
        uint8_t b;
        std::vector<int32_t> words;  // plug row values, bay 5 unconfigured
    };
    const Case cases[] = {
        {kModelFinchC, 0x05, {2, 1, 2, 1, 0, 1}},    // a set bit is a drive, five bays
        {kModelBristanN, 0x3E, {2, 1, 1, 1, 0, 1}},  // Crane: six bays, active low
        {kModelBristanN, 0x00, {2, 2, 2, 2, 0, 2}},
        {kModelFennocN, 0x0D, {1, 2, 1, 1, 0, 1}},  // Egret: four bays, active low
        {kModelHalvor, 0x06, {2, 1, 1, 1, 0, 1}},   // Heron: three bays, active low
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        MODEL_SetModelParameters(c.model);
        Configure(0, 4);
        TransBPDrivePlug(0, 0, c.b);
        EXPECT_EQ(Words(BackPlaneState[0]), c.words);
    }
}

TEST_F(BayStatusTest, StartUpMapThenAPollQueuesThePulledDrive) {
    MODEL_SetModelParameters(kModelFinchC);
    Configure(0);
    Configure(2);
    orlo_.bpStatus[{0, BP_DRIVE_PLUG}] = 0x05;  // bays 1 and 3
    orlo_.failingBackplanes = {2};
    ClearBayPlugStates();
    InitBayPlugStatus();
    // Backplane 1 is off line and not asked; backplane 2's request failed.
    EXPECT_EQ(orlo_.Count(GetBackPlaneStatusFromIDSELIoctl), 2);
    EXPECT_EQ(Map(nSR_InitBPDriveExist[0]), (std::vector<uint32_t>{1, 0, 1, 0, 0, 0}));
    EXPECT_EQ(Map(nSR_InitBPDriveExist[2]), (std::vector<uint32_t>(6, 0)));
    EXPECT_EQ(FirstGetBPDriveExist, 1u);
    EXPECT_EQ(GetNextSREvent(), -1);

    TransBPDrivePlug(0, 0, 0x01);
    int32_t i = GetNextSREvent();
    ASSERT_GE(i, 0);
    EXPECT_EQ(SWRaidHotPlug[i].Action, kBayUnplugged);
    EXPECT_EQ(SWRaidHotPlug[i].BPIndex, 0u);
    EXPECT_EQ(SWRaidHotPlug[i].Bay, 2u);
    EXPECT_EQ(SWRaidHotPlug[i].TargetId, 5u);
    AdvanceSREvent(1);
    EXPECT_EQ(GetNextSREvent(), -1);
    // Backplane 2's first good read: every occupied bay is a plug event.
    TransBPDrivePlug(1, 0, 0x03);
    int events = 0;
    for (i = GetNextSREvent(); i >= 0; i = GetNextSREvent(), ++events) {
        EXPECT_EQ(SWRaidHotPlug[i].Action, kBayPlugged);
        EXPECT_EQ(SWRaidHotPlug[i].BPIndex, 2u);
        AdvanceSREvent(1);
    }
    EXPECT_EQ(events, 2);
}

}  // namespace
}  // namespace qarn::test
