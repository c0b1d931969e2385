// The management controller's services on top of the system interface:
// detection at load and the sensor map of SMBus channel 0, one-byte reads
// and writes for the bus layer (Get Sensor Reading of a mapped sensor, or
// the OEM I2C pass-through), the system event log, and the controller's
// watchdog. One request at a time, under the bus lock.
#pragma once

#include <cstdint>

#include "abi/orlo_ioctl.h"

namespace qarn::orlo {

// A request's outcome: the transfer result (IMB_REPLY_MISMATCH when the
// response is not the request's NetFn + 1 and command), and the response
// bytes stored (the capacity when the transfer failed).
struct IpmiStatus {
    uint32_t status;
    uint32_t respLen;
};
static_assert(sizeof(IpmiStatus) == 8);
inline constexpr uint32_t IMB_REPLY_MISMATCH = 0xFE;

// One row of the sensor map: 6 bytes.
struct IpmiInfoEntry {
    uint8_t kind;    // 0-2 match address and register (1: a temperature), 3 address only
    uint8_t method;  // 0 Get Sensor Reading, 1 OEM I2C
    uint8_t sensor;
    uint8_t endMark;  // 0xFF ends the map
    uint8_t address;  // 8-bit form, bit 0 clear
    uint8_t reg;
};
static_assert(sizeof(IpmiInfoEntry) == 6);

inline constexpr int kIpmiInfoRows = 32;
inline constexpr uint8_t kIpmiKindTemperature = 1;
inline constexpr uint8_t kIpmiKindAddressOnly = 3;
inline constexpr uint8_t kIpmiMethodSensor = 0;
inline constexpr uint8_t kIpmiMethodOemI2c = 1;
inline constexpr uint8_t kIpmiEndMark = 0xFF;
inline constexpr uint8_t kIpmiMaxTemperature = 122;

extern int32_t g_IsIpmiCardExist;
extern const IpmiInfoEntry g_ImpiInfoTable[kIpmiInfoRows];
extern const IpmiInfoEntry* g_IpmiInfoTableIndex[4];
extern uint8_t reqBuffer[128];
extern uint8_t respBuffer[128];

// Detection and map.
int32_t QARNSMB_IPMI_CheckIPMIExist();
void QARNSMB_IPMI_InitIpmiInfo();
int32_t QARNSMB_IPMI_GetIpmiInfo(uint8_t channel, uint8_t address, uint8_t reg,
                                 IpmiInfoEntry* entry);
void ResetIpmiServicesState();

// Byte access for the bus layer. 1 done, 0 failed (a read leaves 0xFF).
int32_t QARNSMB_IPMI_ReadCommand(uint8_t channel, uint8_t address, uint8_t reg, uint8_t* value);
int32_t QARNSMB_IPMI_WriteCommand(uint8_t channel, uint8_t address, uint8_t reg, uint8_t* value);
// The same for a caller that already holds LM78_Semaphore.
int32_t QARNSMB_IPMI_ReadCommandHeld(uint8_t channel, uint8_t address, uint8_t reg, uint8_t* value);
int32_t QARNSMB_IPMI_WriteCommandHeld(uint8_t channel, uint8_t address, uint8_t reg,
                                      uint8_t* value);
int32_t QARNSMB_IPMI_ReadSensor(const IpmiInfoEntry& entry, uint8_t* value);
int32_t QARNSMB_IPMI_OemI2cRead(const IpmiInfoEntry& entry, uint8_t channel, uint8_t address,
                                uint8_t reg, uint8_t* value);
int32_t QARNSMB_IPMI_OemI2cWrite(uint8_t channel, uint8_t address, uint8_t reg, uint8_t* value);

// The system event log.
int32_t QARNSMB_IPMI_SEL_GetUsage();
int32_t QARNSMB_IPMI_SEL_SetTime(uint32_t seconds);
int32_t QARNSMB_IPMI_SEL_Erase();
int32_t QARNSMB_IPMI_SEL_DeleteFirst();
int32_t QARNSMB_IPMI_SEL_GetEntry(uint16_t id, uint8_t record[kSelRecordBytes]);
int32_t QARNSMB_IPMI_SEL_AddEntry(const uint8_t record[kSelRecordBytes]);
IpmiStatus GetSelInfo();
IpmiStatus ReserveSel();
IpmiStatus GetSelEntry(uint16_t id, uint8_t record[kSelRecordBytes]);
IpmiStatus ClearSel(uint16_t reservation);
IpmiStatus SetSelTime(uint32_t seconds);
IpmiStatus AddSel(const uint8_t record[kSelRecordBytes]);
IpmiStatus DelFirstSel(uint16_t reservation);

// The controller's watchdog; count in 100 ms units. 1 ok, 0 failed.
int32_t QARNSMB_IPMI_ASR_Enable(uint16_t count);
int32_t QARNSMB_IPMI_ASR_Disable(uint16_t count);
int32_t QARNSMB_IPMI_ASR_Reset();

}  // namespace qarn::orlo
