/*
 * Takes the daemon's blocked signals one at a time and runs their work in normal program flow.
 * ServePendingSignals polls and SleepServingSignalsUntil waits; both pass what they take to
 * DispatchDaemonSignal. They rely on BlockDaemonSignals having run first, as an unblocked signal
 * would be delivered instead of waiting to be taken.
 */
#include "agent/signals.h"

#include <signal.h>
#include <sys/time.h>

#include <cerrno>
#include <ctime>

#include "agent/requests.h"
#include "agent/threshold.h"
#include "common/shared_segment.h"

namespace qarn {
namespace {

sigset_t ServedSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGALRM);
    sigaddset(&set, SIGUSR1);
    return set;
}

// Takes every SIGALRM that came during a threshold pass without acting on
// it, as the pass ignores the timer while it runs.
void DropPendingAlarms() {
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    const timespec now{0, 0};
    while (sigtimedwait(&alarm, nullptr, &now) == SIGALRM) {
    }
}

// b - a, or zero when b is not later.
timespec Remaining(const timespec& a, const timespec& b) {
    timespec d{b.tv_sec - a.tv_sec, b.tv_nsec - a.tv_nsec};
    // From 1.9 s to 3.2 s the raw difference is 2 s and -700000000 ns; borrowing one second makes
    // it 1 s and 300000000 ns.
    if (d.tv_nsec < 0) {
        d.tv_nsec += 1000000000L;
        --d.tv_sec;
    }
    if (d.tv_sec < 0)
        return {0, 0};
    return d;
}

// A first expiry of 0 disarms the timer, whatever the period.
void StartTimer(int first, int period) {
    itimerval timer{};
    timer.it_value.tv_sec = first;
    timer.it_interval.tv_sec = period;
    setitimer(ITIMER_REAL, &timer, nullptr);
}

}  // namespace

void BlockDaemonSignals() {
    sigset_t set = ServedSignals();
    sigaddset(&set, SIGUSR2);
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

void InitSignalAndTimer() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGUSR2, &ignore, nullptr);
    int32_t period = GetOIDValue(kPollFreqOid);
    StartTimer(kFirstThresholdPass, period);
}

void SetPollingTimer(int seconds) {
    StartTimer(seconds, seconds);
}

void DispatchDaemonSignal(int signal) {
    if (signal == SIGALRM) {
        ThresholdAlarmHandler(SIGALRM);
        DropPendingAlarms();
    } else if (signal == SIGUSR1) {
        ProcessSetTable(SIGUSR1);
    }
}

void ServePendingSignals() {
    const sigset_t set = ServedSignals();
    const timespec now{0, 0};
    for (;;) {
        int signal = sigtimedwait(&set, nullptr, &now);
        if (signal < 0)
            return;
        DispatchDaemonSignal(signal);
    }
}

timespec MonotonicNow() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

void SleepServingSignalsUntil(timespec deadline) {
    const sigset_t set = ServedSignals();
    for (;;) {
        // Worked out anew each round, so time spent serving a signal does not lengthen the sleep.
        timespec left = Remaining(MonotonicNow(), deadline);
        if (left.tv_sec == 0 && left.tv_nsec == 0) {
            ServePendingSignals();
            return;
        }
        int signal = sigtimedwait(&set, nullptr, &left);
        if (signal > 0)
            DispatchDaemonSignal(signal);
        else if (errno == EAGAIN)
            return;
    }
}

}  // namespace qarn
