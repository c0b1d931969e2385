/*
 * Turns a raw System Event Log record into one line of text with fields parted by bars.
 * FormatSELEntry goes by the sensor type, gets the name from GetSELSensorName and converts the
 * reading and threshold bytes with ConvertSELReading. Both helpers search a table by sensor number
 * and have a fallback for a number that is not in it.
 */
#include "agent/sel.h"

#include <cstdio>

#include "agent/translate.h"
#include "common/message.h"

namespace qarn {
namespace {

using Conversion = void (*)(uint8_t, int32_t*);

// The fan number is read only when convert is null: 0x42 becomes LM78_FanTranslate(2, raw).
struct SelConversion {
    uint8_t number;
    Conversion convert;  // null: a fan, converted by number
    int fan;
};
constexpr SelConversion kSelConversions[] = {
    {0x31, LM78_CPU1TempTranslate, 0},
    {0x32, LM78_CPU2TempTranslate, 0},
    {0x33, LM78_TempTranslate, 0},
    {0x34, LM78_Vcore1Translate, 0},
    {0x35, LM78_Vcore2Translate, 0},
    {0x36, LM78_3VTranslate, 0},
    {0x37, LM78_5VTranslate, 0},
    {0x38, LM78_12VTranslate, 0},
    {0x39, LM78_N12VTranslate, 0},
    {0x3A, LM78_N5VTranslate, 0},
    {0x3B, HX810_5VSBTranslate, 0},
    {0x3C, HX810_CMOSBatteryTranslate, 0},
    {0x3D, HX810_2dot5VTranslate, 0},
    {0x3E, HX810_1dot5VTranslate, 0},
    {0x3F, HX810_NVRAMBatteryTranslate, 0},
    {0x40, HX810_3VSBTranslate, 0},
    {0x41, nullptr, 1},
    {0x42, nullptr, 2},
    {0x43, nullptr, 3},
    {0x44, nullptr, 4},
};

// Each byte is widened to unsigned before its shift, so a high top byte cannot overflow a signed
// int. Bytes 78 56 34 12 (hex) give 0x12345678.
uint32_t TimeStampOf(const uint8_t* record) {
    return static_cast<uint32_t>(record[kSelTimeStamp]) |
           static_cast<uint32_t>(record[kSelTimeStamp + 1]) << 8 |
           static_cast<uint32_t>(record[kSelTimeStamp + 2]) << 16 |
           static_cast<uint32_t>(record[kSelTimeStamp + 3]) << 24;
}

}  // namespace

int GetSELSensorName(uint8_t number, char* name) {
    for (const SelSensorName& entry : kSelSensorNames) {
        if (entry.number == number) {
            std::snprintf(name, sizeof entry.name, "%s", entry.name);
            return 1;
        }
    }
    std::snprintf(name, sizeof kSelSensorNames[0].name, "0x%x", number);
    return 0;
}

int32_t ConvertSELReading(uint8_t number, uint8_t raw) {
    for (const SelConversion& c : kSelConversions) {
        if (c.number != number)
            continue;
        if (c.convert == nullptr)
            return LM78_FanTranslate(c.fan, raw);
        int32_t value = 0;
        c.convert(raw, &value);
        return value;
    }
    return 0;
}

int FormatSELEntry(const uint8_t* record, std::string* line) {
    const uint8_t sensorType = record[kSelSensorType];
    const uint8_t number = record[kSelSensorNumber];
    char name[sizeof kSelSensorNames[0].name] = "";
    std::string event;
    int32_t reading = 0;
    int32_t threshold = 0;
    if (sensorType == kSelSensorTemperature || sensorType == kSelSensorVoltage ||
        sensorType == kSelSensorFan) {
        GetSELSensorName(number, name);
        // Bit 7 is the event direction, so 0x81 and 0x01 are both threshold events.
        const uint8_t eventType = record[kSelEventDirType] & 0x7F;
        if (eventType == kSelEventThreshold) {
            // The mask keeps the index within the 16 texts: 0x57 gives 7, "Upper Non-critical -
            // going high".
            event = kSelThresholdTexts[record[kSelEventData1] & 0x0F];
            reading = ConvertSELReading(number, record[kSelEventData2]);
            threshold = ConvertSELReading(number, record[kSelEventData3]);
        } else {
            // Other event types show their number in hex, and reading and threshold stay 0.
            event = ComposeMessage("%x", eventType);
        }
    } else if (sensorType == kSelSensorWatchdog) {
        std::snprintf(name, sizeof name, "Watchdog");
        event = "Hard Reset";
    } else {
        // The event text stays empty for the remaining sensor types.
        std::snprintf(name, sizeof name, "0x%x", number);
    }
    *line = ComposeMessage("%8x|%2x|%s|%x|%x|%s", TimeStampOf(record), number, name,
                           static_cast<unsigned>(reading), static_cast<unsigned>(threshold),
                           event.c_str());
    return static_cast<int>(line->size());
}

}  // namespace qarn
