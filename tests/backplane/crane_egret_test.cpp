// The Crane and Egret families over their simulated boards: the default
// board (Crane, row 21), fennoc-n (Egret), sedmor (Ibis), bristan-n-cage3
// (Crane with a power expander).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "driver/bp_crane.h"
#include "driver/orlo.h"
#include "driver/smbus.h"
#include "tests/backplane/backplane_family_fixture.h"

namespace qarn {

using namespace orlo;
namespace {

// One device in two notations: 0x5A is the 8-bit form the driver calls and Ops take, 0x2D = 0x5A
// >> 1 the 7-bit form Silence takes.
constexpr uint8_t kMonitor = 0x5A;
constexpr uint8_t kMonitor7 = 0x2D;

class CraneEgretTest : public BackplaneFamilyTest {
  protected:
    // The monitor's I/O latches at known values, through the bus.
    void PresetLatches(uint8_t channel) {
        // With ones in 4A and 4B and zeros in 48 and 49, the value written back shows which bits
        // the driver's read-modify-write clears in the first pair and sets in the second.
        for (uint8_t reg : {0x4A, 0x4B}) QARNSMB_I2C_WriteCommand(channel, kMonitor, reg, 0xFF);
        for (uint8_t reg : {0x48, 0x49}) QARNSMB_I2C_WriteCommand(channel, kMonitor, reg, 0x00);
    }
    void EmptyBays(int bays) {
        for (int bay = 0; bay < bays; ++bay) Set("drive.0." + std::to_string(bay), 0);
    }
};

TEST_F(CraneEgretTest, PlugReadingProgramsTheLinesInOrderWithEachFamilysMasks) {
    struct Case {
        const char* board;
        uint8_t channel;
        int bays;
        std::vector<std::string> ops;
        int32_t bitmap;
    };
    // From FF, a written 13 means bits 2, 3, 5, 6 and 7 were cleared, and 1F only bits 5 to 7.
    // From 00, FC sets bits 2 to 7 and F0 bits 4 to 7. Crane then reads three registers for its
    // six bays, Egret two for its four.
    const Case cases[] = {
        {"default",
         2,
         6,
         {"r4A", "w4A=13", "r4B", "w4B=13", "r49", "w49=FC", "r48", "w48=F0", "r48", "r49", "r4B"},
         0x3F},
        {"fennoc-n", 1, 4, {"r4A", "w4A=1F", "r4B", "w4B=13", "r49", "w49=FC", "r49", "r4B"}, 0x0F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.board);
        // Google Test sets a fixture up once per test, so the loop ends one and begins the next by
        // hand before it loads another board.
        TearDown();
        SetUp();
        LoadBoard(c.board);
        EmptyBays(c.bays);
        PresetLatches(c.channel);
        // The trace starts after the presets, or their own four writes would show up in Ops.
        StartTrace();
        Status s = GetStatus(BP_DRIVE_PLUG);
        EXPECT_EQ(s.result, 1);
        EXPECT_EQ(s.raw & 0xFF, c.bitmap);
        EXPECT_EQ(Ops(kMonitor), c.ops);
        // Only the low byte of Raw carries the answer: 0x5AA5 loses its A5, and 0x5A00 has to
        // survive.
        EXPECT_EQ((s.raw & ~0xFF), (kRawBefore & ~0xFF));
    }
}

TEST_F(CraneEgretTest, PlugBitmapIsActiveLowPerBay) {
    struct Case {
        const char* board;
        std::vector<int> drives;  // bays 0-5 holding a drive
        int32_t bitmap;
    };
    // A set bit is an empty bay. Drives in bays 0, 2 and 5 are bits 0x25, and 0x3F ^ 0x25 = 0x1A;
    // on the four-bay board a drive in bay 1 gives 0x0F ^ 0x02 = 0x0D.
    const Case cases[] = {
        {"default", {0, 1, 2, 3, 4, 5}, 0x00},
        {"default", {}, 0x3F},
        {"default", {0, 2, 5}, 0x1A},
        {"fennoc-n", {0, 1, 2, 3}, 0x00},
        {"fennoc-n", {1}, 0x0D},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.board + std::string(" ") + std::to_string(c.bitmap));
        TearDown();
        SetUp();
        LoadBoard(c.board);
        int bays = std::string(c.board) == "default" ? 6 : 4;
        EmptyBays(bays);
        for (int bay : c.drives) Set("drive.0." + std::to_string(bay), 1);
        Status s = GetStatus(BP_DRIVE_PLUG);
        EXPECT_EQ(s.result, 1);
        EXPECT_EQ(s.raw & 0xFF, c.bitmap);
        // The reconfigure turns the same lines into bay flags.
        BPConf conf{};
        ASSERT_EQ(Control(&conf, BACKPLANE_RECONFIGURE), 1);
        // The flag is the inverted bitmap bit, but only for bays the board has: on the four-bay
        // board bits 4 and 5 are 0 as well, and without the bay < bays test they would be expected
        // as drives.
        for (int bay = 0; bay < 6; ++bay)
            EXPECT_EQ(conf.DriveConnect[bay], bay < bays && !(c.bitmap & (1 << bay)) ? 1 : 0)
                << bay;
    }
}

TEST_F(CraneEgretTest, FirstFan1ReadingWritesTheDivisorOnceAndWaitsHalfASecond) {
    for (const char* board : {"default", "fennoc-n"}) {
        SCOPED_TRACE(board);
        TearDown();
        SetUp();
        LoadBoard(board);
        StartTrace();
        uint64_t before = Ticks();
        EXPECT_EQ(GetStatus(BP_FAN1_SPEED).result, 1);
        EXPECT_GE(Ticks() - before, 50u);
        EXPECT_EQ(Ops(kMonitor), (std::vector<std::string>{"w47=22", "r28"}));
        before = Ticks();
        EXPECT_EQ(GetStatus(BP_FAN1_SPEED).result, 1);
        EXPECT_LT(Ticks() - before, 50u);
        // Ops took the first reading's transfers out of the trace, so this list holds the second
        // reading alone: the count register, no divisor write and no wait.
        EXPECT_EQ(Ops(kMonitor), (std::vector<std::string>{"r28"}));
    }
}

TEST_F(CraneEgretTest, EgretDoublesCountsBelow0x80) {
    LoadBoard("fennoc-n");
    // Fan 2 keeps its power-on divisor field of 1: count = 1350000 / rpm.
    QARNSMB_I2C_WriteCommand(1, kMonitor, 0x47, 0x10);
    struct Case {
        int rpm;
        int32_t reported;
    };
    // 1350000 / 21093 is 64 (0x40), below 0x80, and is reported doubled as 0x80. 1350000 / 10546
    // is 128 (0x80), the lowest count passed on as read, so both speeds give the same byte. A
    // stopped fan reads 0xFF and stays so.
    for (Case c : {Case{21093, 0x80}, Case{10546, 0x80}, Case{0, 0xFF}}) {
        SCOPED_TRACE(c.rpm);
        Set("bp0.fan.2", c.rpm);
        Status s = GetStatus(BP_FAN2_SPEED);
        EXPECT_EQ(s.result, 1);
        EXPECT_EQ(s.raw & 0xFF, c.reported);
    }
}

TEST_F(CraneEgretTest, FixedAndUnhandledCommands) {
    struct Case {
        const char* board;
        int32_t command;
        int32_t result;
        int32_t raw;  // kRawBefore: untouched
        bool traffic;
    };
    // The fixed answers change only the low byte: 0x5AA5 becomes 0x5A00 for Crane's second fan,
    // which also returns 0, and 0x5A01 or 0x5A03 for the fan status. Rows that expect kRawBefore
    // return 1 without writing Raw, even for the unknown code 99. Only the temperature row goes to
    // the bus.
    const Case cases[] = {
        {"default", BP_FAN2_SPEED, 0, kRawBefore & ~0xFF, false},
        {"default", BP_FAN_STATUS, 1, (kRawBefore & ~0xFF) | 1, false},
        {"fennoc-n", BP_FAN_STATUS, 1, (kRawBefore & ~0xFF) | 3, false},
        {"default", BP_LOCATOR_STATUS, 1, kRawBefore, false},
        {"fennoc-n", BP_POWER_STATUS, 1, kRawBefore, false},
        {"default", BP_DRIVE_POWER, 1, kRawBefore, false},
        {"fennoc-n", 99, 1, kRawBefore, false},
        {"fennoc-n", BP_TEMPERATURE, 1, (kRawBefore & ~0xFF) | 29, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.board) + " " + std::to_string(c.command));
        TearDown();
        SetUp();
        LoadBoard(c.board);
        StartTrace();
        Status s = GetStatus(c.command);
        EXPECT_EQ(s.result, c.result);
        EXPECT_EQ(s.raw, c.raw);
        EXPECT_EQ(!SmbusTrace().empty(), c.traffic);
    }
}

