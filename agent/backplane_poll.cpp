#include "agent/backplane_poll.h"

#include "agent/intrusion_kick.h"
#include "platform/sys_model.h"

namespace qarn {

// Until the backplane rows are polled, they keep what the segment's filling
// wrote, and no power module is detected; the locator LED is read first.
void PollBackPlane() {
    if (g_SysModel[g_nSysModelIndex].SysModelCaps.nLocatorLED != 0)
        GetLocatorLEDStatus();
}
void CheckPowerModuleConnect() {}
void TransBPDrivePlug(int32_t, int32_t, uint8_t) {}

}  // namespace qarn
