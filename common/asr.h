// The settings that act on hardware: the automatic server restart (ASR)
// watchdog, the backplane cooling fans and the CPU fan grades, pushed to the
// driver whenever orlo.conf has been read, and the two ASR operations that
// the command line and the pass handler use on their own.
#pragma once

#include <cstdint>
#include <string>

#include "common/config.h"

namespace qarn {

inline constexpr char kASREnableOid[] = ".1.3.6.1.4.1.32473.1.4.1.0";
inline constexpr int32_t kDefaultASRTimeOut = 5;

// Word 24 of the segment's hardware configuration 0, then the disarm
// command. Returns the command's result; a failure is fatal.
int ORLO_ASR_Stop(const DeviceIoctl& ioctl);

// Takes ASRTimeOut from orlo.conf (else keeps the last value this process
// read, initially 5), stores it and ASREnable 1 in the segment, arms the
// watchdog and kicks it once. Returns the last command's result; failures
// are fatal. A refused arm has left the watchdog disarmed: ASREnable and its
// row read 0 then, unless the driver was busy with another arm or disarm.
int ORLO_ASR_Start(const DeviceIoctl& ioctl);

// Applies the ASR, backplane-fan and CPU-fan settings of the MIB table to the
// hardware. Returns the last command's result; failures are fatal.
int InitMIB_HWAction(const DeviceIoctl& ioctl);

// The object `leaf` of backplane b's group (b 0-3: IDSEL1 = b / 2, IDSEL0 =
// b % 2).
std::string BackPlaneOid(int b, int leaf);
// One backplane control command (code, fan level) to backplane b, and one
// speed grade to a system fan; the ioctl's result.
int SendBackPlaneControl(const DeviceIoctl& ioctl, int b, int32_t code, int32_t level);
int SendCPUFanGrade(const DeviceIoctl& ioctl, int32_t fan, int32_t grade);

// The time-out ORLO_ASR_Start keeps between calls; tests set it back.
int32_t AsrTimeOutSetting();
void SetAsrTimeOutSetting(int32_t seconds);

}  // namespace qarn
