// Sensor readings end to end: the orlo host over a board profile, a physical
// input changed with orlo-sim, and the monitor register read back through
// /dev/orlo (command 0x04), for a board of each monitor type.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "abi/orlo_ioctl.h"
#include "common/orlo_device.h"
#include "sim/monitor.h"
#include "sim/pc87366.h"
#include "tests/support/program_runner.h"
#include "tests/support/test_root.h"

namespace qarn {
namespace {

using test::RunningProgram;
using test::TestRoot;

struct Reading {
    const char* input;  // board input set with orlo-sim
    int64_t value;
    int32_t code;      // monitor register the daemon asks for
    int divisorCode;   // for a fan: the register of its divisor; else 0
    int divisorShift;  // its field in a chip register, or -1 for the divisor itself
    uint8_t expected;  // for a fan: the rpm is converted with the divisor read
};

struct BoardCase {
    const char* profile;
    Reading readings[3];  // a temperature, a voltage, a fan
    double fanRpm;
};

uint8_t Raw(double mv, double slope) {
    return sim::VoltageToRaw(sim::VoltageScale{slope, 0}, mv);
}

const BoardCase kBoards[] = {
    // W83782D on the SMBus.
    {"qb-51",
     {{"temp.system", 41, 0x27, 0, -1, 41},
      {"volt.3v3", 3200, 0x22, 0, -1, 200},
      {"fan.2", 3375, 0x28, 0xF1, -1, 0}},
     3375},
    // HX5810F, vendor 0x5CA3.
    {"halvor",
     {{"temp.system", 52, 0x27, 0, -1, 52},
      {"volt.5v", 4600, 0x23, 0, -1, Raw(4600, 26.896)},
      {"fan.3", 2700, 0x29, 0xF2, -1, 0}},
     2700},
    // HX5810F, vendor 0x12C3.
    {"qb-24",
     {{"temp.system", 38, 0x27, 0, -1, 38},
      {"volt.vcore1", 1600, 0x20, 0, -1, 100},
      {"fan.1", 4500, 0x28, 0xF1, -1, 0}},
     4500},
    // HX5810F through the ISA ports.
    {"fincha",
     {{"temp.system", 44, 0x27, 0, -1, 44},
      {"volt.3v3", 3296, 0x22, 0, -1, 206},
      {"fan.2", 3000, 0x28, 0x47, 4, 0}},  // pseudo registers would go to the chip as they are
     3000},
    // PC87366: the monitor registers emulated from its logical devices.
    {"clevan",
     {{"temp.cpu1", 60, 0x50, 0, -1, sim::ThermistorRaw(60)},
      {"volt.vcore1", 1483, 0x20, 0, -1, Raw(1483, 2967.0 / 256)},
      {"fan.1", 960, 0x28, 0, -1, 64}},
     960},
    // HQ3: translated registers.
    {"fenrow-m",
     {{"temp.cpu1", 57, 0x50, 0, -1, 57},
      {"volt.3v3", 3200, 0x22, 0, -1, 200},
      {"fan.2", 6750, 0x28, 0xF1, -1, 0}},
     6750},
};

class HostReadingTest : public ::testing::Test {
  protected:
    bool Start(const std::string& profile) {
        host_ = RunningProgram({"orlo", "--board", profile, "--fast"}, {},
                               root_.path() + "/host.out", root_.path() + "/host.err");
        for (int i = 0; i < 3000 && host_.Running(); ++i) {
            if (root_.Exists("/dev/orlo"))
                return true;
            usleep(10000);
        }
        return false;
    }
    std::string Stderr() const { return root_.ReadFile("/host.err"); }
    static bool Set(const std::string& input, int64_t value) {
        test::RunResult r = test::RunProgram({"orlo-sim", "set", input, std::to_string(value)});
        return r.Exited() && r.ExitCode() == 0;
    }
    static int Read(OrloDevice& dev, int32_t code, uint8_t* value,
                    uint32_t command = LM78_GetValue) {
        LM78Attr attr{};
        attr.Code = code;
        int rc = dev.Ioctl(command, &attr);
        *value = static_cast<uint8_t>(attr.Raw & 0xFF);
        return rc;
    }

    TestRoot root_;
    RunningProgram host_;
};

TEST_F(HostReadingTest, EachMonitorTypeAnswersWhatTheBoardShows) {
    for (const BoardCase& b : kBoards) {
        SCOPED_TRACE(b.profile);
        ASSERT_TRUE(Start(b.profile)) << Stderr();
        OrloDevice dev;
        ASSERT_TRUE(dev.Open("/dev/orlo")) << strerror(errno);
        for (const Reading& r : b.readings) {
            SCOPED_TRACE(r.input);
            ASSERT_TRUE(Set(r.input, r.value));
            uint8_t expected = r.expected;
            if (r.divisorCode != 0) {
                uint8_t divisor = 0;
                ASSERT_EQ(Read(dev, r.divisorCode, &divisor), 0);
                if (r.divisorShift >= 0)
                    divisor = static_cast<uint8_t>(1 << ((divisor >> r.divisorShift) & 3));
                expected = sim::FanCount(b.fanRpm, divisor);
                EXPECT_NE(expected, 255);
            }
            uint8_t value = 0;
            EXPECT_EQ(Read(dev, r.code, &value), 0);
            EXPECT_EQ(value, expected);
            // A second value shows as well, through the other sensor command:
            // the reading is not a cached one.
            ASSERT_TRUE(Set(r.input, r.value * 3 / 4));
            EXPECT_EQ(Read(dev, r.code, &value, LM78_GetOne), 0);
            EXPECT_NE(value, expected);
        }
        dev.Close();
        EXPECT_EQ(WEXITSTATUS(host_.StopHost()), 0);
        EXPECT_FALSE(root_.Exists("/dev/orlo"));
    }
}

}  // namespace
}  // namespace qarn
