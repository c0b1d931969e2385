#include "agent/loop_seams.h"

#include "agent/daemon.h"

namespace qarn {
namespace {

// Tor_SwitchChassisFan counts to this many passes before the threshold pass
// may run.
constexpr int32_t kWarmUpPasses = 5;
int32_t g_loopPassCount = 0;

}  // namespace

void InitGetVESKIPDiscovery() {}
void RescanInventory() {}
int BuildHdTable() {
    return 0;
}
void InitMDAndBayStatus() {}
void InitSystemFan() {}

void ASR_ResetTimer() {}
void AutoAdjustSystemFans() {}
void PollBackPlane() {}
void GetSysInfo() {}
void PollNicAndSmart() {}

void ReadFruInventory() {
    MainLoopRunning = 1;
}

void AutoAdjustBackPlaneFans() {}
void ClearChassisIntrusion() {}
void CheckEventActionLoopPrevent() {}

void Tor_SwitchChassisFan() {
    // Calls one to five raise the count to 5; the sixth finds it there and sets the flag, and the
    // count stays at 5.
    if (g_loopPassCount < kWarmUpPasses)
        ++g_loopPassCount;
    else
        LoopWarmedUp = 1;
}

int GetRaidInfo(int, int, char* text, int count) {
    // Terminates the text only if there is room for a byte, so callers can read it as an empty
    // string.
    if (text != nullptr && count > 0)
        text[0] = '\0';
    return 0;
}

int32_t LoopPassCount() {
    return g_loopPassCount;
}
// Clears both values together; otherwise the flag would stay set while the count starts again.
void ResetLoopPassCount() {
    g_loopPassCount = 0;
    LoopWarmedUp = 0;
}

}  // namespace qarn
