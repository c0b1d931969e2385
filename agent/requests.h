// The daemon's side of the request table: SIGUSR1 from a writer makes it
// perform every pending entry, write the result text, mark the entry done and
// free it; and the reset of every setting to its default, which a request
// asks for and the main loop carries out.
#pragma once

#include <csignal>
#include <cstdint>

#include "abi/segment.h"

namespace qarn {

// Set by request 206, cleared by ApplyResetToDefault.
extern volatile std::sig_atomic_t ResetToDefaultRequested;

// Performs every pending entry under the request-table lock.
void ProcessSetTable(int signal);
// Performs one request and completes it; an unknown FuncID is logged and the
// entry left pending.
void SignalDispatch(SetRequest* entry, int32_t funcID, int32_t setValue);
// Main-loop step: when a reset was requested, orlo.conf is removed, every
// setting, threshold and trigger row and the e-mail addresses go back to
// their defaults, and the configuration, timer and LEDs are set up afresh.
void ApplyResetToDefault();

}  // namespace qarn
