// SETs whose work the daemon does: the pass handler claims an entry of the
// request table, signals the daemon and waits for the entry to be done.
#include "passhandler/set_request.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "common/daemon_alive.h"
#include "common/program_role.h"
#include "common/request_lock.h"
#include "common/shared_segment.h"
#include "tests/daemon/fixture/daemon_fixture.h"
#include "tests/passhandler/set_fixture.h"

namespace qarn::test {
namespace {

const std::string kX = E(".9999");

class SetRequestTest : public SetActionTest {
  protected:
    int32_t SlotOf(const std::string& oid) { return MibRowIndexOf(&Row(oid)); }
};

TEST_F(SetRequestTest, DaemonRequestsCarryTheirFunctionValueAndRow) {
    ASSERT_TRUE(ReplaceDaemon(true).started());
    RequestServer server;
    struct Case {
        std::string oid;
        const char* type;
        const char* value;
        int32_t func;
        bool namesRow;  // the entry's MibRowIndex is the row's slot
        bool stored;    // the row keeps the value and orlo.conf has it
    };
    const std::vector<Case> cases = {
        {E(".2.5.0"), "integer", "30", 1, true, true},
        {E(".8.2.50.0"), "integer", "1", 6, true, false},
        {E(".8.3.50.0"), "integer", "1", 7, true, false},
        {E(".8.4.50.0"), "integer", "0", 8, true, false},
        {E(".8.5.50.0"), "integer", "1", 9, true, false},
        // The reset names no row; snmpd hands any type over for it.
        {kX + ".2.4.0", "string", "1", 206, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.oid);
        constexpr int32_t kUntouched = 4321;
        server.WhileTableHeld([] {
            for (std::size_t i = 0; i < kSetTableCount; ++i)
                Segment().setTable[i].MibRowIndex = kUntouched;
        });
        const std::size_t before = server.Seen().size();
        const RunResult r = Dumb({"-s", c.oid, c.type, c.value});
        EXPECT_EQ(r.ExitCode(), 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        const std::vector<SeenRequest> seen = server.Seen();
        ASSERT_EQ(seen.size(), before + 1);
        const SeenRequest& got = seen.back();
        EXPECT_EQ(got.entry, 0);  // the first free entry, freed again each time
        EXPECT_EQ(got.funcID, c.func);
        EXPECT_EQ(got.setValue, std::stoi(c.value));
        EXPECT_EQ(got.mibRowIndex, c.namesRow ? SlotOf(c.oid) : kUntouched);
        if (c.stored) {
            EXPECT_EQ(Row(c.oid).Value, std::stoi(c.value));
            EXPECT_NE(OrloConf().find("PollFreq=30;"), std::string::npos) << OrloConf();
        }
    }
    // A trigger is not stored.
    EXPECT_EQ(Row(E(".8.2.50.0")).Value, 0);
    EXPECT_TRUE(DumbMessages().empty());
}

// Entries pending from earlier writers are passed over; the new request takes
// the first free one and the daemon is signalled for it.
TEST_F(SetRequestTest, ClaimsTheFirstFreeEntryAndSignalsTheDaemon) {
    RunningProgram& daemon = ReplaceDaemon(false);
    ASSERT_TRUE(daemon.started());
    SetLooks(0);
    for (int i : {0, 1, 3}) {
        Segment().setTable[i].Pending = '1';
        Segment().setTable[i].FuncID = 201;
    }
    Segment().setTable[2].Pending = 'x';  // anything but '1' is free
    const RunResult r = Dumb({"-s", E(".2.5.0"), "integer", "25"});
    EXPECT_EQ(r.ExitCode(), 1);
    const SetRequest& e = Segment().setTable[2];
    EXPECT_EQ(e.Pending, '1');
    EXPECT_EQ(e.Done, '0');
    EXPECT_EQ(e.FuncID, 1);
    EXPECT_EQ(e.SetValue, 25);
    EXPECT_EQ(Segment().setTable[3].FuncID, 201);
    const int status = daemon.Stop();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGUSR1) << status;
    // A request that failed stores nothing.
    EXPECT_EQ(Row(E(".2.5.0")).Value, 10);
    EXPECT_EQ(r.out, "commit-failed\n");
}

// With every entry pending the request cannot be made: the daemon is still
// signalled, and the SET fails.
TEST_F(SetRequestTest, AFullTableFailsTheSetAfterItsMessage) {
    RunningProgram& daemon = ReplaceDaemon(false);
    ASSERT_TRUE(daemon.started());
    for (std::size_t i = 0; i < kSetTableCount; ++i) {
        Segment().setTable[i].Pending = '1';
        Segment().setTable[i].FuncID = 219;
    }
    const RunResult r = Dumb({"-s", E(".2.5.0"), "integer", "25"});
    EXPECT_EQ(r.ExitCode(), 1);
    EXPECT_EQ(r.out, "commit-failed\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(DumbMessages(),
              std::vector<std::string>{
                  "Error #13(SetToSetTable): No enough Set Table space. Please set it again!"});
    for (std::size_t i = 0; i < kSetTableCount; ++i) EXPECT_EQ(Segment().setTable[i].FuncID, 219);
    EXPECT_EQ(Row(E(".2.5.0")).Value, 10);
    const int status = daemon.Stop();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGUSR1) << status;
}

// A daemon that never answers: the writer gives up after SNMPSetTimeOut
// looks, without a message, and leaves its entry for the daemon to do later.
TEST_F(SetRequestTest, AWriterGivesUpAfterTheConfiguredLooks) {
    ASSERT_TRUE(ReplaceDaemon(true).started());
    for (int32_t looks : {0, 3}) {
        SCOPED_TRACE(looks);
        SetLooks(looks);
        for (std::size_t i = 0; i < kSetTableCount; ++i) Segment().setTable[i] = SetRequest{};
        const RunResult r = Dumb({"-s", E(".2.5.0"), "integer", "40"});
        EXPECT_EQ(r.ExitCode(), 1);
        EXPECT_EQ(r.out, "commit-failed\n");
        EXPECT_EQ(r.err, "");
        const SetRequest& e = Segment().setTable[0];
        EXPECT_EQ(e.Pending, '1');
        EXPECT_EQ(e.Done, '0');
        EXPECT_EQ(e.FuncID, 1);
        EXPECT_EQ(Row(E(".2.5.0")).Value, 10);
        EXPECT_FALSE(root_.Exists(std::string(TestRoot::kConfPath) + "/orlo.conf"));
    }
    EXPECT_TRUE(DumbMessages().empty());
}

// A Done mark that is neither '0' nor '1' is no answer the writer can trust.
TEST_F(SetRequestTest, AnUnreadableDoneMarkFailsTheSet) {
    ASSERT_TRUE(ReplaceDaemon(true).started());
    RequestServer server([](const std::vector<SeenRequest>& pending) {
        Segment().setTable[pending[0].entry].Done = '?';
        return false;
    });
    const RunResult r = Dumb({"-s", E(".2.5.0"), "integer", "40"});
    EXPECT_EQ(r.ExitCode(), 1);
    EXPECT_EQ(r.out, "commit-failed\n");
    EXPECT_EQ(Row(E(".2.5.0")).Value, 10);
}

// Two writers at once: the daemon's end completes nothing until two entries
// are pending, which only two separate claims can make.
TEST_F(SetRequestTest, TwoWritersNeverShareAnEntry) {
    ASSERT_TRUE(ReplaceDaemon(true).started());
    RequestServer server(
        [](const std::vector<SeenRequest>& pending) { return pending.size() >= 2; });
    auto first = std::async(std::launch::async, [&] {
        return Dumb({"-s", E(".2.5.0"), "integer", "20"});
    });
    auto second = std::async(std::launch::async, [&] {
        return Dumb({"-s", E(".8.3.50.0"), "integer", "1"});
    });
    EXPECT_EQ(first.get().ExitCode(), 0);
    EXPECT_EQ(second.get().ExitCode(), 0);
    const std::vector<SeenRequest> seen = server.Seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[0].entry, seen[1].entry);
    std::set<int32_t> funcs = {seen[0].funcID, seen[1].funcID};
    EXPECT_EQ(funcs, (std::set<int32_t>{1, 7}));
}

