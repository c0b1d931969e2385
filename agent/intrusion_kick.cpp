#include "agent/intrusion_kick.h"

namespace qarn {

void ASR_ResetTimer() {}
void ClearChassisIntrusion() {}
void CheckEventActionLoopPrevent() {}

}  // namespace qarn
