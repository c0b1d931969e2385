// The daemon's start-up, loop and request steps that belong to other pieces
// of the daemon (backplane and power polling, host rows, NIC and SMART, FRU,
// fan control, LEDs, intrusion, watchdog kick, lock-out, discovery,
// inventory, RAID texts). Each is a named step
// that does nothing yet, so the start-up order and the loop already run
// whole; the piece that owns a step fills it here.
#pragma once

#include <cstdint>

namespace qarn {

// --- start-up (InitSubFunction and the daemon's start-up order)
void InitGetVESKIPDiscovery();  // background scan of the host's own subnets
void RescanInventory();         // rebuild /etc/qarn/hw-inventory/information
int BuildHdTable();             // SMART disk table; the number of disks
void InitMDAndBayStatus();      // RAID monitor start and bay presence maps
void InitSystemFan();           // configured fan divisors and grades

// --- the main loop, in pass order
void ASR_ResetTimer();  // watchdog kick
void AutoAdjustSystemFans();
void PollBackPlane();
void GetSysInfo();
void PollNicAndSmart();
void ReadFruInventory();  // sets MainLoopRunning on every pass
void AutoAdjustBackPlaneFans();
void ClearChassisIntrusion();
void CheckEventActionLoopPrevent();
void Tor_SwitchChassisFan();  // counts passes; LoopWarmedUp on the sixth

// --- the requests
// Writes the text of one md array selector into text (count bytes); 0.
int GetRaidInfo(int index, int selector, char* text, int count);

// The passes Tor_SwitchChassisFan has counted (it stops counting at 5).
int32_t LoopPassCount();
void ResetLoopPassCount();

}  // namespace qarn
