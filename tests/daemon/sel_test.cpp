// The SEL text line, the sensor names and the template records.
#include "agent/sel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "agent/translate.h"

namespace qarn {
namespace {

// The time is stored with its lowest byte first, so 0x5F5E1000 becomes 00 10 5E 5F. Bytes that are
// not set here stay 0.
SelRecord Record(uint8_t sensorType, uint8_t number, uint8_t dirType, uint8_t d1, uint8_t d2,
                 uint8_t d3, uint32_t time = 0x5F5E1000) {
    SelRecord r{};
    r[kSelRecordType] = kSelSystemRecord;
    for (int i = 0; i < 4; ++i) r[kSelTimeStamp + i] = static_cast<uint8_t>(time >> (8 * i));
    r[kSelSensorType] = sensorType;
    r[kSelSensorNumber] = number;
    r[kSelEventDirType] = dirType;
    r[kSelEventData1] = d1;
    r[kSelEventData2] = d2;
    r[kSelEventData3] = d3;
    return r;
}

class SelTest : public ::testing::Test {
  protected:
    // A W83781D-type board: temperatures read as degrees.
    void SetUp() override {
        conf_.WBLM78Connect = kMonitorW8378x;
        SetTranslateConf(&conf_);
    }
    // The translators were given the address of conf_, so it is withdrawn before the fixture is
    // destroyed.
    void TearDown() override { SetTranslateConf(nullptr); }
    MBConfData conf_{};
};

// The expected readings come from the translators themselves, so this pins the layout of the line
// and not the conversion formulas. Time is hex padded with blanks to eight places, the sensor
// number hex padded to two, and both readings are plain hex.
TEST_F(SelTest, LinesNameTheSensorEventAndReadings) {
    int32_t temp71 = 0, temp65 = 0;
    LM78_CPU1TempTranslate(71, &temp71);
    LM78_CPU1TempTranslate(65, &temp65);
    int32_t v3 = 0, v3limit = 0;
    LM78_3VTranslate(0xC0, &v3);
    LM78_3VTranslate(0xB0, &v3limit);
    const std::string cpu1 =
        "5f5e1000|31|CPU1 Temperature|" + (std::ostringstream() << std::hex << temp71).str() + "|" +
        (std::ostringstream() << std::hex << temp65).str() + "|Upper Critical - going high";

    // For threshold events the low half of event data 1 selects the text: 0x59 gives 9, upper
    // critical going high, 0x52 gives 2, lower critical going low, and 0x5C gives 12, which has no
    // text and leaves the last field empty. Event data 2 is the reading and 3 the limit. Type 0x81
    // without its top bit is 0x01, a threshold event again.
    struct Case {
        const char* what;
        SelRecord record;
        std::string line;
    } cases[] = {
        {"temperature threshold", Record(0x01, 0x31, 0x01, 0x59, 71, 65), cpu1},
        {"deassertion bit is ignored", Record(0x02, 0x36, 0x81, 0x52, 0xC0, 0xB0, 0x10),
         "      10|36|+3V|" + (std::ostringstream() << std::hex << v3).str() + "|" +
             (std::ostringstream() << std::hex << v3limit).str() + "|Lower Critical - going low"},
        {"offset without text", Record(0x04, 0x41, 0x01, 0x5C, 0, 0, 1),
         "       1|41|FAN1|" + (std::ostringstream() << std::hex << LM78_FanTranslate(1, 0)).str() +
             "|" + (std::ostringstream() << std::hex << LM78_FanTranslate(1, 0)).str() + "|"},
        {"other event type", Record(0x02, 0x34, 0x6F, 0x01, 9, 9, 2), "       2|34|Vcore 1|0|0|6f"},
        {"unknown sensor number", Record(0x01, 0x50, 0x01, 0x50, 1, 1, 3),
         "       3|50|0x50|0|0|Lower Non-critical - going low"},
        {"watchdog", Record(0x23, 0x80, 0x6F, 0, 0, 0, 4), "       4|80|Watchdog|0|0|Hard Reset"},
        {"other sensor type", Record(0x07, 0x05, 0x01, 0x51, 9, 9, 5), "       5| 5|0x5|0|0|"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string line;
        // The return value is the length of the text, which callers may use without measuring it.
        EXPECT_EQ(FormatSELEntry(c.record.data(), &line), static_cast<int>(c.line.size()));
        EXPECT_EQ(line, c.line);
    }
}

TEST_F(SelTest, SensorNamesAndConversionsByNumber) {
    // Room for twenty characters and the terminator; the call is passed no size.
    char name[21];
    EXPECT_EQ(GetSELSensorName(0x3F, name), 1);
    EXPECT_STREQ(name, "NVRAM Battery");
    // An unknown number returns 0 but still fills the buffer with the number in hex, so the name
    // can be printed either way.
    EXPECT_EQ(GetSELSensorName(0xAB, name), 0);
    EXPECT_STREQ(name, "0xab");

    int32_t expected = 0;
    HX810_3VSBTranslate(0xC8, &expected);
    EXPECT_EQ(ConvertSELReading(0x40, 0xC8), expected);
    // Fan sensors start at 0x41, so the fan number is the sensor number less 0x40: 0x44 is fan 4.
    EXPECT_EQ(ConvertSELReading(0x44, 0x80), LM78_FanTranslate(4, 0x80));
    // 0x30 and 0x45 lie just outside the known sensors 0x31 to 0x44 and convert to 0 instead of
    // using a neighbour's formula.
    EXPECT_EQ(ConvertSELReading(0x30, 0x80), 0);
    EXPECT_EQ(ConvertSELReading(0x45, 0x80), 0);
}

TEST(SelTemplates, TwentySensorsOfEightEventsThenTheWatchdog) {
    // Sensor number, type and event data 2/3 of each group of eight.
    struct Group {
        uint8_t number, type, d2, d3;
    };
    // The order is that of the template table and not ascending: 0x33 comes before 0x31 and 0x32.
    // Twenty groups of eight fill indices 0 to 159, which leaves 160 for the watchdog.
    const Group groups[20] = {
        {0x34, 2, 0x80, 0x80}, {0x35, 2, 0x80, 0x80}, {0x36, 2, 0x80, 0x80}, {0x37, 2, 0x80, 0x80},
        {0x38, 2, 0x80, 0x80}, {0x39, 2, 0x80, 0x80}, {0x3A, 2, 0x80, 0x80}, {0x3B, 2, 0x80, 0x80},
        {0x3C, 2, 0x80, 0x80}, {0x3D, 2, 0x80, 0x80}, {0x3E, 2, 0x80, 0x80}, {0x3F, 2, 0x80, 0x80},
        {0x40, 2, 0x80, 0x80}, {0x41, 4, 0x80, 0x80}, {0x42, 4, 0x80, 0x80}, {0x43, 4, 0x80, 0x80},
        {0x44, 4, 0x80, 0x80}, {0x33, 1, 0x20, 0x40}, {0x31, 1, 0x20, 0x40}, {0x32, 1, 0x20, 0x40},
    };
    const uint8_t head[10] = {0, 0, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 3};
    for (int i = 0; i < kSelTemplateCount; ++i) {
        SCOPED_TRACE(i);
        const SelRecord& r = kSelTemplates[i];
        EXPECT_EQ(std::memcmp(r.data(), head, sizeof head), 0);
        if (i == 160) {
            const uint8_t tail[6] = {0x23, 0x80, 0, 0, 0, 0};
            EXPECT_EQ(std::memcmp(r.data() + 10, tail, sizeof tail), 0);
            continue;
        }
        // The index gives both parts: for i = 13, 13 / 8 = 1 selects sensor 0x35 and 13 % 8 = 5
        // gives event data 0x55.
        const Group& g = groups[i / 8];
        const uint8_t tail[6] = {g.type, g.number, 1, static_cast<uint8_t>(0x50 + i % 8),
                                 g.d2,   g.d3};
        EXPECT_EQ(std::memcmp(r.data() + 10, tail, sizeof tail), 0);
    }
}

}  // namespace
}  // namespace qarn
