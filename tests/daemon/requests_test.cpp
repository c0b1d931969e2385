// The daemon's side of the request table and the reset to defaults, run in
// the test process on a segment made by the daemon's own start-up code.
#include "agent/requests.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/shm.h>
#include <sys/time.h>

#include <cstring>
#include <string>

#include "agent/alarm_list.h"
#include "agent/hw_config.h"
#include "agent/mib_table.h"
#include "agent/polling_list.h"
#include "agent/shm_init.h"
#include "agent/signals.h"
#include "common/host_stats.h"
#include "common/program_role.h"
#include "common/shared_segment.h"
#include "tests/daemon/fake_device.h"
#include "tests/support/sys_log_capture.h"
#include "tests/support/test_root.h"

namespace qarn {
namespace {

constexpr char kOrloConf[] = "/etc/qarn/conf/orlo.conf";
constexpr char kOrloHwConf[] = "/etc/qarn/conf/orlo_hw.conf";
// Requests carry a row index instead of an OID, so this must stay the index of the polling
// period's row in the MIB table.
constexpr int kPollFreqRow = 5;

// The timer the request handler arms must never fire into the test process.
struct TimerGuard {
    TimerGuard() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGALRM);
        sigprocmask(SIG_BLOCK, &set, &old);
    }
    // The order matters: stop the timer, take any alarm that is already pending, and only then
    // restore the mask. Unblocking first would deliver a pending SIGALRM to the test process.
    ~TimerGuard() {
        itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGALRM);
        // A zero time-out makes sigtimedwait return at once when nothing is pending, which ends
        // the loop.
        timespec none{0, 0};
        while (sigtimedwait(&set, nullptr, &none) == SIGALRM) {
        }
        sigprocmask(SIG_SETMASK, &old, nullptr);
    }
    static itimerval Current() {
        itimerval t{};
        getitimer(ITIMER_REAL, &t);
        return t;
    }
    sigset_t old;
};

class RequestsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetProgramRole(ProgramRole::kDaemon);
        Shm_Init();
        SetPollingDevice(device_.Ioctl());
        ResetToDefaultRequested = 0;
    }
    void TearDown() override {
        // Detaching needs the base address, so it comes before ClearSegmentBase.
        if (Segment().base != nullptr)
            shmdt(Segment().base);
        ClearSegmentBase();
        SetPollingDevice(nullptr);
    }

    SetRequest& Entry(int i) { return Segment().setTable[i]; }
    // Fills an entry the way a client does: the flags are the characters '1' and '0', not numbers,
    // with Pending set and Done cleared. The handler swaps the two when the request is complete.
    void Claim(int i, int32_t func, int32_t value, int32_t row = 0) {
        Entry(i) = SetRequest{func, value, '1', '0', {0, 0}, row};
    }
    std::string Reply(int32_t func) { return ReplySlotText(Segment().base, ReplySlotOfFunc(func)); }

    test::TestRoot root_;
    test::FakeDevice device_;
    // Members are destroyed after TearDown, when the segment is already detached. An alarm that
    // expires in between stays blocked, so no handler runs on the missing segment.
    TimerGuard timer_;
};

// Entries 0 and 1 write the same row with 30 and 45, so the final 45 proves the order. Entry 3
// holds a full request for 77 that nobody claimed; performing it would leave 77 in the row.
TEST_F(RequestsTest, OneSignalPerformsEveryPendingEntryInIndexOrder) {
    Claim(0, kFuncPollFreq, 30, kPollFreqRow);
    Claim(1, kFuncPollFreq, 45, kPollFreqRow);
    Entry(2).Pending = 'x';  // not pending: made free
    Entry(3) = SetRequest{kFuncPollFreq, 77, '0', '0', {0, 0}, kPollFreqRow};

    ProcessSetTable(SIGUSR1);

    for (int i : {0, 1}) {
        EXPECT_EQ(Entry(i).Pending, '0') << i;
        EXPECT_EQ(Entry(i).Done, '1') << i;
    }
    EXPECT_EQ(Entry(2).Pending, '0');
    EXPECT_EQ(Entry(3).Done, '0');  // a free entry is not performed
    // Entry 1 came last: its period stands.
    EXPECT_EQ(MibRowAt(kPollFreqRow)->Value, 45);
    itimerval t = TimerGuard::Current();
    EXPECT_EQ(t.it_interval.tv_sec, 45);
    // More than 30 seconds left means the timer was started again for the second request and does
    // not still run on the first one's period.
    EXPECT_GT(t.it_value.tv_sec, 30);

    // A second signal finds nothing left to do.
    MibRowAt(kPollFreqRow)->Value = 12;
    // The 12 written straight into the row is a marker: performing the old entries again would
    // bring back 45.
    ProcessSetTable(SIGUSR1);
    EXPECT_EQ(MibRowAt(kPollFreqRow)->Value, 12);
}

