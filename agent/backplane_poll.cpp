#include "agent/backplane_poll.h"

namespace qarn {

// Until the backplane rows are polled, they keep what the segment's filling
// wrote, and no power module is detected.
void PollBackPlane() {}
void CheckPowerModuleConnect() {}
void TransBPDrivePlug(int32_t, int32_t, uint8_t) {}

}  // namespace qarn
