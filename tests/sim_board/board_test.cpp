/*
 * Tests how a text profile becomes a board: inputs, chips on their ports and bus addresses, the
 * BIOS memory window and the port trace. Most tests pass a few profile lines through
 * BuildFromText, while others load profiles by name or path through Board::Load. Either way a
 * failure gives a null board and an error text, which the refusal tests compare. Boards run on the
 * virtual clock.
 */
#include "sim/board.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "tests/support/test_root.h"

namespace qarn::sim {
namespace {

// Answers each read with 0x10 plus the offset, so the value shows which port of the claimed range
// was reached: 0x296 in a range starting at 0x295 reads 0x11.
class CountingDevice : public PortDevice {
  public:
    uint8_t Read(uint16_t offset) override { return static_cast<uint8_t>(0x10 + offset); }
    void Write(uint16_t, uint8_t value) override { last = value; }
    uint8_t last = 0;
};

std::unique_ptr<Board> BuildFromText(const std::string& text, std::string* error) {
    Profile p;
    if (!ParseProfile(text, &p, error))
        return nullptr;
    p.source = "test.board";
    return Board::Build(std::move(p), Clock::Mode::kVirtual, error);
}

TEST(Board, EveryProfileLoads) {
    std::vector<std::string> names = ProfileNames();
    // Without this check an empty profile directory would let the loop pass with nothing tested.
    ASSERT_FALSE(names.empty()) << BoardDirectory();
    for (const std::string& name : names) {
        std::string error;
        std::unique_ptr<Board> board = Board::Load(name, Clock::Mode::kVirtual, &error);
        ASSERT_TRUE(board) << name << ": " << error;
        EXPECT_NE(board->PhysMemory(kBiosAreaBase, kBiosAreaSize), nullptr) << name;
        EXPECT_FALSE(board->inputs().List().empty()) << name;
    }
}

TEST(Board, LoadReportsAMissingProfile) {
    std::string error;
    EXPECT_FALSE(Board::Load("no-such-board", Clock::Mode::kVirtual, &error));
    // The name given to Load has ".board" appended to form the file name.
    EXPECT_NE(error.find("no-such-board.board: cannot be read"), std::string::npos) << error;
}

TEST(Board, ProfileInputsBecomeBoardInputs) {
    std::string error;
    auto board = BuildFromText("model X\ninput temp.cpu1 C 40\ninput chassis 0/1 0\n", &error);
    ASSERT_TRUE(board) << error;
    std::vector<InputReading> list = board->inputs().List();
    // Asserted rather than expected, because the lines below index into the list, which keeps the
    // order of declaration.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "temp.cpu1");
    EXPECT_EQ(list[0].value, 40);
    EXPECT_EQ(list[1].unit, "0/1");
}

TEST(Board, RejectsDuplicateInputsAndUnknownChips) {
    struct Case {
        const char* text;
        // A part of the expected error text. Line numbers count from 1 and include blank lines.
        // Profiles write SMBus addresses in 8-bit form while the message shows 7 bits, so 0x92 is
        // reported as 0x49.
        const char* why;
    } cases[] = {
        {"model X\ninput fan.1 rpm 1\ninput fan.1 rpm 2\n", "input 'fan.1' is declared twice"},
        {"model X\ninput ok 0/1 1\n", "input 'ok'"},
        {"model X\n\nchip lm99 smbus=0:0x5A\n", "test.board: line 3: unknown chip type lm99"},
        {"model X\ninput fan.1 rpm 1\nchip bmc input.fan1=fan.2\n",
         "line 3: input.fan1 names no board input 'fan.2'"},
        {"model X\ninput fan.1 rpm 1\nchip bmc input.=fan.1\n", "line 3: input. names"},
        {"model X\ninput fan.1 rpm 1\nchip ich-smbus\nchip hq3 input.fan3=fan.1\n",
         "line 4: hq3 has no input 'fan3'"},
        {"model X\ninput fan.1 C 1\nchip ich-smbus\nchip hq3 input.fan1=fan.1\n",
         "line 4: input.fan1 takes rpm, 'fan.1' is in C"},
        {"model X\nchip hx5810f vendor=0x77\n", "line 2: the HX5810F carries vendor id"},
        {"model X\ninput t C 1\nchip ich-smbus\nchip hq3 input.temp1=!t\n",
         "line 4: input.temp1 is no 0/1 input to invert"},
        // Two chips on one place would each answer for the other.
        {"model X\nchip ich-smbus\nchip ich-smbus\n",
         "test.board: line 3: ports 0xe800-0xe80f are taken by another chip"},
        {"model X\nchip ich-smbus\nchip cpu-temp smbus=0:0x92\nchip cpu-temp smbus=0:0x92\n",
         "test.board: line 4: SMBus address 0x49 on channel 0 is taken by another chip"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(BuildFromText(c.text, &error)) << c.text;
        EXPECT_NE(error.find(c.why), std::string::npos) << error;
    }
}

// The same chip kind at two addresses is two chips; two chips on one port
// range or bus address are refused with the other profile errors above.
TEST(Board, OneChipKindAtTwoAddressesIsTwoChips) {
    std::string error;
    // The two addresses are 0x49 and 0x48 in 7-bit form, so neither chip takes the other's place.
    EXPECT_TRUE(BuildFromText(
        "model X\nchip ich-smbus\nchip cpu-temp smbus=0:0x92\nchip cpu-temp smbus=0:0x90\n",
        &error))
        << error;
}

// A profile is a page or two of text: a larger file, or a device that never
// ends, is refused before it fills the memory.
TEST(Board, AProfileLargerThanOneMebibyteIsRefused) {
    test::TestRoot root;
    const std::string big = root.Real("/big.board");
    {
        // The inner block closes the stream, so the whole file is written out before Load reads
        // it.
        std::ofstream out(big);
        // The '#' run alone is exactly 1 MiB; the model line and the last newline push the file 9
        // bytes over the limit.
        out << "model X\n" << std::string((1 << 20), '#') << "\n";
    }
    // /dev/zero never reaches an end, so the limit has to act during reading. Both names are full
    // paths, and the error repeats them unchanged.
    for (const std::string& path : {big, std::string("/dev/zero")}) {
        std::string error;
        EXPECT_FALSE(Board::Load(path, Clock::Mode::kVirtual, &error)) << path;
        EXPECT_EQ(error, path + ": larger than 1 MiB, no board profile");
    }
}

// Many inputs load (in linear time: a name is found through an index).
TEST(Board, TwentyThousandInputsLoad) {
    std::string text = "model X\n";
    for (int i = 0; i < 20000; ++i) text += "input t." + std::to_string(i) + " C 20\n";
    std::string error;
    auto board = BuildFromText(text, &error);
    ASSERT_TRUE(board) << error;
    EXPECT_EQ(board->inputs().List().size(), 20000u);
    // Uses the last name declared, the farthest one for a search from the front.
    EXPECT_TRUE(board->inputs().Set("t.19999", 30));
    EXPECT_EQ(board->inputs().Get("t.19999"), 30);
}

TEST(Board, ChipKindsWithoutModelsAreListed) {
    std::string error;
    std::string kind;
    // Takes the first listed kind that the predicate confirms, so the test does not depend on any
    // particular chip lacking a model.
    for (const char* k : UnmodelledChipKinds()) {
        if (kind.empty() && IsUnmodelledChipKind(k))
            kind = k;
    }
    if (kind.empty())
        GTEST_SKIP() << "every chip kind is modelled";
    auto board = BuildFromText("model X\nchip ich-smbus\nchip " + kind + "\n", &error);
    ASSERT_TRUE(board) << error;
    // Only ich-smbus becomes a chip; the other kind is recorded by name and does not make the
    // build fail.
    EXPECT_EQ(board->chips().size(), 1u);
    EXPECT_EQ(board->unmodelled(), std::vector<std::string>{kind});
}

TEST(Board, PhysMemoryStaysInsideTheBiosArea) {
    std::string error;
    auto board = BuildFromText("model X\n", &error);
    ASSERT_TRUE(board) << error;
    const uint32_t end = kBiosAreaBase + kBiosAreaSize;
    EXPECT_NE(board->PhysMemory(kBiosAreaBase, kBiosAreaSize), nullptr);
    EXPECT_NE(board->PhysMemory(end - 1, 1), nullptr);
    // An empty range that starts right at the end still counts as inside, whereas two bytes from
    // end - 1 do not.
    EXPECT_NE(board->PhysMemory(end, 0), nullptr);
    EXPECT_EQ(board->PhysMemory(end - 1, 2), nullptr);
    EXPECT_EQ(board->PhysMemory(kBiosAreaBase - 1, 2), nullptr);
    // Address plus size would wrap to 1 in 32 bits and seem to lie below the end.
    EXPECT_EQ(board->PhysMemory(0xFFFFFFFF, 2), nullptr);
    // Here the sum wraps in size_t to one below the base, so a plain comparison of address plus
    // size with the end would accept it.
    EXPECT_EQ(board->PhysMemory(kBiosAreaBase, SIZE_MAX), nullptr);
}

TEST(Board, TraceLinesShowEachPortAccess) {
    std::string error;
    auto board = BuildFromText("model X\n", &error);
    ASSERT_TRUE(board) << error;
    CountingDevice dev;
    board->ports().Claim(0x295, 2, &dev);
    board->ports().Inb(0x296);  // not traced yet
    board->SetTrace(true);
    board->ports().Outb(0x295, 0x27);
    EXPECT_EQ(board->ports().Inb(0x296), 0x11);
    // No device claims 0x300: the read gives 0xFF and is still traced.
    EXPECT_EQ(board->ports().Inb(0x300), 0xFF);
    EXPECT_EQ(board->TakeTrace(),
              (std::vector<std::string>{"out 0x0295 0x27", "in 0x0296 0x11", "in 0x0300 0xff"}));
    // TakeTrace hands the lines over and empties the trace, so a second call finds nothing.
    EXPECT_TRUE(board->TakeTrace().empty());
    // This read is recorded, and switching the trace on again must discard it.
    board->ports().Inb(0x296);
    board->SetTrace(true);  // on again starts afresh
    EXPECT_TRUE(board->TakeTrace().empty());
    board->SetTrace(false);
    board->ports().Inb(0x296);
    EXPECT_TRUE(board->TakeTrace().empty());
    // The device is declared after the board and so is destroyed first; releasing it keeps the bus
    // from holding a dangling pointer.
    board->ports().Release(&dev);
}

}  // namespace
}  // namespace qarn::sim
