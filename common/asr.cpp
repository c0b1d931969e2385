/*
 * Pushes the ASR watchdog, backplane-fan and CPU-fan settings to the driver through a
 * caller-supplied ioctl function. InitMIB_HWAction is the full pass: it reads the MIB rows, starts
 * or stops the watchdog, then sends the fan commands. The start and stop operations also keep the
 * segment's hardware configuration words in step with the driver. The time-out lives in a
 * process-wide variable that orlo.conf refreshes at each start. A failed command ends the process
 * through Fail, so later steps run only after the earlier ones succeeded.
 */
#include "common/asr.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "abi/orlo_ioctl.h"
#include "common/message.h"
#include "common/program_role.h"
#include "common/shared_segment.h"
#include "common/sys_log.h"
#include "common/sys_path.h"
#include "platform/sys_model.h"

namespace qarn {
namespace {

// Kept across starts: when orlo.conf is missing or has no usable ASRTimeOut line, the next start
// reuses this value.
int32_t g_asrTimeOut = kDefaultASRTimeOut;

// The driver's watchdog accepts no time-out below 2 seconds.
constexpr int32_t kMinASRTimeOut = 2;

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f != nullptr)
            std::fclose(f);
    }
};

// Each operation finds the block from the base, so a process that has only
// attached the segment works too.
int32_t* HwConfWords() {
    return Segment().base == nullptr ? nullptr
                                     : reinterpret_cast<int32_t*>(Segment().base + kHwConfOffset);
}

// Without an attached segment the write is dropped silently, and the driver command that follows
// still goes out.
void SetHwConfWord(int word, int32_t value) {
    if (int32_t* words = HwConfWords())
        words[word] = value;
}

// A client prints its pending pass reply first: snmpd takes a SET that
// answers nothing for a success, so a watchdog left armed must say so.
[[noreturn]] void Fail(const std::string& text) {
    ExitWithMessage(kIdentQarn, text, PassReplyOnExit::kPrint);
}

void ReadASRTimeOut() {
    const std::string path = std::string(ReadConfPath("ConfPath")) + "/orlo.conf";
    std::unique_ptr<std::FILE, FileCloser> fp(OpenConfFile(SysPath(path)));
    if (!fp) {
        // errno still belongs to the open here. A missing file is normal and keeps the current
        // time-out; another open error is fatal.
        if (errno == ENOENT)
            return;
        Fail(ComposeNamedMessage("Error #43(ORLO_ASR_Start): Can't open %s!",
                                 "Error #42(ORLO_ASR_Start): Can't open %-80s!", path));
    }
    const ConfLineErrors errors = {
        kIdentQarn,
        "Error #41(ORLO_ASR_Start): Can't find '=' in 80 column!",
        "Error #40(ORLO_ASR_Start): Can't find ending symbol in 80 column!",
        true,
    };
    // A matching line replaces the value so far, so a later ASRTimeOut line wins; one out of range
    // leaves g_asrTimeOut as it was.
    ForEachConfLine(fp.get(), errors, [](const ConfLine& line) {
        if (std::strcmp(line.key, "ASRTimeOut") == 0)
            g_asrTimeOut =
                StoredValueInRange("ORLO_ASR_Start", line.key, ConfValueToInt(line.value),
                                   kASRTimeOutMin, kASRTimeOutMax, g_asrTimeOut);
    });
}

constexpr int kBPCoolingFanSpeedGradeLeaf = 48;
constexpr int kBPCoolingFanDisableLeaf = 49;

bool ModelHasBackPlaneFanGrades() {
    // The index is checked before the table is read, so a negative or too large model index counts
    // as having no fan grades.
    return g_nSysModelIndex >= 0 && g_nSysModelIndex < kSysModelCount &&
           g_SysModel[g_nSysModelIndex].SysModelCaps.bBPFanControl != 0;
}

}  // namespace

// Backplane b (0-3) is IDSEL1 = b / 2, IDSEL0 = b % 2; its group is .8.(b+2).
std::string BackPlaneOid(int b, int leaf) {
    // Backplane 3 with leaf 49 gives .1.3.6.1.4.1.32473.1.8.5.49.0.
    return ComposeMessage(".1.3.6.1.4.1.32473.1.8.%d.%d.0", b + 2, leaf);
}

int SendBackPlaneControl(const DeviceIoctl& ioctl, int b, int32_t code, int32_t level) {
    BPConf conf{};
    conf.Command = code;
    // Backplane 2 is sent as IDSEL1 1, IDSEL0 0, and backplane 3 as 1, 1.
    conf.IDSEL1 = b / 2;
    conf.IDSEL0 = b % 2;
    conf.Parameter = level;
    return ioctl(CtlBackPlaneFromIDSELIoctl, &conf);
}