TEST_F(CraneEgretTest, ControlCodesAndReconfigureWords) {
    LoadBoard("default");
    BPConf conf{};
    for (int32_t code : {10, 11, 12, 20, 21, 22}) EXPECT_EQ(Control(&conf, code), 1) << code;
    // Unlike a status request, which returns 1 for an unknown code, a control request refuses one
    // with -EINVAL.
    for (int32_t code : {13, 19, 9, 24, 26, 42}) EXPECT_EQ(Control(&conf, code), -EINVAL) << code;

    // Position 1 leaves the whole record as it came.
    BPConf before;
    // Every byte is 0x77, so any word the call writes shows in the memcmp.
    std::memset(&before, 0x77, sizeof before);
    before.Command = BACKPLANE_RECONFIGURE;
    BPConf other = before;
    EXPECT_EQ(RunningBackPlaneOps().CtlBackPlaneFromIDSEL(&other, 1), 1);
    EXPECT_EQ(std::memcmp(&other, &before, sizeof other), 0);

    // Present Crane: fan words 1 and 0; absent: words 0-9 all 0.
    ASSERT_EQ(Control(&conf, BACKPLANE_RECONFIGURE), 1);
    EXPECT_EQ(conf.Connect, 1);
    EXPECT_EQ(conf.CoolingFan1Connect, 1);
    EXPECT_EQ(conf.CoolingFan2Connect, 0);
    Set("bp0.present", 0);
    // Refilled because conf still holds the previous reconfigure's words; a 0 found below was then
    // written by this call.
    std::memset(&conf, 0x77, sizeof conf);
    ASSERT_EQ(Control(&conf, BACKPLANE_RECONFIGURE), 1);
    for (int w = 0; w < 10; ++w) EXPECT_EQ(reinterpret_cast<int32_t*>(&conf)[w], 0) << w;
    // The reconfigure updates the driver's own record too, not just the caller's copy.
    EXPECT_EQ(pBP->Records[0].Exist, 0);

    // Egret: both fans; Ibis: neither.
    for (auto [board, fan1, fan2] : {std::tuple{"fennoc-n", 1, 1}, std::tuple{"sedmor", 0, 0}}) {
        SCOPED_TRACE(board);
        TearDown();
        SetUp();
        LoadBoard(board);
        std::memset(&conf, 0x77, sizeof conf);
        ASSERT_EQ(Control(&conf, BACKPLANE_RECONFIGURE), 1);
        EXPECT_EQ(conf.Connect, 1);
        EXPECT_EQ(conf.LEDFanConnect, 0);
        EXPECT_EQ(conf.CoolingFan1Connect, fan1);
        EXPECT_EQ(conf.CoolingFan2Connect, fan2);
        // The words of bays 4 and 5 are written as 0 on both boards, in place of the 0x77777777
        // fill.
        EXPECT_EQ(conf.DriveConnect[4], 0);
        EXPECT_EQ(conf.DriveConnect[5], 0);
    }
}

