#include "event/event_action.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "abi/segment.h"
#include "tests/support/program_runner.h"
#include "tests/support/sys_log_capture.h"
#include "tests/support/test_root.h"
#include "tests/support/test_segment.h"

namespace qarn::test {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Row indexes of the small table the program reads.
enum Row : int {
    // The numbers run on from 1 without gaps, and kRowEnd (11) goes to EndAt as the end of the
    // table. A new row therefore belongs before kRowEnd.
    kRowSysTemp = 1,
    kRowSysTempLimit,
    kRowCpu1Temp,
    kRowCpu1Limit,
    kRowCpu2Temp,
    kRowCpu2Limit,
    kRowType,
    kRowTimer,
    kRowMailFrom,
    kRowMailTo,
    kRowEnd,
};

class EventActionTest : public ::testing::Test {
  protected:
    // Readings start at 70 over limits of 60, so an action is due for each of the three sources
    // until a test lowers a reading.
    EventActionTest() : segment_(root_) {
        segment_.SetRow(kRowSysTemp, ".1.3.6.1.4.1.32473.1.2.6.0", kAccessStatus, 70);
        segment_.SetRow(kRowSysTempLimit, ".1.3.6.1.4.1.32473.1.2.9.0", kAccessThreshold, 60,
                        "integer", "TemperatureWarningHighLimit", -55, 125);
        segment_.SetRow(kRowCpu1Temp, ".1.3.6.1.4.1.32473.1.6.1.0", kAccessStatus, 70);
        segment_.SetRow(kRowCpu1Limit, ".1.3.6.1.4.1.32473.1.6.4.0", kAccessThreshold, 60,
                        "integer", "CPU1TemperatureWarningHighLimit", -55, 125);
        segment_.SetRow(kRowCpu2Temp, ".1.3.6.1.4.1.32473.1.6.6.0", kAccessStatus, 70);
        segment_.SetRow(kRowCpu2Limit, ".1.3.6.1.4.1.32473.1.6.9.0", kAccessThreshold, 60,
                        "integer", "CPU2TemperatureWarningHighLimit", -55, 125);
        segment_.SetRow(kRowType, kEventActionTypeOid, kAccessSetting, 1, "integer",
                        "EnventActionType", 0, 3);
        // A timer of 0 lies outside the 10 to 600 given with the row. It lets a test reach the
        // action without waiting, and tests that need a long countdown write 600.
        segment_.SetRow(kRowTimer, kEventActionTimerOid, kAccessSetting, 0, "integer",
                        "EnventActionTimer", 10, 600);
        segment_.SetStringRow(kRowMailFrom, ".1.3.6.1.4.1.32473.1.19.6.0", 0, "root");
        segment_.SetStringRow(kRowMailTo, ".1.3.6.1.4.1.32473.1.19.7.0", 1, "root@localhost");
        segment_.EndAt(kRowEnd);
        // The program refuses to act without a daemon and exits with 1, so the fixture has to
        // provide one before any Run.
        daemon_ = root_.StartFakeDaemon();
    }

    // Value and Slot return references into the segment itself. A write through them reaches a
    // program that is already running, and a read shows what that program wrote.
    int32_t& Value(int row) { return segment_.Row(row).Value; }
    int32_t& Slot(int slot) { return ConfSlots(segment_.base())[slot].Value; }

    RunResult Run(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"qarn_event"};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProgram(argv);
    }

    // The order of the members matters: segment_ is constructed from root_, so root_ must be
    // declared before it, and is destroyed after it.
    TestRoot root_;
    TestSegment segment_;
    RunningProgram daemon_;
};

// The message names just the first character of the argument, or '?' for an empty one. "35" is
// refused although it starts with the valid source 3, and is logged as source 3.
TEST_F(EventActionTest, UnknownSourceIsRefused) {
    for (const char* arg : {"7", "x", "", "35"}) {
        SCOPED_TRACE(arg);
        // A fresh listener for each argument keeps a message from an earlier round from satisfying
        // this one.
        SysLogListener log;
        RunResult run = Run({arg});
        EXPECT_EQ(run.ExitCode(), 1);
        EXPECT_THAT(run.out, IsEmpty());
        bool found = false;
        for (const LoggedMessage& m : log.Messages())
            found =
                found || (m.identity == "qarn_agent" &&
                          m.text == std::string("Error #1(main): No such EventActionSource(") +
                                        (arg[0] != '\0' ? arg[0] : '?') + ") in EventActionTable");
        EXPECT_TRUE(found);
    }
    for (int slot = kSlotEventActionSystemTemp; slot <= kSlotEventActionCPU2Temp; ++slot)
        EXPECT_EQ(Slot(slot), 0);
    EXPECT_THAT(root_.StandInLog(), IsEmpty());
}

