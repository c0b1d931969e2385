#include "platform/board_tables.h"

#include <gtest/gtest.h>

#include "platform/sys_model.h"

namespace qarn {
namespace {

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
        EXPECT_EQ(Trans2Temp(c.raw), c.celsius) << "raw " << int{c.raw};
    }
}

TEST(Thermistor, FallsAsTheRawValueRises) {
    for (int raw = 1; raw < 256; ++raw) {
        EXPECT_LE(Trans2Temp(raw), Trans2Temp(raw - 1)) << "raw " << raw;
        EXPECT_LE(Trans2Temp(raw - 1) - Trans2Temp(raw), 2) << "raw " << raw;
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
    for (const auto& c : cases) {
        EXPECT_EQ(GetFruAddrByMBName(c.name), c.row) << '"' << c.name << '"';
    }
    EXPECT_EQ(GetFruAddrByMBName(nullptr), kNoModel);

    const MBFruAddrEntry& qb41 = g_MBFruAddr[GetFruAddrByMBName("QB- 41")];
    EXPECT_EQ(qb41.ucChannel, 2);
    EXPECT_EQ(qb41.ucSlaveAddr, 0xA1);
    EXPECT_STREQ(g_MBFruAddr[kMBFruRows].szBoardName, "#");
}

}  // namespace
}  // namespace qarn
