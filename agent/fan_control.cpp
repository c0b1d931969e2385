/*
 * Raises fan grades when temperatures pass their limits, applies the configured divisors and
 * grades once at start-up, and counts loop passes for the warm-up mark. Both automatic paths read
 * limit, interval and grade from the object table, let StepDue decide, send the new grade through
 * PollingIoctl and only then store it. Temperatures are those that earlier poll steps stored; no
 * sensor is read here. Automatic steps only go up. The pending marks and last-step times carry the
 * stepping state from pass to pass, and a refused grade or divisor ends the program.
 */
#include "agent/fan_control.h"

#include <algorithm>

#include "abi/orlo_ioctl.h"
#include "agent/daemon.h"
#include "agent/hw_config.h"
#include "agent/polling_list.h"
#include "common/asr.h"
#include "common/config.h"
#include "common/message.h"
#include "common/shared_segment.h"
#include "common/sys_log.h"
#include "platform/sys_model.h"

namespace qarn {
namespace {

// The threshold pass waits until the loop has run this many passes.
constexpr int32_t kWarmUpPasses = 5;
int32_t g_loopPassCount = 0;

constexpr int32_t kBackPlanes = 4;
constexpr uint8_t kMaxBackPlaneGrade = 4;
constexpr uint8_t kMaxSystemGrade = 15;
constexpr int32_t kSystemFans = 2;
constexpr long kSecondsPerHour = 3600;

// Leaves of a backplane's object group.
constexpr int kBPTemperatureWarningHighLimitLeaf = 10;
constexpr int kBPAutoAdjustCoolingFanEnableLeaf = 46;
constexpr int kBPAutoAdjustCoolingFanTimeIntervalLeaf = 47;
constexpr int kBPCoolingFanSpeedGradeLeaf = 48;
constexpr int kBPCoolingFanDisableLeaf = 49;

// The objects of the two grade-controlled system fans.
struct SystemFanObjects {
    // Stepping runs only while this object reads exactly 1; a backplane's enable object counts any
    // nonzero value as on.
    const char* enable;
    const char* limit;
    const char* interval;
    const char* grade;
};
// clang-format off
constexpr SystemFanObjects kSystemFanObjects[kSystemFans] = {
    {".1.3.6.1.4.1.32473.1.13.1.0", ".1.3.6.1.4.1.32473.1.6.4.0", ".1.3.6.1.4.1.32473.1.13.2.0", ".1.3.6.1.4.1.32473.1.13.3.0"},
    {".1.3.6.1.4.1.32473.1.13.4.0", ".1.3.6.1.4.1.32473.1.6.9.0", ".1.3.6.1.4.1.32473.1.13.5.0", ".1.3.6.1.4.1.32473.1.13.6.0"},
};
// clang-format on
constexpr char kCPU1TemperatureOid[] = ".1.3.6.1.4.1.32473.1.6.1.0";
constexpr char kCPU2TemperatureOid[] = ".1.3.6.1.4.1.32473.1.6.6.0";
constexpr char kSystemTemperatureOid[] = ".1.3.6.1.4.1.32473.1.2.6.0";

// The stepping state: a step was made and its interval runs; one last-step
// time for all backplanes and one for both system fans.
uint8_t BPFanStepPending[kBackPlanes];
std::time_t BPFanLastStep;
uint8_t SysFanStepPending[kSystemFans];
std::time_t SysFanLastStep;

// The whole seconds since `since`, as minutes and seconds within their hour.
long MinutesAndSecondsSince(std::time_t since) {
    return static_cast<long>(WallClockNow() - since) % kSecondsPerHour;
}

// The shared decision of a step: true when one is due now, with the grade
// raised by one. A hot fan below its maximum steps at once; then, once its
// interval has passed, a pass clears the pending mark and the next steps.
bool StepDue(int32_t temperature, int32_t limit, int32_t interval, uint8_t max, uint8_t* grade,
             uint8_t* pending, std::time_t lastStep) {
    // Strictly above: with a limit of 60, a reading of 60 does nothing and 61 can step. This
    // return leaves a pending mark as it is, so after a cool spell the first hot pass may only
    // clear it.
    if (!(temperature > limit) || *grade >= max)
        return false;
    // With an interval of 30, a step at second 0 sets the mark, the pass at second 30 only clears
    // it, and the pass at second 31 raises the grade again if the fan is still hot.
    if (*pending) {
        if (MinutesAndSecondsSince(lastStep) >= interval)
            *pending = 0;
        return false;
    }
    *pending = 1;
    // Only the caller's copy changes; the caller must send it to the driver and store it, or the
    // next step starts from the old grade.
    ++*grade;
    return true;
}

// Called once the driver has accepted the grade, so the object table does not show one that was
// refused.
void SetBackPlaneGrade(int32_t bp, uint8_t grade) {
    if (bp < 0 || bp >= kBackPlanes)
        ExitWithMessage(
            kIdentAgent,
            ComposeMessage("Error #55(AutoAdjustCoolingFan): No such Back Number (%d)!", bp));
    SetOIDValue(BackPlaneOid(bp, kBPCoolingFanSpeedGradeLeaf).c_str(), grade);
}

void SetSystemFanGrade(int32_t fan, uint8_t grade) {
    if (fan < 0 || fan >= kSystemFans)
        ExitWithMessage(
            kIdentAgent,
            ComposeMessage("Error #58(AutoSystemCoolingFan): No such System Fan Number (%d)!",
                           fan));
    SetOIDValue(kSystemFanObjects[fan].grade, grade);
}

// A missing hardware table counts as no monitor, which makes AutoAdjustSystemFans return before it
// reads an object.
int32_t RunningMonitorType() {
    const int32_t* hwConf = Segment().hwConf;
    return hwConf != nullptr ? hwConf[kWBLM78Connect] : kMonitorNone;
}

WallClock& Clock() {
    static WallClock clock;
    return clock;
}

}  // namespace

void SetWallClock(WallClock clock) {
    Clock() = std::move(clock);
}

std::time_t WallClockNow() {
    return Clock() ? Clock()() : std::time(nullptr);
}

// `bp` must equal idsel1 x 2 + idsel0: the driver is addressed by the pair, while the limit, the
// grade and the pending mark are looked up by `bp`.
void AutoAdjustCoolingFan(int32_t idsel1, int32_t idsel0, int32_t temperature, int32_t bp) {
    if (bp < 0 || bp >= kBackPlanes)
        ExitWithMessage(
            kIdentAgent,
            ComposeMessage("Error #53(AutoAdjustCoolingFan): No such Back Number (%d)!", bp));
    int32_t limit = GetOIDValue(BackPlaneOid(bp, kBPTemperatureWarningHighLimitLeaf).c_str());
    int32_t interval =
        GetOIDValue(BackPlaneOid(bp, kBPAutoAdjustCoolingFanTimeIntervalLeaf).c_str());
    // The cast keeps the low eight bits, so a stored -1 reads as 255, counts as above the maximum
    // and causes no step.
    auto grade =
        static_cast<uint8_t>(GetOIDValue(BackPlaneOid(bp, kBPCoolingFanSpeedGradeLeaf).c_str()));
    if (!StepDue(temperature, limit, interval, kMaxBackPlaneGrade, &grade, &BPFanStepPending[bp],
                 BPFanLastStep))
        return;
    if (SendBackPlaneControl(PollingIoctl, idsel1 * 2 + idsel0, COOLING_FAN_ADJUST, grade) != 0)
        ExitWithMessage(
            kIdentAgent,
            "Error #54(AutoAdjustCoolingFan): CtlBackPlaneFromIDSELIoctl [COOLING_FAN_ADJUST] ioctl error!");
    SetBackPlaneGrade(bp, grade);
    // Stamped only after the driver took the step; StepDue measures the interval from here.
    BPFanLastStep = WallClockNow();
}

void AutoAdjustBackPlaneFans() {
    for (int32_t idsel1 = 0; idsel1 <= 1; ++idsel1) {
        for (int32_t idsel0 = 0; idsel0 <= 1; ++idsel0) {
            int32_t bp = idsel1 * 2 + idsel0;
            int32_t enable =
                GetOIDValue(BackPlaneOid(bp, kBPAutoAdjustCoolingFanEnableLeaf).c_str());
            // Stepping needs a nonzero enable and a zero disable, so the disable object wins when
            // both are set.
            int32_t disable = GetOIDValue(BackPlaneOid(bp, kBPCoolingFanDisableLeaf).c_str());
            // The temperature the backplane poll decoded on this pass.
            if (enable != 0 && disable == 0)
                AutoAdjustCoolingFan(idsel1, idsel0, BackPlaneState[bp].Temperature, bp);
        }
    }
}

void AutoAdjustSystemFan(int32_t fan, int32_t temperature) {
    if (fan < 0 || fan >= kSystemFans)
        ExitWithMessage(
            kIdentAgent,
            ComposeMessage("Error #56(AutoAdjustsystemFan): No such System Fan Number (%d)!", fan));
    const SystemFanObjects& o = kSystemFanObjects[fan];
    auto grade = static_cast<uint8_t>(GetOIDValue(o.grade));
    if (!StepDue(temperature, GetOIDValue(o.limit), GetOIDValue(o.interval), kMaxSystemGrade,
                 &grade, &SysFanStepPending[fan], SysFanLastStep))
        return;
    if (SendCPUFanGrade(PollingIoctl, fan, grade) != 0)
        ExitWithMessage(
            kIdentAgent,
            "Error #57(AutoAdjustSystemFan): CtlHX810FromCPUIDIoctl [SYSTEM_FAN_ADJUST] ioctl error!");
    SetSystemFanGrade(fan, grade);
    SysFanLastStep = WallClockNow();
}

void AutoAdjustSystemFans() {
    int32_t type = RunningMonitorType();
    if (type != kMonitorHX5810F && type != kMonitorHX5810FAlt)
        return;
    // The first fan follows the hotter of the two CPUs: readings of 48 and 55 are judged as 55.
    // The second follows the system temperature instead.
    if (GetOIDValue(kSystemFanObjects[0].enable) == 1)
        AutoAdjustSystemFan(
            0, std::max(GetOIDValue(kCPU1TemperatureOid), GetOIDValue(kCPU2TemperatureOid)));
    if (GetOIDValue(kSystemFanObjects[1].enable) == 1)
        AutoAdjustSystemFan(1, GetOIDValue(kSystemTemperatureOid));
}

void InitSystemFan() {
    const FanConfEntry* fans = FanConfTable();
    for (int32_t n = 1; n <= kFanConfCount; ++n) {
        const FanConfEntry& fan = fans[n - 1];
        if (fan.DivisorSet) {
            // The divisor request carries the fan number counted from 1, unlike the grade call
            // below. Fans without a configured divisor get no request.
            FanGradeRequest request{SYSTEM_FAN_ADJUST, n, fan.Divisor};
            if (PollingIoctl(SET_FAN_DIVISOR, &request) != 0)
                ExitWithMessage(kIdentAgent,
                                "Error #116(InitSystemFan): SET_FAN_DIVISOR ioctl error!");
        }
        // The keys number fans from 1; the driver's grade indexes from 0.
        if (fan.GradeSet && SendCPUFanGrade(PollingIoctl, n - 1, fan.Grade) != 0)
            ExitWithMessage(kIdentAgent,
                            "Error #117(InitSystemFan): CtlHX810FromCPUIDIoctl ioctl error!");
    }
}

void Tor_SwitchChassisFan() {
    // Passes one to five raise the count to 5 and the sixth sets the mark. This runs on every
    // model, before the fan layout is looked at.
    if (g_loopPassCount < kWarmUpPasses)
        ++g_loopPassCount;
    else
        LoopWarmedUp = 1;
    // A model without a fan layout gets no switch request. A failed request is only logged, unlike
    // a failed grade or divisor, so the daemon goes on and tries again on the next pass.
    if (g_SysModel[g_nSysModelIndex].SysModelCaps.nFanLayout != 0 &&
        PollingIoctl(SwitchChassisFanIoctl, nullptr) != 0)
        WriteSysLog(kIdentAgent,
                    "Error #100(Tor_SwitchChassisFan): SwitchChassisFanIoctl ioctl error!");
}

int32_t LoopPassCount() {
    return g_loopPassCount;
}

void ResetLoopPassCount() {
    g_loopPassCount = 0;
    LoopWarmedUp = 0;
}

void ResetFanSteps() {
    // With no mark pending, the next pass that finds a fan hot and below its maximum steps at
    // once, whatever the last-step times hold.
    std::fill(std::begin(BPFanStepPending), std::end(BPFanStepPending), 0);
    std::fill(std::begin(SysFanStepPending), std::end(SysFanStepPending), 0);
    BPFanLastStep = SysFanLastStep = 0;
}

}  // namespace qarn
