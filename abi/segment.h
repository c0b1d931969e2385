// The shared segment that qarn_agent creates and qarn_dumb and qarn_event
// attach: fixed blocks at fixed byte offsets, the same on every side.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qarn {

// The segment is viewed as slots of one MIB row each; every block starts on a
// slot boundary.
inline constexpr std::size_t kSegmentSize = 316800;
inline constexpr std::size_t kSlotSize = 132;
inline constexpr std::size_t kSlotCount = 2400;
static_assert(kSlotSize * kSlotCount == kSegmentSize);

// Every valid segment's first row has an OID that begins with this header.
inline constexpr char kSegmentHeader[] = ".1.3.6.1.4.1.32473.1.2";

// Rows more than one program reads or writes by name.
inline constexpr char kEMailEnableOid[] = ".1.3.6.1.4.1.32473.1.19.1.0";
inline constexpr char kEMailFromOid[] = ".1.3.6.1.4.1.32473.1.19.6.0";
inline constexpr char kEMailToOid[] = ".1.3.6.1.4.1.32473.1.19.7.0";

// Access letters of MIB rows.
inline constexpr char kAccessGroup = 'G';
inline constexpr char kAccessStatus = 'S';
inline constexpr char kAccessThreshold = 'T';
inline constexpr char kAccessPollFreq = 'N';
inline constexpr char kAccessSetting = 'E';
inline constexpr char kAccessTrigger = 'F';
inline constexpr char kAccessAlertText = 'A';
inline constexpr char kAccessManagedString = 'M';
inline constexpr char kAccessEndRow = 'X';

struct MibRow {
    char OID[50];       // dotted, leading dot; the end row's begins with '#'
    char Name[50];      // orlo.conf key, "X" for none
    char TypeName[15];  // "integer", "string" or "X"
    char Access;        // one of the access letters above
    int32_t Value;      // integer value, or byte offset of the StringEntry
    int32_t Next;       // row index a GETNEXT from this row answers
    int32_t Min;        // smallest value a SET may store
    int32_t Max;        // largest value a SET may store
};
static_assert(sizeof(MibRow) == kSlotSize);

// The table ends at the first row whose OID begins with '#'.
inline bool IsEndRow(const MibRow& row) {
    return row.OID[0] == '#';
}
static_assert(offsetof(MibRow, OID) == 0);
static_assert(offsetof(MibRow, Name) == 50);
static_assert(offsetof(MibRow, TypeName) == 100);
static_assert(offsetof(MibRow, Access) == 115);
static_assert(offsetof(MibRow, Value) == 116);
static_assert(offsetof(MibRow, Next) == 120);
static_assert(offsetof(MibRow, Min) == 124);
static_assert(offsetof(MibRow, Max) == 128);

struct StringEntry {
    char OID[50];    // the OID of the MibRow that points here
    char Text[150];  // NUL-terminated
};
static_assert(sizeof(StringEntry) == 200);
static_assert(offsetof(StringEntry, Text) == 50);
inline constexpr std::size_t kStringTextMax = 149;  // characters, NUL excluded

// One row of BP_ConfLinkTable: where a backplane presence row lives.
struct BPConfLink {
    char OID[52];
    int32_t MibRowOffset;  // byte offset of the MibRow from the segment base
};
static_assert(sizeof(BPConfLink) == 56);
static_assert(offsetof(BPConfLink, MibRowOffset) == 52);

struct ConfSlot {
    int32_t Reserved;  // always 0
    int32_t Value;
};
static_assert(sizeof(ConfSlot) == 8);
static_assert(offsetof(ConfSlot, Value) == 4);

// Settings block slots.
enum ConfSlotIndex : int {
    kSlotSNMPSetTimeOut = 0,
    kSlotEventActionOccured = 1,
    kSlotEventActionLoopPreventTime = 2,
    kSlotEventActionSystemTemp = 3,
    kSlotEventActionCPU1Temp = 4,
    kSlotEventActionCPU2Temp = 5,
    kConfSlotCount = 6,
};

struct SetRequest {
    int32_t FuncID;    // function identifier of the request
    int32_t SetValue;  // its argument
    char Pending;      // '1' claimed and not yet performed, '0' free
    char Done;         // '1' performed, '0' not
    char Pad[2];
    int32_t MibRowIndex;  // slot number of the row or reply slot concerned
};
static_assert(sizeof(SetRequest) == 16);
static_assert(offsetof(SetRequest, FuncID) == 0);
static_assert(offsetof(SetRequest, SetValue) == 4);
static_assert(offsetof(SetRequest, Pending) == 8);
static_assert(offsetof(SetRequest, Done) == 9);
static_assert(offsetof(SetRequest, MibRowIndex) == 12);

// Block offsets (bytes from the segment base) and sizes.
inline constexpr std::size_t kMibTableOffset = 0;
inline constexpr std::size_t kMibRowCount = 1114;  // 1,113 objects and the end row
inline constexpr std::size_t kStringTableOffset = 150480;
inline constexpr std::size_t kStringEntryCount = 588;
inline constexpr std::size_t kHwConfOffset = 268092;
inline constexpr std::size_t kHwConfSize = 148;  // one MBConfData
inline constexpr std::size_t kBackplaneTableOffset = 268356;
inline constexpr std::size_t kBackplaneCount = 4;
inline constexpr std::size_t kBPConfSize = 152;
inline constexpr std::size_t kBPConfLinkOffset = 280500;
inline constexpr std::size_t kBPConfLinkCount = 64;
inline constexpr std::size_t kConfSlotOffset = 293700;
inline constexpr std::size_t kSetTableOffset = 297000;
inline constexpr std::size_t kSetTableCount = 10;
inline constexpr std::size_t kAlarmListReplyOffset = 310200;
inline constexpr std::size_t kAlarmListReplySize = 5280;  // 40 slots
inline constexpr std::size_t kReplySlotOffset = 315480;
inline constexpr std::size_t kReplySlotCount = 10;
inline constexpr std::size_t kReplyTextMax = 131;  // characters, NUL excluded

