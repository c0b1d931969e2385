// The conversions by chip type, the fan number mapping and the divisor cache.
#include "agent/translate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/poll_monitor.h"
#include "platform/board_tables.h"
#include "platform/sys_model.h"
#include "tests/polling/polling_fixture.h"
#include "tests/support/sys_log_capture.h"

namespace qarn {
namespace {

using test::PollingTest;

using Conversion = void (*)(uint8_t, int32_t*);

enum Monitor { kCode, kPort };  // a main-monitor sensor code, or a second-monitor port

// One raw byte with its result on one chip type. The same code appears with several chips because
// the formula changes with the chip: code 37 at raw 200 gives -11125 on chip 1, -12715 on chip 3
// and 0 on chip 5.
struct ConversionCase {
    int32_t chip;
    Monitor monitor;
    int32_t code;
    Conversion convert;  // the named conversion of that code
    uint8_t raw;
    // Truncation is part of the contract and drops toward zero on the negative rails as well:
    // (1600-2900)*288/56 is -6685.7 and must give -6685, not -6686. Dividing before multiplying
    // would change these results.
    int32_t expected;
};

// Worked out by hand from the formulas, 32-bit integers truncating toward zero.
const ConversionCase kConversionCases[] = {
    {1, kCode, 32, LM78_Vcore1Translate, 100, 1600},
    {5, kCode, 32, LM78_Vcore1Translate, 100, 1158},  // 296700 / 256
    {6, kCode, 33, LM78_Vcore2Translate, 110, 1760},
    {5, kCode, 33, LM78_Vcore2Translate, 255, 2955},  // 756585 / 256
    {5, kCode, 34, LM78_3VTranslate, 100, 2317},      // 296700 / 128
    {2, kCode, 34, LM78_3VTranslate, 206, 3296},
    {6, kCode, 35, LM78_5VTranslate, 186, 5002},    // 5002656 / 1000
    {5, kCode, 35, LM78_5VTranslate, 215, 4983},    // 637905 / 128
    {5, kCode, 36, LM78_12VTranslate, 195, 11978},  // 30663945 / 2560
    {6, kCode, 36, LM78_12VTranslate, 188, 12032},
    {3, kCode, 36, LM78_12VTranslate, 197, 11977},  // 11977600 / 1000
    {1, kCode, 36, LM78_12VTranslate, 197, 11977},
    {2, kCode, 37, LM78_N12VTranslate, 100, -6685},   // (1600-2900)*288/56
    {1, kCode, 37, LM78_N12VTranslate, 200, -11125},  // -(6720000/604)
    {6, kCode, 37, LM78_N12VTranslate, 200, -11125},
    {3, kCode, 37, LM78_N12VTranslate, 200, -12715},  // (-38400*200)/604
    {5, kCode, 37, LM78_N12VTranslate, 200, 0},
    {2, kCode, 37, LM78_N12VTranslate, 255, 6068},  // (4080-2900)*288/56: positive above 181
    {2, kCode, 38, LM78_N5VTranslate, 100, -2684},  // (1600-2454)*176/56
    {1, kCode, 38, LM78_N5VTranslate, 200, -4815},  // -(2908800/604)
    {3, kCode, 38, LM78_N5VTranslate, 200, -4815},
    {5, kCode, 38, LM78_N5VTranslate, 200, 0},
    {1, kCode, 39, LM78_TempTranslate, 45, 45},
    {6, kCode, 39, LM78_TempTranslate, 123, 123},
    {2, kCode, 39, LM78_TempTranslate, 124, 0},
    {1, kCode, 80, LM78_CPU1TempTranslate, 255, 0},
    {3, kCode, 81, LM78_CPU2TempTranslate, 60, 60},
    {5, kPort, 0, HX810_5VSBTranslate, 215, 4983},
    {1, kPort, 0, HX810_5VSBTranslate, 186, 5002},
    {5, kPort, 1, HX810_CMOSBatteryTranslate, 190, 0},
    {6, kPort, 1, HX810_CMOSBatteryTranslate, 190, 3040},
    {2, kPort, 2, HX810_2dot5VTranslate, 156, 2496},
    {5, kPort, 3, HX810_1dot5VTranslate, 94, 0},
    {3, kPort, 3, HX810_1dot5VTranslate, 94, 1504},
    {1, kPort, 4, HX810_NVRAMBatteryTranslate, 200, 3200},
    {5, kPort, 5, HX810_3VSBTranslate, 142, 3291},  // 421314 / 128
    {2, kPort, 5, HX810_3VSBTranslate, 206, 3296},
};

// Takes each case along two paths, through the dispatcher by code or port and through the named
// conversion directly. A wrong entry in the dispatcher thus shows apart from a wrong formula.
TEST_F(PollingTest, ConversionsFollowTheChipType) {
    for (const ConversionCase& c : kConversionCases) {
        HwConf().WBLM78Connect = c.chip;
        // No case expects 12345, so a conversion that returns without writing its result fails,
        // which matters most where the expected value is 0.
        int32_t byCode = 12345;
        if (c.monitor == kCode)
            Translation(c.code, c.raw, &byCode);
        else
            HX810_Translation(c.code, c.raw, &byCode);
        int32_t named = 12345;
        c.convert(c.raw, &named);
        EXPECT_EQ(byCode, c.expected)
            << c.monitor << " " << c.code << " chip " << c.chip << " raw " << int(c.raw);
        EXPECT_EQ(named, c.expected) << c.monitor << " " << c.code << " chip " << c.chip;
    }
}

// The expected values come from Trans2Temp itself, so this pins the offsets, 4 degrees down for
// the system sensor and 8 up for both CPUs, and not the contents of the table.
TEST_F(PollingTest, ThermistorChipReadsItsTableWithTheSensorOffset) {
    HwConf().WBLM78Connect = kMonitorPC87366;
    // Includes both ends of the byte's range, where an index into the table would first go wrong.
    for (int raw : {0, 40, 128, 200, 255}) {
        int32_t system = 0, cpu1 = 0, cpu2 = 0;
        LM78_TempTranslate(raw, &system);
        LM78_CPU1TempTranslate(raw, &cpu1);
        LM78_CPU2TempTranslate(raw, &cpu2);
        EXPECT_EQ(system, Trans2Temp(raw) - 4) << raw;
        EXPECT_EQ(cpu1, Trans2Temp(raw) + 8) << raw;
        EXPECT_EQ(cpu2, Trans2Temp(raw) + 8) << raw;
    }
}

// The result is 0 or 1, not the masked bit: 0xFF gives 1 and not 16, while 0xEF, every bit but bit
// 4, gives 0. An intrusion setting of 2 counts as present just as 1 does. Chip 0 or intrusion 0
// forces 0 even with the bit set.
TEST_F(PollingTest, ChassisIsBitFourOnlyWithAMonitorAndAnIntrusionInput) {
    struct Case {
        int32_t chip;
        int32_t intrusion;
        uint8_t raw;
        int32_t expected;
    } cases[] = {
        {1, 1, 0x10, 1}, {1, 1, 0xEF, 0}, {6, 2, 0xFF, 1}, {0, 1, 0x10, 0}, {2, 0, 0x10, 0},
    };
    for (const Case& c : cases) {
        HwConf().WBLM78Connect = c.chip;
        HwConf().LM78ChassisIntrusionExist = c.intrusion;
        // Starts outside the possible results, so a 0 has to be written and cannot be left over.
        int32_t value = -1;
        LM78_ChassisStatusTranslate(c.raw, &value);
        EXPECT_EQ(value, c.expected) << c.chip << " " << c.intrusion << " " << int(c.raw);
    }
}

// The same raw byte goes through two records with different chips. Raw 100 gives -5562 under the
// W8378x rule and -6685 under the HX5810F rule, so the value tells which record was read.
TEST_F(PollingTest, ConversionsReadAGivenRecordInsteadOfTheSegment) {
    HwConf().WBLM78Connect = kMonitorHX5810F;
    MBConfData probed{};
    probed.WBLM78Connect = kMonitorW8378x;
    SetTranslateConf(&probed);
    int32_t value = 0;
    LM78_N12VTranslate(100, &value);
    EXPECT_EQ(value, -5562);  // -(3360000/604): the W83781D rule, not the HX5810F one
    // Passing null brings back the segment's record, whose chip has stayed the HX5810F throughout.
    SetTranslateConf(nullptr);
    LM78_N12VTranslate(100, &value);
    EXPECT_EQ(value, -6685);
}

struct FanCase {
    int32_t chip;
    int fan;
    uint8_t divisorByte;  // what the driver answers for 0xF0 + fan
    uint8_t raw;
    // Apart from the chip 5 cases for fans 1, 2 and 4, this is 1350000 / (raw * divisor): raw 150
    // with divisor 8 gives 1125. On chip 5, fans 1 and 2 give 61440 / raw with no divisor.
    int32_t rpm;
    // Also true where the speed comes out as 0: on chip 1 a raw of 0 or 255 still reads the
    // divisor.
    bool readsDivisor;
};

// A raw of 255 means speed 0 for the divisor formula but is an ordinary count for chip 5's fan 1,
// where it gives 240. A raw of 0 gives 0 under both formulas, so neither divides by it.
TEST_F(PollingTest, FanSpeedFollowsChipAndDivisor) {
    const FanCase cases[] = {
        {1, 1, 2, 100, 6750, true},  {1, 1, 4, 100, 3375, true},
        {1, 2, 0, 100, 6750, true},  // a divisor of 0 is used as 2
        {1, 1, 2, 255, 0, true},     {1, 1, 2, 0, 0, true},
        {1, 3, 8, 150, 4500, false},  // fans 3-5 use 2 unless the chip is an HX5810F
        {2, 3, 8, 150, 1125, true},  {3, 4, 8, 150, 1125, true},
        {5, 5, 8, 100, 6750, false}, {2, 5, 4, 100, 3375, true},
        {1, 6, 4, 100, 3375, true},  {5, 12, 8, 50, 3375, true},
        {6, 9, 2, 255, 0, true},     {5, 1, 8, 255, 240, false},  // 61440 / 255
        {5, 4, 8, 0, 0, false},      {5, 2, 8, 120, 512, false},
    };
    for (const FanCase& c : cases) {
        // The first two cases use the same fan with divisors 2 and 4. With a kept cache the second
        // would still compute with 2 and give 6750, not 3375, and would show no register read.
        ResetFanDivisorCache();
        orlo_.commands.clear();
        orlo_.codesRead.clear();
        HwConf().WBLM78Connect = c.chip;
        orlo_.registers[kFanDivisorRegister + c.fan] = c.divisorByte;
        EXPECT_EQ(LM78_FanTranslate(c.fan, c.raw), c.rpm)
            << "chip " << c.chip << " fan " << c.fan << " raw " << int(c.raw);
        // Either exactly one read of the fan's own register or none at all, so a divisor that is
        // read and then ignored fails too.
        const std::vector<int32_t> reads = c.readsDivisor
                                               ? std::vector<int32_t>{kFanDivisorRegister + c.fan}
                                               : std::vector<int32_t>{};
        EXPECT_EQ(orlo_.codesRead, reads) << "chip " << c.chip << " fan " << c.fan;
    }
}

TEST_F(PollingTest, NamedFanConversionsAreTheirFans) {
    int32_t (*const named[kFanCount])(uint8_t) = {
        LM78_Fan1Translate, LM78_Fan2Translate,  LM78_Fan3Translate,  LM78_Fan4Translate,
        LM78_Fan5Translate, LM78_Fan6Translate,  LM78_Fan7Translate,  LM78_Fan8Translate,
        LM78_Fan9Translate, LM78_Fan10Translate, LM78_Fan11Translate, LM78_Fan12Translate,
    };
    // On this chip fans 3 to 5 read their divisor as well. On chip 1 they would use a fixed 2 and
    // the speeds below would not tell them apart.
    HwConf().WBLM78Connect = kMonitorHX5810FAlt;
    // Gives each fan its own number as divisor, so a function tied to another fan returns another
    // speed: at raw 10, fan 1 gives 135000 and fan 2 gives 67500.
    for (int fan = 1; fan <= kFanCount; ++fan) orlo_.registers[kFanDivisorRegister + fan] = fan;
    for (int fan = 1; fan <= kFanCount; ++fan)
        EXPECT_EQ(named[fan - 1](10), 1350000 / (10 * fan)) << fan;
}

TEST_F(PollingTest, DivisorIsReadOnceAndRetriedAfterAFailure) {
    test::SysLogCapture log;
    HwConf().WBLM78Connect = kMonitorW8378x;
    orlo_.registers[0xF1] = 8;
    orlo_.failingRegisters = {0xF1};
    // Failed reads use 2, log each time and are tried again.
    EXPECT_EQ(LM78_Fan1Translate(100), 6750);
    EXPECT_EQ(LM78_Fan1Translate(100), 6750);
    // The cache is indexed from 0, so fan 1 is entry 0. Read stays 0 after a failure, which is
    // what lets the next call ask the driver again.
    EXPECT_EQ(FanDivisorCache[0].Read, 0);
    orlo_.failingRegisters.clear();
    // The first successful read brings in the real divisor: 1350000 / (100 * 8) is 1687.5,
    // truncated to 1687.
    EXPECT_EQ(LM78_Fan1Translate(100), 1687);
    orlo_.registers[0xF1] = 2;  // a later change is not seen: the divisor stays
    EXPECT_EQ(LM78_Fan1Translate(100), 1687);
    // Two failed reads and one good one. The fourth conversion is answered from the cache and
    // sends no command.
    EXPECT_EQ(orlo_.Count(LM78_GetOne), 3);
    EXPECT_EQ(orlo_.Count(LM78_GetValue), 0);
    EXPECT_EQ(FanDivisorCache[0].Read, 1);
    EXPECT_EQ(FanDivisorCache[0].Divisor, 8);
    const std::string error =
        "Error #84(LM78_Fan1Translate): Ioctl (LM78_GetOne) error to get Fan1 divisor!";
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{error, error}));
}

