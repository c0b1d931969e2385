#include "agent/intrusion_kick.h"

#include <cstdint>

#include "abi/orlo_ioctl.h"
#include "agent/polling_list.h"
#include "common/shared_segment.h"
#include "common/sys_log.h"
#include "platform/sys_model.h"

namespace qarn {

namespace {

constexpr char kLocatorLedStateOid[] = ".1.3.6.1.4.1.32473.1.9999.12.1.0";

}  // namespace

void ASR_ResetTimer() {}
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
