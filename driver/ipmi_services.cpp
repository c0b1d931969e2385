/*
 * Turns byte accesses, event log operations and watchdog settings into IPMI messages and decodes
 * the replies. A message is built in reqBuffer, sent through SendBmcRequest and answered in
 * respBuffer, so both buffers are shared state that LM78_Semaphore must cover until the last reply
 * byte has been read. QARNSMB_IPMI_CheckIPMIExist comes first: until it finds an interface, the
 * entry points that test g_IsIpmiCardExist fail without sending anything. The Held variants, the
 * sensor and I2C helpers and the raw log requests take no lock and rely on their caller for it.
 */
#include "driver/ipmi_services.h"

#include <algorithm>
#include <cstring>

#include "driver/ipmi_si.h"
#include "driver/orlo.h"
#include "driver/smbus.h"

namespace qarn::orlo {

namespace {

// Request byte 0: NetFn << 2, LUN 0.
constexpr uint8_t kNetFnSensorByte = 0x04 << 2;
constexpr uint8_t kNetFnAppByte = 0x06 << 2;
constexpr uint8_t kNetFnStorageByte = 0x0A << 2;
constexpr uint8_t kNetFnOemByte = 0x30 << 2;
// The NetFns above are even, so setting this bit is the same as adding 1 to the NetFn: request
// byte 0x18 is answered with 0x1C.
constexpr uint8_t kResponseBit = 0x04;  // NetFn + 1 in byte 0

constexpr uint8_t kCmdOemI2c = 0x03;
constexpr uint8_t kCmdGetSensorReading = 0x2D;
constexpr uint8_t kCmdGetSelInfo = 0x40;
constexpr uint8_t kCmdReserveSel = 0x42;
constexpr uint8_t kCmdGetSelEntry = 0x43;
constexpr uint8_t kCmdAddSel = 0x44;
constexpr uint8_t kCmdDeleteSel = 0x46;
constexpr uint8_t kCmdClearSel = 0x47;
constexpr uint8_t kCmdSetSelTime = 0x49;
constexpr uint8_t kCmdResetWatchdog = 0x22;
constexpr uint8_t kCmdSetWatchdog = 0x24;

constexpr uint8_t kTimerUseSmsOs = 0x04;
constexpr uint8_t kActionHardReset = 0x01;
constexpr uint8_t kActionNone = 0x00;
constexpr uint8_t kClearSmsOsFlag = 0x04;
constexpr uint8_t kInitiateErase = 0xAA;

// Response bytes a request must carry to count (NetFn, command, completion
// code included).
constexpr uint32_t kNeedByteRead = 4;
// GetUsage reads words at offsets 4 and 6, so bytes 0 to 7 must be there.
constexpr uint32_t kNeedSelInfo = 8;
// The reservation id is the word at offset 3, which ends at byte 4.
constexpr uint32_t kNeedReserve = 5;
constexpr uint32_t kNeedSelEntry = 5;
constexpr uint32_t kNeedPlain = 3;

constexpr uint32_t kSelEntryHeader = 5;  // NetFn, command, code, next id

// Puts the channel in bits 1-3 and sets bit 0: channel 0 gives 0x01, channel 3 gives 0x07.
uint8_t BusId(uint8_t channel) {
    return static_cast<uint8_t>(((channel << 1) & 0x0E) | 1);
}

// One request in reqBuffer, its response in respBuffer.
IpmiStatus Request(uint8_t netFnByte, uint8_t command, const uint8_t* data, uint32_t dataLength,
                   uint32_t capacity) {
    // The caller holds LM78_Semaphore. The data must fit in reqBuffer behind these two bytes, and
    // capacity must not exceed respBuffer.
    reqBuffer[0] = netFnByte;
    reqBuffer[1] = command;
    // A request without data passes a null pointer, which must not reach memcpy.
    if (dataLength)
        std::memcpy(reqBuffer + 2, data, dataLength);
    // Goes in as the room in respBuffer and comes back as the bytes stored, but just for a
    // transfer that succeeded; hence the choice of capacity below.
    uint32_t length = capacity;
    uint32_t result = SendBmcRequest(reqBuffer, dataLength + 2, respBuffer, &length);
    IpmiStatus s{result, result == IMB_SUCCESS ? length : capacity};
    // Checked after a failed transfer too, so its error code is replaced by the mismatch unless
    // bytes 0 and 1 happen to fit the request.
    if (respBuffer[0] != (reqBuffer[0] | kResponseBit) || respBuffer[1] != reqBuffer[1])
        s.status = IMB_REPLY_MISMATCH;
    return s;
}

// A response counts only when it arrived whole: transfer result 0 (which
// the mismatch replaced), completion code 0, and the bytes the caller reads.
bool Succeeded(const IpmiStatus& s, uint32_t need) {
    return s.status == IMB_SUCCESS && respBuffer[2] == 0 && s.respLen >= need;
}

// Words arrive low byte first: 0x34 at the offset and 0x12 after it give 0x1234.
uint16_t ResponseWord(int at) {
    return static_cast<uint16_t>(respBuffer[at] | respBuffer[at + 1] << 8);
}

// Picks the way to read a register; the caller holds the lock. Channel 0, address 0x92, register 0
// is mapped to sensor 0x31 and is read as a sensor, while address 0xA0 is mapped to the I2C
// pass-through for any register.
int32_t ReadHeld(uint8_t channel, uint8_t address, uint8_t reg, uint8_t* value) {
    IpmiInfoEntry entry{};
    if (!QARNSMB_IPMI_GetIpmiInfo(channel, address, reg, &entry)) {
        // An unmapped register goes through the pass-through with kind 0, so the temperature limit
        // is not applied to it.
        IpmiInfoEntry plain{0, kIpmiMethodOemI2c, 0, 0, 0, 0};
        return QARNSMB_IPMI_OemI2cRead(plain, channel, address, reg, value);
    }
    switch (entry.method) {
        case kIpmiMethodSensor:
            return QARNSMB_IPMI_ReadSensor(entry, value);
        case kIpmiMethodOemI2c:
            return QARNSMB_IPMI_OemI2cRead(entry, channel, address, reg, value);
        default:
            *value = 0xFF;
            // A method other than these two is refused without a request; in the map just the end
            // row has one.
            return 0;
    }
}

// Refuses a mapped register with an unknown method; an unmapped one skips that test and is written
// like the rest.
int32_t WriteHeld(uint8_t channel, uint8_t address, uint8_t reg, uint8_t* value) {
    IpmiInfoEntry entry{};
    if (QARNSMB_IPMI_GetIpmiInfo(channel, address, reg, &entry) &&
        entry.method != kIpmiMethodSensor && entry.method != kIpmiMethodOemI2c) {
        *value = 0xFF;
        return 0;
    }
    // A mapped sensor is written as a plain I2C register.
    return QARNSMB_IPMI_OemI2cWrite(channel, address, reg, value);
}

// Shared by Enable and Disable, which differ in the action byte alone. The count goes low byte
// first: 600, which is 60 s, is sent as 0x58, 0x02. The lock is taken here, not in the callers.
int32_t Watchdog(uint8_t action, uint16_t count) {
    const uint8_t data[] = {kTimerUseSmsOs,
                            action,
                            0x00,
                            kClearSmsOsFlag,
                            static_cast<uint8_t>(count),
                            static_cast<uint8_t>(count >> 8)};
    SemaphoreHold lock(LM78_Semaphore);
    return Succeeded(Request(kNetFnAppByte, kCmdSetWatchdog, data, sizeof data, 3), kNeedPlain) ? 1
                                                                                                : 0;
}

}  // namespace

// Holds the result of DetectIpmiInterface, which is 0 for none or the interface's index plus 1, so
// test it for nonzero and not for 1.
int32_t g_IsIpmiCardExist = 0;
// One pair for all requests. A new request overwrites the previous reply, so whatever is needed
// from it has to be taken out first.
uint8_t reqBuffer[128];
uint8_t respBuffer[128];
// First map row per SMBus channel; null means that the channel has no map.
const IpmiInfoEntry* g_IpmiInfoTableIndex[4] = {};

// clang-format off
const IpmiInfoEntry g_ImpiInfoTable[kIpmiInfoRows] = {
    // kind method sensor end   device reg
    {0,    0,     0x3B,  0,    0x5A,  0x00},
    {0,    0,     0x3C,  0,    0x5A,  0x01},
    {0,    0,     0x3D,  0,    0x5A,  0x02},
    {0,    0,     0x3E,  0,    0x5A,  0x03},
    {0,    0,     0x3F,  0,    0x5A,  0x04},
    {0,    0,     0x40,  0,    0x5A,  0x05},
    {0,    0,     0x34,  0,    0x5A,  0x20},
    {0,    0,     0x35,  0,    0x5A,  0x21},
    {0,    0,     0x36,  0,    0x5A,  0x22},
    {0,    0,     0x37,  0,    0x5A,  0x23},
    {0,    0,     0x38,  0,    0x5A,  0x24},
    {0,    0,     0x39,  0,    0x5A,  0x25},
    {0,    0,     0x3A,  0,    0x5A,  0x26},
    {1,    0,     0x33,  0,    0x5A,  0x27},
    {1,    0,     0x31,  0,    0x92,  0x00},
    {1,    0,     0x32,  0,    0x90,  0x00},
    {0,    0,     0x42,  0,    0x5A,  0x42},
    {2,    0,     0x41,  0,    0x5A,  0x28},
    {2,    0,     0x42,  0,    0x5A,  0x29},
    {2,    0,     0x43,  0,    0x50,  0x28},
    {2,    0,     0x44,  0,    0x50,  0x29},
    {2,    0,     0x46,  0,    0x5A,  0x47},
    {2,    0,     0x47,  0,    0x5A,  0x4B},
    {2,    0,     0x48,  0,    0x50,  0x47},
    {2,    0,     0x49,  0,    0x50,  0x4B},
    {2,    0,     0x4A,  0,    0x5A,  0x59},
    {2,    0,     0x4B,  0,    0x5A,  0x5A},
    {2,    0,     0x4C,  0,    0x50,  0x59},
    {2,    0,     0x4D,  0,    0x50,  0x5A},
    {3,    1,     0xFF,  0,    0xA0,  0x00},
    {3,    1,     0xFF,  0,    0xA8,  0x00},
    {0x99, 0x99,  0xFF,  0xFF, 0xFF,  0xFF},
};
// clang-format on

void ResetIpmiServicesState() {
    // Dropping the flag first makes the guarded entry points refuse work; they stay that way until
    // detection runs again.
    g_IsIpmiCardExist = 0;
    std::fill(std::begin(g_IpmiInfoTableIndex), std::end(g_IpmiInfoTableIndex), nullptr);
    std::memset(reqBuffer, 0, sizeof reqBuffer);
    std::memset(respBuffer, 0, sizeof respBuffer);
    ResetIpmiInterfaceState();
}

// --- detection and map ---

int32_t QARNSMB_IPMI_CheckIPMIExist() {
    // The map is loaded for a found interface only; otherwise the index table is left as it was.
    g_IsIpmiCardExist = DetectIpmiInterface();
    if (g_IsIpmiCardExist)
        QARNSMB_IPMI_InitIpmiInfo();
    return g_IsIpmiCardExist;
}

// Only channel 0 has a map. Lookups on channels 1-3 miss, and their registers go through the I2C
// pass-through.
void QARNSMB_IPMI_InitIpmiInfo() {
    g_IpmiInfoTableIndex[0] = &g_ImpiInfoTable[0];
    for (int c = 1; c < 4; ++c) g_IpmiInfoTableIndex[c] = nullptr;
}

int32_t QARNSMB_IPMI_GetIpmiInfo(uint8_t channel, uint8_t address, uint8_t reg,
                                 IpmiInfoEntry* entry) {
    *entry = IpmiInfoEntry{};
    // The range test has to come first, since the index table has four entries.
    if (channel > 3 || !g_IpmiInfoTableIndex[channel])
        return 0;
    // Rows hold addresses with bit 0 clear, so a read address such as 0x93 still finds the row for
    // 0x92.
    address &= 0xFE;
    for (const IpmiInfoEntry* row = g_IpmiInfoTableIndex[channel]; row->endMark != kIpmiEndMark;
         ++row) {
        // Kinds 0-2 need both address and register; kind 3 ignores the register, so 0xA0 matches
        // with any. The first matching row wins, which makes row order matter if rows ever
        // overlap.
        bool match = row->kind <= 2 ? row->address == address && row->reg == reg
                     : row->kind == kIpmiKindAddressOnly ? row->address == address
                                                         : false;
        if (match) {
            *entry = *row;
            return 1;
        }
    }
    return 0;
}

// --- byte access ---

int32_t QARNSMB_IPMI_ReadCommand(uint8_t channel, uint8_t address, uint8_t reg, uint8_t* value) {
    if (!g_IsIpmiCardExist) {
        *value = 0xFF;
        return 0;
    }
    // Held until the return value is computed, because ReadHeld takes the byte out of the shared
    // respBuffer.
    SemaphoreHold lock(LM78_Semaphore);
    return ReadHeld(channel, address, reg, value);
}

// value is both input and output: it brings the byte to write and is overwritten with 0xFF on
// failure, so a caller that retries must load it again.
int32_t QARNSMB_IPMI_WriteCommand(uint8_t channel, uint8_t address, uint8_t reg, uint8_t* value) {
    if (!g_IsIpmiCardExist) {
        *value = 0xFF;
        return 0;
    }
    SemaphoreHold lock(LM78_Semaphore);
    return WriteHeld(channel, address, reg, value);
}

// Takes no lock. The caller must hold LM78_Semaphore for the whole call, as request and reply use
// the shared buffers.
int32_t QARNSMB_IPMI_ReadCommandHeld(uint8_t channel, uint8_t address, uint8_t reg,
                                     uint8_t* value) {
    if (!g_IsIpmiCardExist) {
        *value = 0xFF;
        return 0;
    }
    return ReadHeld(channel, address, reg, value);
}

int32_t QARNSMB_IPMI_WriteCommandHeld(uint8_t channel, uint8_t address, uint8_t reg,
                                      uint8_t* value) {
    if (!g_IsIpmiCardExist) {
        *value = 0xFF;
        return 0;
    }
    return WriteHeld(channel, address, reg, value);
}

// Returns the raw reading at byte 3 without converting it; the sensor number comes from the map
// row.
int32_t QARNSMB_IPMI_ReadSensor(const IpmiInfoEntry& entry, uint8_t* value) {
    const uint8_t data[] = {entry.sensor};
    IpmiStatus s = Request(kNetFnSensorByte, kCmdGetSensorReading, data, sizeof data, 7);
    if (!Succeeded(s, kNeedByteRead)) {
        *value = 0xFF;
        return 0;
    }
    // A temperature above 122 fails with value 0, unlike the 0xFF of a failed request: 122 is
    // returned, 123 is refused.
    if (entry.kind == kIpmiKindTemperature && respBuffer[3] > kIpmiMaxTemperature) {
        *value = 0;
        return 0;
    }
    *value = respBuffer[3];
    return 1;
}

int32_t QARNSMB_IPMI_OemI2cRead(const IpmiInfoEntry& entry, uint8_t channel, uint8_t address,
                                uint8_t reg, uint8_t* value) {
    // Bit 0 of the address makes it a read. Channel 0, address 0x5A, register 0x20 is sent as data
    // 0x01, 0x5B, 0x20. Of entry, just the kind is used, for the temperature limit below.
    const uint8_t data[] = {BusId(channel), static_cast<uint8_t>(address | 1), reg};
    IpmiStatus s = Request(kNetFnOemByte, kCmdOemI2c, data, sizeof data, 4);
    if (!Succeeded(s, kNeedByteRead)) {
        *value = 0xFF;
        return 0;
    }
    if (entry.kind == kIpmiKindTemperature && respBuffer[3] > kIpmiMaxTemperature) {
        *value = 0;
        return 0;
    }
    *value = respBuffer[3];
    return 1;
}

int32_t QARNSMB_IPMI_OemI2cWrite(uint8_t channel, uint8_t address, uint8_t reg, uint8_t* value) {
    // The same command as the read; the clear address bit and the extra data byte make it a write.
    // Writing 0x80 to register 0x47 of 0x5A on channel 0 sends 0x01, 0x5A, 0x47, 0x80.
    const uint8_t data[] = {BusId(channel), static_cast<uint8_t>(address & 0xFE), reg, *value};
    IpmiStatus s = Request(kNetFnOemByte, kCmdOemI2c, data, sizeof data, 3);
    if (!Succeeded(s, kNeedPlain)) {
        *value = 0xFF;
        return 0;
    }
    return 1;
}

// --- event log ---

IpmiStatus GetSelInfo() {
    // Like the other raw log requests, this leaves its reply in respBuffer for the caller, who
    // holds the lock and checks it with Succeeded.
    return Request(kNetFnStorageByte, kCmdGetSelInfo, nullptr, 0, 17);
}

IpmiStatus ReserveSel() {
    return Request(kNetFnStorageByte, kCmdReserveSel, nullptr, 0, 5);
}

IpmiStatus GetSelEntry(uint16_t id, uint8_t record[kSelRecordBytes]) {
    // Reservation 0, the record id low byte first, offset 0, and 0xFF to ask for the whole record.
    const uint8_t data[] = {0x00, 0x00, static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8),
                            0x00, 0xFF};
    IpmiStatus s = Request(kNetFnStorageByte, kCmdGetSelEntry, data, sizeof data, 69);
    if (s.status == IMB_SUCCESS && s.respLen > kSelEntryHeader) {
        // Copies no more than the reply carried and no more than record holds; after a short reply
        // the rest of record keeps its old contents.
        uint32_t n = std::min<uint32_t>(s.respLen - kSelEntryHeader, kSelRecordBytes);
        std::memcpy(record, respBuffer + kSelEntryHeader, n);
    }
    return s;
}

