// The chassis-fan multiplexer as the load's fan checks use it: which input a
// fan selects, what each driver writes, and when a fan counts as turning.
#include "driver/chassis_fan.h"

#include <string>
#include <utility>
#include <vector>

#include "boardconf_fixture.h"
#include "driver/monitor.h"
#include "driver/orlo.h"
#include "driver/smbus.h"

namespace qarn {

using namespace orlo;
namespace {

class ChassisFanTest : public BoardConfTest {
  protected:
    void SetUp() override {
        BoardConfTest::SetUp();
        UseBareBoard();
        smb_main();
        monitor_.regs.fill(0x80);
        Attach(0, 0x5A, &monitor_);
        Attach(0, 0x3E, &mux_);
        Attach(2, 0x30, &muxQB12_);
    }
    void SelectModel(int32_t model) { MODEL_SetModelParameters(model); }
    // Writes to the multiplexer's select register, in order.
    std::vector<int> SelectWrites() {
        std::vector<int> out;
        for (const sim::SmbusTransfer& t : SmbusTrace())
            if (t.protocol == sim::SmbusProtocol::kWriteByteData && t.command == 9)
                out.push_back(t.data);
        return out;
    }

    RegisterDevice monitor_, mux_, muxQB12_, second_;
};

struct InputCase {
    int32_t model;
    int32_t fan;
    uint8_t input;
};

TEST_F(ChassisFanTest, FanSelectsItsModelsInput) {
    const InputCase cases[] = {
        {23, 2, 2}, {23, 3, 1}, {23, 6, 127}, {25, 2, 1}, {25, 3, 2},
        {4, 3, 0},  {18, 4, 1}, {28, 6, 2},   {32, 3, 0},
    };
    for (const InputCase& c : cases) {
        SCOPED_TRACE(c.model * 100 + c.fan);
        SelectModel(c.model);
        ucCurrentChassisFan = 0x55;
        ORLOINS_IsSysFanExist(c.fan);
        EXPECT_EQ(ucCurrentChassisFan, c.input);
    }
}

TEST_F(ChassisFanTest, TanselSwitchesOnlyWhenTheInputChanges) {
    SelectModel(28);
    StartTrace();
    ORLOINS_IsSysFanExist(0);
    EXPECT_EQ(SelectWrites(), std::vector<int>{0});
    ORLOINS_IsSysFanExist(3);  // input 127 again
    EXPECT_TRUE(SelectWrites().empty());
    ucCurrentChassisFan = 1;
    ORLOINS_IsSysFanExist(5);  // selects nothing, reads register 0x2A
    EXPECT_EQ(ucCurrentChassisFan, 1);
    std::vector<sim::SmbusTransfer> trace = SmbusTrace();
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_EQ(trace[0].command, 0x2A);
    EXPECT_EQ(mux_.regs[0x0B], 0x7C);  // the pins set up once, before the first switch
}

TEST_F(ChassisFanTest, DriversWriteTheirSelectValues) {
    StartTrace();
    Service_SwitchFan_QB_12(127);
    EXPECT_EQ(SelectWrites(), std::vector<int>{0x7F});
    EXPECT_EQ(ucCurrentChassisFan, 127);

    // QB-41: no fourth input, so nothing at all happens.
    ucCurrentChassisFan = 0;
    Service_SwitchFan_QB_41(2);
    EXPECT_TRUE(SmbusTrace().empty());
    EXPECT_EQ(ucCurrentChassisFan, 0);
    mux_.regs[9] = 0xF3;
    Service_SwitchFan_QB_41(1);
    EXPECT_EQ(mux_.regs[9], 0xF2);  // bits 0-1 carry the select, the rest stays
    EXPECT_EQ(ucCurrentChassisFan, 1);

    // Tansel: 127, 0, 1, 2 are selects 0-3; the Fennoc-N driver sets the
    // pins up on its first call only.
    const int inputs[] = {0, 1, 2, 127};
    mux_.regs[0x0B] = 0;
    SmbusTrace();
    for (int input : inputs) Service_SwitchFan_Fennoc_N(input);
    EXPECT_EQ(SelectWrites(), (std::vector<int>{1, 2, 3, 0}));
    EXPECT_EQ(mux_.regs[0x0B], 0x7C);
    mux_.regs[0x0B] = 0;
    Service_SwitchFan_Fennoc_N(0);
    EXPECT_EQ(mux_.regs[0x0B], 0);
}

struct CountCase {
    bool present;
    uint8_t count;
    int32_t connected;
};

TEST_F(ChassisFanTest, OnlyAUsableCountMeansConnected) {
    const CountCase cases[] = {
        {true, 0x90, 1}, {true, 0x01, 1}, {true, 0x00, 0}, {true, 0xFF, 0}, {false, 0x90, 0},
    };
    SelectModel(13);  // fan 0 is count register 0x28 of the board monitor
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.count + (c.present ? 0 : 1000));
        monitor_.regs[0x28] = c.count;
        if (!c.present)
            board_->smbus().Detach(&monitor_);
        EXPECT_EQ(ORLOINS_IsSysFanExist(0), c.connected);
    }
}

