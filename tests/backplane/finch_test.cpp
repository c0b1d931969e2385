// The Finch family over the simulated FinchC board (four five-bay boards on
// channel 3) and FinchA, and over a register file where an edge needs exact
// counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "driver/bp_finch.h"
#include "driver/orlo.h"
#include "driver/smbus.h"
#include "platform/sys_model.h"
#include "sim/bp_finch.h"
#include "tests/backplane/backplane_family_fixture.h"

namespace qarn {

using namespace orlo;
namespace {

// Board 0's devices in read form, with bit 0 set. Ops ignores that bit, so 0x51 matches transfers
// shown as 50. Board 1's monitor is 0x55.
constexpr uint8_t kMonitor0 = 0x51;
constexpr uint8_t kLeds0 = 0x31;

class FinchTest : public BackplaneFamilyTest {
  protected:
    // Reads what the simulated board shows, so LED and fan checks see the effect of the register
    // writes; an unknown name gives "?".
    std::string Output(const std::string& name) {
        for (sim::PlacedChip* chip : board_->chips())
            for (const sim::ChipOutput& out : chip->Outputs())
                if (out.name == name)
                    return out.read();
        return "?";
    }
};

TEST_F(FinchTest, LoadFindsEveryBoardItsDrivesAndFansAndStartsTheLeds) {
    LoadBoard("finchc");
    EXPECT_EQ(g_nSysModelIndex, 3);
    EXPECT_EQ(pBP->BPCount, 4);
    for (int p = 0; p < 4; ++p) {
        SCOPED_TRACE(p);
        const BackPlaneRecord& r = pBP->Records[p];
        EXPECT_EQ(r.Exist, 1);
        EXPECT_EQ(r.LEDFanExist, 1);
        // The record has six slots and this board five bays, so the sixth must stay 0 as the empty
        // bays do.
        for (int bay = 0; bay < 6; ++bay) EXPECT_EQ(r.Slots[bay].DriveExist, bay < 2 ? 1 : 0);
        for (int bay = 0; bay < 5; ++bay)
            EXPECT_EQ(Output("bp" + std::to_string(p) + ".led." + std::to_string(bay)), "ok");
    }
    // The start-up order of one controller.
    StartTrace();
    Finch_Test();
    std::vector<std::string> ops = Ops(kLeds0);
    // Nine plain writes come first, then five groups of read-modify-write: three that touch both
    // 01 and 09, and two that touch 09 alone.
    const std::vector<std::string> want = {
        "w14=00", "w13=00", "w12=00", "w02=00", "w03=F8", "w04=00", "w0A=00", "w0B=00", "w0C=00",
        "r01",    "w01=07", "r09",    "w09=7F", "r01",    "w01=07", "r09",    "w09=7F", "r01",
        "w01=07", "r09",    "w09=7F", "r09",    "w09=7F", "r09",    "w09=7F"};
    EXPECT_EQ(ops, want);
}

TEST_F(FinchTest, BaysTwoAndThreeAreReadInBankFiveKeepingBit7) {
    LoadBoard("finchc");
    Set("drive.0.2", 1);
    // 4E is tried with bit 7 set and clear: 80 has to become 85 and return to 80, and 00 has to
    // become 05 and return to 00.
    for (uint8_t before : {0x80, 0x00}) {
        SCOPED_TRACE(before);
        QARNSMB_I2C_WriteCommand(3, kMonitor0, 0x4E, before);
        StartTrace();
        Status s = GetStatus(BP_DRIVE_PLUG);
        EXPECT_EQ(s.result, 1);
        // Bays 0, 1 and 2 hold drives: 1 + 2 + 4 = 0x07. A set bit means a drive here, the reverse
        // of Crane and Egret.
        EXPECT_EQ(s.raw & 0xFF, 0x07);
        char b5[8], b0[8];
        std::snprintf(b5, sizeof b5, "w4E=%02X", before | 5);
        std::snprintf(b0, sizeof b0, "w4E=%02X", before);
        // Registers 50 and 51 each get their own switch to bank 5 and back, and every write of 4E
        // follows a fresh read of it. That makes four writes of 4E per plug reading, the count the
        // thread test below relies on.
        const std::vector<std::string> want = {"r26", "r4E", b5,    "r50", "r4E", b0,   "r4E",
                                               b5,    "r51", "r4E", b0,    "r25", "r22"};
        EXPECT_EQ(Ops(kMonitor0), want);
    }
}

TEST_F(FinchTest, SenseThresholdIs1200Millivolts) {
    UseBareBoard();
    ASSERT_TRUE(Load());
    // The bare board carries no Finch to detect, so the model row is forced after the load and the
    // backplane data is set up again from it. Exist is set by hand further down, because a board
    // marked absent is not measured.
    MODEL_SetModelParameters(3);
    InitBackPlaneCompAddress();
    RegisterDevice monitor;
    Attach(3, kMonitor0, &monitor);
    pBP->Records[0].Exist = 1;
    // One count is 16 mV, as 156 giving 2496 below confirms. 75 counts are exactly 1200 mV and do
    // not yet mean a drive; 76 counts are 1216 mV and do.
    for (auto [raw, bit] : {std::pair{75, 0}, std::pair{76, 1}}) {
        monitor.regs[0x26] = static_cast<uint8_t>(raw);
        uint8_t value = 0;
        EXPECT_EQ(BackPlaneDrivePlugStatusFinchE(0, &value), 1);
        EXPECT_EQ(value & 1, bit) << raw;
    }
    int32_t mv = 0;
    BackPlaneVoltageTranslate(156, &mv);
    EXPECT_EQ(mv, 2496);
}

TEST_F(FinchTest, ThreeBayBoardReadsNoBay4Or5AndReconfigureLeavesTheirWords) {
    LoadBoard("fincha");
    ASSERT_EQ(g_nSysModelIndex, 1);
    StartTrace();
    Status s = GetStatus(BP_DRIVE_PLUG);
    EXPECT_EQ(s.result, 1);
    // 0x18 is bits 3 and 4, the two bays this board lacks.
    EXPECT_EQ(s.raw & 0x18, 0);
    for (const std::string& op : Ops(kMonitor0)) {
        EXPECT_NE(op, "r25");
        EXPECT_NE(op, "r22");
    }
    BPConf conf;
    std::memset(&conf, 0x77, sizeof conf);
    ASSERT_EQ(Control(&conf, BACKPLANE_RECONFIGURE), 1);
    EXPECT_EQ(conf.Connect, 1);
    EXPECT_EQ(conf.DriveConnect[0], 1);
    EXPECT_EQ(conf.DriveConnect[2], 0);
    // The words of the two missing bays keep the caller's fill, yet the word after them is written
    // as 0, so untouched words lie between written ones.
    EXPECT_EQ(conf.DriveConnect[3], 0x77777777);
    EXPECT_EQ(conf.DriveConnect[4], 0x77777777);
    EXPECT_EQ(conf.DriveConnect[5], 0);
    EXPECT_EQ(conf.LEDFanConnect, 0x77777777);  // FinchA has no LED/fan module word
    EXPECT_EQ(conf.CoolingFan1Connect, 1);
    // An absent board: words 0-9 and its flags cleared.
    Set("bp0.present", 0);
    std::memset(&conf, 0x77, sizeof conf);
    ASSERT_EQ(Control(&conf, BACKPLANE_RECONFIGURE), 1);
    for (int w = 0; w < 10; ++w) EXPECT_EQ(reinterpret_cast<int32_t*>(&conf)[w], 0) << w;
    EXPECT_EQ(pBP->Records[0].Slots[0].DriveExist, 0);
}

TEST_F(FinchTest, StoppedFansReadAsNoFan) {
    UseBoard("finchc");
    // The fans are stopped between UseBoard and Load because the load decides whether a fan module
    // exists; stopped later, they would already have been found.
    Set("bp0.fan.1", 0);
    Set("bp0.fan.2", 0);
    ASSERT_TRUE(Load());
    EXPECT_EQ(pBP->Records[0].LEDFanExist, 0);
    EXPECT_EQ(GetStatus(BP_CONFIG).raw & 0x04, 0);
    EXPECT_EQ(GetStatus(BP_FAN_STATUS).raw & 0x03, 0);
    // Board 1's fans turn until the fan output stops them.
    EXPECT_EQ(GetStatus(BP_FAN_STATUS, 1).raw & 0x03, 3);
    BPConf conf{};
    EXPECT_EQ(Control(&conf, COOLING_FAN_DISABLE, 1), 1);
    EXPECT_EQ(Output("bp1.fan"), "off");
    EXPECT_EQ(GetStatus(BP_FAN_STATUS, 1).raw & 0x03, 0);
    EXPECT_EQ(Control(&conf, COOLING_FAN_ENABLE, 1), 1);
    EXPECT_EQ(Output("bp1.fan"), "on");
    // Configuration lines.
    Set("bp1.config.0", 1);
    // Bit 2 for the fan module found at load and bit 0 for config.0 give 4 + 1 = 0x05.
    EXPECT_EQ(GetStatus(BP_CONFIG, 1).raw & 0x07, 0x05);
}

TEST_F(FinchTest, CommandsOutsideTheTablesAndAnAbsentBoard) {
    UseBoard("finchc");
    Set("bp1.present", 0);
    ASSERT_TRUE(Load());
    EXPECT_EQ(pBP->BPCount, 3);
    struct Case {
        int32_t command;
        int32_t position;
        int32_t result;
        bool rawTouched;
    };
    // Code 34 returns 1 without writing Raw, even at the absent position 1. Codes 26, 29 and 39
    // are refused with -EINVAL. A real reading of the absent board gives -EAGAIN and leaves Raw
    // alone.
    const Case cases[] = {
        {34, 0, 1, false},
        {26, 0, -EINVAL, false},
        {29, 0, -EINVAL, false},
        {39, 0, -EINVAL, false},
        {BP_TEMPERATURE, 0, 1, true},
        {BP_PLUS5V, 0, 1, true},
        {BP_TEMPERATURE, 1, -EAGAIN, false},
        {34, 1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.command) + " @" + std::to_string(c.position));
        Status s = GetStatus(c.command, c.position);
        EXPECT_EQ(s.result, c.result);
        EXPECT_EQ(s.raw != kRawBefore, c.rawTouched);
    }
    // A failed read left the lock free.
    ASSERT_EQ(down_trylock(&SCABP_Semaphore), 0);
    up(&SCABP_Semaphore);

