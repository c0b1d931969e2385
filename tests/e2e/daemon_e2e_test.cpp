// The real daemon behind a real snmpd: the orlo host over the default
// simulated board, qarn_agent polling it, and a manager's view through the
// pass handler.
#include <gtest/gtest.h>

#include <string>

#include "tests/daemon/fixture/daemon_fixture.h"
#include "tests/e2e/harness/snmpd_harness.h"

namespace qarn::test {
namespace {

std::string E(const std::string& suffix) {
    return std::string(kPrivateSubtree) + suffix;
}

const std::string kSystemTemperature = E(".2.6.0");

class DaemonThroughSnmpdTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(daemon_.StartHost());
        ASSERT_TRUE(daemon_.StartDaemon()) << Log();
        ASSERT_TRUE(snmpd_.Ready()) << snmpd_.StartError();
    }
    std::string Log() { return daemon_.LogText(); }
    // Sets a board input through orlo-sim.
    bool SetInput(const std::string& name, const std::string& value) {
        return RunProgram({"orlo-sim", "set", name, value}).ExitCode() == 0;
    }

    DaemonFixture daemon_;
    Snmpd snmpd_{daemon_.root()};
};

TEST_F(DaemonThroughSnmpdTest, SystemTemperatureFollowsTheBoard) {
    DaemonSegment segment(daemon_.root());
    ASSERT_TRUE(segment.ok());
    constexpr int kSystemTemperatureRow = 6;
    // snmpd answers an identical pass command from its cache for a while, so
    // the two looks use two commands that both answer the row: a GET of it,
    // and a GETNEXT from the row before.
    struct Look {
        const char* degrees;
        bool getNext;
    } looks[] = {{"41", false}, {"57", true}};
    for (const Look& look : looks) {
        SCOPED_TRACE(look.degrees);
        ASSERT_TRUE(SetInput("temp.system", look.degrees));
        const int32_t want = std::stoi(look.degrees);
        // Once the daemon's one-second poll has it, the manager sees it.
        ASSERT_TRUE(WaitFor([&] { return segment.Row(kSystemTemperatureRow)->Value == want; }))
            << segment.Row(kSystemTemperatureRow)->Value << "\n"
            << Log();
        RunResult r = look.getNext ? snmpd_.GetNext(E(".2.5.0")) : snmpd_.Get(kSystemTemperature);
        EXPECT_EQ(r.out, kSystemTemperature + " = INTEGER: " + look.degrees + "\n") << r.err;
    }
}

TEST_F(DaemonThroughSnmpdTest, ASecondDaemonIsRefusedAndTheModelOptionNamesTheBoard) {
    const pid_t first = daemon_.DaemonPid();
    daemon_.TakeLog();
    RunResult second = daemon_.RunAgent();
    EXPECT_EQ(second.ExitCode(), 1);
    auto log = daemon_.TakeLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].text, "Error #4(GetPID_IsDaemonAlive): qarn_agent daemon is already exist!");
    EXPECT_EQ(daemon_.DaemonPid(), first);

    // The model id the driver detected, as orlo_hw.conf records it.
    const std::string hwConf = daemon_.root().ReadFile("/etc/qarn/conf/orlo_hw.conf");
    const std::size_t at = hwConf.find("SystemModel=");
    ASSERT_NE(at, std::string::npos);
    const std::string model = hwConf.substr(at + 12, hwConf.find(';', at) - at - 12);
    RunResult sysmodel = daemon_.RunAgent({"--sysmodel"});
    EXPECT_EQ(sysmodel.ExitCode(), 0);
    EXPECT_EQ(sysmodel.out, model + "\n");
    // The one-shot run leaves the daemon and what snmpd serves alone.
    EXPECT_EQ(daemon_.DaemonPid(), first);
    EXPECT_EQ(snmpd_.Get(E(".2.5.0")).out, E(".2.5.0") + " = INTEGER: 10\n");
}

TEST_F(DaemonThroughSnmpdTest, PollFreqSetGoesThroughTheDaemonAndSurvivesARestart) {
    const std::string pollFreq = E(".2.5.0");
    DaemonSegment segment(daemon_.root());
    ASSERT_TRUE(segment.ok());
    RunResult set = snmpd_.Set(pollFreq, "i", "30");
    const SetRequest* request = nullptr;
    for (int i = 0; i < static_cast<int>(kSetTableCount); ++i) {
        const SetRequest& e = segment.SetTable()[i];
        if (e.FuncID == 1 && e.SetValue == 30)
            request = &e;
    }
    ASSERT_NE(request, nullptr) << set.out << set.err << Log();
    EXPECT_EQ(set.out, pollFreq + " = INTEGER: 30\n") << set.err;
    EXPECT_EQ(request->Done, '1');
    EXPECT_EQ(request->Pending, '0');
    EXPECT_EQ(segment.Row(5)->Value, 30);

    // orlo.conf carries it over a restart.
    daemon_.StopDaemon();
    ASSERT_TRUE(daemon_.StartDaemon()) << Log();
    RunResult next = snmpd_.GetNext(E(".2.4.0"));
    EXPECT_EQ(next.out, pollFreq + " = INTEGER: 30\n") << next.err << Log();
}

}  // namespace
}  // namespace qarn::test
