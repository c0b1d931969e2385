// The board configuration as a program sees it: the orlo host loaded over a
// profile, its hardware record read through /dev/orlo.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "abi/orlo_ioctl.h"
#include "common/orlo_device.h"
#include "tests/support/program_runner.h"
#include "tests/support/test_root.h"

namespace qarn {
namespace {

using test::RunningProgram;
using test::TestRoot;

// Starts the orlo host as a separate program on a named board profile, waits for its device node
// to appear under the test root, then checks the hardware record it returns through ioctl calls.
constexpr const char* kDevice = "/dev/orlo";

struct HostCase {
    std::vector<std::string> args;
    int32_t model;
    int32_t isaPath;
    int32_t powerModules;
    int32_t fans;
};

TEST(BoardConfHostTest, ProgramsReadTheDetectedConfiguration) {
    const HostCase cases[] = {
        {{"--board", "bristan-n-cage3", "--fast"}, 22, 0, 3, 4},
        {{"isapath=0", "--board", "dorvan", "--fast"}, 6, 0, 0, 3},
    };
    for (const HostCase& c : cases) {
        // The board name is the last argument but one, so a new case must also end with the board
        // and then one option.
        SCOPED_TRACE(c.args[c.args.size() - 2]);
        TestRoot root;
        std::vector<std::string> argv = {"orlo"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        RunningProgram host(argv, {}, root.path() + "/host.out", root.path() + "/host.err");
        ASSERT_TRUE(host.started());
        // The guard only ends a hung start; no result depends on its length.
        for (int i = 0; i < 3000 && !root.Exists(kDevice) && host.Running(); ++i) usleep(10000);
        // The wait ends after at most 3000 pauses of 10 ms, about 30 seconds, or as soon as the
        // host exits. Its error output is then the failure message.
        ASSERT_TRUE(root.Exists(kDevice)) << std::ifstream(root.path() + "/host.err").rdbuf();

        OrloDevice dev;
        ASSERT_TRUE(dev.Open(kDevice));
        MBConfData conf{};
        ASSERT_EQ(dev.Ioctl(CheckMBConfIoctl, &conf), 0);
        EXPECT_EQ(conf.SystemModel, c.model);
        EXPECT_EQ(conf.IsaPath, c.isaPath);
        EXPECT_EQ(conf.PowerModuleConnect, c.powerModules);
        EXPECT_EQ(conf.LM78VCORE1Connect, 1);
        EXPECT_GT(conf.CPU1Vcore, 1400);
        EXPECT_LT(conf.CPU1Vcore, 1600);
        int32_t fans = 0;
        // Connected fans are stored as 1 and others as 0, so the sum is their number.
        for (int32_t connected : conf.LM78FanConnect) fans += connected;
        EXPECT_EQ(fans, c.fans);

        // A fresh zeroed record shows that this call fills in the model itself.
        MBConfData model{};
        ASSERT_EQ(dev.Ioctl(PassSysModelIoctl, &model), 0);
        EXPECT_EQ(model.SystemModel, c.model);
    }
}

}  // namespace
}  // namespace qarn
