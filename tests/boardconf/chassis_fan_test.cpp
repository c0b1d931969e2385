// The chassis-fan multiplexer as the load's fan checks use it: which input a
// fan selects, what each driver writes, and when a fan counts as turning.
#include "driver/chassis_fan.h"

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

    RegisterDevice monitor_, mux_, muxQB12_;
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

}  // namespace
}  // namespace qarn
