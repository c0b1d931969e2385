// The board's monitoring hardware as the daemon knows it: read from
// orlo_hw.conf, or probed through the driver and written there, then kept in
// the segment's hardware configuration block and backplane table.
#pragma once

#include <cstdint>

#include "abi/orlo_ioctl.h"
#include "abi/segment.h"

namespace qarn {

// The board as the driver detected it at load (CheckMBConfIoctl), filled at
// every start.
extern MBConfData ProbedMBConf;

// The daemon's backplane state table, index IDSEL1 x 2 + IDSEL0: the request
// records of the backplane probe, and the decoded status of the backplane poll.
extern BPConf BackPlaneState[kBackplaneCount];

// Sensors a model has, in the order 3.3 V, 5 V, 12 V, CMOS battery, 2.5 V,
// 1.5 V, NVRAM battery, 5 V standby, 3.3 V standby, system temperature.
inline constexpr int kSensorConnectFlags = 10;
struct SensorConnectRow {
    int32_t Flag[kSensorConnectFlags];
};
// By model id; every model not listed here has all ten.
SensorConnectRow SensorConnectTable(int32_t modelId);

// Start-up: orlo_hw.conf read into the segment, or the board probed and the
// file written; then the intrusion type handed to the driver and the model's
// backplane texts published. Every failure logs and exits with 1.
void ReadMBConfig();
// Stops the daemon (exit 1) when the configured model is not the machine's;
// stops the web-management service first when it is installed.
void JudgeSameModel();

// CheckMBConfIoctl into ProbedMBConf; failure exits with 1.
void LM78ReConfigureNoSM();
// The probe copied into the segment's hardware configuration block.
void LM78ReConfigure();
// Probes one backplane into its state record; failure exits with 1.
void BPReConfigureNoSM(int32_t idsel1, int32_t idsel0);
// Probes one backplane and publishes it in the segment, its MIB rows and the
// summary text, and clears the alarm state of its presence rows.
void BPReConfigure(int32_t idsel1, int32_t idsel0);

// "Having %d BackPlane on-line totally. ..." in .1.3.6.1.4.1.32473.1.8.1.0.
void SetBackPlaneOnlineString();
// The selected model's bay SCSI ids and backplane name in the backplane groups.
void SetBackPlaneModelInfo();
// The model's sensor flags and ASRConnect into the segment's block.
void SetModelSensorConnects();
// The same flags into any record, for the model its SystemModel names.
void SetModelSensorConnects(MBConfData& conf);

// 1 when the path is a regular file with the owner-execute bit, else 0.
int IsExecutableFile(const char* path);

// The command-line re-configuration: the board and the four backplane
// positions probed without the segment and orlo_hw.conf written with every
// key the next start reads: the model's sensor flags, the power modules and
// the intrusion input of snmp_trap.conf included.
void ReConfigureNoSM();

}  // namespace qarn
