// The polling code on its production path: the orlo host over the simulated
// default board, reached through OrloDevice under a test root.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agent/hw_config.h"
#include "agent/poll_monitor.h"
#include "agent/polling_list.h"
#include "agent/translate.h"
#include "common/orlo_device.h"
#include "tests/polling/polling_fixture.h"
#include "tests/support/program_runner.h"

namespace qarn {
namespace {

class BoardTest : public test::PollingTest {
  protected:
    void SetUp() override {
        PollingTest::SetUp();
        ASSERT_TRUE(StartHost("default"));
        // The lambda captures `this`, so it may be called only while the fixture object lives.
        SetPollingDevice(
            [this](unsigned long command, void* arg) { return device_.Ioctl(command, arg); });
        PollingListInit();
    }
};

TEST_F(BoardTest, FirstStartProbesTheBoardAndTheModelCheckPasses) {
    ReadMBConfig();
    MBConfData board{};
    ASSERT_EQ(device_.Ioctl(CheckMBConfIoctl, &board), 0);
    const std::string file =
        root_.ReadFile(std::string(test::TestRoot::kConfPath) + "/orlo_hw.conf");
    // The leading newline ties the match to the start of a line, so a longer key that merely ends
    // in SystemModel cannot satisfy it.
    EXPECT_NE(file.find("\nSystemModel=" + std::to_string(board.SystemModel) + ";\n"),
              std::string::npos)
        << file;
    EXPECT_NE(file.find("WBLM78Connect=" + std::to_string(board.WBLM78Connect) + ";\n"),
              std::string::npos);
    EXPECT_EQ(HwConf().SystemModel, board.SystemModel);
    // Returning at all is the check: on a mismatch JudgeSameModel exits the process.
    JudgeSameModel();
}

TEST_F(BoardTest, ModelCheckAsksTheDriver) {
    MBConfData board{};
    ASSERT_EQ(device_.Ioctl(CheckMBConfIoctl, &board), 0);
    HwConf().SystemModel = board.SystemModel;
    JudgeSameModel();
    EXPECT_EQ(ProbedMBConf.SystemModel, board.SystemModel);

    // One off the board's own number is enough for a mismatch. The exit takes place in a child,
    // and rfind from position 0 tests that the message starts with the given text.
    HwConf().SystemModel = board.SystemModel + 1;
    test::ChildRun run = test::RunExpectingExit([] { JudgeSameModel(); });
    EXPECT_EQ(run.exitCode, 1);
    ASSERT_EQ(run.messages.size(), 1u);
    EXPECT_EQ(run.messages[0].rfind("Error #79(JudgeSameModel)", 0), 0u);
}

// Within `percent` of the physical value: the chips quantise their readings.
::testing::AssertionResult Near(int32_t value, int32_t physical, int percent) {
    // Widened to 64 bits before subtracting so that the difference cannot overflow. Scaling by 100
    // avoids rounding: for -12000 at 2 percent the limit is 24000, so a difference of up to 240
    // passes. At 0 percent only an exact match does.
    const int64_t diff = std::llabs(int64_t{value} - physical);
    if (diff * 100 <= int64_t{physical < 0 ? -physical : physical} * percent)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << value << " is not within " << percent << "% of " << physical;
}

TEST_F(BoardTest, PollPublishesWhatTheBoardMeasures) {
    LM78ReConfigure();
    PollLM78();
    if (HasSecondMonitor(HwConf().WBLM78Connect))
        PollHX810();
    const struct {
        int row;
        int32_t physical;  // the default board's inputs
        int percent;
    } readings[] = {
        {kRowTemperature, 33, 0},   {kRowCPU1Temperature, 45, 0}, {kRowVcore1, 1500, 2},
        {kRowVcore1 + 1, 1500, 2},  {kRowVcore1 + 2, 3300, 2},    {kRowVcore1 + 3, 5000, 2},
        {kRowVcore1 + 4, 12000, 2}, {kRowVcore1 + 5, -12000, 2},  {kRowVcore1 + 6, -5000, 2},
    };
    for (const auto& r : readings) {
        // Checked beside the value, so that a reading is not accepted from a row whose request
        // failed.
        EXPECT_EQ(LM78Data[r.row].IoctlErrorCount, 0) << LM78Data[r.row].Name;
        EXPECT_TRUE(Near(LM78Link[r.row].StatusRow->Value, r.physical, r.percent))
            << LM78Data[r.row].Name;
    }
    // A changed input shows on the next poll.
    test::RunResult set = test::RunProgram({"orlo-sim", "set", "temp.system", "75"});
    ASSERT_EQ(set.ExitCode(), 0) << set.err;
    PollLM78();
    EXPECT_EQ(Value(".1.3.6.1.4.1.32473.1.2.6.0"), 75);
    // The list must hold exactly this one event, so the first poll at 33 degrees may not have
    // raised any.
    EXPECT_EQ(eventActions_, std::vector<int>{kEventSourceSystemTemp});
}

}  // namespace
}  // namespace qarn