// The reading of 70 is still over the limit, so an action would be due. The stopped daemon is the
// only thing that holds it back.
TEST_F(EventActionTest, WithoutADaemonNothingHappens) {
    daemon_.Stop();
    RunResult run = Run({"3"});
    EXPECT_EQ(run.ExitCode(), 1);
    EXPECT_EQ(Slot(kSlotEventActionSystemTemp), 0);
    EXPECT_THAT(root_.StandInLog(), IsEmpty());
}

// 59 is one below the limit of 60. The slot starts at 1 so that a 0 afterwards proves it was
// cleared, and the absent orlo.conf shows that no occurrence was saved.
TEST_F(EventActionTest, ReadingBelowTheLimitCancelsAtOnce) {
    Value(kRowSysTemp) = 59;
    Slot(kSlotEventActionSystemTemp) = 1;  // as the daemon marks it before the start
    RunResult run = Run({"3"});
    EXPECT_EQ(run.ExitCode(), 0);
    EXPECT_THAT(run.out, IsEmpty());
    EXPECT_EQ(Slot(kSlotEventActionSystemTemp), 0);
    EXPECT_EQ(Slot(kSlotEventActionOccured), 0);
    EXPECT_THAT(root_.StandInLog(), IsEmpty());
    EXPECT_FALSE(root_.Exists("/etc/qarn/conf/orlo.conf"));
}

// With 60 against 60 the program goes on, so only a reading strictly below the limit cancels. The
// type without a shutdown leaves the occurrence slot as the sign that the action was reached.
TEST_F(EventActionTest, ReadingEqualToTheLimitStillActs) {
    Value(kRowSysTemp) = 60;
    Value(kRowType) = kEventActionNone;
    EXPECT_EQ(Run({"3"}).ExitCode(), 0);
    EXPECT_EQ(Slot(kSlotEventActionOccured), 1);
}

TEST_F(EventActionTest, EachTypeRunsItsShutdownAfterTheCountdown) {
    struct Case {
        int32_t type;
        int32_t timer;
        const char* stand_in_log;
    };
    // The first case runs through a real countdown of 1, the others start at 0. Type 9 is outside
    // the row's 0 to 3 and behaves like kEventActionNone: no shutdown, but the occurrence is still
    // recorded.
    const Case cases[] = {
        {kEventActionRestart, 1, "shutdown -r now\n"},
        {kEventActionPowerOff, 0, "shutdown -h now\n"},
        {kEventActionPowerOff2, 0, "shutdown -h now\n"},
        {kEventActionNone, 0, ""},
        {9, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        root_.WriteFile("/stand-ins.log", "");
        root_.WriteFile("/etc/qarn/conf/orlo.conf", "");
        Slot(kSlotEventActionOccured) = 0;
        Value(kRowType) = c.type;
        Value(kRowTimer) = c.timer;
        RunResult run = Run({"3"});
        EXPECT_EQ(run.ExitCode(), 0);
        EXPECT_EQ(root_.StandInLog(), c.stand_in_log);
        EXPECT_EQ(Slot(kSlotEventActionSystemTemp), 0);
        EXPECT_EQ(Slot(kSlotEventActionOccured), 1);
        EXPECT_THAT(root_.ReadFile("/etc/qarn/conf/orlo.conf"),
                    HasSubstr("EventActionOccured=1;\n"));
    }
}

TEST_F(EventActionTest, EverySourceUsesItsOwnRowsAndSlot) {
    struct Case {
        const char* source;
        int readingRow;
        int slot;
    };
    const Case cases[] = {
        {"3", kRowSysTemp, kSlotEventActionSystemTemp},
        {"4", kRowCpu1Temp, kSlotEventActionCPU1Temp},
        {"5", kRowCpu2Temp, kSlotEventActionCPU2Temp},
    };
    Value(kRowType) = kEventActionRestart;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        root_.WriteFile("/stand-ins.log", "");
        for (const Case& other : cases) {
            // For source "4", CPU1 reads 59 while the system and CPU2 read 90. The slots all start
            // at 1, so clearing a wrong one shows as well.
            Value(other.readingRow) = other.readingRow == c.readingRow ? 59 : 90;
            Slot(other.slot) = 1;
        }
        // Only this source's reading is below its limit: no action, and only
        // its slot is cleared.
        EXPECT_EQ(Run({c.source}).ExitCode(), 0);
        EXPECT_THAT(root_.StandInLog(), IsEmpty());
        for (const Case& other : cases) EXPECT_EQ(Slot(other.slot), other.slot == c.slot ? 0 : 1);
    }
}