    BPConf conf{};
    StartTrace();
    EXPECT_EQ(Control(&conf, COOLING_FAN_ADJUST), 1);
    EXPECT_TRUE(SmbusTrace().empty());
    EXPECT_EQ(Control(&conf, 15), -EINVAL);
    // Fans off writes even to an absent board; on does not.
    EXPECT_EQ(Control(&conf, COOLING_FAN_DISABLE, 1), 1);
    EXPECT_EQ(Control(&conf, COOLING_FAN_ENABLE, 1), 1);
    EXPECT_EQ(Ops(0x55), (std::vector<std::string>{"w5B=00"}));

    // Drive LEDs: codes 0-3, a missing bay logs for all but the hot spare.
    conf.Command = 4;
    EXPECT_EQ(RunningBackPlaneOps().CtlBackPlaneFromSCSIID(&conf, 0, 0), -EINVAL);
    // Earlier messages are dropped so that the lines compared below come from the two calls on bay
    // 5 alone.
    log_.Clear();
    conf.Command = DRIVE_LED_HOT_SPARE;
    EXPECT_EQ(RunningBackPlaneOps().CtlBackPlaneFromSCSIID(&conf, 0, 5), 1);
    EXPECT_TRUE(log_.Lines().empty());
    conf.Command = DRIVE_LED_OK;
    EXPECT_EQ(RunningBackPlaneOps().CtlBackPlaneFromSCSIID(&conf, 0, 5), 1);
    EXPECT_EQ(log_.Lines(),
              (std::vector<std::string>{"<1>[DriveOkLEDPatFinchE] No drive to set LED patten!"}));
    // Bay 3 exists but holds no drive on this board, and its LED still takes each pattern; only
    // the missing bay 5 brings the log line. Ending on ok restores the start-up pattern.
    for (auto [code, pattern] :
         {std::pair{DRIVE_LED_FAILED, "failed"}, std::pair{DRIVE_LED_REBUILD, "rebuild"},
          std::pair{DRIVE_LED_HOT_SPARE, "spare"}, std::pair{DRIVE_LED_OK, "ok"}}) {
        conf.Command = code;
        EXPECT_EQ(RunningBackPlaneOps().CtlBackPlaneFromSCSIID(&conf, 0, 3), 1);
        EXPECT_EQ(Output("bp0.led.3"), pattern);
    }
}

TEST_F(FinchTest, ABoardFirstFoundByAReconfigureGetsTheLoadsStartUp) {
    UseBoard("finchc");
    // Absent during the load and inserted after it, so the reconfigure is the first to find the
    // board and has to run its start-up.
    Set("bp1.present", 0);
    ASSERT_TRUE(Load());
    Set("bp1.present", 1);
    Set("drive.1.2", 1);
    StartTrace();
    BPConf conf{};
    ASSERT_EQ(Control(&conf, BACKPLANE_RECONFIGURE, 1), 1);
    EXPECT_EQ(conf.Connect, 1);
    EXPECT_EQ(conf.DriveConnect[2], 1);  // bay 3 is measured
    EXPECT_EQ(Output("bp1.led.2"), "ok");
    std::vector<std::string> ops = Ops(0x55);
    EXPECT_NE(std::find(ops.begin(), ops.end(), "w5D=01"), ops.end());
    // Found already: no second start-up.
    StartTrace();
    ASSERT_EQ(Control(&conf, BACKPLANE_RECONFIGURE, 1), 1);
    // With all set, Ops also lists other devices, so both signs of a start-up can be looked for:
    // 5D=01 on the board's monitor and 14=00, the first start-up write, on its LED controller.
    ops = Ops(0x55, true);
    EXPECT_EQ(std::find(ops.begin(), ops.end(), "w5D=01"), ops.end());
    EXPECT_EQ(std::find(ops.begin(), ops.end(), "@3/34 w14=00"), ops.end());
}

// Two callers on two boards: a bank switch, its read and the switch back
// are never cut by the other board's.
TEST_F(FinchTest, TwoThreadsNeverInterleaveABankSequence) {
    LoadBoard("finchc");
    StartTrace();
    // GetStatus keeps its request in a local record, so the two threads share only the driver and
    // the bus.
    auto poll = [this](int32_t position) {
        for (int i = 0; i < 40; ++i) GetStatus(BP_DRIVE_PLUG, position);
    };
    std::thread a(poll, 0), b(poll, 1);
    a.join();
    b.join();
    // Replays the writes of 4E in bus order. Selecting bank 5 needs no other monitor in it (-1),
    // and leaving it has to come from the monitor that entered, so a sequence cut by the other
    // board fails one of the two checks.
    int open = -1;  // the monitor whose bank 5 is selected
    int switches = 0;
    for (const sim::SmbusTransfer& t : SmbusTrace()) {
        if (t.command != 0x4E || t.protocol != sim::SmbusProtocol::kWriteByteData)
            continue;
        ++switches;
        if ((t.data & 7) == 5) {
            EXPECT_EQ(open, -1) << "bank 5 on " << int(t.address) << " while " << open;
            open = t.address;
        } else {
            EXPECT_EQ(open, t.address);
            open = -1;
        }
    }
    // Two threads, 40 readings each and four writes of 4E per reading make 320. A smaller count
    // would mean that some readings never switched banks.
    EXPECT_EQ(switches, 2 * 40 * 4);
}

}  // namespace
}  // namespace qarn