IpmiStatus ClearSel(uint16_t reservation) {
    // The erase needs the current reservation id, the letters CLR and the start code.
    const uint8_t data[] = {static_cast<uint8_t>(reservation),
                            static_cast<uint8_t>(reservation >> 8),
                            'C',
                            'L',
                            'R',
                            kInitiateErase};
    return Request(kNetFnStorageByte, kCmdClearSel, data, sizeof data, 4);
}

IpmiStatus SetSelTime(uint32_t seconds) {
    const uint8_t data[] = {static_cast<uint8_t>(seconds), static_cast<uint8_t>(seconds >> 8),
                            static_cast<uint8_t>(seconds >> 16),
                            static_cast<uint8_t>(seconds >> 24)};
    return Request(kNetFnStorageByte, kCmdSetSelTime, data, sizeof data, 3);
}

IpmiStatus AddSel(const uint8_t record[kSelRecordBytes]) {
    // The reply has room for two bytes after the completion code, but AddEntry needs just the
    // first three.
    return Request(kNetFnStorageByte, kCmdAddSel, record, kSelRecordBytes, 5);
}

IpmiStatus DelFirstSel(uint16_t reservation) {
    // Record id 0 stands for the first entry in the log.
    const uint8_t data[] = {static_cast<uint8_t>(reservation),
                            static_cast<uint8_t>(reservation >> 8), 0x00, 0x00};
    return Request(kNetFnStorageByte, kCmdDeleteSel, data, sizeof data, 5);
}