// A writer whose daemon went away stops at its next look instead of waiting
// out SNMPSetTimeOut (here hours: the guard would end a writer that waits):
// a daemon that died never does the request, one that restarted dropped it
// with its request table, and an entry that holds another request is no
// longer this writer's.
TEST_F(SetRequestTest, AWriterStopsWaitingWhenItsRequestIsGone) {
    struct Case {
        const char* what;
        std::function<void(RunningProgram& daemon, SetRequest& entry)> lose;
    };
    const std::vector<Case> cases = {
        {"the daemon died", [](RunningProgram& daemon, SetRequest&) { daemon.Stop(SIGKILL); }},
        {"the daemon restarted",
         [](RunningProgram&, SetRequest& entry) {
             RequestTableLock lock;
             entry.Pending = '0';
             entry.Done = '0';
         }},
        {"another writer took the entry",
         [](RunningProgram&, SetRequest& entry) {
             RequestTableLock lock;
             entry.FuncID = 225;
             entry.SetValue = 3;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunningProgram& daemon = ReplaceDaemon(true);
        ASSERT_TRUE(daemon.started());
        SetLooks(100000);
        for (std::size_t i = 0; i < kSetTableCount; ++i) Segment().setTable[i] = SetRequest{};
        RunOptions options;
        options.guardSeconds = 30;
        auto set = std::async(std::launch::async, [&] {
            return RunProgram({ProgramPath("qarn_dumb"), "-s", E(".2.5.0"), "integer", "40"},
                              options);
        });
        SetRequest& entry = Segment().setTable[0];
        ASSERT_TRUE(WaitFor([&] { return entry.Pending == '1'; }));
        c.lose(daemon, entry);
        const RunResult r = set.get();
        EXPECT_FALSE(r.killedByGuard);
        EXPECT_EQ(r.ExitCode(), 1);
        EXPECT_EQ(r.out, "commit-failed\n");
        EXPECT_EQ(Row(E(".2.5.0")).Value, 10);
    }
}

// The daemon is signalled by the pid the alive check at the start found,
// without reading the pid file again.
TEST_F(SetRequestTest, TheDaemonSignalledIsTheOneTheAliveCheckFound) {
    RunningProgram& checked = ReplaceDaemon(false);
    ASSERT_TRUE(checked.started());
    RunningProgram later = root_.StartFakeDaemon();  // writes the pid file anew
    ASSERT_TRUE(later.started());
    root_.WritePidFile(checked.pid());
    SetLooks(0);
    const RunResult r = RunInChild([&] {
        SetProgramRole(ProgramRole::kClient);
        ASSERT_EQ(GetPID_IsDaemonAlive(), checked.pid());
        root_.WritePidFile(later.pid());
        SendSetRequest(SlotOfTarget(&Row(E(".2.5.0"))), 1, 25);
    });
    EXPECT_EQ(r.ExitCode(), 1);
    const int status = checked.Stop();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGUSR1) << status;
    EXPECT_TRUE(later.Running());
}

TEST_F(SetRequestTest, IsSetPendingLooksForAPendingFunction) {
    Segment().setTable[4] = SetRequest{225, 0, '1', '0', {}, 0};
    Segment().setTable[5] = SetRequest{226, 0, '0', '1', {}, 0};
    EXPECT_EQ(IsSetPending(225), 1);
    EXPECT_EQ(IsSetPending(226), 0);
    EXPECT_EQ(IsSetPending(1), 0);
}

}  // namespace
}  // namespace qarn::test