// Waits (with a generous guard) until the value holds.
bool WaitFor(const std::function<bool()>& done) {
    // 6000 rounds of 10 ms give at least 60 seconds. The check after the loop catches a change
    // during the last sleep.
    for (int i = 0; i < 6000; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

TEST_F(EventActionTest, FallingReadingDuringTheCountdownCancels) {
    Value(kRowTimer) = 600;
    RunningProgram program({"qarn_event", "3"});
    ASSERT_TRUE(program.started());
    // The slot turns 1 only once the program has marked it, so the reading falls after the start
    // and not before the first check. The countdown of 600 outlasts the guard, so an exit in time
    // comes from the fall to 40.
    ASSERT_TRUE(WaitFor([&] { return Slot(kSlotEventActionSystemTemp) == 1; }));
    Value(kRowSysTemp) = 40;
    ASSERT_TRUE(WaitFor([&] { return !program.Running(); }));
    EXPECT_EQ(Slot(kSlotEventActionSystemTemp), 0);
    EXPECT_EQ(Slot(kSlotEventActionOccured), 0);
    EXPECT_THAT(root_.StandInLog(), IsEmpty());
}

TEST_F(EventActionTest, SlotIsClearedWhenTheProgramIsEnded) {
    Value(kRowTimer) = 600;
    RunningProgram program({"qarn_event", "4"});
    ASSERT_TRUE(WaitFor([&] { return Slot(kSlotEventActionCPU1Temp) == 1; }));
    const int status = program.Stop(SIGTERM);
    // The program has to catch SIGTERM and exit by itself. The segment outlives the process, so a
    // plain death by the signal would leave the slot at 1.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(Slot(kSlotEventActionCPU1Temp), 0);
    EXPECT_THAT(root_.StandInLog(), IsEmpty());
}

TEST_F(EventActionTest, SlotIsClearedWhenARowIsMissing) {
    struct Case {
        int row;
        const char* oid;
        int32_t access;
        const char* missing;  // the OID the error names
    };
    const Case cases[] = {
        {kRowSysTempLimit, ".1.3.6.1.4.1.32473.1.2.9.0", kAccessThreshold,
         ".1.3.6.1.4.1.32473.1.2.9.0"},
        // Read before the countdown: the daemon's mark must not outlive it.
        {kRowTimer, kEventActionTimerOid, kAccessSetting, kEventActionTimerOid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.missing);
        // The row stays in its place but gets an OID that nobody asks for, so the lookup fails
        // while the rows after it remain reachable.
        segment_.SetRow(c.row, ".1.3.6.1.4.1.32473.1.2.99.0", c.access, 60);
        Slot(kSlotEventActionSystemTemp) = 1;  // as the daemon marks it before the start
        SysLogListener log;
        RunResult run = Run({"3"});
        EXPECT_EQ(run.ExitCode(), 1);
        EXPECT_THAT(run.out, IsEmpty());
        EXPECT_EQ(Slot(kSlotEventActionSystemTemp), 0);
        bool found = false;
        for (const LoggedMessage& m : log.Messages())
            found = found || m.text == std::string("Error #27(GetOIDValue): Can't find OID(") +
                                           c.missing + ")!";
        EXPECT_TRUE(found);
        EXPECT_THAT(root_.StandInLog(), Not(HasSubstr("shutdown")));
        // Puts the OID and the fixture's value back, 0 for the timer and 60 for the limit, so that
        // the next case misses just its own row.
        segment_.SetRow(c.row, c.oid, c.access, c.row == kRowTimer ? 0 : 60);
    }
}

}  // namespace
}  // namespace qarn::test