int32_t QARNSMB_IPMI_SEL_GetUsage() {
    if (!g_IsIpmiCardExist)
        return kNoValue;
    SemaphoreHold lock(LM78_Semaphore);
    if (!Succeeded(GetSelInfo(), kNeedSelInfo))
        return kNoValue;
    uint32_t entries = ResponseWord(4);
    uint32_t freeBytes = ResponseWord(6);
    // Counts 18 bytes per entry. 100 entries with 1800 bytes free make 3600, and 180000 / 3600
    // gives 50 percent. The product stays within 32 bits even for 65535 entries.
    uint32_t space = 18 * entries + freeBytes;
    // An empty log with no room at all is not in use.
    if (space == 0)
        return 0;
    return static_cast<int32_t>(1800 * entries / space);
}

int32_t QARNSMB_IPMI_SEL_SetTime(uint32_t seconds) {
    if (!g_IsIpmiCardExist)
        return 0;
    SemaphoreHold lock(LM78_Semaphore);
    return Succeeded(SetSelTime(seconds), kNeedPlain) ? 1 : 0;
}

int32_t QARNSMB_IPMI_SEL_Erase() {
    if (!g_IsIpmiCardExist)
        return 0;
    SemaphoreHold lock(LM78_Semaphore);
    if (!Succeeded(ReserveSel(), kNeedReserve))
        return 0;
    // The id is read from respBuffer before ClearSel overwrites it. One lock spans both requests,
    // so no other holder can replace the reply in between. Success means that the erase was
    // accepted; its progress byte is not examined.
    return Succeeded(ClearSel(ResponseWord(3)), kNeedPlain) ? 1 : 0;
}