int SendCPUFanGrade(const DeviceIoctl& ioctl, int32_t fan, int32_t grade) {
    FanGradeRequest request{SYSTEM_FAN_ADJUST, fan, grade};
    return ioctl(CtlHX810FromCPUIDIoctl, &request);
}

int32_t AsrTimeOutSetting() {
    return g_asrTimeOut;
}
void SetAsrTimeOutSetting(int32_t seconds) {
    g_asrTimeOut = seconds;
}

int ORLO_ASR_Stop(const DeviceIoctl& ioctl) {
    // Cleared before the command, so the segment reads disabled even when the ioctl fails and the
    // process exits.
    SetHwConfWord(kASREnable, 0);
    int result = ioctl(ORLO_ASR_Disable, nullptr);
    if (result != 0)
        Fail("Error #39(ORLO_ASR_Stop): ORLO_ASR_Disable ioctl error!");
    return result;
}

int ORLO_ASR_Start(const DeviceIoctl& ioctl) {
    ReadASRTimeOut();
    // Raised before it is stored, so the segment and the driver get the same number: 1 becomes 2
    // in both.
    if (g_asrTimeOut == 1)
        g_asrTimeOut = kMinASRTimeOut;
    SetHwConfWord(kASRTimeOut, g_asrTimeOut);
    SetHwConfWord(kASREnable, 1);
    // The command gets a pointer to a copy, which keeps the remembered setting out of its reach.
    int32_t seconds = g_asrTimeOut;
    if (ioctl(ORLO_ASR_Enable, &seconds) != 0) {
        // The driver disarms before it takes the time-out: unless another
        // arm or disarm held it (EBUSY), no watchdog runs now, and a
        // manager must not read it as armed.
        if (errno != EBUSY) {
            // Both places are cleared: the configuration word, and the row from which
            // InitMIB_HWAction decides between start and stop.
            SetHwConfWord(kASREnable, 0);
            if (MibRow* row = FindMibRow(kASREnableOid))
                row->Value = 0;
        }
        Fail("Error #44(ORLO_ASR_Start): ORLO_ASR_Enable ioctl error!");
    }
    int result = ioctl(ASR_ResetTimerIoctl, nullptr);
    if (result != 0)
        Fail("Error #59(ORLO_ASR_Start): ASR_ResetTimer ioctl error!");
    return result;
}

int InitMIB_HWAction(const DeviceIoctl& ioctl) {
    // A row value other than 1 disarms the watchdog.
    int result = GetOIDValue(kASREnableOid) == 1 ? ORLO_ASR_Start(ioctl) : ORLO_ASR_Stop(ioctl);

    if (ModelHasBackPlaneFanGrades()) {
        for (int b = 0; b < static_cast<int>(kBackplaneCount); ++b) {
            int32_t grade = GetOIDValue(BackPlaneOid(b, kBPCoolingFanSpeedGradeLeaf).c_str());
            result = SendBackPlaneControl(ioctl, b, COOLING_FAN_ADJUST, grade);
            if (result != 0)
                Fail(
                    "Error #51(InitMIB_HWAction): CtlBackPlaneFromIDSELIoctl [COOLING_FAN_ADJUST] ioctl error!");
        }
    }
    for (int b = 0; b < static_cast<int>(kBackplaneCount); ++b) {
        int32_t disable = GetOIDValue(BackPlaneOid(b, kBPCoolingFanDisableLeaf).c_str());
        // A value other than 0 or 1 sends no command to this backplane. Unlike the grades above,
        // this switch does not depend on the model's capabilities.
        if (disable == 1) {
            result = SendBackPlaneControl(ioctl, b, COOLING_FAN_DISABLE, 0);
            if (result != 0)
                Fail(
                    "Error #52(InitMIB_HWAction): CtlBackPlaneFromIDSSELIoctl [COOLING_FAN_DISABLE] ioctl error!");
        } else if (disable == 0) {
            result = SendBackPlaneControl(ioctl, b, COOLING_FAN_ENABLE, 0);
            if (result != 0)
                Fail(
                    "Error #53(InitMIB_HWAction): CtlBackPlaneFromIDSELIoctl [COOLING_FAN_ENABLE] ioctl error!");
        }
    }
    result = SendCPUFanGrade(ioctl, 0, GetOIDValue(".1.3.6.1.4.1.32473.1.13.3.0"));
    if (result != 0)
        Fail(
            "Error #54(InitMIB_HWAction): CtlHX810FromCPUIDIoctl [COOLING_FAN_ADJUST] ioctl error!");
    result = SendCPUFanGrade(ioctl, 1, GetOIDValue(".1.3.6.1.4.1.32473.1.13.6.0"));
    if (result != 0)
        Fail(
            "Error #55(InitMIB_HWAction): CtlHX810FromCPUIDIoctl [COOLING_FAN_ADJUST] ioctl error!");
    // Failures have exited by now, so this is the zero of the last CPU-fan command.
    return result;
}

}  // namespace qarn
