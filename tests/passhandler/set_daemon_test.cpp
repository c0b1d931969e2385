// Requests performed by the real daemon: qarn_agent over the orlo host, and
// qarn_dumb run as snmpd would run it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/daemon/fixture/daemon_fixture.h"
#include "tests/passhandler/pass_fixture.h"

namespace qarn::test {
namespace {

class SetDaemonTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(daemon_.StartHost());
        ASSERT_TRUE(daemon_.StartDaemon());
        segment_ = std::make_unique<DaemonSegment>(daemon_.root());
        ASSERT_TRUE(segment_->ok());
    }
    RunResult Dumb(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {ProgramPath("qarn_dumb")};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProgram(argv);
    }
    const MibRow* Row(const std::string& oid) {
        for (std::size_t i = 0; i < kMibRowCount; ++i)
            if (std::string(segment_->Row(static_cast<int>(i))->OID) == oid)
                return segment_->Row(static_cast<int>(i));
        ADD_FAILURE() << "no row " << oid;
        return segment_->Row(0);
    }
    std::vector<std::string> DaemonMessages() {
        std::vector<std::string> texts;
        for (const LoggedMessage& m : daemon_.TakeLog())
            if (m.identity == "qarn_agent")
                texts.push_back(m.text);
        return texts;
    }

    DaemonFixture daemon_;
    std::unique_ptr<DaemonSegment> segment_;
};

// The reset is a request without a row: the daemon's loop then puts every
// setting back to its default.
TEST_F(SetDaemonTest, ResetToDefaultsIsCarriedOutByTheDaemon) {
    const std::string limit = E(".2.7.0");
    ASSERT_EQ(Dumb({"-s", limit, "integer", "75"}).ExitCode(), 0);
    EXPECT_EQ(Row(limit)->Value, 75);
    const RunResult r = Dumb({"-s", E(".9999.2.4.0"), "integer", "1"});
    EXPECT_EQ(r.ExitCode(), 0);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(WaitFor([&] { return Row(limit)->Value == 70; })) << Row(limit)->Value;
}

// A remap with a value the daemon does not act on is still completed, so the
// writer does not wait; the daemon says why it did nothing.
TEST_F(SetDaemonTest, ARemapTheDaemonRefusesIsStillCompleted) {
    daemon_.TakeLog();
    const RunResult r = Dumb({"-s", E(".8.3.50.0"), "integer", "0"});
    EXPECT_EQ(r.ExitCode(), 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(DaemonMessages(),
              std::vector<std::string>{
                  "Error #4(SignalDispatch): No such SetValue(0) for BP_Reconfigure!"});
}

}  // namespace
}  // namespace qarn::test