// The chassis-fan cycle by multiplexer kind: the inputs successive steps
// select from 127, and what each step writes to a select register 9.
struct CycleCase {
    int32_t model;
    std::vector<int> inputs;
    std::vector<int> selectWrites;
};

TEST_F(ChassisFanTest, CycleStepsThroughTheModelsOrder) {
    const CycleCase cases[] = {
        {28, {0, 1, 2, 127, 0}, {1, 2, 3, 0, 1}},  // Tansel
        {23, {0, 1, 2, 127}, {1, 2, 3, 0}},        // Fennoc-N
        {25, {0, 1, 2, 127}, {1, 2, 3, 0}},        // Sedmor
        {18, {0, 1, 127, 0}, {1, 2, 0, 1}},        // QB-41
        {4, {0, 127, 0}, {0, 0x7F, 0}},            // Halvor: the input itself
        {32, {0, 127, 0}, {}},                     // QB-51: ports, below
        {21, {127, 127}, {}},                      // Bristan-N: no cycle
    };
    for (const CycleCase& c : cases) {
        SCOPED_TRACE(c.model);
        SelectModel(c.model);
        ResetChassisFanState();
        ucCurrentChassisFan = 127;
        mux_.regs.fill(0);
        StartTrace();
        std::vector<int> inputs;
        for (size_t i = 0; i < c.inputs.size(); ++i) {
            uint64_t before = Ticks();
            int32_t rc = AutoAdjustSwitchChassisFan();
            inputs.push_back(ucCurrentChassisFan);
            EXPECT_EQ(rc, c.model == 21 ? 0 : 1);
            // The new fan's count needs a second to settle.
            if (c.model == 21) {
                EXPECT_EQ(Ticks(), before);
            } else {
                EXPECT_GE(Ticks() - before, 100u);
            }
        }
        EXPECT_EQ(inputs, c.inputs);
        std::vector<sim::SmbusTransfer> trace = SmbusTrace();
        std::vector<int> writes;
        int pinMode = 0;
        for (const sim::SmbusTransfer& t : trace) {
            if (t.protocol != sim::SmbusProtocol::kWriteByteData)
                continue;
            if (t.command == 9)
                writes.push_back(t.data);
            if (t.command == 0x0B && t.data == 0x7C)
                ++pinMode;
        }
        EXPECT_EQ(writes, c.selectWrites);
        // The Fennoc-N driver sets the pins up once, the others never here.
        EXPECT_EQ(pinMode, c.model == 23 || c.model == 25 ? 1 : 0);
        if (c.model == 21) {
            EXPECT_TRUE(trace.empty());
        }
    }
}

