// The drive-bay event ring over the orlo host and the simulated FinchC
// board: the daemon's start-up takes the map, each read of the bay plug rows
// afterwards queues what changed.
#include <gtest/gtest.h>

#include <vector>

#include "agent/bay_ring.h"
#include "agent/hw_config.h"
#include "agent/md_rows.h"
#include "agent/polling_list.h"
#include "tests/polling/polling_fixture.h"
#include "tests/support/program_runner.h"

namespace qarn::test {
namespace {

struct Event {
    uint32_t action, bp, bay, target;
    bool operator==(const Event&) const = default;
};

class BayHostTest : public PollingTest {
  protected:
    void SetUp() override {
        PollingTest::SetUp();
        ResetBayRing();
        ASSERT_TRUE(StartHost("finchc"));
        SetPollingDevice(
            [this](unsigned long command, void* arg) { return device_.Ioctl(command, arg); });
        PollingListInit();
        ReadMBConfig();
    }
    void TearDown() override {
        ResetBayRing();
        PollingTest::TearDown();
    }
    void SetInput(const std::string& name, int value) {
        RunResult set = RunProgram({"orlo-sim", "set", name, std::to_string(value)});
        ASSERT_EQ(set.ExitCode(), 0) << set.err;
    }
    std::vector<Event> Drain() {
        std::vector<Event> out;
        for (int32_t i = GetNextSREvent(); i >= 0; i = GetNextSREvent()) {
            const SWRaidHotPlugEntry& e = SWRaidHotPlug[i];
            out.push_back({e.Action, e.BPIndex, e.Bay, e.TargetId});
            AdvanceSREvent(1);
        }
        return out;
    }
};

TEST_F(BayHostTest, AFinchDriveInAndOutOfBay3) {
    InitMDAndBayStatus();
    for (int bp = 0; bp < 4; ++bp)
        EXPECT_EQ(std::vector<uint32_t>(nSR_InitBPDriveExist[bp], nSR_InitBPDriveExist[bp] + 6),
                  (std::vector<uint32_t>{1, 1, 0, 0, 0, 0}))
            << bp;
    EXPECT_TRUE(Drain().empty());
    // Each later read of the plug rows (the poll's) compares with the last.
    SetInput("drive.0.2", 1);
    InitBayPlugStatus();
    EXPECT_EQ(Drain(), (std::vector<Event>{{2, 0, 2, 5}}));
    SetInput("drive.0.2", 0);
    InitBayPlugStatus();
    EXPECT_EQ(Drain(), (std::vector<Event>{{1, 0, 2, 5}}));
    InitBayPlugStatus();
    EXPECT_TRUE(Drain().empty());
}

}  // namespace
}  // namespace qarn::test
