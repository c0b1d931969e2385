// The start of the event action program for an over-temperature (the
// main-monitor poll decides when).
#include <cstdio>

#include "abi/segment.h"
#include "agent/poll_monitor.h"
#include "agent/traps.h"
#include "common/shared_segment.h"

namespace qarn {

namespace {

int InProgressSlotOf(int source) {
    switch (source) {
        case kEventSourceSystemTemp:
            return kSlotEventActionSystemTemp;
        case kEventSourceCPU1Temp:
            return kSlotEventActionCPU1Temp;
        case kEventSourceCPU2Temp:
            return kSlotEventActionCPU2Temp;
        default:
            return -1;
    }
}

}  // namespace

void StartEventAction(int source) {
    const int slot = InProgressSlotOf(source);
    ConfSlot* slots = Segment().confSlots;
    if (slot < 0 || slots == nullptr)
        return;
    // Marked before the start: the next poll comes a second later, and a
    // program still starting must not have a second countdown beside it.
    slots[slot].Value = 1;
    char command[32];
    std::snprintf(command, sizeof command, "qarn_event %d", source);
    if (NonBlockSystem(command) != 0)
        slots[slot].Value = 0;
}

}  // namespace qarn
