// The daemon's two asynchronous events: the interval timer (SIGALRM), which
// runs the threshold pass, and SIGUSR1 from a request writer, which runs the
// request table. Both stay blocked for the whole run and are taken with
// sigtimedwait between loop steps and in place of the loop's sleep, so no
// work ever runs in signal context and neither can interrupt the other.
#pragma once

#include <ctime>

namespace qarn {

// Seconds before the timer's first expiry at start-up.
inline constexpr int kFirstThresholdPass = 8;
inline constexpr char kPollFreqOid[] = ".1.3.6.1.4.1.32473.1.2.5.0";

// Blocks SIGALRM, SIGUSR1 and SIGUSR2: the first thing main does, since the
// pid file is published long before the timer is set, and SIGUSR1's default
// action would end the daemon.
void BlockDaemonSignals();

// SIGUSR2 ignored; the timer started (first pass after 8 s, then every
// PollFreq seconds). Called once, last in the start-up.
void InitSignalAndTimer();

// Restarts the interval timer with first expiry and period both `seconds`.
void SetPollingTimer(int seconds);

// Runs what a pending SIGALRM or SIGUSR1 asks for, until none is pending.
void ServePendingSignals();
// The monotonic clock the loop's sleep is measured on.
timespec MonotonicNow();
// Waits until `deadline` (monotonic), serving the signals as they arrive;
// with the deadline already past it serves what is pending and returns.
void SleepServingSignalsUntil(timespec deadline);

// What one taken signal runs: SIGALRM the threshold pass (expiries during
// the pass are dropped), SIGUSR1 the request table.
void DispatchDaemonSignal(int signal);

}  // namespace qarn