static_assert(kMibTableOffset + kMibRowCount * sizeof(MibRow) == 147048);
static_assert(kStringTableOffset == 1140 * kSlotSize);
static_assert(kStringTableOffset + kStringEntryCount * sizeof(StringEntry) == 268080);
static_assert(kStringTableOffset + kStringEntryCount * sizeof(StringEntry) <= kHwConfOffset);
static_assert(kHwConfOffset == 2031 * kSlotSize);
static_assert(kBackplaneTableOffset == 2033 * kSlotSize);
static_assert(kHwConfOffset + kHwConfSize <= kBackplaneTableOffset);
static_assert(kBackplaneTableOffset + kBackplaneCount * kBPConfSize == 268964);
static_assert(kBPConfLinkOffset == 2125 * kSlotSize);
static_assert(kBPConfLinkOffset + kBPConfLinkCount * sizeof(BPConfLink) == 284084);
static_assert(kConfSlotOffset == 2225 * kSlotSize);
static_assert(kConfSlotOffset + kConfSlotCount * sizeof(ConfSlot) == 293748);
static_assert(kSetTableOffset == 2250 * kSlotSize);
static_assert(kSetTableOffset + kSetTableCount * sizeof(SetRequest) == 297160);
static_assert(kAlarmListReplyOffset == 2350 * kSlotSize);
static_assert(kAlarmListReplyOffset + kAlarmListReplySize == kReplySlotOffset);
static_assert(kReplySlotOffset == 2390 * kSlotSize);
static_assert(kReplySlotOffset + kReplySlotCount * kSlotSize == kSegmentSize);

// Function identifiers of requests (SetRequest.FuncID).
enum RequestFunc : int32_t {
    kFuncPollFreq = 1,
    kFuncBackPlane1ReMap = 6,
    kFuncBackPlane2ReMap = 7,
    kFuncBackPlane3ReMap = 8,
    kFuncBackPlane4ReMap = 9,
    kFuncAlarmListSince = 201,
    kFuncResetToDefault = 206,
    kFuncFsMountPoint = 218,
    kFuncFsDevice = 219,
    kFuncFsSummary = 220,
    kFuncRaidCount = 225,
    kFuncRaidName = 226,
    kFuncRaidConfig = 227,
    kFuncRaidMembers = 228,
    kFuncRaidFaulty = 229,
    kFuncRaidErrors = 230,
    kFuncRaidBayMap = 231,
};
inline constexpr int32_t kFuncAlarmList = kFuncAlarmListSince;

// Function identifiers whose answer the daemon writes into a reply slot. The
// order of the slots is the segment's own, not numeric.
inline constexpr int32_t kReplySlotFuncIDs[kReplySlotCount] = {
    218,  // file-system mount point
    219,  // file-system device
    220,  // file-system summary
    225,  // RAID count
    227,  // RAID configuration
    226,  // RAID name
    230,  // RAID error codes
    228,  // RAID members
    229,  // RAID faulty members
    231,  // RAID bay map
};

// Slot number of the reply text of a function, or -1 when it has none.
constexpr int ReplySlotOfFunc(int32_t funcID) {
    if (funcID == kFuncAlarmList)
        return static_cast<int>(kAlarmListReplyOffset / kSlotSize);
    for (std::size_t k = 0; k < kReplySlotCount; ++k)
        if (kReplySlotFuncIDs[k] == funcID)
            return static_cast<int>(kReplySlotOffset / kSlotSize + k);
    return -1;
}
static_assert(ReplySlotOfFunc(201) == 2350);
static_assert(ReplySlotOfFunc(218) == 2390);
static_assert(ReplySlotOfFunc(227) == 2394);
static_assert(ReplySlotOfFunc(226) == 2395);
static_assert(ReplySlotOfFunc(231) == 2399);
static_assert(ReplySlotOfFunc(1) == -1);

// Typed views of the blocks from a segment base.
inline MibRow* MibTable(void* base) {
    return reinterpret_cast<MibRow*>(static_cast<char*>(base) + kMibTableOffset);
}
inline StringEntry* StringTable(void* base) {
    return reinterpret_cast<StringEntry*>(static_cast<char*>(base) + kStringTableOffset);
}
inline BPConfLink* BPConfLinkTable(void* base) {
    return reinterpret_cast<BPConfLink*>(static_cast<char*>(base) + kBPConfLinkOffset);
}
inline ConfSlot* ConfSlots(void* base) {
    return reinterpret_cast<ConfSlot*>(static_cast<char*>(base) + kConfSlotOffset);
}
inline SetRequest* SetTable(void* base) {
    return reinterpret_cast<SetRequest*>(static_cast<char*>(base) + kSetTableOffset);
}
inline char* ReplySlotText(void* base, int slot) {
    return static_cast<char*>(base) + static_cast<std::size_t>(slot) * kSlotSize;
}

}  // namespace qarn