// Sends one request per round through entry 0. A wrong value still completes the request and only
// adds a message, while an unknown function stays pending with Done at '0'.
TEST_F(RequestsTest, EachFunctionCompletesWithItsResultOrMessage) {
    root_.WriteFile("/etc/mtab", "/dev/sda1 / ext4 rw 0 0\n");
    read_mountdev();
    struct Case {
        const char* what;
        int32_t func;
        int32_t value;
        const char* message;  // "" when none is logged
        bool completes;
    } cases[] = {
        {"backplane re-map with a wrong value", kFuncBackPlane2ReMap, 0,
         "Error #4(SignalDispatch): No such SetValue(0) for BP_Reconfigure!", true},
        {"backplane 4 re-map with a wrong value", kFuncBackPlane4ReMap, 3,
         "Error #6(SignalDispatch): No such SetValue(3) for BP_Reconfigure!", true},
        {"reset with a wrong value", kFuncResetToDefault, 2,
         "Error #75(SignalDispatch): No such SetValue(2) for ResetOIDToDefault!", true},
        {"file-system mount point", kFuncFsMountPoint, 1, "", true},
        {"alarm list", kFuncAlarmListSince, 0, "", true},
        {"RAID name", kFuncRaidName, 1, "", true},
        {"unknown function", 99, 1,
         "Error #7(SignalDispatch): No such FuncID(99) in header define!", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removed in each round, so that the file existing afterwards shows that this request
        // wrote it.
        std::remove(root_.Real(kOrloHwConf).c_str());
        // Functions that return no text have a negative slot; for the others the slot is filled
        // with an old text, so a reply that was never written would be noticed.
        const int slot = ReplySlotOfFunc(c.func);
        if (slot >= 0)
            std::strcpy(ReplySlotText(Segment().base, slot), "stale");
        Claim(0, c.func, c.value);
        test::SysLogCapture log;

        ProcessSetTable(SIGUSR1);

        auto texts = log.Texts();
        if (c.message[0] == '\0') {
            EXPECT_TRUE(texts.empty());
        } else {
            ASSERT_EQ(texts.size(), 1u);
            EXPECT_EQ(texts[0], c.message);
        }
        EXPECT_EQ(Entry(0).Pending, c.completes ? '0' : '1');
        EXPECT_EQ(Entry(0).Done, c.completes ? '1' : '0');
        if (c.func == kFuncBackPlane2ReMap || c.func == kFuncBackPlane4ReMap) {
            // The file is rewritten after the message too.
            EXPECT_TRUE(root_.Exists(kOrloHwConf));
        }
        if (c.func == kFuncFsMountPoint) {
            EXPECT_EQ(Reply(c.func), get_fs_info(1, "p"));
        }
        if (c.func == kFuncAlarmListSince) {
            EXPECT_EQ(Reply(c.func), GetAlarmListSince(0));
        }
        if (c.func == kFuncRaidName) {
            // The empty name must still be copied out, replacing the old text.
            EXPECT_EQ(Reply(c.func), "");
        }
        // Freed by hand, because the unknown function leaves its entry pending.
        Entry(0) = SetRequest{0, 0, '0', '0', {0, 0}, 0};
    }
    // The reset request with value 2 was completed but must not have raised the flag.
    EXPECT_EQ(ResetToDefaultRequested, 0);
}

TEST_F(RequestsTest, ARowIndexFromTheWriterIsCheckedBeforeUse) {
    // The whole row is kept, so a write through a bad index that lands on it would show in any
    // field. The indices lie just below the table, just past its end and far beyond it. The new
    // period of 20 still reaches the timer, since only the row update depends on the index.
    const MibRow before = *MibRowAt(kPollFreqRow);
    for (int32_t row : {-1, static_cast<int32_t>(kMibRowCount), 2400, 1 << 30}) {
        SCOPED_TRACE(row);
        Claim(0, kFuncPollFreq, 20, row);
        ProcessSetTable(SIGUSR1);
        EXPECT_EQ(Entry(0).Done, '1');
        EXPECT_EQ(TimerGuard::Current().it_interval.tv_sec, 20);
    }
    EXPECT_EQ(std::memcmp(MibRowAt(kPollFreqRow), &before, sizeof before), 0);
}

TEST_F(RequestsTest, ResetPutsSettingsBackAndRewritesOrloConf) {
    const char* kHighTemp = ".1.3.6.1.4.1.32473.1.2.7.0";
    MibRow* threshold = FindMibRow(kHighTemp);
    ASSERT_NE(threshold, nullptr);
    // Taken from the fresh segment instead of being written here, so the test does not depend on
    // the actual default. Adding 7 below makes sure the setting differs from it.
    const int32_t defaultThreshold = threshold->Value;
    threshold->Value = defaultThreshold + 7;
    SetOIDValue(kPollFreqOid, 40);
    SetOIDString(".1.3.6.1.4.1.32473.1.19.6.0", "ops@example.org");
    SetOIDString(".1.3.6.1.4.1.32473.1.19.7.0", "pager@example.org");
    root_.WriteFile(kOrloConf, "PollFreq=40;\n");
    const int32_t status = MibRowAt(0)->Value;

    ApplyResetToDefault();  // nothing requested: nothing happens
    EXPECT_EQ(GetOIDValue(kPollFreqOid), 40);

    ResetToDefaultRequested = 1;
    // The flag is set by hand in place of a request. The call does the work and clears the flag,
    // so one request leads to one reset.
    ApplyResetToDefault();

    EXPECT_EQ(ResetToDefaultRequested, 0);
    EXPECT_EQ(threshold->Value, defaultThreshold);
    EXPECT_EQ(GetOIDValue(kPollFreqOid), 10);
    EXPECT_STREQ(GetOIDString(".1.3.6.1.4.1.32473.1.19.6.0"), "root");
    EXPECT_STREQ(GetOIDString(".1.3.6.1.4.1.32473.1.19.7.0"), "root@localhost");
    EXPECT_EQ(MibRowAt(0)->Value, status);  // not a setting
    const std::string conf = root_.ReadFile(kOrloConf);
    EXPECT_NE(conf.find("PollFreq=10;"), std::string::npos) << conf;
    // Putting the row back is not enough: the running timer must take over the default period as
    // well.
    itimerval t = TimerGuard::Current();
    EXPECT_EQ(t.it_interval.tv_sec, 10);
}

}  // namespace
}  // namespace qarn
