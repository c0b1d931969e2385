// The commands of /dev/orlo and the fixed records they carry. Every side
// (driver, daemon, pass handler, event program) uses this one header; the
// layouts are little-endian, and fields that are pointers on 32-bit x86 are
// 32-bit slots here, so every offset holds on x86-64 as on 32-bit x86.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "abi/segment.h"

namespace qarn {

// ---------------------------------------------------------------------------
// Command encoding: bits 0-7 number, 8-15 type, 16-29 record size, 30-31
// direction. The direction says nothing about which way data really flows.

inline constexpr uint32_t kIocNone = 0;
// Write and read are separate bits, so OrloIowr can OR them into 3, which shows as the leading 0xC
// of values such as 0xC0946B03.
inline constexpr uint32_t kIocWrite = 1;
inline constexpr uint32_t kIocRead = 2;

// The number, type and size widths add up to 30 and leave the top two bits of a 32-bit command for
// the direction. Changing one of them moves the fields above it and so alters the command values.
inline constexpr uint32_t kIocNrBits = 8;
inline constexpr uint32_t kIocTypeBits = 8;
inline constexpr uint32_t kIocSizeBits = 14;
inline constexpr uint32_t kIocNrShift = 0;
// Each shift is the sum of the widths below it: 8 for the type, 16 for the size and 30 for the
// direction.
inline constexpr uint32_t kIocTypeShift = kIocNrShift + kIocNrBits;
inline constexpr uint32_t kIocSizeShift = kIocTypeShift + kIocTypeBits;
inline constexpr uint32_t kIocDirShift = kIocSizeShift + kIocSizeBits;

// The fields are not masked, so an oversized one spills into its neighbour: a size above 16383
// would change the direction bits. Direction 3, type 0x6B, number 3 and size 148 (0x94) give
// 0xC0000000 | 0x00940000 | 0x6B00 | 0x03 = 0xC0946B03.
constexpr uint32_t IocEncode(uint32_t dir, uint32_t type, uint32_t nr, uint32_t size) {
    return (dir << kIocDirShift) | (size << kIocSizeShift) | (type << kIocTypeShift) |
           (nr << kIocNrShift);
}
// No mask is needed: an unsigned shift by 30 leaves just the two top bits.
constexpr uint32_t IocDir(uint32_t cmd) {
    return cmd >> kIocDirShift;
}
// The mask drops the size and direction that the shift leaves above the type: 0xC0946B03 >> 8 is
// 0xC0946B, and its low byte is 0x6B.
constexpr uint32_t IocType(uint32_t cmd) {
    return (cmd >> kIocTypeShift) & 0xFF;
}
constexpr uint32_t IocNr(uint32_t cmd) {
    return (cmd >> kIocNrShift) & 0xFF;
}
// The 14-bit mask (0x3FFF) removes the direction, which sits right above the size: 0xC2AC6B0E >>
// 16 is 0xC2AC, masked 0x02AC, that is 684 bytes.
constexpr uint32_t IocSize(uint32_t cmd) {
    return (cmd >> kIocSizeShift) & ((1u << kIocSizeBits) - 1);
}

// 'k' is 0x6B, the byte seen in front of the number in the command values.
inline constexpr uint32_t kOrloIocType = 'k';

// Direction and size are both 0, so the result is simply 0x6B00 plus the number.
constexpr uint32_t OrloIo(uint32_t nr) {
    return IocEncode(kIocNone, kOrloIocType, nr, 0);
}
// Sets bit 31 alone: number 0x04 with 684 bytes gives 0x82AC6B04.
constexpr uint32_t OrloIor(uint32_t nr, uint32_t size) {
    return IocEncode(kIocRead, kOrloIocType, nr, size);
}
// Sets bit 30 alone: number 0x09 with 4 bytes gives 0x40046B09.
constexpr uint32_t OrloIow(uint32_t nr, uint32_t size) {
    return IocEncode(kIocWrite, kOrloIocType, nr, size);
}
// Sets bits 30 and 31: number 0x12 with 12 bytes gives 0xC00C6B12.
constexpr uint32_t OrloIowr(uint32_t nr, uint32_t size) {
    return IocEncode(kIocRead | kIocWrite, kOrloIocType, nr, size);
}

// ---------------------------------------------------------------------------
// MBConfData: the driver's hardware configuration, 37 signed words. The
// daemon keeps the same layout in the segment and in orlo_hw.conf.

inline constexpr int kMBConfWords = 37;
// The fans take words 4 to 15. Another count would move each word from LM78VCORE1Connect on, along
// with the byte offsets checked below.
inline constexpr int kMBConfFans = 12;

// Each member is 32 bits wide, so there is no padding and word w lies at byte w * 4. The member
// order must stay in step with MBConfWord, because GetMBConfWord and SetMBConfWord reach the
// members by position alone.
struct MBConfData {
    int32_t WBLM78Connect;                // 0: monitor type
    int32_t LM78ChassisIntrusionExist;    // 1
    int32_t CPU1Vcore;                    // 2: mV
    int32_t CPU2Vcore;                    // 3
    // The array counts from 0 while the fans count from 1: fan n is LM78FanConnect[n - 1], so fan
    // 12 is index 11, word 15.
    int32_t LM78FanConnect[kMBConfFans];  // 4-15: LM78Fan1Connect..LM78Fan12Connect
    int32_t LM78VCORE1Connect;            // 16
    int32_t LM78VCORE2Connect;            // 17
    int32_t IsaPath;                      // 18
    int32_t ASRTimeOut;                   // 19
    int32_t SystemModel;                  // 20
    int32_t PowerModuleConnect;           // 21
    int32_t SMBusSelectType;              // 22
    int32_t SMBusChannel;                 // 23
    int32_t ASREnable;                    // 24
    // Holds word 25 open so that V3Connect stays at byte 104.
    int32_t Reserved25;                   // 25
    // 26-36, named after their orlo_hw.conf keys "3VConnect" .. "SysTempConnect".
    int32_t V3Connect;
    int32_t V5Connect;
    int32_t V12Connect;
    int32_t CMOSBatteryConnect;
    int32_t V2dot5Connect;
    int32_t V1dot5Connect;
    int32_t NVRAMBatteryConnect;
    int32_t V5SBConnect;
    int32_t V3SBConnect;
    int32_t ASRConnect;
    int32_t SysTempConnect;
};

// Values of WBLM78Connect (word 0): the board monitor chip found at load.
enum MonitorChipType : int32_t {
    // Zero means no chip, so a zero-filled MBConfData reads as having no monitor.
    kMonitorNone = 0,
    kMonitorW8378x = 1,      // the W83781D/W83782D family
    kMonitorHX5810F = 2,     // HX5810F, vendor id A3/5C
    kMonitorHX5810FAlt = 3,  // HX5810F, vendor id 12/C3
    // The value 4 is not assigned, so these values cannot index a table without a gap.
    kMonitorPC87366 = 5,
    kMonitorHQ3 = 6,
};

// Word indexes, for code that walks the record word by word.
enum MBConfWord : int {
    // An index times 4 is the byte offset of the matching MBConfData member: kASREnable is 24 and
    // ASREnable lies at byte 96. Moving a member means changing its index here too.
    kWBLM78Connect = 0,
    kLM78ChassisIntrusionExist = 1,
    kCPU1Vcore = 2,
    kCPU2Vcore = 3,
    // Words 5 to 15 have no names of their own and are reached by adding to this one: fan 12 is
    // kLM78Fan1Connect + 11 = 15.
    kLM78Fan1Connect = 4,  // fan n (1-12) is word 3 + n
    kLM78VCORE1Connect = 16,
    kLM78VCORE2Connect = 17,
    kIsaPath = 18,
    kASRTimeOut = 19,
    kSystemModel = 20,
    kPowerModuleConnect = 21,
    kSMBusSelectType = 22,
    kSMBusChannel = 23,
    kASREnable = 24,
    kReserved25 = 25,
    k3VConnect = 26,
    k5VConnect = 27,
    k12VConnect = 28,
    kCMOSBatteryConnect = 29,
    k2dot5VConnect = 30,
    k1dot5VConnect = 31,
    kNVRAMBatteryConnect = 32,
    k5VSBConnect = 33,
    k3VSBConnect = 34,
    kASRConnect = 35,
    kSysTempConnect = 36,
};

// Word access by index (0-36); out-of-range indexes read 0 and write nothing.
inline int32_t GetMBConfWord(const MBConfData& conf, int word) {
    // Starts at 0 so that an out-of-range index has a defined answer. The caller cannot tell that
    // answer from a stored 0.
    int32_t value = 0;
    // Word 36 covers bytes 144 to 147, the last of the record; word 37 would start right behind
    // it. Copying bytes from the start of the record lets one index run across separate members
    // and the fan array alike, without a pointer to each.
    if (word >= 0 && word < kMBConfWords)
        std::memcpy(&value, reinterpret_cast<const unsigned char*>(&conf) + word * 4, 4);
    return value;
}
// Reports nothing when it ignores an index, so a caller that needs to know must check the range
// itself.
inline void SetMBConfWord(MBConfData& conf, int word, int32_t value) {
    if (word >= 0 && word < kMBConfWords)
        std::memcpy(reinterpret_cast<unsigned char*>(&conf) + word * 4, &value, 4);
}

static_assert(sizeof(MBConfData) == 148);
// The size is stated separately in abi/segment.h, where the block for this record is laid out.
// This check ties the two together, so neither can change alone.
static_assert(sizeof(MBConfData) == kHwConfSize);
// The offset checks turn a member that was moved, added or retyped into a build error instead of a
// record that two programs read differently.
static_assert(offsetof(MBConfData, WBLM78Connect) == 0);
static_assert(offsetof(MBConfData, LM78ChassisIntrusionExist) == 4);
static_assert(offsetof(MBConfData, CPU1Vcore) == 8);
static_assert(offsetof(MBConfData, CPU2Vcore) == 12);
static_assert(offsetof(MBConfData, LM78FanConnect) == 16);
static_assert(offsetof(MBConfData, LM78VCORE1Connect) == 64);
static_assert(offsetof(MBConfData, LM78VCORE2Connect) == 68);
static_assert(offsetof(MBConfData, IsaPath) == 72);
static_assert(offsetof(MBConfData, ASRTimeOut) == 76);
static_assert(offsetof(MBConfData, SystemModel) == 80);
static_assert(offsetof(MBConfData, PowerModuleConnect) == 84);
static_assert(offsetof(MBConfData, SMBusSelectType) == 88);
static_assert(offsetof(MBConfData, SMBusChannel) == 92);
static_assert(offsetof(MBConfData, ASREnable) == 96);
static_assert(offsetof(MBConfData, Reserved25) == 100);
static_assert(offsetof(MBConfData, V3Connect) == 104);
static_assert(offsetof(MBConfData, V5Connect) == 108);
static_assert(offsetof(MBConfData, V12Connect) == 112);
static_assert(offsetof(MBConfData, CMOSBatteryConnect) == 116);
static_assert(offsetof(MBConfData, V2dot5Connect) == 120);
static_assert(offsetof(MBConfData, V1dot5Connect) == 124);
static_assert(offsetof(MBConfData, NVRAMBatteryConnect) == 128);
static_assert(offsetof(MBConfData, V5SBConnect) == 132);
static_assert(offsetof(MBConfData, V3SBConnect) == 136);
static_assert(offsetof(MBConfData, ASRConnect) == 140);
static_assert(offsetof(MBConfData, SysTempConnect) == 144);

// ---------------------------------------------------------------------------
// SelEntryRequest: one SEL record read or added through the BMC.

inline constexpr int kSelRecordBytes = 16;

// The members fill the 28 bytes without hidden padding. To walk the records, a caller copies
// NextId into RecordId for the next IPMI_GETSELENTRY and stops at 0xFFFF. NextId is unsigned and
// 16 bits wide, so that end mark compares as 65535, not -1.
struct SelEntryRequest {
    int32_t RecordId;  // low 16 bits used
    uint8_t Record[kSelRecordBytes];
    // Keeps NextId at byte 24: 4 bytes of RecordId, 16 of Record and these 4.
    uint8_t Reserved1[4];
    uint16_t NextId;  // 0xFFFF after the last record
    // Written out because the size is part of the command value: 28 is the 0x1C in 0xC01C6B38.
    uint8_t Reserved2[2];
};
static_assert(sizeof(SelEntryRequest) == 28);
static_assert(offsetof(SelEntryRequest, RecordId) == 0);
static_assert(offsetof(SelEntryRequest, Record) == 4);
static_assert(offsetof(SelEntryRequest, Reserved1) == 20);
static_assert(offsetof(SelEntryRequest, NextId) == 24);
static_assert(offsetof(SelEntryRequest, Reserved2) == 26);

// ---------------------------------------------------------------------------
// FanGradeRequest: a speed grade (0x12) or a divisor (0x62) for one fan.

inline constexpr int32_t SYSTEM_FAN_ADJUST = 0;

// Two commands share this record, and its size is the same for both, so only the command number
// says how to read it. The first fan is Fan 0 for CtlHX810FromCPUIDIoctl but Fan 1 for
// SET_FAN_DIVISOR; a value carried over from one to the other picks the wrong fan.
struct FanGradeRequest {
    int32_t Selector;  // SYSTEM_FAN_ADJUST for 0x12; ignored by 0x62
    int32_t Fan;       // 0x12: fan index 0-11; 0x62: fan number 1-3
    int32_t Value;     // 0x12: grade 0-15 (low byte); 0x62: divisor 1, 2, 4, 8
};
static_assert(sizeof(FanGradeRequest) == 12);
static_assert(offsetof(FanGradeRequest, Selector) == 0);
static_assert(offsetof(FanGradeRequest, Fan) == 4);
static_assert(offsetof(FanGradeRequest, Value) == 8);

// ---------------------------------------------------------------------------
// LM78Attr: one monitored object of the daemon's polling list; the driver
// reads Code, Command, IDSEL1/IDSEL0 and writes the low byte of Raw. The row
// slots hold 32-bit values of the daemon's own; they mean nothing elsewhere.

inline constexpr int kLM78TextLen = 50;
// Sizes both ThresholdSuffix and ThresholdRow, as kLM78Messages does for the message arrays.
// Changing any of these counts or lengths changes sizeof(LM78Attr) and with it the three commands
// that carry the record: 0x04, 0x0E and 0x3D.
inline constexpr int kLM78Thresholds = 4;
inline constexpr int kLM78Messages = 5;
inline constexpr int kLM78UnitLen = 40;

// The text arrays sit between 32-bit fields, so their lengths decide the alignment: the four
// leading words and two 50-byte texts end at byte 116, and four suffixes of 50 bytes run from 120
// to 320, both multiples of 4. The message suffixes do not end so evenly and need Pad586.
struct LM78Attr {
    int32_t Kind;
    int32_t Code;
    // As just the low byte is written by the driver, the upper three keep what the caller sent;
    // they must be 0 beforehand if Raw is to be read as a whole number.
    int32_t Raw;
    int32_t Value;
    char OID[kLM78TextLen];
    char Name[kLM78TextLen];
    // A 32-bit slot rather than a pointer, which would take 8 bytes on x86-64 and move the rest of
    // the record. Inside this struct the name hides the MibRow type of abi/segment.h.
    uint32_t MibRow;
    char ThresholdSuffix[kLM78Thresholds][kLM78TextLen];
    uint32_t ThresholdRow[kLM78Thresholds];
    char MessageSuffix[kLM78Messages][kLM78TextLen];
    // Five suffixes of 50 bytes from byte 336 end at 586, and these two bytes bring MessageRow to
    // 588. As a named member the gap is cleared when the record is value-initialised.
    uint8_t Pad586[2];
    uint32_t MessageRow[kLM78Messages];
    int32_t LastEvent;
    int32_t TrapBase;
    char Unit[kLM78UnitLen];
    int32_t Command;
    int32_t ScsiId;
    // IDSEL1 comes before IDSEL0, here as in BPConf, which matters to anything that fills the
    // record by position.
    int32_t IDSEL1;
    int32_t IDSEL0;
    int32_t Item;
    int32_t LastEventTime;
    int32_t IoctlErrorCount;
};
// 684 is 0x2AC, the size part of 0x82AC6B04, 0xC2AC6B0E and 0x82AC6B3D.
static_assert(sizeof(LM78Attr) == 684);
static_assert(offsetof(LM78Attr, Kind) == 0);
static_assert(offsetof(LM78Attr, Code) == 4);
static_assert(offsetof(LM78Attr, Raw) == 8);
static_assert(offsetof(LM78Attr, Value) == 12);
static_assert(offsetof(LM78Attr, OID) == 16);
static_assert(offsetof(LM78Attr, Name) == 66);
static_assert(offsetof(LM78Attr, MibRow) == 116);
static_assert(offsetof(LM78Attr, ThresholdSuffix) == 120);
static_assert(offsetof(LM78Attr, ThresholdRow) == 320);
static_assert(offsetof(LM78Attr, MessageSuffix) == 336);
static_assert(offsetof(LM78Attr, Pad586) == 586);
static_assert(offsetof(LM78Attr, MessageRow) == 588);
static_assert(offsetof(LM78Attr, LastEvent) == 608);
static_assert(offsetof(LM78Attr, TrapBase) == 612);
static_assert(offsetof(LM78Attr, Unit) == 616);
static_assert(offsetof(LM78Attr, Command) == 656);
static_assert(offsetof(LM78Attr, ScsiId) == 660);
static_assert(offsetof(LM78Attr, IDSEL1) == 664);
static_assert(offsetof(LM78Attr, IDSEL0) == 668);
static_assert(offsetof(LM78Attr, Item) == 672);
static_assert(offsetof(LM78Attr, LastEventTime) == 676);
static_assert(offsetof(LM78Attr, IoctlErrorCount) == 680);

// ---------------------------------------------------------------------------
// BPConf: the backplane control record, 38 words; also the shape of the
// segment's backplane table and the daemon's backplane state table.

inline constexpr int kBPConfWords = 38;
// Bays count from 1 and the arrays from 0: bay 6 is DriveConnect[5] (word 9) and DriveBayPower[5]
// (word 16).
inline constexpr int kBPBays = 6;

// One layout serves both for state and for requests: the words up to 22 describe the backplane,
// and those from Command on carry a request with its address and arguments. Command, ScsiId,
// IDSEL1 and IDSEL0 stand in the same order as in LM78Attr but start at byte 128 instead of 656,
// so one record cannot stand in for the other.
struct BPConf {
    int32_t Connect;                 // 0
    int32_t LEDFanConnect;           // 1
    int32_t CoolingFan1Connect;      // 2
    int32_t CoolingFan2Connect;      // 3
    int32_t DriveConnect[kBPBays];   // 4-9: Drive1Connect..Drive6Connect
    int32_t Temperature;             // 10
    int32_t DriveBayPower[kBPBays];  // 11-16: DriveBay1Power..DriveBay6Power
    int32_t RMTStart;                // 17
    int32_t DLYStart;                // 18
    int32_t Plus5V;                  // 19
    int32_t Plus12V;                 // 20
    int32_t CoolingFan1Speed;        // 21
    int32_t CoolingFan2Speed;        // 22
    // Nine spare words from byte 92 keep Command at byte 128.
    int32_t Reserved[9];             // 23-31
    int32_t Command;                 // 32
    int32_t ScsiId;                  // 33
    int32_t IDSEL1;                  // 34
    int32_t IDSEL0;                  // 35
    int32_t Slot;                    // 36
    int32_t Parameter;               // 37
};
static_assert(sizeof(BPConf) == 152);
// The segment's table reserves kBPConfSize bytes for each of its four records, from 268356 up to
// 268964. A different size here would misplace the records after the first.
static_assert(sizeof(BPConf) == kBPConfSize);
static_assert(offsetof(BPConf, Connect) == 0);
static_assert(offsetof(BPConf, LEDFanConnect) == 4);
static_assert(offsetof(BPConf, CoolingFan1Connect) == 8);
static_assert(offsetof(BPConf, CoolingFan2Connect) == 12);
static_assert(offsetof(BPConf, DriveConnect) == 16);
static_assert(offsetof(BPConf, Temperature) == 40);
static_assert(offsetof(BPConf, DriveBayPower) == 44);
static_assert(offsetof(BPConf, RMTStart) == 68);
static_assert(offsetof(BPConf, DLYStart) == 72);
static_assert(offsetof(BPConf, Plus5V) == 76);
static_assert(offsetof(BPConf, Plus12V) == 80);
static_assert(offsetof(BPConf, CoolingFan1Speed) == 84);
static_assert(offsetof(BPConf, CoolingFan2Speed) == 88);
static_assert(offsetof(BPConf, Reserved) == 92);
static_assert(offsetof(BPConf, Command) == 128);
static_assert(offsetof(BPConf, ScsiId) == 132);
static_assert(offsetof(BPConf, IDSEL1) == 136);
static_assert(offsetof(BPConf, IDSEL0) == 140);
static_assert(offsetof(BPConf, Slot) == 144);
static_assert(offsetof(BPConf, Parameter) == 148);

// Control codes (BPConf.Command of the IDSEL control command).
inline constexpr int32_t DRIVE_POWER_OFF = 10;
// The numbers of this list do not recur among the LED codes or the BP_ status commands below, but
// each list belongs to its own ioctl.
inline constexpr int32_t DRIVE_WARM_POWER_OFF = 11;
inline constexpr int32_t DRIVE_POWER_REACTIVE = 12;
inline constexpr int32_t COOLING_FAN_DISABLE = 20;
inline constexpr int32_t COOLING_FAN_ENABLE = 21;
inline constexpr int32_t COOLING_FAN_ADJUST = 22;
inline constexpr int32_t BACKPLANE_RECONFIGURE = 23;
inline constexpr int32_t COOLING_FAN_OK = 26;
// In the OK and failure pairs the failure code is the OK code plus one: 26 and 27, 28 and 29, 42
// and 43.
inline constexpr int32_t COOLING_FAN_FAILED = 27;
inline constexpr int32_t THERMAL_OK = 28;
inline constexpr int32_t THERMAL_FAIL = 29;
inline constexpr int32_t POWER_OK = 42;
inline constexpr int32_t POWER_FAIL = 43;

// Drive LED codes (BPConf.Command of the SCSI-id control command).
inline constexpr int32_t DRIVE_LED_OK = 0;
// Code 0 above is a real request, not an empty one: a zero-filled BPConf sent with the SCSI-id
// command asks for DRIVE_LED_OK.
inline constexpr int32_t DRIVE_LED_FAILED = 1;
inline constexpr int32_t DRIVE_LED_REBUILD = 2;
inline constexpr int32_t DRIVE_LED_HOT_SPARE = 3;

// Status commands (LM78Attr.Command of the backplane status command).
inline constexpr int32_t BP_TEMPERATURE = 25;
// The status codes have gaps (34 is not used), so compare them by value rather than index a table
// with them.
inline constexpr int32_t BP_DRIVE_PLUG = 30;
inline constexpr int32_t BP_DRIVE_POWER = 31;
inline constexpr int32_t BP_CONFIG = 32;
inline constexpr int32_t BP_FAN_STATUS = 33;
inline constexpr int32_t BP_FAN1_SPEED = 35;
inline constexpr int32_t BP_FAN2_SPEED = 36;
// The 12 V code comes before the 5 V code, the reverse of Plus5V and Plus12V in BPConf, so a word
// position cannot be worked out from the code.
inline constexpr int32_t BP_PLUS12V = 37;
inline constexpr int32_t BP_PLUS5V = 38;
inline constexpr int32_t BP_POWER_STATUS = 39;
// Above 127, so it would turn negative if it were narrowed to a signed byte; Command is 32 bits
// wide and holds it as it is.
inline constexpr int32_t BP_LOCATOR_STATUS = 139;

// ---------------------------------------------------------------------------
// FruInfoRecord: a decoded IPMI FRU image. Strings are NUL-terminated in
// 50-byte fields.

inline constexpr int kFruTextLen = 50;
// Fixes where the chassis part begins: Internal starts at byte 16 and ends at 144, right where
// bChassisOk lies.
inline constexpr int kFruInternalMax = 128;

// The header and the chassis, board and product parts each start with a 32-bit flag of their own,
// so one part can be missing while the others are usable; check a part's flag before reading its
// fields. The flags need 4-byte alignment while the texts in between have odd starts, hence the
// named pads before each next flag.
struct FruInfoRecord {
    uint32_t bHeaderOk;
    uint8_t Header[8];
    // Goes with Internal, which has room for kFruInternalMax bytes; a count above 128 would take a
    // reader on into the chassis fields.
    uint32_t nInternalLen;
    uint8_t Internal[kFruInternalMax];

