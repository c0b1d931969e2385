// Raw monitor bytes to engineering values: one named conversion per
// quantity, with the constants of every chip type in one table, the fan
// number mapping of the model and the fan divisor cache.
#pragma once

#include <cstdint>

#include "abi/orlo_ioctl.h"

namespace qarn {

// Sensor codes of the main monitor rows (LM78Attr.Code).
enum SensorCode : int32_t {
    kCodeVcore1 = 32,
    kCodeVcore2 = 33,
    kCode3V = 34,
    kCode5V = 35,
    kCode12V = 36,
    kCodeN12V = 37,
    kCodeN5V = 38,
    kCodeTemperature = 39,
    kCodeFan1 = 40,  // fan k (1-12) is 39 + k
    kCodeFan12 = 51,
    kCodeChassis = 66,
    kCodeCPU1Temperature = 80,
    kCodeCPU2Temperature = 81,
};

// Ports of the second monitor (the extra-voltage rows' Code).
enum HX810Port : int32_t {
    kPort5VSB = 0,
    kPortCMOSBattery = 1,
    kPort2dot5V = 2,
    kPort1dot5V = 3,
    kPortNVRAMBattery = 4,
    kPort3VSB = 5,
    kHX810Ports = 6,
};

// Fan divisors are read through pseudo register 0xF0 + fan.
inline constexpr int32_t kFanDivisorRegister = 0xF0;

// A voltage as (r * mul - sub) * mul2 / div in 32-bit integers, truncating
// toward zero; mul 0 reads as 0.
struct LinearRule {
    int32_t mul;
    int32_t sub;
    int32_t mul2;
    int32_t div;
};

// The columns of the constant table: the chip types with rules of their own,
// in the order the first matching type wins, and every other type last.
enum ChipColumn : int {
    kColumnPC87366 = 0,
    kColumnHQ3 = 1,
    kColumnHX5810A = 2,
    kColumnHX5810B = 3,
    kColumnOther = 4,
    kChipColumns = 5,
};
ChipColumn ChipColumnOf(int32_t chipType);

// One quantity's rules by chip column.
struct VoltageRules {
    const char* quantity;
    LinearRule rule[kChipColumns];
};
// Vcore1, Vcore2, +3.3 V, +5 V, +12 V, -12 V, -5 V (codes 32-38), then the
// second monitor's ports 0-5.
inline constexpr int kMainVoltages = 7;
extern const VoltageRules kMainVoltageRules[kMainVoltages];
extern const VoltageRules kHX810VoltageRules[kHX810Ports];
int32_t ApplyLinearRule(const LinearRule& rule, uint8_t raw);

// Temperatures: the thermistor chip reads its table plus an offset; the others
// read the byte as degrees up to this limit and 0 above it.
inline constexpr int32_t kPC87366SystemTempOffset = -4;
inline constexpr int32_t kPC87366CPUTempOffset = 8;
inline constexpr int32_t kMaxDirectTemperature = 123;
// Fans: RPM = kFanRpmFactor / (r * divisor); the thermistor chip's fans 1-4
// read kPC87366FanFactor / r.
inline constexpr int32_t kFanRpmFactor = 1350000;
inline constexpr double kPC87366FanFactor = 61440.0;
inline constexpr uint8_t kFanDefaultDivisor = 2;
inline constexpr uint8_t kFanStalled = 255;
// Chassis: bit 4 of the byte is set while the cover is open.
inline constexpr int kChassisOpenBit = 4;

// Where the conversions read the chip type (word 0) and the intrusion type
// (word 1). Null, the default: the segment's hardware configuration block.
// The one-shot SEL option has no daemon segment to read and gives a record.
void SetTranslateConf(const MBConfData* conf);
int32_t TranslateChipType();
int32_t TranslateIntrusionType();

// The conversions. Each takes the raw byte and writes its value; the fan
// conversions return the RPM instead, reading each fan's divisor once through
// PollingIoctl (a program without the device set uses 2 and logs the miss).
void LM78_TempTranslate(uint8_t raw, int32_t* value);
void LM78_Vcore1Translate(uint8_t raw, int32_t* value);
void LM78_Vcore2Translate(uint8_t raw, int32_t* value);
void LM78_3VTranslate(uint8_t raw, int32_t* value);
void LM78_5VTranslate(uint8_t raw, int32_t* value);
void LM78_12VTranslate(uint8_t raw, int32_t* value);
void LM78_N12VTranslate(uint8_t raw, int32_t* value);
void LM78_N5VTranslate(uint8_t raw, int32_t* value);
void LM78_ChassisStatusTranslate(uint8_t raw, int32_t* value);
void LM78_CPU1TempTranslate(uint8_t raw, int32_t* value);
void LM78_CPU2TempTranslate(uint8_t raw, int32_t* value);
int32_t LM78_Fan1Translate(uint8_t raw);
int32_t LM78_Fan2Translate(uint8_t raw);
int32_t LM78_Fan3Translate(uint8_t raw);
int32_t LM78_Fan4Translate(uint8_t raw);
int32_t LM78_Fan5Translate(uint8_t raw);
int32_t LM78_Fan6Translate(uint8_t raw);
int32_t LM78_Fan7Translate(uint8_t raw);
int32_t LM78_Fan8Translate(uint8_t raw);
int32_t LM78_Fan9Translate(uint8_t raw);
int32_t LM78_Fan10Translate(uint8_t raw);
int32_t LM78_Fan11Translate(uint8_t raw);
int32_t LM78_Fan12Translate(uint8_t raw);
void HX810_5VSBTranslate(uint8_t raw, int32_t* value);
void HX810_CMOSBatteryTranslate(uint8_t raw, int32_t* value);
void HX810_2dot5VTranslate(uint8_t raw, int32_t* value);
void HX810_1dot5VTranslate(uint8_t raw, int32_t* value);
void HX810_NVRAMBatteryTranslate(uint8_t raw, int32_t* value);
void HX810_3VSBTranslate(uint8_t raw, int32_t* value);

// Fan n (1-12) by number: what LM78_FannTranslate does.
int32_t LM78_FanTranslate(int fan, uint8_t raw);

// Fan code 40-51 to the polling-list fan slot 0-11 that the model's fan
// numbering gives it; 0 for any other code.
int32_t MapFanNumber(int32_t code);

// The divisors read so far, kept for the life of the daemon.
struct FanDivisorEntry {
    int32_t Read;     // 1 once the divisor was read
    uint8_t Divisor;  // as read; 0 is used as 2
};
inline constexpr int kFanCount = 12;
extern FanDivisorEntry FanDivisorCache[kFanCount];
// Forgets every divisor (a new daemon run, or a test).
void ResetFanDivisorCache();

}  // namespace qarn