TEST_F(CraneEgretTest, ASilentMonitorMeansNoDrivesAndTheLockIsFreeAfterwards) {
    UseBoard("default");
    // The last argument is the register from which the device stops answering, so 0 silences the
    // whole monitor. It is set before Load so that the detection already meets it.
    board_->smbus().Silence(2, kMonitor7, 0, 0);
    ASSERT_TRUE(Load());
    EXPECT_EQ(pBP->Records[0].Exist, 1);  // the FRU answers
    for (int bay = 0; bay < 6; ++bay) EXPECT_EQ(pBP->Records[0].Slots[bay].DriveExist, 0);

    Status s = GetStatus(BP_DRIVE_PLUG);
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(GetStatus(BP_TEMPERATURE).result, 0);
    // down_trylock returns 0 when it takes the semaphore, which it could not do if a failed read
    // had kept it. The up gives it back, since a later request that needs the lock would otherwise
    // wait for ever.
    ASSERT_EQ(down_trylock(&SCABP_Semaphore), 0);
    up(&SCABP_Semaphore);
    BPConf conf{};
    ASSERT_EQ(Control(&conf, BACKPLANE_RECONFIGURE), 1);
    EXPECT_EQ(conf.Connect, 1);
    for (int bay = 0; bay < 6; ++bay) EXPECT_EQ(conf.DriveConnect[bay], 0);
}

