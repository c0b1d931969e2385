// The start of the event action program for an over-temperature (the
// main-monitor poll decides when).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "abi/segment.h"
#include "agent/poll_monitor.h"
#include "agent/traps.h"
#include "common/message.h"
#include "common/shared_segment.h"
#include "common/sys_log.h"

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

// Whether the shell will find the program: a start it cannot make would
// leave the slot marked and no countdown would ever run for the source.
bool EventProgramOnPath() {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
        if (::access((dir + "/qarn_event").c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// The poll asks again every second while the temperature stays high: the
// missing program is told once per source, and again only after a start
// has worked in between.
bool missingLogged[kEventSourceCPU2Temp + 1];

}  // namespace

void StartEventAction(int source) {
    const int slot = InProgressSlotOf(source);
    ConfSlot* slots = Segment().confSlots;
    if (slot < 0 || slots == nullptr)
        return;
    if (!EventProgramOnPath()) {
        if (!missingLogged[source])
            WriteSysLog(kIdentAgent,
                        "Error #119(StartEventAction): Can't find qarn_event in PATH!");
        missingLogged[source] = true;
        return;
    }
    // Marked before the start: the next poll comes a second later, and a
    // program still starting must not have a second countdown beside it.
    slots[slot].Value = 1;
    char command[32];
    std::snprintf(command, sizeof command, "qarn_event %d", source);
    if (NonBlockSystem(command) != 0)
        slots[slot].Value = 0;
    else
        missingLogged[source] = false;
}

}  // namespace qarn
