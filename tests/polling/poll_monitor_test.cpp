// The main-monitor poll over a stand-in /dev/orlo: which rows are read, where
// each value is published, and when the event action program starts.
#include "agent/poll_monitor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/hw_config.h"
#include "agent/polling_list.h"
#include "agent/translate.h"
#include "platform/sys_model.h"
#include "tests/polling/polling_fixture.h"

namespace qarn {
namespace {

class PollMonitorTest : public test::PollingTest {
  protected:
    // ReadMBConfig is not called here. The monitor chip, the two CPU sockets and the model's
    // capabilities are set by hand to a full board, and each test takes away what it needs
    // missing.
    void SetUp() override {
        PollingTest::SetUp();
        PollingListInit();
        HwConf().WBLM78Connect = kMonitorW8378x;
        ProbedMBConf.LM78VCORE1Connect = 1;
        ProbedMBConf.LM78VCORE2Connect = 1;
        Caps().nSystemFans = 12;
        Caps().bChassisIntrusion = 1;
        Caps().nFanDivisorScheme = 0;
    }
    static ModelCaps& Caps() { return g_SysModel[g_nSysModelIndex].SysModelCaps; }
    // Follows the link from a polling row to its object. LM78Data holds the value just read, this
    // one the value a manager sees, and the tests compare both.
    static int32_t Published(int row) { return LM78Link[row].StatusRow->Value; }
};

TEST_F(PollMonitorTest, ReadsEverySensorAndPublishesItsValue) {
    // Keys are register codes and values raw readings. Temperatures pass unchanged, and codes 32
    // to 34 convert at 16 a count: 100 gives 1600 and 206 gives 3296. Bit 0x10 of register 66
    // becomes a 1 in the intrusion row.
    orlo_.registers = {{39, 45},  {32, 100}, {33, 110},  {34, 206}, {35, 186}, {36, 197},
                       {37, 200}, {38, 200}, {66, 0x10}, {80, 50},  {81, 52}};
    HwConf().LM78ChassisIntrusionExist = 1;
    PollLM78();
    const struct {
        int row;
        int32_t value;
    } expected[] = {{0, 45},     {1, 1600},  {2, 1760}, {3, 3296}, {4, 5002}, {5, 11977},
                    {6, -11125}, {7, -4815}, {20, 1},   {21, 50},  {22, 52}};
    for (const auto& e : expected) {
        EXPECT_EQ(LM78Data[e.row].Value, e.value) << LM78Data[e.row].Name;
        EXPECT_EQ(Published(e.row), e.value) << LM78Data[e.row].Name;
    }
    EXPECT_EQ(Value(".1.3.6.1.4.1.32473.1.2.6.0"), 45);
    EXPECT_EQ(Value(".1.3.6.1.4.1.32473.1.6.6.0"), 52);
}

TEST_F(PollMonitorTest, LeavesFansSocketsAndIntrusionTheBoardLacks) {
    Caps().nSystemFans = 4;
    Caps().bChassisIntrusion = 0;
    ProbedMBConf.LM78VCORE2Connect = 0;
    for (int code = kCodeFan1; code <= kCodeFan12; ++code) orlo_.registers[code] = 100;
    PollLM78();
    // The order matters as well as the set. Fans 1 and 2 each have a divisor register, 0xF1 and
    // 0xF2, read after their count, while fans 3 and 4 have none in this scheme. Register 66 and
    // code 81 are missing because the board lacks intrusion and CPU 2.
    const std::vector<int32_t> polled = {39, 32,   33, 34,   35, 36, 37, 38,
                                         40, 0xF1, 41, 0xF2, 42, 43, 80};
    EXPECT_EQ(orlo_.codesRead, polled);
    // A count of 100 gives 1350000 / (100 * 2) = 6750. Fans 5 to 12 have a count waiting in their
    // registers too, so their 0 shows that they were not polled.
    for (int fan = 1; fan <= 4; ++fan) EXPECT_EQ(Published(kRowFan1 + fan - 1), 6750) << fan;
    for (int fan = 5; fan <= 12; ++fan) EXPECT_EQ(Published(kRowFan1 + fan - 1), 0) << fan;

    // The sockets are judged one by one: with only CPU 2 present, its code 81 is still read.
    ProbedMBConf.LM78VCORE1Connect = 0;
    ProbedMBConf.LM78VCORE2Connect = 1;
    orlo_.codesRead.clear();
    PollLM78();
    EXPECT_EQ(orlo_.codesRead.back(), 81);
}

TEST_F(PollMonitorTest, FanReadingsLandOnTheRowsOfTheModelsNumbering) {
    Caps().nFanDivisorScheme = 2;
    // Input k reads 10 + k; every divisor reads 2 (fan 5: fixed 2).
    for (int k = 1; k <= 12; ++k) {
        orlo_.registers[kCodeFan1 + k - 1] = static_cast<uint8_t>(10 + k);
        orlo_.registers[kFanDivisorRegister + k] = 2;
    }
    PollLM78();
    // Every input has its own count, so a reading on the wrong row shows. Input 5 reads 15, which
    // gives 1350000 / (15 * 2) = 45000, expected on the row of fan 7.
    auto rpm = [](int input) { return 1350000 / ((10 + input) * 2); };
    const struct {
        int input;
        int row;  // fan number of the row
    } moves[] = {{1, 1}, {2, 2}, {3, 3},  {4, 4},   {5, 7},  {6, 8},
                 {7, 5}, {8, 6}, {9, 11}, {10, 12}, {11, 9}, {12, 10}};
    for (const auto& m : moves) {
        EXPECT_EQ(LM78Data[kRowFan1 + m.row - 1].Value, rpm(m.input)) << m.input;
        EXPECT_EQ(Published(kRowFan1 + m.row - 1), rpm(m.input)) << m.input;
    }
}

TEST_F(PollMonitorTest, AFailedReadOnlyCounts) {
    orlo_.registers = {{35, 186}};
    PollLM78();
    ASSERT_EQ(Published(4), 5002);
    orlo_.registers[35] = 150;
    orlo_.failingRegisters = {35};
    PollLM78();
    PollLM78();
    EXPECT_EQ(LM78Data[4].IoctlErrorCount, 2);
    EXPECT_EQ(LM78Data[4].Value, 5002);
    EXPECT_EQ(Published(4), 5002);
}

// Source 3 is the system temperature and source 4 that of CPU 1. The first poll starts nothing
// even though both are above their limits; from the second on, each poll starts the program again
// while the heat lasts.
TEST_F(PollMonitorTest, HotTemperatureStartsTheEventActionFromTheSecondPoll) {
    // Warning-high limits: system 60, CPUs 70.
    orlo_.registers = {{39, 61}, {80, 71}, {81, 70}};
    PollLM78();
    EXPECT_EQ(eventActions_, std::vector<int>{});
    PollLM78();
    EXPECT_EQ(eventActions_, (std::vector<int>{3, 4}));  // CPU2 at its limit is no event
    PollLM78();
    EXPECT_EQ(eventActions_, (std::vector<int>{3, 4, 3, 4}));

    struct Case {
        int slot;
        std::vector<int> starts;
    } cases[] = {
        {kSlotEventActionOccured, {}},
        {kSlotEventActionSystemTemp, {4}},
        {kSlotEventActionCPU1Temp, {3}},
    };
    // The first slot holds back both sources, the other two only their own. Each slot is cleared
    // after its case so that the next one stands alone.
    for (const Case& c : cases) {
        eventActions_.clear();
        Slots()[c.slot].Value = 1;
        PollLM78();
        EXPECT_EQ(eventActions_, c.starts) << c.slot;
        Slots()[c.slot].Value = 0;
    }

    // A raised limit is read at every poll.
    Row(".1.3.6.1.4.1.32473.1.2.9.0").Value = 61;
    eventActions_.clear();
    // The system reads 61 and its limit is now 61 as well. A reading must exceed the limit to
    // count, so only CPU 1 is left.
    PollLM78();
    EXPECT_EQ(eventActions_, std::vector<int>{4});
}

TEST_F(PollMonitorTest, SecondMonitorPollsItsSixPorts) {
    HwConf().WBLM78Connect = kMonitorHX5810F;
    // Port 0 has a scale of its own, 186 to 5002. The other five convert at 16 a count, for
    // example 94 to 1504.
    orlo_.registers = {{0, 186}, {1, 190}, {2, 156}, {3, 94}, {4, 200}, {5, 206}};
    PollHX810();
    EXPECT_EQ(orlo_.codesRead, (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
    const int32_t expected[] = {5002, 3040, 2496, 1504, 3200, 3296};
    for (int port = 0; port < 6; ++port) {
        EXPECT_EQ(LM78Data[kRow5VSB + port].Value, expected[port]) << port;
        EXPECT_EQ(Published(kRow5VSB + port), expected[port]) << port;
    }
    orlo_.failingRegisters = {3};
    PollHX810();
    EXPECT_EQ(LM78Data[kRow5VSB + 3].IoctlErrorCount, 1);
}

// An unknown code ends the process, so each call runs in a child. Code 52 is the first after the
// twelve fan codes 40 to 51, and 6 the first after the second monitor's ports; -1 checks the lower
// end.
TEST_F(PollMonitorTest, CodesOutsideTheTablesStopTheDaemon) {
    struct Case {
        void (*translate)(int32_t, uint8_t, int32_t*);
        int32_t code;
        const char* message;
    } cases[] = {
        {Translation, 52, "Error #38(Translation): No such Port(52)!"},
        {Translation, 0, "Error #38(Translation): No such Port(0)!"},
        {HX810_Translation, 6, "Error #40(HX810_Translation): No such Port(6)!"},
        {HX810_Translation, -1, "Error #40(HX810_Translation): No such Port(-1)!"},
    };
    for (const Case& c : cases) {
        test::ChildRun run = test::RunExpectingExit([&] {
            int32_t value = 0;
            c.translate(c.code, 1, &value);
        });
        EXPECT_EQ(run.exitCode, 1) << c.message;
        EXPECT_EQ(run.messages, std::vector<std::string>{c.message});
    }
}

TEST(PollMonitor, SecondMonitorChipTypes) {
    for (int32_t chip = 0; chip <= 7; ++chip)
        EXPECT_EQ(HasSecondMonitor(chip), chip == 2 || chip == 3 || chip == 5 || chip == 6) << chip;
}

}  // namespace
}  // namespace qarn