    uint32_t bChassisOk;
    uint8_t ChassisVersion;
    uint8_t ChassisLength;
    uint8_t ChassisType;
    // The 50 bytes include the NUL, so a text has at most 49 characters. A length in an IPMI FRU
    // field can go up to 63, so a longer text does not fit here whole.
    char ChassisPartNumber[kFruTextLen];
    char ChassisSerialNumber[kFruTextLen];
    // The chassis texts end at 151 + 2 * 50 = 251, one byte short of the alignment bBoardOk needs.
    uint8_t Pad251;

    uint32_t bBoardOk;
    uint8_t BoardVersion;
    uint8_t BoardLength;
    uint8_t BoardLanguage;
    uint8_t BoardMfgDate[3];
    // Takes byte 262, after the three date bytes at 259 to 261, and so puts BoardManufacturer at
    // 263.
    uint8_t BoardMfgDateEnd;
    char BoardManufacturer[kFruTextLen];
    char BoardProductName[kFruTextLen];
    char BoardSerialNumber[kFruTextLen];
    char BoardPartNumber[kFruTextLen];
    char BoardFruFileId[kFruTextLen];
    char BoardCustom1[kFruTextLen];
    char BoardCustom2[kFruTextLen];
    // Seven texts from byte 263 end at 613; three bytes bring bProductOk to 616.
    uint8_t Pad613[3];

