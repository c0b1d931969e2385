// The threshold pass: every interval-timer tick the daemon compares each
// active polling row with its limits (or its state), and on a change of event
// sends the trap, logs, mails and drives the panel and message LEDs.
#pragma once

#include <cstdint>

#include "abi/segment.h"

namespace qarn {

// Event codes, stored in a row's LastEvent; also the index of the row's alert
// text and the offset of its specific trap number.
enum ThresholdEvent : int32_t {
    kEventNormal = 0,
    kEventUpperCritical = 1,
    kEventLowerCritical = 2,  // also a failed state
    kEventUpperNonCritical = 3,
    kEventLowerNonCritical = 4,  // also a warning state
};

// Settings the pass reads.
inline constexpr char kRepeatTrapEnableOid[] = ".1.3.6.1.4.1.32473.1.10.3.0";
inline constexpr char kChassisEnableOid[] = ".1.3.6.1.4.1.32473.1.4.2.0";
inline constexpr char kCPURateEnableOid[] = ".1.3.6.1.4.1.32473.1.9999.5.1.4.1.0";

// Rows in alarm found by the current pass (utilisation rows not counted).
extern int AlarmCount;

// The SIGALRM work: the pass, once the main loop runs and has warmed up.
void ThresholdAlarmHandler(int signal);
// The pass itself: every row of the pass ranges, then the message LED and
// the power-module fold.
void RunThresholdPass();

// Evaluates and acts on one polling row.
void CheckThreshold(int row);

// Fill the per-event words of the trap vector from the row and return the
// event. The row's alert text for the event may be missing (the SMART rows
// have none for "back to normal"): then the words are left alone and
// TrapTextReady() says false.
int32_t SetTrapArgs_UpperCritical(int row);
int32_t SetTrapArgs_LowerCritical(int row);
int32_t SetTrapArgs_UpperNonCritical(int row);
int32_t SetTrapArgs_LowerNonCritical(int row);
void SetTrapArgs_Normal(int row);
// Whether the last SetTrapArgs_ call found the alert text.
bool TrapTextReady();

// Sets the panel LED that stands for the row (failed for 1, OK for 0) and
// counts a row in alarm.
void UpdatePanelLeds(int row, int alarm);

// --- LEDs (the threshold pass and the start-up)

// The six panel LED operations; a refusal by the driver ends the daemon.
void Heron_FanLedFailed();
void Heron_FanLedOk();
void Heron_ThermalLedFailed();
void Heron_ThermalLedOk();
void Heron_PowerLedFailed();
void Heron_PowerLedOk();
// Message LED, on models that have one; a refusal is only logged.
void MessageLedOff();
void MessageLedOn();
void MessageLedFlash();
// Panel LEDs to OK for the model's panel form, then the message LED off.
void InitPanelLeds();

// The numbers of file-system, SMART and NIC rows in use.
struct PassRowCounts {
    int32_t drives;
    int32_t smart;
    int32_t nics;
};
PassRowCounts CurrentPassRowCounts();
// Whether the main loop runs and has passed its warm-up.
bool MainLoopWarmedUp();

}  // namespace qarn
