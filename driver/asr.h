// The automatic server restart watchdog: set up and disarmed at load, armed
// with MBConfData's ASRTimeOut, kicked by the daemon, disarmed on the last
// close. Until the chip sequences are built it arms nothing.
#pragma once

namespace qarn::orlo {

void ASR_Init();
void ASR_Enable();
void ASR_Disable();
void ASR_ResetTimer();

}  // namespace qarn::orlo