// The error numbers have gaps, 87 for fan 4, 101 for fan 5 and 103 for fan 6, so they cannot be
// worked out from the fan number by adding a constant.
TEST_F(PollingTest, DivisorErrorsNameTheirFan) {
    test::SysLogCapture log;
    // The chip matters here: with one that uses a fixed divisor for fans 3 to 5, those fans would
    // send no request and log nothing.
    HwConf().WBLM78Connect = kMonitorHX5810F;
    for (int fan = 1; fan <= kFanCount; ++fan) orlo_.failingRegisters.insert(0xF0 + fan);
    for (int fan = 1; fan <= kFanCount; ++fan) LM78_FanTranslate(fan, 100);
    const std::vector<std::string> expected = {
        "Error #84(LM78_Fan1Translate): Ioctl (LM78_GetOne) error to get Fan1 divisor!",
        "Error #85(LM78_Fan2Translate): Ioctl (LM78_GetOne) error to get Fan2 divisor!",
        "Error #86(LM78_Fan3Translate): Ioctl (LM78_GetOne) error to get Fan3 divisor!",
        "Error #87(LM78_Fan4Translate): Ioctl (LM78_GetOne) error to get Fan4 divisor!",
        "Error #101(LM78_Fan5Translate): Ioctl (LM78_GetOne) error to get Fan5 divisor!",
        "Error #103(LM78_Fan6Translate): Ioctl (LM78_GetOne) error to get Fan6 divisor!",
        "Error #104(LM78_Fan7Translate): Ioctl (LM78_GetOne) error to get Fan7 divisor!",
        "Error #105(LM78_Fan8Translate): Ioctl (LM78_GetOne) error to get Fan8 divisor!",
        "Error #106(LM78_Fan9Translate): Ioctl (LM78_GetOne) error to get Fan9 divisor!",
        "Error #107(LM78_Fan10Translate): Ioctl (LM78_GetOne) error to get Fan10 divisor!",
        "Error #108(LM78_Fan11Translate): Ioctl (LM78_GetOne) error to get Fan11 divisor!",
        "Error #109(LM78_Fan12Translate): Ioctl (LM78_GetOne) error to get Fan12 divisor!",
    };
    EXPECT_EQ(log.Texts(), expected);
}

