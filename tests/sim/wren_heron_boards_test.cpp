// The Wren and Heron backplane boards as the bus sees them.
#include <gtest/gtest.h>

#include <string>

#include "sim/bp_heron.h"
#include "sim/bp_wren.h"
#include "tests/sim/backplane_board_fixture.h"

namespace qarn::sim {
namespace {

// Position 1 of a Wren board: sensor 0x9B, command 0x45, status 0x47.
constexpr uint8_t kSensor = 0x9B;
constexpr uint8_t kCommand = 0x45;
constexpr uint8_t kStatus = 0x47;

TEST_F(BackplaneBoardTest, WrenStatusPinsFollowTheSelect) {
    PlacedChip* wren = Place("backplane-wren", {{"position", "1"}});
    Set(wren, "drive.1.0", 1);
    Set(wren, "drive.1.3", 1);
    Set(wren, "bp1.delay-start", 1);
    Set(wren, "bp1.fan.2", 0);
    Set(wren, "bp1.temp", 41);
    EXPECT_EQ(Read(3, kSensor, 0), 41);
    struct Case {
        uint8_t mode;
        int read;
    };
    const Case cases[] = {
        {0x9F, 0x89},  // plug: bays 0 and 3
        {0xBF, 0xA9},  // power: the plugged bays, powered
        {0xDF, 0xCF},  // configuration: module (bit 2), delay start (bit 3)
        {0xFF, 0xFD},  // fans: fan 1 turning, fan 2 not
        {0x1F, 0x1F},  // no select: pins high
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Send(3, kStatus, c.mode));
        EXPECT_EQ(Receive(3, kStatus), c.read) << std::hex << int(c.mode);
    }
    // The read is the AND of latch and pins: a 0 latch bit reads 0.
    ASSERT_TRUE(Send(3, kStatus, 0x98));
    EXPECT_EQ(Receive(3, kStatus), 0x88);
}

TEST_F(BackplaneBoardTest, WrenCommandsActUnderTheSelect) {
    PlacedChip* wren = Place("backplane-wren", {{"position", "1"}});
    for (int bay = 0; bay < 5; ++bay) Set(wren, "drive.1." + std::to_string(bay), 1);
    struct Case {
        const char* what;
        uint8_t mode;
        uint8_t command;
        const char* output;
        const char* value;
    };
    // In order: each builds on the state the one before left.
    const Case cases[] = {
        {"power off bay 1 under 0xDF", 0xDF, 0x3F, "bp1.bay.0", "off"},
        {"warm power-off bay 5 under 0xBF", 0xBF, 0xBF, "bp1.bay.4", "warm-off"},
        {"power on again bay 1 under 0x9F", 0x9F, 0x3F, "bp1.bay.0", "on"},
        {"0xDF names no bay", 0xDF, 0xDF, "bp1.bay.4", "warm-off"},
        {"fans off under 0xFF", 0xFF, 0x3F, "bp1.fan", "off"},
        {"bays untouched by a fan command", 0xFF, 0x3F, "bp1.bay.0", "on"},
        {"fans on", 0xFF, 0xBF, "bp1.fan", "on"},
        {"level bit 0 cleared", 0xFF, 0x5F, "bp1.fan-level", "3"},
        {"level bit 1 cleared", 0xFF, 0x7F, "bp1.fan-level", "1"},
        {"level bit 0 set", 0xFF, 0xDF, "bp1.fan-level", "2"},
        {"level bit 1 set", 0xFF, 0x1F, "bp1.fan-level", "4"},
        {"LED failed bay 3", 0x9F, 0xEB, "bp1.led.2", "failed"},
        {"LED hot spare bay 5", 0xFF, 0xFD, "bp1.led.4", "spare"},
        {"an LED frame names no bay", 0xFF, 0xF7, "bp1.led.2", "failed"},
        {"no-operation", 0xDF, 0xFF, "bp1.bay.1", "on"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Send(3, kStatus, c.mode));
        ASSERT_TRUE(Send(3, kCommand, c.command));
        EXPECT_EQ(Output(wren, c.output), c.value) << c.what;
    }
    // A bay powered off reads unpowered, a drive still plugged.
    ASSERT_TRUE(Send(3, kStatus, 0xDF));
    ASSERT_TRUE(Send(3, kCommand, 0x5F));
    ASSERT_TRUE(Send(3, kStatus, 0xBF));
    EXPECT_EQ(Receive(3, kStatus) & 0x1F, 0x0D);  // bay 5 still warm-off
    ASSERT_TRUE(Send(3, kStatus, 0x9F));
    EXPECT_EQ(Receive(3, kStatus) & 0x1F, 0x1F);
}

TEST_F(BackplaneBoardTest, BoardOutOrSilencedDoesNotAnswer) {
    PlacedChip* wren = Place("backplane-wren", {{"position", "0"}});
    EXPECT_EQ(Read(3, 0x9F, 0), 30);
    EXPECT_EQ(Read(2, 0x9F, 0), -1) << "another channel";
    Set(wren, "bp0.present", 0);
    EXPECT_EQ(Read(3, 0x9F, 0), -1);
    EXPECT_FALSE(Send(3, 0x4D, 0xFF));
    EXPECT_EQ(Receive(3, 0x4F), -1);
    Set(wren, "bp0.present", 1);
    smbus_.Silence(3, 0x9F >> 1, 2);
    EXPECT_EQ(Read(3, 0x9F, 0), -1);
    EXPECT_EQ(Read(3, 0x9F, 0), -1);
    EXPECT_EQ(Read(3, 0x9F, 0), 30);
}

TEST_F(BackplaneBoardTest, HeronDrivesPullPinsLowAndLatchesLightLeds) {
    PlacedChip* heron = Place("backplane-heron", {{"form", "2U"}, {"position", "1"}});
    Set(heron, "drive.1.1", 1);
    Set(heron, "bp1.temp", 33);
    EXPECT_EQ(Read(3, 0x91, 0), 33);
    EXPECT_EQ(Receive(3, 0x41), 0xFD);
    ASSERT_TRUE(Send(3, 0x41, 0x1F));  // bay 3 LED failed, pins 6 and 7 low
    EXPECT_EQ(Output(heron, "bp1.led.1"), "ok");
    EXPECT_EQ(Output(heron, "bp1.led.2"), "failed");
    EXPECT_EQ(Output(heron, "bp1.pin.6"), "low");
    EXPECT_EQ(Output(heron, "bp1.pin.7"), "low");
    EXPECT_EQ(Receive(3, 0x41), 0x1D);
    Set(heron, "drive.1.1", 0);
    EXPECT_EQ(Receive(3, 0x41), 0x1F);
    // A 0 latched on a plug pin holds it low whatever the bay holds.
    ASSERT_TRUE(Send(3, 0x41, 0xFE));
    EXPECT_EQ(Receive(3, 0x41), 0xFE);
    // The board's FRU EEPROM: a board area naming it.
    EXPECT_EQ(Read(3, 0xA5, 0), 1);  // format version
    Set(heron, "bp1.present", 0);
    EXPECT_EQ(Read(3, 0xA5, 0), -1);
    EXPECT_EQ(Read(3, 0x91, 0), -1);
}

TEST_F(BackplaneBoardTest, BadBackplaneLinesAreRefused) {
    std::string error;
    EXPECT_FALSE(MakeChip("backplane-heron", context_, {{"form", "3U"}}, &error));
    EXPECT_FALSE(MakeChip("backplane-heron", context_, {{"position", "1"}}, &error));
    EXPECT_FALSE(MakeChip("backplane-wren", context_, {{"bays", "3"}}, &error));
    EXPECT_FALSE(MakeChip("backplane-wren", context_, {{"position", "4"}}, &error));
}

}  // namespace
}  // namespace qarn::sim
