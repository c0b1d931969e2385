#include "agent/fan_control.h"

#include "agent/daemon.h"

namespace qarn {
namespace {

// The threshold pass waits until the loop has run this many passes.
constexpr int32_t kWarmUpPasses = 5;
int32_t g_loopPassCount = 0;

}  // namespace

void InitSystemFan() {}
void AutoAdjustSystemFans() {}
void AutoAdjustBackPlaneFans() {}

void Tor_SwitchChassisFan() {
    if (g_loopPassCount < kWarmUpPasses)
        ++g_loopPassCount;
    else
        LoopWarmedUp = 1;
}

int32_t LoopPassCount() {
    return g_loopPassCount;
}

void ResetLoopPassCount() {
    g_loopPassCount = 0;
    LoopWarmedUp = 0;
}

}  // namespace qarn