TEST_F(ChassisFanTest, QB51CycleDrivesBit5OfThreePorts) {
    SelectModel(32);
    ucCurrentChassisFan = 127;
    StartTrace();
    AutoAdjustSwitchChassisFan();  // to input 0
    AutoAdjustSwitchChassisFan();  // back to 127
    const std::vector<std::string> expected = {
        "in 0xec30", "out 0xec30 0xff", "in 0xec34", "out 0xec34 0xdf",
        "in 0xec38", "out 0xec38 0xdf", "in 0xec30", "out 0xec30 0xff",
        "in 0xec34", "out 0xec34 0xdf", "in 0xec38", "out 0xec38 0xff",
    };
    std::vector<std::string> ports;
    for (const std::string& line : PortTrace())
        if (line.find("0xec3") != std::string::npos)
            ports.push_back(line);
    EXPECT_EQ(ports, expected);
}

// One wiring per layout serves the fan switches, the fan table and the
// fan-speed read: a fan switched to is read at that input, at its own
// register.
TEST_F(ChassisFanTest, EachSharedFanIsReadWhereItsSwitchPutsTheMultiplexer) {
    Attach(0, 0x50, &second_);
    HaveISAPath();  // the bare board answers on the SMBus only
    StartTrace();
    int checked = 0;
    for (int32_t model = 0; model < kSysModelCount; ++model) {
        SelectModel(model);
        FanWiring wiring = FanWiringOf(Caps().nFanLayout);
        for (int i = 0; i < wiring.count; ++i) {
            const FanWire& w = wiring.wires[i];
            if (w.input == kDirectRead)
                continue;
            SCOPED_TRACE(::testing::Message() << "model " << model << " fan " << int(w.fan));
            const FanAddressEntry& entry = g_FanAddress[model].fans[w.fan];
            EXPECT_EQ(entry.channel, 0);
            EXPECT_EQ(entry.address, w.device);
            EXPECT_EQ(entry.reg, w.devReg);
            ucCurrentChassisFan = 0x55;
            ResetChassisFanState();
            ORLOINS_IsSysFanExist(w.fan);
            EXPECT_EQ(ucCurrentChassisFan, w.input);
            SmbusTrace();
            uint8_t value = 0;
            EXPECT_EQ(HW_IOR(w.reg, &value), 1);
            std::vector<sim::SmbusTransfer> trace = SmbusTrace();
            ASSERT_EQ(trace.size(), 1u);  // read at the input, not from the cache
            EXPECT_EQ(trace[0].address, w.device >> 1);
            EXPECT_EQ(trace[0].command, w.devReg);
            ++checked;
        }
    }
    EXPECT_EQ(checked, 4 * 2 + 4 * 3 + 12 * 3 + 6 + 2);
}

// The cycle on a board with the multiplexer modelled: five fans at five
// speeds, each count the selected fan's once the step has settled.
class SimChassisFanTest : public BoardConfTest {};

TEST_F(SimChassisFanTest, AfterEachStepTheSharedRegisterCountsTheSelectedFan) {
    UseBoard("qb-41");
    smb_main();
    MODEL_SetModelParameters(18);
    const std::pair<const char*, int> fans[] = {{"fan.1", 4500}, {"fan.4", 3000}, {"fan.5", 5400}};
    for (auto [name, rpm] : fans) board_->inputs().Set(name, rpm);
    HaveISAPath();  // the board answers on the SMBus only
    Service_SwitchFan_QB_41(127);
    // Register 0x2A counts fan.1 at 127, 0x2B fan.4 at 0, 0x2C fan.5 at 1.
    const std::pair<int32_t, uint8_t> steps[] = {{0x2B, 225}, {0x2C, 125}, {0x2A, 150}};
    for (auto [reg, count] : steps) {
        SCOPED_TRACE(reg);
        AutoAdjustSwitchChassisFan();
        uint8_t value = 0;
        EXPECT_EQ(HW_IOR(reg, &value), 1);
        EXPECT_EQ(value, count);
    }
}

}  // namespace
}  // namespace qarn