// Maps a fan's sensor code to a slot counted from 0. Scheme 3 turns the first three fans round, 1
// to slot 2, 2 to slot 0 and 3 to slot 1. Scheme 2 exchanges pairs from fan 5 on, so fans 5 and 6
// take slots 6 and 7, and fans 7 and 8 take 4 and 5. Under scheme 0 the chip decides: fan 1 takes
// slot 0 on chip 1 but slot 1 on chip 2.
TEST_F(PollingTest, FanNumbersFollowTheModelsScheme) {
    struct Case {
        int32_t scheme;
        int32_t chip;
        int fan;
        int32_t slot;
    } cases[] = {
        {3, 1, 1, 2},   {6, 1, 1, 1},   {2, 2, 1, 0},  {4, 1, 1, 0},  {5, 3, 1, 0}, {0, 2, 1, 1},
        {0, 3, 1, 1},   {0, 4, 1, 1},   {0, 1, 1, 0},  {1, 1, 1, 1},  {7, 5, 1, 0}, {3, 1, 2, 0},
        {6, 2, 2, 0},   {2, 1, 2, 1},   {5, 1, 2, 1},  {0, 2, 2, 2},  {1, 1, 2, 0}, {0, 1, 2, 1},
        {3, 2, 3, 1},   {6, 1, 3, 2},   {4, 2, 3, 2},  {0, 3, 3, 0},  {0, 1, 3, 2}, {1, 6, 3, 2},
        {3, 1, 4, 3},   {2, 2, 4, 3},   {2, 1, 5, 6},  {2, 1, 6, 7},  {2, 1, 7, 4}, {2, 1, 8, 5},
        {2, 1, 9, 10},  {2, 1, 10, 11}, {2, 1, 11, 8}, {2, 1, 12, 9}, {0, 1, 5, 4}, {4, 2, 9, 8},
        {7, 1, 12, 11},
    };
    // A reference into the model table, so setting the scheme in the loop changes the entry for
    // the current model that MapFanNumber goes by.
    ModelCaps& caps = g_SysModel[g_nSysModelIndex].SysModelCaps;
    for (const Case& c : cases) {
        caps.nFanDivisorScheme = c.scheme;
        HwConf().WBLM78Connect = c.chip;
        EXPECT_EQ(MapFanNumber(kCodeFan1 + c.fan - 1), c.slot)
            << "scheme " << c.scheme << " chip " << c.chip << " fan " << c.fan;
    }
    // Codes 39 and 52 lie just outside the fan codes 40 to 51. The 0 they give is also a valid
    // slot, such as fan 1's under scheme 0 on chip 1, so a caller cannot use it to detect a code
    // that is no fan.
    for (int32_t code : {39, 52, 66, 0}) EXPECT_EQ(MapFanNumber(code), 0) << code;
}

}  // namespace
}  // namespace qarn
