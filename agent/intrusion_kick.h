// The daemon's per-pass duties beside the polls: the watchdog kick, clearing
// the chassis-intrusion latch, the event-action lock-out and the locator LED.
#pragma once

namespace qarn {

void ASR_ResetTimer();  // kicks the watchdog while it is armed
void ClearChassisIntrusion();
void CheckEventActionLoopPrevent();
// The locator LED's state into its object, on models with a message LED;
// the backplane poll's first step.
void GetLocatorLEDStatus();

}  // namespace qarn
