// The text line of one IPMI System Event Log record, as the SEL option of
// qarn_agent prints it, and the template records that its add option writes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "abi/orlo_ioctl.h"

namespace qarn {

struct SelSensorName {
    uint8_t number;
    char name[21];
};
inline constexpr SelSensorName kSelSensorNames[] = {
    {0x3B, "5VSB"},
    {0x3C, "CMOS Battery"},
    {0x3D, "2.5V"},
    {0x3E, "1.5V"},
    {0x3F, "NVRAM Battery"},
    {0x40, "3VSB"},
    {0x34, "Vcore 1"},
    {0x35, "Vcore 2"},
    {0x36, "+3V"},
    {0x37, "+5V"},
    {0x38, "+12V"},
    {0x39, "-12V"},
    {0x3A, "-5V"},
    {0x33, "System Temperature"},
    {0x31, "CPU1 Temperature"},
    {0x32, "CPU2 Temperature"},
    {0x41, "FAN1"},
    {0x42, "FAN2"},
    {0x43, "FAN3"},
    {0x44, "FAN4"},
};
static_assert(sizeof(SelSensorName) == 22);
static_assert(std::size(kSelSensorNames) == 20);

// The generic threshold event offsets 0-11; 12-15 have no text.
inline constexpr const char* kSelThresholdTexts[16] = {
    "Lower Non-critical - going low",
    "Lower Non-critical - going high",
    "Lower Critical - going low",
    "Lower Critical - going high",
    "Lower Non-recoverable - going low",
    "Lower Non-recoverable - going high",
    "Upper Non-critical - going low",
    "Upper Non-critical - going high",
    "Upper Critical - going low",
    "Upper Critical - going high",
    "Upper Non-recoverable - going low",
    "Upper Non-recoverable - going high",
    "",
    "",
    "",
    "",
};

// Bytes of a 16-byte system event record.
enum SelRecordByte : int {
    kSelRecordId = 0,  // 2 bytes
    kSelRecordType = 2,
    kSelTimeStamp = 3,    // 4 bytes, little-endian
    kSelGeneratorId = 7,  // 2 bytes
    kSelEvMRev = 9,
    kSelSensorType = 10,
    kSelSensorNumber = 11,
    kSelEventDirType = 12,
    kSelEventData1 = 13,
    kSelEventData2 = 14,
    kSelEventData3 = 15,
};

inline constexpr uint8_t kSelSensorTemperature = 0x01;
inline constexpr uint8_t kSelSensorVoltage = 0x02;
inline constexpr uint8_t kSelSensorFan = 0x04;
inline constexpr uint8_t kSelSensorWatchdog = 0x23;
inline constexpr uint8_t kSelEventThreshold = 0x01;
inline constexpr uint8_t kSelSystemRecord = 0x02;
inline constexpr uint8_t kSelEvMRevision = 0x03;

using SelRecord = std::array<uint8_t, kSelRecordBytes>;
inline constexpr int kSelTemplateCount = 161;

// The template records: 8 threshold events for each of 20 sensors, then a
// watchdog hard reset.
constexpr std::array<SelRecord, kSelTemplateCount> MakeSelTemplates() {
    struct Group {
        uint8_t sensorType;
        uint8_t data2;
        uint8_t data3;
        uint8_t numbers[13];
        int count;
    };
    constexpr Group groups[] = {
        {kSelSensorVoltage,
         0x80,
         0x80,
         {0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40},
         13},
        {kSelSensorFan, 0x80, 0x80, {0x41, 0x42, 0x43, 0x44}, 4},
        {kSelSensorTemperature, 0x20, 0x40, {0x33, 0x31, 0x32}, 3},
    };
    std::array<SelRecord, kSelTemplateCount> records{};
    int n = 0;
    auto base = [](SelRecord& r) {
        r[kSelRecordType] = kSelSystemRecord;
        for (int i = 0; i < 4; ++i) r[kSelTimeStamp + i] = 0xFF;
        r[kSelEvMRev] = kSelEvMRevision;
    };
    for (const Group& g : groups) {
        for (int s = 0; s < g.count; ++s) {
            for (uint8_t offset = 0; offset < 8; ++offset) {
                SelRecord& r = records[n++];
                base(r);
                r[kSelSensorType] = g.sensorType;
                r[kSelSensorNumber] = g.numbers[s];
                r[kSelEventDirType] = kSelEventThreshold;
                r[kSelEventData1] = static_cast<uint8_t>(0x50 + offset);
                r[kSelEventData2] = g.data2;
                r[kSelEventData3] = g.data3;
            }
        }
    }
    SelRecord& watchdog = records[n];
    base(watchdog);
    watchdog[kSelSensorType] = kSelSensorWatchdog;
    watchdog[kSelSensorNumber] = 0x80;
    return records;
}
inline constexpr std::array<SelRecord, kSelTemplateCount> kSelTemplates = MakeSelTemplates();
static_assert(kSelTemplates[0][kSelSensorNumber] == 0x34);
static_assert(kSelTemplates[159][kSelSensorNumber] == 0x32);
static_assert(kSelTemplates[159][kSelEventData1] == 0x57);
static_assert(kSelTemplates[160][kSelSensorType] == kSelSensorWatchdog);

// The sensor's name into `name` (at least 21 bytes); 1. A number not in the
// table gives "0x%x" of it and 0.
int GetSELSensorName(uint8_t number, char* name);

// The raw byte converted as the monitor poll converts that sensor; 0 for a
// number without a conversion.
int32_t ConvertSELReading(uint8_t number, uint8_t raw);

// "%8x|%2x|%s|%x|%x|%s": time stamp, sensor number, name, reading,
// threshold, event text. Returns the line's length.
int FormatSELEntry(const uint8_t* record, std::string* line);

}  // namespace qarn
