/*
 * Turns the raw bytes of the hardware monitor into voltages, temperatures, fan speeds and the
 * chassis state, and maps fan codes to zero-based positions. The chip type steers nearly all of
 * it: it comes from the configuration given to SetTranslateConf or, without one, from the shared
 * segment, and is looked up anew on each call. Voltages take a linear rule from a table by chip
 * column, while fans divide a constant by the reading and a divisor. Divisors are fetched from the
 * driver on first use and stay cached until ResetFanDivisorCache.
 */
#include "agent/translate.h"

#include <cstring>
#include <string>

#include "agent/polling_list.h"
#include "common/shared_segment.h"
#include "common/sys_log.h"
#include "platform/board_tables.h"
#include "platform/sys_model.h"

namespace qarn {

// ---------------------------------------------------------------------------
// The constants, by chip column: PC87366, HQ3, HX5810F (A3/5C), HX5810F
// (12/C3), every other type.

namespace {
// A plain ratio: with nothing subtracted and a second factor of 1, ApplyLinearRule reduces to raw
// * mul / div.
constexpr LinearRule R(int32_t mul, int32_t div) {
    return {mul, 0, 1, div};
}
// For a voltage that has no conversion in a chip column; it reads 0 whatever the raw byte.
constexpr LinearRule kZero = {0, 0, 1, 1};
constexpr LinearRule kTimes16 = R(16, 1);
// Half the scale of kPC87366Volts: a raw 100 gives 1158 here and 2317 there.
constexpr LinearRule kPC87366Vcore = R(2967, 256);
constexpr LinearRule kPC87366Volts = R(2967, 128);
constexpr LinearRule k5VRule = R(26896, 1000);
constexpr LinearRule k12VRule = R(60800, 1000);
constexpr LinearRule kN12VRule = R(-33600, 604);  // -(r*33600/604): truncation is symmetric
constexpr LinearRule kN5VRule = R(-14544, 604);
}  // namespace

// Rows are found by position: the LM78 voltage functions pass the indexes 0 to 6, so a moved row
// changes which rule they use. Within a row the rules follow the ChipColumn order. As examples, 5V
// on any chip but the PC87366 turns a raw 186 into 186 * 26896 / 1000 = 5002, and N12V in the
// third column turns a raw 35 into (560 - 2900) * 288 / 56 = -12034.
const VoltageRules kMainVoltageRules[kMainVoltages] = {
    {"Vcore1", {kPC87366Vcore, kTimes16, kTimes16, kTimes16, kTimes16}},
    {"Vcore2", {kPC87366Vcore, kTimes16, kTimes16, kTimes16, kTimes16}},
    {"3V", {kPC87366Volts, kTimes16, kTimes16, kTimes16, kTimes16}},
    {"5V", {kPC87366Volts, k5VRule, k5VRule, k5VRule, k5VRule}},
    {"12V", {R(157251, 2560), R(64, 1), k12VRule, k12VRule, k12VRule}},
    {"N12V", {kZero, kN12VRule, {16, 2900, 288, 56}, R(-38400, 604), kN12VRule}},
    {"N5V", {kZero, kN5VRule, {16, 2454, 176, 56}, kN5VRule, kN5VRule}},
};

// Indexed by the kPort constants, so the row order must agree with them. On the PC87366 only 5VSB
// and 3VSB have a conversion; the other four read 0.
const VoltageRules kHX810VoltageRules[kHX810Ports] = {
    {"5VSB", {kPC87366Volts, k5VRule, k5VRule, k5VRule, k5VRule}},
    {"CMOSBattery", {kZero, kTimes16, kTimes16, kTimes16, kTimes16}},
    {"2dot5V", {kZero, kTimes16, kTimes16, kTimes16, kTimes16}},
    {"1dot5V", {kZero, kTimes16, kTimes16, kTimes16, kTimes16}},
    {"NVRAMBattery", {kZero, kTimes16, kTimes16, kTimes16, kTimes16}},
    {"3VSB", {kPC87366Volts, kTimes16, kTimes16, kTimes16, kTimes16}},
};

// The two HX5810F types need columns of their own because their N12V and N5V rules differ. A type
// without a case here uses the last column.
ChipColumn ChipColumnOf(int32_t chipType) {
    switch (chipType) {
        case kMonitorPC87366:
            return kColumnPC87366;
        case kMonitorHQ3:
            return kColumnHQ3;
        case kMonitorHX5810F:
            return kColumnHX5810A;
        case kMonitorHX5810FAlt:
            return kColumnHX5810B;
        default:
            return kColumnOther;
    }
}

// Multiplies before it divides, so the fraction is lost only once, by truncation towards zero. The
// largest product from the tables, 255 * 157251 = 40099005, fits in 32 bits.
int32_t ApplyLinearRule(const LinearRule& rule, uint8_t raw) {
    if (rule.mul == 0)
        return 0;
    return (static_cast<int32_t>(raw) * rule.mul - rule.sub) * rule.mul2 / rule.div;
}

// ---------------------------------------------------------------------------

namespace {

// Borrowed, not copied: the configuration must stay alive until SetTranslateConf replaces it. Null
// selects the shared segment.
const MBConfData* g_translateConf = nullptr;

int32_t ConfWord(int word) {
    if (g_translateConf != nullptr)
        return GetMBConfWord(*g_translateConf, word);
    // Without either source the word reads as 0, so the translators can be called before the
    // segment's configuration is there.
    if (Segment().hwConf == nullptr)
        return 0;
    return Segment().hwConf[word];
}

int32_t MainVoltage(int index, uint8_t raw) {
    return ApplyLinearRule(kMainVoltageRules[index].rule[ChipColumnOf(TranslateChipType())], raw);
}

int32_t HX810Voltage(int port, uint8_t raw) {
    return ApplyLinearRule(kHX810VoltageRules[port].rule[ChipColumnOf(TranslateChipType())], raw);
}

// The offset applies only to the PC87366. Other chips deliver the temperature directly, and a
// reading above kMaxDirectTemperature becomes 0 instead of being passed on as a very hot value.
int32_t Temperature(uint8_t raw, int32_t thermistorOffset) {
    if (TranslateChipType() == kMonitorPC87366)
        return Trans2Temp(raw) + thermistorOffset;
    return raw <= kMaxDirectTemperature ? raw : 0;
}

// ---------------------------------------------------------------------------
// Fans.

// The requests of the divisor reads: one record for fans 1 and 2, one for the
// others; only Code and Raw matter.
LM78Attr g_fanScratch12;
LM78Attr g_fanScratchOthers;

constexpr const char* kFanDivisorErrors[kFanCount] = {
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

// The divisor of fan n, read from the driver the first time; a failed read is
// logged and tried again on the next call.
uint8_t CachedDivisor(int fan) {
    FanDivisorEntry& entry = FanDivisorCache[fan - 1];
    if (entry.Read == 0) {
        LM78Attr& scratch = fan <= 2 ? g_fanScratch12 : g_fanScratchOthers;
        // The divisor codes are consecutive, with fan n at kFanDivisorRegister + n; n counts from
        // 1 here although the cache counts from 0.
        scratch.Code = kFanDivisorRegister + fan;
        if (PollingIoctl(LM78_GetOne, &scratch) >= 0) {
            entry.Divisor = static_cast<uint8_t>(scratch.Raw & 0xFF);
            // Set only after a successful read, which is what makes a failed one run again on the
            // next call.
            entry.Read = 1;
        } else {
            WriteSysLog(kIdentAgent, kFanDivisorErrors[fan - 1]);
        }
    }
    // Covers both a failed read and a driver that reports 0; LM78_FanTranslate divides by this
    // value, so it must never be 0.
    return entry.Divisor == 0 ? kFanDefaultDivisor : entry.Divisor;
}

bool IsHX5810(int32_t chipType) {
    return chipType == kMonitorHX5810F || chipType == kMonitorHX5810FAlt;
}

// Fans 3-5 read their divisor only on the HX5810F; elsewhere it is 2.
uint8_t FanDivisor(int fan) {
    if (fan >= 3 && fan <= 5 && !IsHX5810(TranslateChipType())) {
        // Stores the value but leaves Read at 0, so if the chip type later becomes an HX5810F,
        // CachedDivisor still asks the driver.
        FanDivisorCache[fan - 1].Divisor = kFanDefaultDivisor;
        return kFanDefaultDivisor;
    }
    return CachedDivisor(fan);
}

int32_t FanScheme() {
    return g_SysModel[g_nSysModelIndex].SysModelCaps.nFanDivisorScheme;
}

}  // namespace

FanDivisorEntry FanDivisorCache[kFanCount];

// Clears the Read marks too, so each divisor that comes from the driver is fetched again at its
// next use.
void ResetFanDivisorCache() {
    for (FanDivisorEntry& entry : FanDivisorCache) entry = FanDivisorEntry{};
}

// Null goes back to the shared segment. Divisors already cached are kept, so a caller that changes
// to another board's configuration has to reset them separately.
void SetTranslateConf(const MBConfData* conf) {
    g_translateConf = conf;
}

int32_t TranslateChipType() {
    return ConfWord(kWBLM78Connect);
}

int32_t TranslateIntrusionType() {
    return ConfWord(kLM78ChassisIntrusionExist);
}

// The system sensor has its own PC87366 offset; both CPU sensors share another.
void LM78_TempTranslate(uint8_t raw, int32_t* value) {
    *value = Temperature(raw, kPC87366SystemTempOffset);
}
void LM78_CPU1TempTranslate(uint8_t raw, int32_t* value) {
    *value = Temperature(raw, kPC87366CPUTempOffset);
}
void LM78_CPU2TempTranslate(uint8_t raw, int32_t* value) {
    *value = Temperature(raw, kPC87366CPUTempOffset);
}

// The literal index in this and the next six functions is the row of kMainVoltageRules.
void LM78_Vcore1Translate(uint8_t raw, int32_t* value) {
    *value = MainVoltage(0, raw);
}
void LM78_Vcore2Translate(uint8_t raw, int32_t* value) {
    *value = MainVoltage(1, raw);
}
void LM78_3VTranslate(uint8_t raw, int32_t* value) {
    *value = MainVoltage(2, raw);
}
void LM78_5VTranslate(uint8_t raw, int32_t* value) {
    *value = MainVoltage(3, raw);
}
void LM78_12VTranslate(uint8_t raw, int32_t* value) {
    *value = MainVoltage(4, raw);
}
void LM78_N12VTranslate(uint8_t raw, int32_t* value) {
    *value = MainVoltage(5, raw);
}
void LM78_N5VTranslate(uint8_t raw, int32_t* value) {
    *value = MainVoltage(6, raw);
}

// Reports 1 when the chassis-open bit is set. Without a monitor chip or an intrusion sensor the
// raw byte is ignored and the result is 0, so such boards never show an open chassis.
void LM78_ChassisStatusTranslate(uint8_t raw, int32_t* value) {
    if (TranslateChipType() == kMonitorNone || TranslateIntrusionType() == 0)
        *value = 0;
    else
        *value = (raw >> kChassisOpenBit) & 1;
}

void HX810_5VSBTranslate(uint8_t raw, int32_t* value) {
    *value = HX810Voltage(kPort5VSB, raw);
}
void HX810_CMOSBatteryTranslate(uint8_t raw, int32_t* value) {
    *value = HX810Voltage(kPortCMOSBattery, raw);
}
void HX810_2dot5VTranslate(uint8_t raw, int32_t* value) {
    *value = HX810Voltage(kPort2dot5V, raw);
}
void HX810_1dot5VTranslate(uint8_t raw, int32_t* value) {
    *value = HX810Voltage(kPort1dot5V, raw);
}
void HX810_NVRAMBatteryTranslate(uint8_t raw, int32_t* value) {
    *value = HX810Voltage(kPortNVRAMBattery, raw);
}
void HX810_3VSBTranslate(uint8_t raw, int32_t* value) {
    *value = HX810Voltage(kPort3VSB, raw);
}

// Speed falls as the raw count rises: a raw 100 with divisor 2 gives kFanRpmFactor / 200. A fan
// number outside 1 to kFanCount gives 0, which also keeps the cache and message indexes in range.
int32_t LM78_FanTranslate(int fan, uint8_t raw) {
    if (fan < 1 || fan > kFanCount)
        return 0;
    // Fans 1 to 4 of the PC87366 use their own factor and no divisor, so the driver is not asked
    // for one. Higher fans on that chip take the common path below.
    if (fan <= 4 && TranslateChipType() == kMonitorPC87366)
        return raw == 0 ? 0 : static_cast<int32_t>(kPC87366FanFactor / raw);
    // Fetched before the reading is judged, so even a stopped fan fills its cache entry, or logs
    // the failed read.
    const uint8_t divisor = FanDivisor(fan);
    // Both values mean no speed; a raw 0 would also divide by zero below.
    if (raw == 0 || raw == kFanStalled)
        return 0;
    return kFanRpmFactor / (static_cast<int32_t>(raw) * divisor);
}

int32_t LM78_Fan1Translate(uint8_t raw) {
    return LM78_FanTranslate(1, raw);
}
int32_t LM78_Fan2Translate(uint8_t raw) {
    return LM78_FanTranslate(2, raw);
}
int32_t LM78_Fan3Translate(uint8_t raw) {
    return LM78_FanTranslate(3, raw);
}
int32_t LM78_Fan4Translate(uint8_t raw) {
    return LM78_FanTranslate(4, raw);
}
int32_t LM78_Fan5Translate(uint8_t raw) {
    return LM78_FanTranslate(5, raw);
}
int32_t LM78_Fan6Translate(uint8_t raw) {
    return LM78_FanTranslate(6, raw);
}
int32_t LM78_Fan7Translate(uint8_t raw) {
    return LM78_FanTranslate(7, raw);
}
int32_t LM78_Fan8Translate(uint8_t raw) {
    return LM78_FanTranslate(8, raw);
}
int32_t LM78_Fan9Translate(uint8_t raw) {
    return LM78_FanTranslate(9, raw);
}
int32_t LM78_Fan10Translate(uint8_t raw) {
    return LM78_FanTranslate(10, raw);
}
int32_t LM78_Fan11Translate(uint8_t raw) {
    return LM78_FanTranslate(11, raw);
}
int32_t LM78_Fan12Translate(uint8_t raw) {
    return LM78_FanTranslate(12, raw);
}

// The result is a zero-based position that depends on the model's divisor scheme and, for fans 1
// to 3, on the chip type. A code that is not a fan gives 0, which is also a valid position, so the
// caller must check the code if it needs to tell them apart.
int32_t MapFanNumber(int32_t code) {
    if (code < kCodeFan1 || code > kCodeFan12)
        return 0;
    const int fan = code - kCodeFan1 + 1;
    const int32_t L = FanScheme();
    const int32_t T = TranslateChipType();
    const bool hx = T == 2 || T == 3 || T == 4;
    const bool layout245 = L == 2 || L == 4 || L == 5;
    // The order of the tests counts: schemes 2 to 6 decide first, and the chip type matters only
    // for the remaining ones, where it wins over scheme 1. Fans 1, 2, 3 go to 2, 0, 1 in scheme 3;
    // to 1, 0, 2 in scheme 6; to 0, 1, 2 in schemes 2, 4 and 5; and to 1, 2, 0 for chip types 2 to
    // 4 otherwise. Each case is a permutation, so no two fans share a position; a change to one
    // fan's line needs matching changes in the others.
    switch (fan) {
        case 1:
            return L == 3 ? 2 : L == 6 ? 1 : layout245 ? 0 : hx ? 1 : L == 1 ? 1 : 0;
        case 2:
            return (L == 3 || L == 6) ? 0 : layout245 ? 1 : hx ? 2 : L == 1 ? 0 : 1;
        case 3:
            return L == 3 ? 1 : (layout245 || L == 6) ? 2 : hx ? 0 : 2;
        case 4:
            return 3;
        default: {
            // Fans 5-12; scheme 2 swaps the pairs of its two fan banks.
            constexpr int32_t kScheme2[] = {6, 7, 4, 5, 10, 11, 8, 9};
            // In scheme 2 fan 5 goes to 6 and fan 7 to 4; elsewhere they go to 4 and 6.
            return L == 2 ? kScheme2[fan - 5] : fan - 1;
        }
    }
}

}  // namespace qarn
