/*
 * Carries out small duties that the daemon repeats on its passes, each guarded by the model's
 * capabilities or a stored setting and returning early when it does not apply. The watchdog kick
 * is timed against LastAsrKick through a replaceable clock, while the event-action lock-out uses
 * wall-clock time since StartTime. Failed ioctls for the watchdog and the intrusion latch end the
 * process; a failed locator LED query is just logged.
 */
#include "agent/intrusion_kick.h"

#include <time.h>

#include <cstdint>

#include "abi/orlo_ioctl.h"
#include "agent/daemon.h"
#include "agent/fan_control.h"
#include "agent/polling_list.h"
#include "common/config.h"
#include "common/message.h"
#include "common/shared_segment.h"
#include "common/sys_log.h"
#include "platform/sys_model.h"

namespace qarn {

namespace {

constexpr char kLocatorLedStateOid[] = ".1.3.6.1.4.1.32473.1.9999.12.1.0";
constexpr long kSecondsPerDay = 24 * 3600;

int64_t MonotonicSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec;
}

// A function-local static is built on first use, so the clock can be set even during static
// initialization.
KickClock& Clock() {
    static KickClock clock;
    return clock;
}

}  // namespace

int64_t LastAsrKick = 0;

void SetKickClock(KickClock clock) {
    Clock() = std::move(clock);
}

int64_t KickClockNow() {
    return Clock() ? Clock()() : MonotonicSeconds();
}

void ASR_ResetTimer() {
    if (g_SysModel[g_nSysModelIndex].SysModelCaps.nASRType == 0)
        return;
    const int64_t now = KickClockNow();
    const int32_t* hwConf = Segment().hwConf;
    if (hwConf[kASREnable] == 1) {
        // A clock that went back counts as a whole interval gone.
        const int64_t since = now - LastAsrKick;
        // A third of the timeout, which is held in minutes: 3 gives 180 / 3 = 60 seconds between
        // kicks.
        const uint32_t interval = static_cast<uint32_t>(hwConf[kASRTimeOut]) * 60u / 3u;
        // Until MainLoopRunning is 1 the interval is ignored and every call kicks. The sign test
        // comes before the cast, which would turn a negative span into a huge one.
        if (MainLoopRunning == 1 && since >= 0 && static_cast<uint64_t>(since) < interval)
            return;
        if (PollingIoctl(ASR_ResetTimerIoctl, nullptr) < 0)
            ExitWithMessage(kIdentAgent,
                            "Error #76(ASR_ResetTimer): ASR_ResetTimerIoctl ioctl error!",
                            PassReplyOnExit::kNone);
    }
    // Also reached while disarmed, so LastAsrKick stays current and the interval is counted from
    // the last such pass once the watchdog is armed.
    LastAsrKick = now;
}
void ClearChassisIntrusion() {
    const int32_t* hwConf = Segment().hwConf;
    if (g_SysModel[g_nSysModelIndex].SysModelCaps.bChassisIntrusion == 0 || hwConf == nullptr ||
        hwConf[kWBLM78Connect] == 0)
        return;
    int32_t exist = hwConf[kLM78ChassisIntrusionExist];
    // Only the settings 1 and 2 mean there is a latch to clear.
    if (exist != 1 && exist != 2)
        return;
    if (PollingIoctl(ClearChassisIntrusionIoctl, nullptr) != 0)
        ExitWithMessage(
            kIdentAgent,
            "Error #62(ClearChassisIntrusion): ClearChassisIntrusionIoctl ioctl error!");
}

void CheckEventActionLoopPrevent() {
    ConfSlot* slots = ConfSlots(Segment().base);
    if (slots[kSlotEventActionOccured].Value != 1)
        return;
    // Hours and minutes of the time since the start, within its day.
    const long span = static_cast<long>(WallClockNow() - StartTime) % kSecondsPerDay;
    // The limit is in minutes: 5400 seconds give 90, which releases a limit of 90 but not one of
    // 91.
    if (span / 60 < slots[kSlotEventActionLoopPreventTime].Value)
        return;
    // Cleared before the write, so the configuration file receives the released state.
    slots[kSlotEventActionOccured].Value = 0;
    WriteConfFile();
}

void GetLocatorLEDStatus() {
    if (g_SysModel[g_nSysModelIndex].SysModelCaps.nMsgLEDType == 0)
        return;
    int32_t state = 0;
    if (PollingIoctl(GET_LOCATOR_LED_STATUS, &state) < 0) {
        // The object keeps its previous value when the query fails.
        WriteSysLog(kIdentAgent,
                    "Error #102(GetLocatorLEDStatus): GET_LOCATOR_LED_STATUS ioctl error!");
        return;
    }
    SetOIDValue(kLocatorLedStateOid, state);
}

}  // namespace qarn
