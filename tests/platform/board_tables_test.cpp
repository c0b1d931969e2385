/*
 * Checks two table lookups: a raw thermistor byte to degrees Celsius, and a board name to its row
 * in g_MBFruAddr, from which the channel and slave address are then read. The thermistor is held
 * by chosen edge values, by a full list of all 256 bytes and by a limit on the slope. The board
 * tests first compare the table row by row, then try names with spaces and near misses, which must
 * give kNoModel.
 */
#include "platform/board_tables.h"

#include <gtest/gtest.h>

#include <iterator>

#include "platform/sys_model.h"

namespace qarn {
namespace {

// The cases sit at the edges: 25 is the last raw value held at 100 degrees, 207 and 208 both give
// 0, and from 228 on the result stays at -10.
TEST(Thermistor, TranslatesRawBytes) {
    const struct {
        uint8_t raw;
        int32_t celsius;
    } cases[] = {
        {0, 100},  {25, 100}, {26, 99},   {28, 96},   {47, 74},   {48, 73},
        {127, 31}, {128, 30}, {207, 0},   {208, 0},   {209, -1},  {223, -7},
        {224, -8}, {227, -9}, {228, -10}, {239, -10}, {240, -10}, {255, -10},
    };
    for (const auto& c : cases) {
        // The cast to int makes a failure print the raw value as a number; a uint8_t would print
        // as a character.
        EXPECT_EQ(Trans2Temp(c.raw), c.celsius) << "raw " << int{c.raw};
    }
}

// The degrees of each run of 16 raw values, as the thermistor list reads.
TEST(Thermistor, EveryRawValueAsListed) {
    // clang-format off
    const int16_t listed[16][16] = {
        {100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100},
        {100, 100, 100, 100, 100, 100, 100, 100, 100, 100,  99,  98,  96,  95,  93,  92},
        { 90,  89,  88,  87,  85,  84,  83,  82,  81,  80,  79,  78,  77,  76,  75,  74},
        { 73,  73,  72,  71,  70,  69,  69,  68,  67,  66,  66,  65,  64,  64,  63,  62},
        { 62,  61,  60,  60,  59,  58,  58,  57,  57,  56,  56,  55,  54,  54,  53,  53},
        { 52,  52,  51,  51,  50,  50,  49,  49,  48,  48,  47,  47,  46,  46,  45,  45},
        { 44,  44,  43,  43,  42,  42,  41,  41,  40,  40,  39,  39,  39,  38,  38,  37},
        { 37,  36,  36,  36,  35,  35,  34,  34,  34,  33,  33,  32,  32,  32,  31,  31},
        { 30,  30,  30,  29,  29,  28,  28,  27,  27,  27,  26,  26,  26,  25,  25,  25},
        { 24,  24,  24,  23,  23,  23,  22,  22,  21,  21,  21,  20,  20,  20,  19,  19},
        { 18,  18,  17,  17,  17,  16,  16,  16,  15,  15,  15,  14,  14,  14,  13,  13},
        { 13,  12,  12,  12,  11,  11,  10,  10,   9,   9,   9,   8,   8,   8,   7,   7},
        {  6,   6,   6,   5,   5,   4,   4,   4,   3,   3,   2,   2,   1,   1,   1,   0},
        {  0,  -1,  -1,  -2,  -2,  -3,  -3,  -4,  -4,  -5,  -5,  -6,  -6,  -6,  -7,  -7},
        { -8,  -8,  -9,  -9, -10, -10, -10, -10, -10, -10, -10, -10, -10, -10, -10, -10},
        {-10, -10, -10, -10, -10, -10, -10, -10, -10, -10, -10, -10, -10, -10, -10, -10},
    };
    // clang-format on
    for (int raw = 0; raw < 256; ++raw) {
        // Row and column are the high and low four bits of the raw value: 47 is row 2, column 15,
        // which reads 74.
        EXPECT_EQ(Trans2Temp(static_cast<uint8_t>(raw)), listed[raw / 16][raw % 16])
            << "raw " << raw;
    }
}

// Equal neighbours are allowed, and one step may drop two degrees at most, as from 98 at raw 27 to
// 96 at raw 28. The loop starts at 1 because each value is compared with the one before it.
TEST(Thermistor, FallsAsTheRawValueRises) {
    for (int raw = 1; raw < 256; ++raw) {
        EXPECT_LE(Trans2Temp(raw), Trans2Temp(raw - 1)) << "raw " << raw;
        EXPECT_LE(Trans2Temp(raw - 1) - Trans2Temp(raw), 2) << "raw " << raw;
    }
}

// The order of rows matters as well as their content, because the lookup returns a row index.
TEST(BoardFru, RowsHoldTheBoardList) {
    const struct {
        const char* board;
        uint8_t channel;
        uint8_t address;
    } rows[] = {
        {"QB-15", 0, 0xA9}, {"QB-14", 0, 0xA9}, {"QB-12", 0, 0xA9}, {"QB-63", 0, 0xA9},
        {"QB-62", 0, 0xA1}, {"QB-65", 0, 0xA1}, {"QB-25", 0, 0xA9}, {"QB-21", 0, 0xA9},
        {"QB-64", 0, 0xA1}, {"QB-61", 0, 0xA1}, {"QB-41", 2, 0xA1}, {"QB-22", 0, 0xA1},
        {"QB-43", 0, 0xA5}, {"QB-45", 0, 0xA5}, {"QB-24", 0, 0xA1}, {"QB-23", 0, 0xA1},
        {"QB-44", 0, 0xA5}, {"QB-51", 0, 0xA5}, {"QB42", 2, 0xA1},
    };
    // A row added to or removed from one side alone stops the build, and the loop below cannot run
    // past this list.
    static_assert(std::size(rows) == kMBFruRows);
    for (int32_t row = 0; row < kMBFruRows; ++row) {
        SCOPED_TRACE(rows[row].board);
        EXPECT_STREQ(g_MBFruAddr[row].szBoardName, rows[row].board);
        EXPECT_EQ(g_MBFruAddr[row].ucChannel, rows[row].channel);
        EXPECT_EQ(g_MBFruAddr[row].ucSlaveAddr, rows[row].address);
        // Finding each name at its own row also rules out duplicates, since a repeated name could
        // give back just one of its rows.
        EXPECT_EQ(GetFruAddrByMBName(rows[row].board), row);
    }
}

TEST(BoardFru, LooksUpBoardsWithoutSpaces) {
    const std::string longName = "QB-41QB-41QB-41QB-41";
    const struct {
        const char* name;
        int32_t row;
    } cases[] = {
        {"QB-15", 0},
        {"QB-41", 10},
        {"QB- 41", 10},
        {" Q B-4 1 ", 10},
        {"QB-51", 17},
        {"QB42", 18},
        {"QB-42", kNoModel},
        {"qb-41", kNoModel},
        {"QB-4", kNoModel},
        {"QB-411", kNoModel},
        {"QB-99", kNoModel},
        {"", kNoModel},
        {"   ", kNoModel},
        {"#", kNoModel},
        {longName.c_str(), kNoModel},
        {"QB-41       x", kNoModel},
    };
    // Spaces are dropped anywhere in the name, so " Q B-4 1 " finds QB-41. What remains must match
    // in full and in case: "QB-41       x" becomes QB-41x and fails, and QB42 is a board while
    // QB-42 is not. "#" must fail although the table holds it.
    for (const auto& c : cases) {
        EXPECT_EQ(GetFruAddrByMBName(c.name), c.row) << '"' << c.name << '"';
    }
    // A null name is accepted input and counts as not found.
    EXPECT_EQ(GetFruAddrByMBName(nullptr), kNoModel);

    const MBFruAddrEntry& qb41 = g_MBFruAddr[GetFruAddrByMBName("QB- 41")];
    EXPECT_EQ(qb41.ucChannel, 2);
    EXPECT_EQ(qb41.ucSlaveAddr, 0xA1);
    // The closing "#" entry lies one past the counted rows, so the array holds at least kMBFruRows
    // + 1 entries.
    EXPECT_STREQ(g_MBFruAddr[kMBFruRows].szBoardName, "#");
}

}  // namespace
}  // namespace qarn
