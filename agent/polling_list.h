// The daemon's polling list: the 196 monitored objects, each one record that
// names its MIB status, threshold and alert-text rows and carries what the
// driver needs to read it. PollingListInit links the names to rows once, so
// the polling and threshold code never searches the MIB table.
#pragma once

#include <cstdint>

#include "abi/orlo_ioctl.h"
#include "abi/segment.h"
#include "common/config.h"

namespace qarn {

inline constexpr int kLM78DataRows = 196;

// Object kinds (LM78Attr.Kind); 4 is not used.
enum LM78Kind : int32_t {
    kKindMainSensor = 1,
    kKindBackPlane = 2,  // backplane or power-module state
    kKindExtraVoltage = 3,
    kKindHostRate = 5,  // CPU or memory use
    kKindDriveRate = 6,
    kKindDriveMount = 7,
    kKindMDStatus = 8,
    kKindMDExist = 9,
    kKindSmart = 10,
    kKindNic = 11,
};

// First rows of the groups of the list.
inline constexpr int kRowTemperature = 0;
inline constexpr int kRowVcore1 = 1;
inline constexpr int kRowFan1 = 8;  // fan k (1-12) is row 7 + k
inline constexpr int kRowChassisStatus = 20;
inline constexpr int kRowCPU1Temperature = 21;
inline constexpr int kRowCPU2Temperature = 22;
inline constexpr int kRowBackPlane1 = 23;  // backplane i (0-3) starts at 23 + 22 i
inline constexpr int kBackPlaneRows = 22;
inline constexpr int kRowPower1Plug = 111;
inline constexpr int kPowerRows = 7;
inline constexpr int kRow5VSB = 118;  // the six extra voltages, ports 0-5
inline constexpr int kExtraVoltageRows = 6;
inline constexpr int kRowCPURate = 124;
inline constexpr int kRowMemRate = 125;
inline constexpr int kRowDrive1Rate = 126;
inline constexpr int kRowDrive1Mount = 146;
inline constexpr int kDriveRows = 20;
inline constexpr int kRowMD1Dynamic = 166;
inline constexpr int kRowMD1Exist = 171;
inline constexpr int kMDRows = 5;
inline constexpr int kRowSMART1 = 176;
inline constexpr int kSmartRows = 12;
inline constexpr int kRowNIC1 = 188;
inline constexpr int kNicRows = 8;

// Offsets of a backplane's rows from its first row.
enum BackPlaneRow : int {
    kBPRowTemperature = 0,
    kBPRowLEDFan = 1,
    kBPRowRMTStart = 2,
    kBPRowDLYStart = 3,
    kBPRowPlus5V = 4,
    kBPRowPlus12V = 5,
    kBPRowCoolingFan1Speed = 6,
    kBPRowCoolingFan2Speed = 7,
    kBPRowCoolingFan1 = 8,
    kBPRowCoolingFan2 = 9,
    kBPRowDriveBay1Plug = 10,  // bay j (1-6): plug 8 + 2 j, power 9 + 2 j
};

// Indexes of the four threshold suffixes and rows.
enum LM78Threshold : int {
    kThresholdHigh = 0,
    kThresholdLow = 1,
    kThresholdWarningHigh = 2,
    kThresholdWarningLow = 3,
};

// A suffix that names no row.
inline constexpr char kNoSuffix[] = "#";
// Threshold and alert-text suffixes are identifiers after this prefix.
inline constexpr char kEnterpriseOid[] = ".1.3.6.1.4.1.32473";

// The polling list. Its initial content is the built-in table; the daemon
// fills Raw, Value and the alarm state while it runs.
extern LM78Attr LM78Data[kLM78DataRows];

// The rows a record is linked to. The record's own 32-bit slots hold the
// rows' byte offsets from the segment base (0 for none); the pointers live
// here, beside the list, because the record keeps its fixed layout.
struct LM78Links {
    MibRow* StatusRow = nullptr;
    MibRow* ThresholdRow[kLM78Thresholds] = {};
    MibRow* MessageRow[kLM78Messages] = {};
};
extern LM78Links LM78Link[kLM78DataRows];

// Restores LM78Data to the built-in table and clears every link. The list
// holds the table from program start; a new daemon run starts from there.
void ResetPollingList();

// Links the list to the attached segment's MIB table, then the string table,
// the settings defaults, the backplane link table, the request table and the
// NIC rows, in that order. Any miss logs under qarn_agent and exits with 1.
void PollingListInit();

// The daemon's /dev/orlo as the polling code reaches it: 0, or -1 with errno,
// as ioctl(2). The daemon sets it once it has opened the device; tests give
// one of their own. Unset, every call fails with ENODEV.
void SetPollingDevice(DeviceIoctl device);
int PollingIoctl(unsigned long command, void* arg);

}  // namespace qarn
