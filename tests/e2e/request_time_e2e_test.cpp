// Request-time objects and tables through a real snmpd, with the orlo host
// over a simulated board and qarn_agent polling it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/daemon/fixture/daemon_fixture.h"
#include "tests/e2e/harness/snmpd_harness.h"

namespace qarn::test {
namespace {

// Starts a simulated board, the daemon and snmpd for each test, then compares what the manager
// reads with fixed values or a second source, such as the agent's own output, the log file or the
// daemon's reply slots. A test calls Start before anything else, because snmpd_ is null until then
// and Value reads through it. The daemon and snmpd share the root held by daemon_, which is also
// where the tests find the log and the segment.
std::string E(const std::string& suffix) {
    return std::string(kPrivateSubtree) + suffix;
}
std::string X(const std::string& suffix) {
    return E(".9999" + suffix);
}

class RequestTimeThroughSnmpdTest : public ::testing::Test {
  protected:
    // The board is a parameter because the tests differ in it, so the start is not in SetUp. snmpd
    // comes last, once the host and the daemon are up.
    void Start(const std::string& board) {
        ASSERT_TRUE(daemon_.StartHost(board));
        ASSERT_TRUE(daemon_.StartDaemon()) << Log();
        snmpd_ = std::make_unique<Snmpd>(daemon_.root());
        ASSERT_TRUE(snmpd_->Ready()) << snmpd_->StartError();
    }
    std::string Log() { return daemon_.LogText(); }
    // The value part of a GET's one line ("INTEGER: 0", "STRING: ...").
    std::string Value(const std::string& oid) {
        const RunResult r = snmpd_->Get(oid);
        const std::vector<VarBind> binds = ParseVarBinds(r.out);
        // A wrong count is recorded without leaving the function, so the empty case still needs
        // its own result below.
        EXPECT_EQ(binds.size(), 1u) << r.out << r.err;
        return binds.empty() ? "" : binds[0].value;
    }

    DaemonFixture daemon_;
    std::unique_ptr<Snmpd> snmpd_;
};

TEST_F(RequestTimeThroughSnmpdTest, ComputedObjectsAndMaskedRowsOnTheDemoBoard) {
    Start("default");
    const RunResult sysmodel = daemon_.RunAgent({"--sysmodel"});
    ASSERT_EQ(sysmodel.ExitCode(), 0);
    // The last character cut off is the line end: an output of "24\n" would give "INTEGER: 24".
    EXPECT_EQ(Value(X(".1.2.1.0")), "INTEGER: " + sysmodel.out.substr(0, sysmodel.out.size() - 1));
    // This count comes from the machine running the test, while the next one belongs to the
    // simulated board.
    EXPECT_EQ(Value(X(".5.1.6.0")), "INTEGER: " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)));
    // Two processors present on the board.
    EXPECT_EQ(Value(X(".5.1.7.0")), "INTEGER: 2");
    EXPECT_EQ(Value(E(".16.6.4.0")), "\"\"");

    // A walk over masked rows: every object answers, and the walk ends.
    const RunResult walk = snmpd_->Walk(E(".16.6"));
    EXPECT_EQ(walk.ExitCode(), 0) << walk.err;
    const std::vector<VarBind> binds = ParseVarBinds(walk.out);
    ASSERT_EQ(binds.size(), 5u) << walk.out;
    for (std::size_t i = 0; i < binds.size(); ++i) {
        // The rows begin at .4, so i = 0 expects .16.6.4.0 and i = 4 expects .16.6.8.0.
        EXPECT_EQ(binds[i].oid, E(".16.6." + std::to_string(i + 4) + ".0"));
        EXPECT_EQ(binds[i].value, "\"\"");
    }
}

TEST_F(RequestTimeThroughSnmpdTest, AlarmListAndLogPageAfterAnOverTemperature) {
    Start("default");
    ASSERT_EQ(RunProgram({"orlo-sim", "set", "temp.system", "90"}).ExitCode(), 0);
    const std::string log = "/etc/qarn/orlo.log";
    ASSERT_TRUE(WaitFor([&] { return !daemon_.root().ReadFile(log).empty(); })) << Log();

    const std::string alarms = Value(X(".2.1.0.0"));
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(alarms.rfind("STRING: \";", 0), 0u) << alarms;
    EXPECT_NE(alarms.find('@'), std::string::npos) << alarms;

    std::string last = daemon_.root().ReadFile(log);
    // The final newline has to go first, or rfind would find it and leave an empty line. From
    // "a\nb\n" this gives "b"; with a single line rfind returns npos, and npos + 1 wraps to 0,
    // keeping the whole text.
    last.pop_back();
    last = last.substr(last.rfind('\n') + 1);
    const std::string page = Value(X(".2.2.2.0.0"));
    EXPECT_NE(page.find(last), std::string::npos) << page << "\n" << last;
    EXPECT_EQ(Value(X(".2.2.1.0.0")), "INTEGER: 1");
    EXPECT_EQ(Value(X(".2.2.1.1.0")), "INTEGER: 0");
}

TEST_F(RequestTimeThroughSnmpdTest, IntrusionIsAbsentOnAModelWithoutTheSwitch) {
    Start("dorvan");
    EXPECT_EQ(Value(E(".4.4.0")), "INTEGER: 0");
    // The same object through a GETNEXT from the row before.
    const RunResult next = snmpd_->GetNext(E(".4.2.0"));
    EXPECT_EQ(next.out, E(".4.4.0") + " = INTEGER: 0\n") << next.err;
}

// The daemon answers file-system and md requests into its reply slots; the
// manager reads what it wrote there.
TEST_F(RequestTimeThroughSnmpdTest, FileSystemAndRaidTextsComeFromTheDaemon) {
    Start("default");
    DaemonSegment segment(daemon_.root());
    ASSERT_TRUE(segment.ok());
    const std::vector<std::pair<std::string, int32_t>> cases = {
        {X(".5.3.4.1.0"), 218}, {X(".5.3.5.1.0"), 219}, {X(".13.1.0.0"), 225},
        {X(".13.4.1.0"), 226},
    };
    for (const auto& [oid, funcID] : cases) {
        SCOPED_TRACE(oid);
        // The GET comes before the slot is read, because it is the GET that makes the daemon write
        // there.
        const std::string value = Value(oid);
        const std::string slot = ReplySlotText(segment.base(), ReplySlotOfFunc(funcID));
        // An empty string is printed as a bare pair of quotes, without the STRING: prefix.
        EXPECT_EQ(value, slot.empty() ? "\"\"" : "STRING: \"" + slot + "\"");
        // Equal texts are not enough, since an empty slot would match an empty answer even if the
        // daemon had never been asked. A finished entry with this funcID in the set table shows
        // that the request was made and carried out.
        bool asked = false;
        for (int i = 0; i < static_cast<int>(kSetTableCount); ++i)
            asked |= segment.SetTable()[i].FuncID == funcID && segment.SetTable()[i].Done == '1';
        EXPECT_TRUE(asked);
    }
}

}  // namespace
}  // namespace qarn::test
