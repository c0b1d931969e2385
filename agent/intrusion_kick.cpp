#include "agent/intrusion_kick.h"

#include <time.h>

#include <cstdint>

#include "abi/orlo_ioctl.h"
#include "agent/daemon.h"
#include "agent/polling_list.h"
#include "common/message.h"
#include "common/shared_segment.h"
#include "common/sys_log.h"
#include "platform/sys_model.h"

namespace qarn {

namespace {

constexpr char kLocatorLedStateOid[] = ".1.3.6.1.4.1.32473.1.9999.12.1.0";

int64_t MonotonicSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec;
}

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
        const uint32_t interval = static_cast<uint32_t>(hwConf[kASRTimeOut]) * 60u / 3u;
        if (MainLoopRunning == 1 && since >= 0 && static_cast<uint64_t>(since) < interval)
            return;
        if (PollingIoctl(ASR_ResetTimerIoctl, nullptr) < 0)
            ExitWithMessage(kIdentAgent,
                            "Error #76(ASR_ResetTimer): ASR_ResetTimerIoctl ioctl error!",
                            PassReplyOnExit::kNone);
    }
    LastAsrKick = now;
}
void ClearChassisIntrusion() {}
void CheckEventActionLoopPrevent() {}

void GetLocatorLEDStatus() {
    if (g_SysModel[g_nSysModelIndex].SysModelCaps.nMsgLEDType == 0)
        return;
    int32_t state = 0;
    if (PollingIoctl(GET_LOCATOR_LED_STATUS, &state) < 0) {
        WriteSysLog(kIdentAgent,
                    "Error #102(GetLocatorLEDStatus): GET_LOCATOR_LED_STATUS ioctl error!");
        return;
    }
    SetOIDValue(kLocatorLedStateOid, state);
}

}  // namespace qarn
