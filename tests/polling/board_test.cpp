// The polling code on its production path: the orlo host over the simulated
// default board, reached through OrloDevice under a test root.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "agent/hw_config.h"
#include "agent/poll_monitor.h"
#include "agent/polling_list.h"
#include "common/orlo_device.h"
#include "tests/polling/polling_fixture.h"
#include "tests/support/program_runner.h"

namespace qarn {
namespace {

class BoardTest : public test::PollingTest {
  protected:
    void SetUp() override {
        PollingTest::SetUp();
        host_ = test::RunningProgram({"orlo", "--board", "default", "--fast"}, {},
                                     root_.path() + "/host.out", root_.path() + "/host.err");
        ASSERT_TRUE(host_.started());
        // The guard only ends a hung start; nothing depends on how long it took.
        for (int i = 0; i < 3000 && !root_.Exists("/dev/orlo") && host_.Running(); ++i)
            usleep(10000);
        ASSERT_TRUE(device_.Open("/dev/orlo")) << std::strerror(errno);
        SetPollingDevice(
            [this](unsigned long command, void* arg) { return device_.Ioctl(command, arg); });
        PollingListInit();
    }

    test::RunningProgram host_;
    OrloDevice device_;
};

TEST_F(BoardTest, ModelCheckAsksTheDriver) {
    MBConfData board{};
    ASSERT_EQ(device_.Ioctl(CheckMBConfIoctl, &board), 0);
    HwConf().SystemModel = board.SystemModel;
    JudgeSameModel();
    EXPECT_EQ(ProbedMBConf.SystemModel, board.SystemModel);

    HwConf().SystemModel = board.SystemModel + 1;
    test::ChildRun run = test::RunExpectingExit([] { JudgeSameModel(); });
    EXPECT_EQ(run.exitCode, 1);
    ASSERT_EQ(run.messages.size(), 1u);
    EXPECT_EQ(run.messages[0].rfind("Error #79(JudgeSameModel)", 0), 0u);
}

}  // namespace
}  // namespace qarn