int32_t QARNSMB_IPMI_SEL_DeleteFirst() {
    if (!g_IsIpmiCardExist)
        return 0;
    SemaphoreHold lock(LM78_Semaphore);
    if (!Succeeded(ReserveSel(), kNeedReserve))
        return 0;
    // Reserve and delete share one lock for the same reason as in Erase.
    return Succeeded(DelFirstSel(ResponseWord(3)), kNeedPlain) ? 1 : 0;
}

int32_t QARNSMB_IPMI_SEL_GetEntry(uint16_t id, uint8_t record[kSelRecordBytes]) {
    if (!g_IsIpmiCardExist)
        return kNoValue;
    SemaphoreHold lock(LM78_Semaphore);
    if (!Succeeded(GetSelEntry(id, record), kNeedSelEntry))
        return kNoValue;
    // The id of the next record, which lets a caller walk the log by passing it back in.
    return ResponseWord(3);
}

int32_t QARNSMB_IPMI_SEL_AddEntry(const uint8_t record[kSelRecordBytes]) {
    if (!g_IsIpmiCardExist)
        return 0;
    SemaphoreHold lock(LM78_Semaphore);
    return Succeeded(AddSel(record), kNeedPlain) ? 1 : 0;
}

// --- watchdog ---

int32_t QARNSMB_IPMI_ASR_Enable(uint16_t count) {
    if (!g_IsIpmiCardExist)
        return 0;
    // Sets action and count but does not start the countdown; QARNSMB_IPMI_ASR_Reset does that and
    // also restarts it.
    return Watchdog(kActionHardReset, count);
}

int32_t QARNSMB_IPMI_ASR_Disable(uint16_t count) {
    if (!g_IsIpmiCardExist)
        return 0;
    // Sends the same timer setup with no action, so an expiry would not reset the machine.
    return Watchdog(kActionNone, count);
}

int32_t QARNSMB_IPMI_ASR_Reset() {
    if (!g_IsIpmiCardExist)
        return 0;
    SemaphoreHold lock(LM78_Semaphore);
    return Succeeded(Request(kNetFnAppByte, kCmdResetWatchdog, nullptr, 0, 3), kNeedPlain) ? 1 : 0;
}

}  // namespace qarn::orlo