TEST_F(CraneEgretTest, PowerStatusReadsTheBoardsChannelWhateverTheLastTransfer) {
    LoadBoard("bristan-n-cage3");
    StartTrace();
    uint8_t v = 0;
    // Moves the bus to channel 0 first. A power reading that relied on the last channel used would
    // then go there, while places[1] has to show channel 2.
    QARNSMB_I2C_ReadCommand(0, kBoardMonitorRead, 0x4F, &v);
    Status s = GetStatus(BP_POWER_STATUS);
    EXPECT_EQ(s.result, 1);
    std::vector<std::string> places = Places();
    ASSERT_EQ(places.size(), 2u);
    EXPECT_EQ(places[1], "2/40");
    EXPECT_EQ(s.raw & 0xC0, 0);  // both supplies plugged pull p7 and p6 low
    Set("power.1", 0);
    // With power.1 unplugged p7 rises while p6 stays low, so the two bits read 0x80.
    EXPECT_EQ(GetStatus(BP_POWER_STATUS).raw & 0xC0, 0x80);
}

TEST_F(CraneEgretTest, LocatorStatusReadsBit2AndReleasesBit0UnderTheLock) {
    LoadBoard("fennoc-n");
    StartTrace();
    EXPECT_EQ(GetLocatorLEDStatus(), 0);
    // A locator query is a read and a write back of 4B; the written 0x15 has bit 0 set.
    EXPECT_EQ(Ops(kMonitor), (std::vector<std::string>{"r4B", "w4B=15"}));
    Set("bp0.locator", 1);
    EXPECT_EQ(GetLocatorLEDStatus(), 1);
    EXPECT_EQ(GetStatus(BP_LOCATOR_STATUS).raw & 0xFF, 1);

    // Another backplane request holds the lock: the read waits for it.
    SmbusTrace();
    SCABP_Open();
    // 9 is no value a locator status takes. The main thread looks at it only after the join, so
    // the two threads never access it at once.
    uint8_t seen = 9;
    std::thread reader([&] { seen = GetLocatorLEDStatus(); });
    // Gives the reader time to reach the bus if the lock did not hold it back.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(Ops(kMonitor).empty());
    SCABP_Close();
    reader.join();
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(Ops(kMonitor).size(), 2u);

    // A model without the locator reads nothing.
    TearDown();
    SetUp();
    LoadBoard("default");
    StartTrace();
    EXPECT_EQ(GetLocatorLEDStatus(), 0);
    EXPECT_TRUE(SmbusTrace().empty());
}

}  // namespace
}  // namespace qarn
