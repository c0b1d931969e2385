// The Finch, Crane and Egret backplane boards as the bus sees them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/bp_crane.h"
#include "sim/bp_finch.h"
#include "sim/chip.h"
#include "sim/smbus.h"
#include "tests/sim/backplane_board_fixture.h"

namespace qarn::sim {
namespace {

TEST_F(BackplaneBoardTest, CraneDriveLinesReadLowUnderADriveAndWritesKeepThem) {
    PlacedChip* crane = Place("backplane-crane");
    struct Case {
        int bay;
        uint8_t reg, bit;
    };
    const Case cases[] = {{0, 0x49, 0x80}, {1, 0x49, 0x20}, {2, 0x49, 0x08},
                          {3, 0x4B, 0x10}, {4, 0x48, 0x20}, {5, 0x48, 0x80}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bay);
        const std::string drive = "drive.0." + std::to_string(c.bay);
        Set(crane, drive, 0);
        EXPECT_EQ(Read(2, 0x5A, c.reg) & c.bit, c.bit);
        Set(crane, drive, 1);
        EXPECT_EQ(Read(2, 0x5A, c.reg) & c.bit, 0);
        // Writing the line high leaves it as the drive holds it; the other
        // bits are latches.
        ASSERT_TRUE(Write(2, 0x5A, c.reg, 0xFF));
        EXPECT_EQ(Read(2, 0x5A, c.reg), 0xFF & ~c.bit);
        Set(crane, drive, 0);
        ASSERT_TRUE(Write(2, 0x5A, c.reg, 0x00));
        EXPECT_EQ(Read(2, 0x5A, c.reg) & c.bit, c.bit);
    }
    // 0x4A has no inputs: every bit is a latch.
    ASSERT_TRUE(Write(2, 0x5A, 0x4A, 0x5C));
    EXPECT_EQ(Read(2, 0x5A, 0x4A), 0x5C);
    // The board's FRU answers on the board's channel only.
    EXPECT_NE(Read(2, 0xA6, 0), -1);
    EXPECT_EQ(Read(3, 0xA6, 0), -1);
}

TEST_F(BackplaneBoardTest, FanCountsFollowTheDivisorRegister) {
    PlacedChip* crane = Place("backplane-crane", {{"channel", "3"}});
    Set(crane, "bp0.fan.1", 6000);
    Set(crane, "bp0.fan.2", 6000);
    EXPECT_EQ(Read(3, 0x5A, 0x47), 0x50);
    EXPECT_EQ(Read(3, 0x5A, 0x28), 1350000 / (6000 * 2));
    ASSERT_TRUE(Write(3, 0x5A, 0x47, 0x22));  // fan 1 at 4, fan 2 at 1
    EXPECT_EQ(Read(3, 0x5A, 0x28), 1350000 / (6000 * 4));
    EXPECT_EQ(Read(3, 0x5A, 0x29), 1350000 / 6000);
    Set(crane, "bp0.fan.1", 0);
    EXPECT_EQ(Read(3, 0x5A, 0x28), 0xFF);
}

TEST_F(BackplaneBoardTest, EgretLocatorTogglesOnALowPulseAndShowsOnBit2) {
    PlacedChip* egret = Place("backplane-egret");
    EXPECT_EQ(Read(1, 0x5A, 0x4B) & 0x05, 0x05);  // off, toggle line high
    EXPECT_EQ(Output(egret, "led.locator"), "off");
    ASSERT_TRUE(Write(1, 0x5A, 0x4B, 0x02));
    EXPECT_EQ(Output(egret, "led.locator"), "off");  // the pulse has not ended
    ASSERT_TRUE(Write(1, 0x5A, 0x4B, 0x03));
    EXPECT_EQ(Output(egret, "led.locator"), "on");
    EXPECT_EQ(Read(1, 0x5A, 0x4B) & 0x04, 0);
    // Writing bit 2 does not move the line; a high write is no pulse.
    ASSERT_TRUE(Write(1, 0x5A, 0x4B, 0x07));
    EXPECT_EQ(Output(egret, "led.locator"), "on");
    EXPECT_EQ(Read(1, 0x5A, 0x4B) & 0x04, 0);
    // The panel button.
    Set(egret, "bp0.locator", 0);
    EXPECT_EQ(Read(1, 0x5A, 0x4B) & 0x04, 0x04);
    // The message LED's pattern lines.
    ASSERT_TRUE(Write(1, 0x5A, 0x48, 0xD0));
    EXPECT_EQ(Output(egret, "led.message"), "pattern-0xd");
    ASSERT_TRUE(Write(1, 0x5A, 0x48, 0x00));
    EXPECT_EQ(Output(egret, "led.message"), "off");
    // Egret wires four bays: 0x48 has no inputs.
    Set(egret, "drive.0.4", 1);
    EXPECT_EQ(Read(1, 0x5A, 0x48), 0x00);
    // The cage FRU is the presence probe; the board FRU sits on channel 2.
    EXPECT_NE(Read(1, 0xA0, 0), -1);
    EXPECT_NE(Read(2, 0xA4, 0), -1);
}

TEST_F(BackplaneBoardTest, AnAbsentBoardAnswersNothing) {
    PlacedChip* crane = Place("backplane-crane");
    Set(crane, "bp0.present", 0);
    EXPECT_EQ(Read(2, 0x5A, 0x26), -1);
    EXPECT_EQ(Read(2, 0xA6, 0), -1);
    Set(crane, "bp0.present", 1);
    EXPECT_NE(Read(2, 0x5A, 0x26), -1);
}

TEST_F(BackplaneBoardTest, FinchSensesBaysThroughBankFiveAndTheBay3Enable) {
    PlacedChip* finch = Place("backplane-finch", {{"variant", "C"}, {"position", "1"}});
    for (int bay = 0; bay < 5; ++bay) Set(finch, "drive.1." + std::to_string(bay), 1);
    const uint8_t m = 0x55;
    const int drive = 2500 / 16;
    EXPECT_EQ(Read(3, m, 0x26), drive);
    EXPECT_EQ(Read(3, m, 0x25), drive);
    EXPECT_EQ(Read(3, m, 0x22), drive);
    // Bays 2 and 3 are in bank 5; bay 3 reads only once 0x5D bit 0 is set.
    ASSERT_TRUE(Write(3, m, 0x4E, 0x85));
    EXPECT_EQ(Read(3, m, 0x50), drive);
    EXPECT_EQ(Read(3, m, 0x51), 0);
    ASSERT_TRUE(Write(3, m, 0x4E, 0x80));
    ASSERT_TRUE(Write(3, m, 0x5D, 0x01));
    ASSERT_TRUE(Write(3, m, 0x4E, 0x85));
    EXPECT_EQ(Read(3, m, 0x51), drive);
    ASSERT_TRUE(Write(3, m, 0x4E, 0x80));
    Set(finch, "drive.1.0", 0);
    EXPECT_EQ(Read(3, m, 0x26), 0);
    // Configuration lines, and the fan drive that stops the fans.
    Set(finch, "bp1.config.1", 1);
    EXPECT_EQ(Read(3, m, 0x20), drive);
    EXPECT_EQ(Read(3, m, 0x21), 0);
    Set(finch, "bp1.fan.1", 5000);
    EXPECT_NE(Read(3, m, 0x28), 0xFF);
    EXPECT_EQ(Output(finch, "bp1.fan"), "on");
    ASSERT_TRUE(Write(3, m, 0x5B, 0x00));
    EXPECT_EQ(Read(3, m, 0x28), 0xFF);
    EXPECT_EQ(Output(finch, "bp1.fan"), "off");
}

TEST_F(BackplaneBoardTest, FinchLedSelectsShowAsPatternsAndPowerLinesAsInput) {
    PlacedChip* finch = Place("backplane-finch", {{"variant", "C"}});
    Set(finch, "drive.0.0", 1);
    Set(finch, "drive.0.4", 1);
    EXPECT_EQ(Read(3, 0x31, 0x00) & 0xF8, 0x08 | 0x80);
    ASSERT_TRUE(Write(3, 0x31, 0x01, 0x05));  // select A bays 1, 3
    ASSERT_TRUE(Write(3, 0x31, 0x09, 0x23));  // select B bays 1, 2; select A bay 4
    EXPECT_EQ(Output(finch, "bp0.led.0"), "ok");
    EXPECT_EQ(Output(finch, "bp0.led.1"), "spare");
    EXPECT_EQ(Output(finch, "bp0.led.2"), "rebuild");
    EXPECT_EQ(Output(finch, "bp0.led.3"), "rebuild");
    EXPECT_EQ(Output(finch, "bp0.led.4"), "failed");
    EXPECT_EQ(Read(3, 0x31, 0x09), 0x23);
}

TEST_F(BackplaneBoardTest, FinchRemoteSensorsShareAnAddressUntilTheProbeMovesThem) {
    Place("backplane-finch", {{"position", "0"}, {"remote", "0xC5"}});
    Place("backplane-finch", {{"position", "1"}, {"remote", "0xDA"}});
    EXPECT_EQ(Read(3, 0x91, 0), 0xC5 & 0xDA);
    EXPECT_EQ(Read(3, 0x95, 0), -1);
    ASSERT_TRUE(Write(3, 0x51, 0x4A, 0x2F));
    EXPECT_EQ(Read(3, 0x95, 0), 0xC5);
    EXPECT_EQ(Read(3, 0x91, 0), 0xDA);
    ASSERT_TRUE(Write(3, 0x55, 0x4A, 0x3F));
    EXPECT_EQ(Read(3, 0x97, 0), 0xDA);
    EXPECT_EQ(Read(3, 0x91, 0), -1);
    // Another channel sees none of them.
    EXPECT_EQ(Read(2, 0x95, 0), -1);
}

}  // namespace
}  // namespace qarn::sim
