/*
 * Feeds profile text to ParseProfile and checks the Profile it fills or the error it reports, then
 * tests the two helpers that turn a profile name into a path and a word into a number. Parsing
 * goes line by line, and a bad line is reported with its number, which is why the texts here are
 * built with known line positions.
 */
#include "sim/profile.h"

#include <gtest/gtest.h>

namespace qarn::sim {
namespace {

// One text holds each keyword the parser knows, along with a comment and a blank line, which are
// skipped.
TEST(Profile, ParsesEveryKeyword) {
    const char* text =
        "# comment\n"
        "\n"
        "model Halvor\n"
        "model-id 4\n"
        "dmi system-product Halvor\n"
        "dmi board-manufacturer MORVATH Inc.\n"
        "dmi system-serial\n"
        "cpu 2800 populated Server CPU 2.80GHz\n"
        "cpu 0 empty\n"
        "memory-check ecc64\n"
        "memory DIMM1 256\n"
        "memory DIMM2 none\n"
        "slot PCI1 64 in-use\n"
        "chip hx5810f smbus=0:0x5A input.temp1=temp.cpu1 isa=0x295 input.chassis=!door\n"
        "input temp.cpu1 C -5\n";
    Profile p;
    std::string error;
    ASSERT_TRUE(ParseProfile(text, &p, &error)) << error;
    EXPECT_EQ(p.model, "Halvor");
    EXPECT_EQ(p.modelId, 4);
    EXPECT_EQ(p.dmi.systemProduct, "Halvor");
    EXPECT_EQ(p.dmi.boardManufacturer, "MORVATH Inc.");
    // A dmi field may be given without a value and is then empty, not an error.
    EXPECT_EQ(p.dmi.systemSerial, "");
    ASSERT_EQ(p.cpus.size(), 2u);
    EXPECT_EQ(p.cpus[0].mhz, 2800);
    EXPECT_EQ(p.cpus[0].status, kDmiCpuPopulatedEnabled);
    EXPECT_EQ(p.cpus[0].version, "Server CPU 2.80GHz");
    EXPECT_EQ(p.cpus[1].status, kDmiCpuEmpty);
    // Stored as the DMI code, not as the number written: ecc64 becomes 6. The slot below follows
    // the same rule, with width 64 stored as 6 and in-use as 4.
    EXPECT_EQ(p.memoryCheck, 6);
    ASSERT_EQ(p.memory.size(), 2u);
    EXPECT_EQ(p.memory[0].sizeMb, 256);
    EXPECT_EQ(p.memory[1].sizeMb, 0);
    ASSERT_EQ(p.slots.size(), 1u);
    EXPECT_EQ(p.slots[0].width, 6);
    EXPECT_EQ(p.slots[0].usage, 4);
    ASSERT_EQ(p.chips.size(), 1u);
    EXPECT_EQ(p.chips[0].kind, "hx5810f");
    EXPECT_EQ(p.chips[0].line, 14);
    EXPECT_EQ(p.chips[0].Param("smbus"), "0:0x5A");
    EXPECT_EQ(p.chips[0].Param("isa"), "0x295");
    EXPECT_FALSE(p.chips[0].Param("bus").has_value());
    using Options = std::vector<std::pair<std::string, std::string>>;
    // Options keeps the order of the line and leaves out the input.* words, which become Bindings.
    EXPECT_EQ(p.chips[0].Options(), (Options{{"smbus", "0:0x5A"}, {"isa", "0x295"}}));
    ASSERT_EQ(p.chips[0].Bindings().size(), 2u);
    EXPECT_EQ(p.chips[0].Bindings()[0].chipInput, "temp1");
    EXPECT_EQ(p.chips[0].Bindings()[0].boardInput, "temp.cpu1");
    EXPECT_FALSE(p.chips[0].Bindings()[0].inverted);
    EXPECT_EQ(p.chips[0].Bindings()[1].boardInput, "door");
    // The leading "!" marks the binding as inverted and is not part of the board input's name.
    EXPECT_TRUE(p.chips[0].Bindings()[1].inverted);
    ASSERT_EQ(p.inputs.size(), 1u);
    EXPECT_EQ(p.inputs[0].value, -5);
}

TEST(Profile, RejectsBadLinesNamingTheLine) {
    struct Case {
        const char* line;
        const char* why;
    } cases[] = {
        {"colour blue", "unknown keyword 'colour'"},
        {"model-id x", "model-id needs a number"},
        {"model ABCDEFGHIJKLMNOPQRST", "model name must have 1-19 characters"},
        {"dmi chassis-type 3", "unknown dmi field 'chassis-type'"},
        {"cpu fast populated X", "cpu needs"},
        {"cpu 2400 sleeping X", "cpu needs"},
        {"memory DIMM1 300", "power of two"},
        {"memory DIMM1", "memory needs"},
        {"memory-check ecc16", "unknown memory-check"},
        {"slot PCI1 24 in-use", "slot needs"},
        {"chip", "chip needs a kind"},
        {"chip hq3 smbus", "not key=value"},
        {"input fan.1 rpm", "input needs"},
        {"input fan.1 rpm 12k", "input needs"},
    };
    for (const Case& c : cases) {
        Profile p;
        std::string error;
        std::string text = std::string("model X\n") + c.line + "\n";
        EXPECT_FALSE(ParseProfile(text, &p, &error)) << c.line;
        EXPECT_EQ(error.rfind("line 2: ", 0), 0u) << error;
        EXPECT_NE(error.find(c.why), std::string::npos) << c.line << " -> " << error;
    }
}

TEST(Profile, NeedsAModel) {
    Profile p;
    std::string error;
    EXPECT_FALSE(ParseProfile("model-id 3\n", &p, &error));
    // The missing model is a fault of the whole text, so the message carries no line number.
    EXPECT_EQ(error, "no model line");
}

// A bare name is looked up in the board folder with ".board" added, while a path is used as it
// stands.
TEST(Profile, NamesMapToTheBoardFolder) {
    EXPECT_EQ(ProfilePath("default"), BoardDirectory() + "/default.board");
    EXPECT_EQ(ProfilePath("./mine.board"), "./mine.board");
    EXPECT_EQ(ProfilePath("/x/y.board"), "/x/y.board");
}

// Trailing text such as the C in "75C" spoils the whole word. 256 and -129 lie just outside the
// range -128 to 255 and are refused rather than clamped.
TEST(Profile, NumbersTakeTheWholeWordWithinRange) {
    struct Case {
        const char* word;
        bool ok;
        int64_t value;
    } cases[] = {
        {"75", true, 75},  {"-3", true, -3},  {"0x1F", true, 31}, {"", false, 0},
        {"7 5", false, 0}, {"75C", false, 0}, {"256", false, 0},  {"-129", false, 0},
    };
    for (const Case& c : cases) {
        int64_t v = 0;
        EXPECT_EQ(ParseNumber(c.word, -128, 255, &v), c.ok) << c.word;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.word;
        }
    }
}

}  // namespace
}  // namespace qarn::sim
