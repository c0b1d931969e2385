// The loop's warm-up and the timer's start, in the test process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/shm.h>
#include <sys/time.h>

#include "agent/daemon.h"
#include "agent/fan_control.h"
#include "agent/fru_publish.h"
#include "agent/polling_list.h"
#include "agent/shm_init.h"
#include "agent/signals.h"
#include "agent/threshold.h"
#include "common/program_role.h"
#include "common/shared_segment.h"
#include "tests/daemon/fake_device.h"
#include "tests/support/test_root.h"

namespace qarn {
namespace {

// The threshold work depends on LoopWarmedUp, which stays 0 for passes 1 to 5 and is 1 from pass 6
// on. MainLoopRunning is already 1 after the first pass, so the two flags must not be taken for
// one another.
TEST(LoopTest, TheThresholdPassWaitsForTheSixthPass) {
    ResetLoopPassCount();
    MainLoopRunning = 0;
    for (int pass = 1; pass <= 7; ++pass) {
        SCOPED_TRACE(pass);
        ReadFruInventory();
        Tor_SwitchChassisFan();
        EXPECT_EQ(MainLoopRunning, 1);
        EXPECT_EQ(LoopWarmedUp, pass >= 6 ? 1 : 0);
        EXPECT_EQ(MainLoopWarmedUp(), pass >= 6);
    }
    // Both counters are process-wide, so they are put back for the tests that run after this one.
    ResetLoopPassCount();
    MainLoopRunning = 0;
}

TEST(LoopTest, TimerFirstFiresAfterEightSecondsThenEveryPollFreq) {
    test::TestRoot root;
    SetProgramRole(ProgramRole::kDaemon);
    Shm_Init();
    SetOIDValue(kPollFreqOid, 25);
    sigset_t alarm, old;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    sigaddset(&alarm, SIGUSR2);
    // Blocked before the timer starts, so an early alarm stays pending instead of interrupting the
    // test.
    sigprocmask(SIG_BLOCK, &alarm, &old);

    InitSignalAndTimer();
    itimerval t{};
    getitimer(ITIMER_REAL, &t);
    struct sigaction usr2 {};
    sigaction(SIGUSR2, nullptr, &usr2);

    itimerval off{};
    // The timer stops before the old mask comes back; otherwise an alarm could be delivered as
    // soon as SIGALRM is unblocked.
    setitimer(ITIMER_REAL, &off, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGUSR2, &dfl, nullptr);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    shmdt(Segment().base);
    ClearSegmentBase();

    EXPECT_EQ(t.it_interval.tv_sec, 25);
    // getitimer gives the time left, not the time set. A few microseconds after the start the
    // whole seconds already read one less, so both values are accepted.
    EXPECT_LE(t.it_value.tv_sec, kFirstThresholdPass);
    EXPECT_GE(t.it_value.tv_sec, kFirstThresholdPass - 1);
    EXPECT_EQ(usr2.sa_handler, SIG_IGN);
}

TEST(LoopTest, TheSecondMonitorIsPolledOnlyForItsChipTypes) {
    test::TestRoot root;
    SetProgramRole(ProgramRole::kDaemon);
    Shm_Init();
    ResetPollingList();
    PollingListInit();
    test::FakeDevice device;
    SetPollingDevice(device.Ioctl());
    struct Case {
        int32_t chipType;
        bool second;
    } cases[] = {{0, false}, {1, false}, {2, true}, {3, true}, {4, false}, {5, true}, {6, true}};
    // The polling list is built once and the chip type changes under it, so the type must be
    // looked at in each run of the steps. Type 4 lies between types that have the second monitor
    // but has none itself, which rules out a simple "2 and above" check.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chipType);
        Segment().hwConf[kWBLM78Connect] = c.chipType;
        device.calls.clear();
        RunLoopSteps();
        int main = 0, extra = 0;
        for (const test::DeviceCall& call : device.calls) {
            if (call.cmd != LM78_GetValue)
                continue;
            const LM78Attr attr = call.As<LM78Attr>();
            (attr.Kind == kKindExtraVoltage ? extra : main) += 1;
        }
        EXPECT_GT(main, 0);
        EXPECT_EQ(extra > 0, c.second);
    }
    SetPollingDevice(nullptr);
    ResetLoopPassCount();
    MainLoopRunning = 0;
    shmdt(Segment().base);
    ClearSegmentBase();
}

}  // namespace
}  // namespace qarn
