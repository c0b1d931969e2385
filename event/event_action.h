// qarn_event: the delayed reaction to an over-temperature. It counts down the
// configured time and then restarts or powers off the server, unless the
// reading falls below its warning limit first.
#pragma once

#include <cstdint>

namespace qarn {

struct EventActionEntry {
    int source;              // the program's argument
    const char* readingOid;  // the temperature
    const char* limitOid;    // its warning-high limit
    int slot;                // settings slot that says a countdown runs
};
inline constexpr EventActionEntry kEventActionTable[] = {
    {3, ".1.3.6.1.4.1.32473.1.2.6.0", ".1.3.6.1.4.1.32473.1.2.9.0", 3},
    {4, ".1.3.6.1.4.1.32473.1.6.1.0", ".1.3.6.1.4.1.32473.1.6.4.0", 4},
    {5, ".1.3.6.1.4.1.32473.1.6.6.0", ".1.3.6.1.4.1.32473.1.6.9.0", 5},
};

inline constexpr char kEventActionTypeOid[] = ".1.3.6.1.4.1.32473.1.10.1.0";
inline constexpr char kEventActionTimerOid[] = ".1.3.6.1.4.1.32473.1.10.2.0";

// Event action types.
inline constexpr int32_t kEventActionNone = 0;
inline constexpr int32_t kEventActionRestart = 1;
inline constexpr int32_t kEventActionPowerOff = 2;
inline constexpr int32_t kEventActionPowerOff2 = 3;

// The entry of a source, or null.
const EventActionEntry* FindEventActionSource(int source);

// Marks that an event action ran (kept in orlo.conf, so it outlives the
// restart), flushes the file systems and runs shutdown for the type.
void DoEventAction(int32_t type);

// The whole program; returns its exit status (fatal errors exit directly).
int EventActionMain(int argc, char** argv);

}  // namespace qarn