    uint32_t bProductOk;
    uint8_t ProductVersion;
    uint8_t ProductLength;
    uint8_t ProductLanguage;
    char ProductManufacturer[kFruTextLen];
    char ProductName[kFruTextLen];
    char ProductPartNumber[kFruTextLen];
    // A text field, not to be confused with ProductVersion, the single byte at 620.
    char ProductVersionText[kFruTextLen];
    char ProductSerialNumber[kFruTextLen];
    char ProductAssetTag[kFruTextLen];
    char ProductFruFileId[kFruTextLen];
    // Seven texts from byte 623 end at 973. The compiler would round the size up to 976 anyway,
    // but naming the bytes keeps them part of the record's contents.
    uint8_t Pad973[3];
};
// The largest record a command here carries, still well below the 16383 bytes that the size field
// can express.
static_assert(sizeof(FruInfoRecord) == 976);
static_assert(offsetof(FruInfoRecord, bHeaderOk) == 0);
static_assert(offsetof(FruInfoRecord, Header) == 4);
static_assert(offsetof(FruInfoRecord, nInternalLen) == 12);
static_assert(offsetof(FruInfoRecord, Internal) == 16);
static_assert(offsetof(FruInfoRecord, bChassisOk) == 144);
static_assert(offsetof(FruInfoRecord, ChassisVersion) == 148);
static_assert(offsetof(FruInfoRecord, ChassisLength) == 149);
static_assert(offsetof(FruInfoRecord, ChassisType) == 150);
static_assert(offsetof(FruInfoRecord, ChassisPartNumber) == 151);
static_assert(offsetof(FruInfoRecord, ChassisSerialNumber) == 201);
static_assert(offsetof(FruInfoRecord, Pad251) == 251);
static_assert(offsetof(FruInfoRecord, bBoardOk) == 252);
static_assert(offsetof(FruInfoRecord, BoardVersion) == 256);
static_assert(offsetof(FruInfoRecord, BoardLength) == 257);
static_assert(offsetof(FruInfoRecord, BoardLanguage) == 258);
static_assert(offsetof(FruInfoRecord, BoardMfgDate) == 259);
static_assert(offsetof(FruInfoRecord, BoardMfgDateEnd) == 262);
static_assert(offsetof(FruInfoRecord, BoardManufacturer) == 263);
static_assert(offsetof(FruInfoRecord, BoardProductName) == 313);
static_assert(offsetof(FruInfoRecord, BoardSerialNumber) == 363);
static_assert(offsetof(FruInfoRecord, BoardPartNumber) == 413);
static_assert(offsetof(FruInfoRecord, BoardFruFileId) == 463);
static_assert(offsetof(FruInfoRecord, BoardCustom1) == 513);
static_assert(offsetof(FruInfoRecord, BoardCustom2) == 563);
static_assert(offsetof(FruInfoRecord, Pad613) == 613);
static_assert(offsetof(FruInfoRecord, bProductOk) == 616);
static_assert(offsetof(FruInfoRecord, ProductVersion) == 620);
static_assert(offsetof(FruInfoRecord, ProductLength) == 621);
static_assert(offsetof(FruInfoRecord, ProductLanguage) == 622);
static_assert(offsetof(FruInfoRecord, ProductManufacturer) == 623);
static_assert(offsetof(FruInfoRecord, ProductName) == 673);
static_assert(offsetof(FruInfoRecord, ProductPartNumber) == 723);
static_assert(offsetof(FruInfoRecord, ProductVersionText) == 773);
static_assert(offsetof(FruInfoRecord, ProductSerialNumber) == 823);
static_assert(offsetof(FruInfoRecord, ProductAssetTag) == 873);
static_assert(offsetof(FruInfoRecord, ProductFruFileId) == 923);
static_assert(offsetof(FruInfoRecord, Pad973) == 973);

// ---------------------------------------------------------------------------
// The 40 commands. The driver compares the whole value, so a right number
// with another size or direction is an unknown command.

inline constexpr uint32_t kIntSize = sizeof(int32_t);

inline constexpr uint32_t HardReset = OrloIo(0x01);
inline constexpr uint32_t CheckQarnMBIoctl = OrloIo(0x02);
// MBConfData travels under five numbers: 0x03, 0x0F, 0x10, 0x11 and 0x14. They share one size, so
// the number tells them apart, and 0x03 differs in its direction bits as well.
inline constexpr uint32_t CheckMBConfIoctl = OrloIowr(0x03, sizeof(MBConfData));
inline constexpr uint32_t LM78_GetValue = OrloIor(0x04, sizeof(LM78Attr));
// The numbers have gaps, such as 0x05, 0x0B and 0x36, so a number cannot serve as an index into
// kOrloCommands.
inline constexpr uint32_t ORLO_ASR_Disable = OrloIo(0x06);
inline constexpr uint32_t ClearChassisIntrusionIoctl = OrloIo(0x07);
inline constexpr uint32_t IncUseCountIoctl = OrloIo(0x08);
inline constexpr uint32_t ORLO_ASR_Enable = OrloIow(0x09, kIntSize);
inline constexpr uint32_t DriverDisableIoctl = OrloIo(0x0A);
// This command and the next differ in value by their number alone and take the same BPConf, but
// they read Command from different code lists: the LED codes here, the control codes for
// CtlBackPlaneFromIDSELIoctl.
inline constexpr uint32_t CtlBackPlaneFromSCSIIDIoctl = OrloIowr(0x0C, sizeof(BPConf));
inline constexpr uint32_t CtlBackPlaneFromIDSELIoctl = OrloIowr(0x0D, sizeof(BPConf));
// The status query takes an LM78Attr although the control commands take a BPConf, so its Command
// lies at byte 656 and expects a BP_ code.
inline constexpr uint32_t GetBackPlaneStatusFromIDSELIoctl = OrloIowr(0x0E, sizeof(LM78Attr));
inline constexpr uint32_t CheckVCOREConfIoctl = OrloIor(0x0F, sizeof(MBConfData));
inline constexpr uint32_t PassChassisConfIoctl = OrloIor(0x10, sizeof(MBConfData));
inline constexpr uint32_t PassASRTimeOutIoctl = OrloIor(0x11, sizeof(MBConfData));
inline constexpr uint32_t CtlHX810FromCPUIDIoctl = OrloIowr(0x12, sizeof(FanGradeRequest));
inline constexpr uint32_t ASR_ResetTimerIoctl = OrloIo(0x13);
inline constexpr uint32_t PassSysModelIoctl = OrloIor(0x14, sizeof(MBConfData));
inline constexpr uint32_t GetMBFruIoctl = OrloIowr(0x15, sizeof(FruInfoRecord));
inline constexpr uint32_t GetBackplane1FruIoctl = OrloIowr(0x16, sizeof(FruInfoRecord));
// The riser stands between the two backplanes, so adding 1 to GetBackplane1FruIoctl gives this
// command, not the one for backplane 2.
inline constexpr uint32_t GetRiserFruIoctl = OrloIowr(0x17, sizeof(FruInfoRecord));
inline constexpr uint32_t GetBackplane2FruIoctl = OrloIowr(0x18, sizeof(FruInfoRecord));
inline constexpr uint32_t GetPowerPanelFruIoctl = OrloIowr(0x19, sizeof(FruInfoRecord));
inline constexpr uint32_t GetPower1FruIoctl = OrloIowr(0x1A, sizeof(FruInfoRecord));
inline constexpr uint32_t GetPower2FruIoctl = OrloIowr(0x1B, sizeof(FruInfoRecord));
inline constexpr uint32_t CtlHeronFromIDSELIoctl = OrloIowr(0x1C, sizeof(BPConf));
inline constexpr uint32_t SetSMBusSelectPC97317Ioctl = OrloIo(0x33);
inline constexpr uint32_t SetSMBusSelect820Ioctl = OrloIo(0x34);
inline constexpr uint32_t LightMessageLED = OrloIow(0x35, kIntSize);
inline constexpr uint32_t IPMI_SETTIME = OrloIowr(0x37, kIntSize);
inline constexpr uint32_t IPMI_GETSELENTRY = OrloIowr(0x38, sizeof(SelEntryRequest));
inline constexpr uint32_t IPMI_ADDSELENTRY = OrloIowr(0x39, sizeof(SelEntryRequest));
inline constexpr uint32_t IPMI_ERASESEL = OrloIo(0x3A);
inline constexpr uint32_t IPMI_DELETEFIRSTSEL = OrloIo(0x3B);
inline constexpr uint32_t IPMI_GETUSAGE = OrloIowr(0x3C, kIntSize);
// Same record and direction as LM78_GetValue; just the low byte differs, 0x3D against 0x04.
inline constexpr uint32_t LM78_GetOne = OrloIor(0x3D, sizeof(LM78Attr));
inline constexpr uint32_t SwitchChassisFanIoctl = OrloIo(0x3E);
inline constexpr uint32_t GET_LOCATOR_LED_STATUS = OrloIor(0x3F, kIntSize);
inline constexpr uint32_t SET_FAN_DIVISOR = OrloIowr(0x62, sizeof(FanGradeRequest));
inline constexpr uint32_t SetQTASRIoctl = OrloIo(0x63);

// The table's values, checked against the encoding.
static_assert(HardReset == 0x00006B01);
// The values are written out as literals on purpose: a change to a record, number or direction
// would otherwise compile quietly and make one side send commands the other does not know.
static_assert(CheckQarnMBIoctl == 0x00006B02);
static_assert(CheckMBConfIoctl == 0xC0946B03);
static_assert(LM78_GetValue == 0x82AC6B04);
static_assert(ORLO_ASR_Disable == 0x00006B06);
static_assert(ClearChassisIntrusionIoctl == 0x00006B07);
static_assert(IncUseCountIoctl == 0x00006B08);
static_assert(ORLO_ASR_Enable == 0x40046B09);
static_assert(DriverDisableIoctl == 0x00006B0A);
// 152 bytes is 0x98, and 0xC000 for both directions makes the upper half 0xC098.
static_assert(CtlBackPlaneFromSCSIIDIoctl == 0xC0986B0C);
static_assert(CtlBackPlaneFromIDSELIoctl == 0xC0986B0D);
static_assert(GetBackPlaneStatusFromIDSELIoctl == 0xC2AC6B0E);
static_assert(CheckVCOREConfIoctl == 0x80946B0F);
static_assert(PassChassisConfIoctl == 0x80946B10);
static_assert(PassASRTimeOutIoctl == 0x80946B11);
static_assert(CtlHX810FromCPUIDIoctl == 0xC00C6B12);
static_assert(ASR_ResetTimerIoctl == 0x00006B13);
static_assert(PassSysModelIoctl == 0x80946B14);
// 976 bytes is 0x3D0, which with both direction bits gives 0xC3D0.
static_assert(GetMBFruIoctl == 0xC3D06B15);
static_assert(GetBackplane1FruIoctl == 0xC3D06B16);
static_assert(GetRiserFruIoctl == 0xC3D06B17);
static_assert(GetBackplane2FruIoctl == 0xC3D06B18);
static_assert(GetPowerPanelFruIoctl == 0xC3D06B19);
static_assert(GetPower1FruIoctl == 0xC3D06B1A);
static_assert(GetPower2FruIoctl == 0xC3D06B1B);
static_assert(CtlHeronFromIDSELIoctl == 0xC0986B1C);
static_assert(SetSMBusSelectPC97317Ioctl == 0x00006B33);
static_assert(SetSMBusSelect820Ioctl == 0x00006B34);
static_assert(LightMessageLED == 0x40046B35);
static_assert(IPMI_SETTIME == 0xC0046B37);
static_assert(IPMI_GETSELENTRY == 0xC01C6B38);
static_assert(IPMI_ADDSELENTRY == 0xC01C6B39);
static_assert(IPMI_ERASESEL == 0x00006B3A);
static_assert(IPMI_DELETEFIRSTSEL == 0x00006B3B);
static_assert(IPMI_GETUSAGE == 0xC0046B3C);
static_assert(LM78_GetOne == 0x82AC6B3D);
static_assert(SwitchChassisFanIoctl == 0x00006B3E);
static_assert(GET_LOCATOR_LED_STATUS == 0x80046B3F);
static_assert(SET_FAN_DIVISOR == 0xC00C6B62);
static_assert(SetQTASRIoctl == 0x00006B63);

// Every command with its name, for tools and tests that walk the table.
struct OrloCommandInfo {
    // Holds the whole encoded value, so a lookup compares it with the full command and not with
    // IocNr alone.
    uint32_t cmd;
    // Points to a string literal, which lives as long as the program and must not be freed.
    const char* name;
};
// Rows follow the order of the command numbers. Each name is typed by hand next to its constant,
// so a renamed command needs both changed.
inline constexpr OrloCommandInfo kOrloCommands[] = {
    {HardReset, "HardReset"},
    {CheckQarnMBIoctl, "CheckQarnMBIoctl"},
    {CheckMBConfIoctl, "CheckMBConfIoctl"},
    {LM78_GetValue, "LM78_GetValue"},
    {ORLO_ASR_Disable, "ORLO_ASR_Disable"},
    {ClearChassisIntrusionIoctl, "ClearChassisIntrusionIoctl"},
    {IncUseCountIoctl, "IncUseCountIoctl"},
    {ORLO_ASR_Enable, "ORLO_ASR_Enable"},
    {DriverDisableIoctl, "DriverDisableIoctl"},
    {CtlBackPlaneFromSCSIIDIoctl, "CtlBackPlaneFromSCSIIDIoctl"},
    {CtlBackPlaneFromIDSELIoctl, "CtlBackPlaneFromIDSELIoctl"},
    {GetBackPlaneStatusFromIDSELIoctl, "GetBackPlaneStatusFromIDSELIoctl"},
    {CheckVCOREConfIoctl, "CheckVCOREConfIoctl"},
    {PassChassisConfIoctl, "PassChassisConfIoctl"},
    {PassASRTimeOutIoctl, "PassASRTimeOutIoctl"},
    {CtlHX810FromCPUIDIoctl, "CtlHX810FromCPUIDIoctl"},
    {ASR_ResetTimerIoctl, "ASR_ResetTimerIoctl"},
    {PassSysModelIoctl, "PassSysModelIoctl"},
    {GetMBFruIoctl, "GetMBFruIoctl"},
    {GetBackplane1FruIoctl, "GetBackplane1FruIoctl"},
    {GetRiserFruIoctl, "GetRiserFruIoctl"},
    {GetBackplane2FruIoctl, "GetBackplane2FruIoctl"},
    {GetPowerPanelFruIoctl, "GetPowerPanelFruIoctl"},
    {GetPower1FruIoctl, "GetPower1FruIoctl"},
    {GetPower2FruIoctl, "GetPower2FruIoctl"},
    {CtlHeronFromIDSELIoctl, "CtlHeronFromIDSELIoctl"},
    {SetSMBusSelectPC97317Ioctl, "SetSMBusSelectPC97317Ioctl"},
    {SetSMBusSelect820Ioctl, "SetSMBusSelect820Ioctl"},
    {LightMessageLED, "LightMessageLED"},
    {IPMI_SETTIME, "IPMI_SETTIME"},
    {IPMI_GETSELENTRY, "IPMI_GETSELENTRY"},
    {IPMI_ADDSELENTRY, "IPMI_ADDSELENTRY"},
    {IPMI_ERASESEL, "IPMI_ERASESEL"},
    {IPMI_DELETEFIRSTSEL, "IPMI_DELETEFIRSTSEL"},
    {IPMI_GETUSAGE, "IPMI_GETUSAGE"},
    {LM78_GetOne, "LM78_GetOne"},
    {SwitchChassisFanIoctl, "SwitchChassisFanIoctl"},
    {GET_LOCATOR_LED_STATUS, "GET_LOCATOR_LED_STATUS"},
    {SET_FAN_DIVISOR, "SET_FAN_DIVISOR"},
    {SetQTASRIoctl, "SetQTASRIoctl"},
};
// Checks the number of rows, not their contents. A new command needs its constant, its value check
// and its row here, and then this count raised.
static_assert(sizeof(kOrloCommands) / sizeof(kOrloCommands[0]) == 40);

// ---------------------------------------------------------------------------
// /dev/orlo as a Unix stream socket (where the driver runs in the host
// program). One connection is one open file. On connect the host answers
// with an OrloOpenReply: 0, or -EACCES for a peer that may not open the
// device (the connection is then closed). Then, per command, a request
// header and its data, and a reply header and the record as the driver left
// it. Little-endian. A null argument is flagged and carries no data; the
// whole record travels both ways whatever the direction bits say.

inline constexpr uint32_t kOrloWireNullArg = 1u << 0;
// 16383, the largest size the 14 size bits can express, so the record of any encoded command fits
// within it.
inline constexpr uint32_t kOrloWireMaxData = (1u << kIocSizeBits) - 1;

// Sent once per connection, ahead of any OrloWireReply. A client must read these 4 bytes before it
// reads replies, or it would take them for the start of the first reply header and misread the
// rest of the stream.
struct OrloOpenReply {
    int32_t result;
};
static_assert(sizeof(OrloOpenReply) == 4);

// A stream socket keeps no message boundaries, so the fixed 12-byte header and its size are what
// tell the reader where the next request starts. CheckMBConfIoctl with its record is 12 + 148 =
// 160 bytes.
struct OrloWireRequest {
    uint32_t cmd;
    // Carries kOrloWireNullArg when the argument is null; size is then 0, and the next request
    // header follows at once.
    uint32_t flags;
    uint32_t size;  // bytes of data that follow
};
static_assert(sizeof(OrloWireRequest) == 12);
static_assert(offsetof(OrloWireRequest, flags) == 4);
static_assert(offsetof(OrloWireRequest, size) == 8);

// Holds no command, so a reply is matched to its request by order on the connection. The reply to
// CheckMBConfIoctl with a full record is 8 + 148 = 156 bytes.
struct OrloWireReply {
    int32_t result;  // 0 or a negative errno
    // Read this many bytes even when result is negative, or what is left would be taken for the
    // next reply header.
    uint32_t size;   // bytes of data that follow
};
static_assert(sizeof(OrloWireReply) == 8);
static_assert(offsetof(OrloWireReply, size) == 4);

}  // namespace qarn
