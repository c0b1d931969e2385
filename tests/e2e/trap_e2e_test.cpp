// Traps end to end: the daemon's threshold pass, run in this process over a
// segment made by the daemon's own start-up code, sends with Debian's
// snmptrap to Debian's snmptrapd on 127.0.0.1, which accepts only the
// configured community; the alert mail goes to a recording sendmail.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "agent/polling_list.h"
#include "agent/shm_init.h"
#include "agent/threshold.h"
#include "agent/traps.h"
#include "common/daemon_alive.h"
#include "common/program_role.h"
#include "common/shared_segment.h"
#include "platform/sys_model.h"
#include "tests/e2e/harness/snmpd_harness.h"
#include "tests/support/program_runner.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_root.h"

namespace qarn::test {
namespace {

constexpr char kSysTempOid[] = ".1.3.6.1.4.1.32473.1.2.6.0";

// Waits until the file holds the text; the guard (a minute) only ends a hung
// wait: the daemon's pass comes every ten seconds.
bool WaitForText(const TestRoot& root, const std::string& logical, const std::string& text) {
    for (int i = 0; i < 6000; ++i) {
        if (root.ReadFile(logical).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A private manager: the root, the tools' state under it, the recording
// sendmail, and snmptrapd accepting only this test's community.
class TrapManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!Snmptrapd::Installed())
            GTEST_SKIP() << "snmptrapd is not installed";
        root_ = std::make_unique<TestRoot>();
        root_->MakeDir("/snmp");
        root_->MakeDir("/bin");
        // A recording sendmail alone in its own directory, so the real
        // snmptrap is the one found.
        std::filesystem::copy_file(std::string(QARN_SOURCE_DIR) + "/tests/alarms/bin/sendmail",
                                   root_->Real("/bin/sendmail"));
        path_ = std::make_unique<ScopedEnv>(
            "PATH", (StandInsDir() + ":" + root_->Real("/bin") + ":/usr/bin:/bin").c_str());
        // The tools keep their state under the root, not in /var/lib/snmp.
        persist_ =
            std::make_unique<ScopedEnv>("SNMP_PERSISTENT_DIR", root_->Real("/snmp/tools").c_str());
        confPath_ = std::make_unique<ScopedEnv>("SNMPCONFPATH", root_->Real("/snmp").c_str());
        mibs_ = std::make_unique<ScopedEnv>("MIBS", "");

        community_ = "alarm test " + std::to_string(getpid());
        trapd_ = std::make_unique<Snmptrapd>(*root_, community_);
        ASSERT_TRUE(trapd_->Ready()) << trapd_->Log();
        root_->WriteFile("/etc/qarn/conf/snmp_trap.conf",
                         "TrapHostIP=127.0.0.1:" + std::to_string(trapd_->port()) +
                             ";\nCommunityString=" + community_ +
                             ";\nEMailToAddress=ops@example.org;\n",
                         0600);
    }

    void TearDown() override {
        trapd_.reset();
        mibs_.reset();
        confPath_.reset();
        persist_.reset();
        path_.reset();
        root_.reset();
    }

    // The line snmptrapd logs for a system-temperature trap.
    static std::string SysTempTrap(int specific, const std::string& text, int32_t value) {
        return "TRAP .1.3.6.1.4.1.32473 ." + std::to_string(specific) + "|" +
               (specific == 1 ? ".1.3.6.1.4.1.32473.1.3.1.0" : ".1.3.6.1.4.1.32473.1.3.2.0") +
               " = STRING: \"" + text + "\"\t" + kSysTempOid +
               " = INTEGER: " + std::to_string(value) + "\n";
    }

    std::unique_ptr<TestRoot> root_;
    std::unique_ptr<ScopedEnv> path_;
    std::unique_ptr<ScopedEnv> persist_;
    std::unique_ptr<ScopedEnv> confPath_;
    std::unique_ptr<ScopedEnv> mibs_;
    std::string community_;
    std::unique_ptr<Snmptrapd> trapd_;
};

// The daemon's side in this process, over a segment its start-up code made.
class TrapE2eTest : public TrapManagerTest {
  protected:
    void SetUp() override {
        TrapManagerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        SetProgramRole(ProgramRole::kDaemon);
        Shm_Init();
        ResetPollingList();
        PollingListInit();
        ResetTrapArgv();
        ReadTrapConfFile();
        MODEL_SetModelParameters(24);
        reinterpret_cast<MBConfData*>(Segment().hwConf)->SysTempConnect = 1;
        SetOIDValue(kRepeatTrapEnableOid, 0);
        SetOIDValue(kEMailEnableOid, 1);
    }

    void TearDown() override {
        if (Segment().base != nullptr)
            shmdt(Segment().base);
        ClearSegmentBase();
        TrapManagerTest::TearDown();
    }

    static void Publish(int row, int32_t value) {
        LM78Data[row].Value = value;
        LM78Link[row].StatusRow->Value = value;
    }
};

TEST_F(TrapE2eTest, HighTemperatureAndItsReturnReachTheManager) {
    const int32_t high = LM78Link[kRowTemperature].ThresholdRow[kThresholdHigh]->Value;
    const std::string tooHigh = GetOIDString(".1.3.6.1.4.1.32473.1.3.2.0");
    const std::string normal = GetOIDString(".1.3.6.1.4.1.32473.1.3.1.0");

    Publish(kRowTemperature, high + 3);
    RunThresholdPass();
    const std::string alarm = SysTempTrap(2, tooHigh, high + 3);
    EXPECT_TRUE(WaitForText(*root_, Snmptrapd::kLogPath, alarm)) << trapd_->Log();

    Publish(kRowTemperature, 25);
    RunThresholdPass();
    const std::string back = SysTempTrap(1, normal, 25);
    EXPECT_TRUE(WaitForText(*root_, Snmptrapd::kLogPath, back)) << trapd_->Log();

    const std::string mail = root_->ReadFile("/sendmail.mail");
    EXPECT_NE(mail.find("  " + tooHigh + "\n\n"), std::string::npos) << mail;
    EXPECT_NE(mail.find("  " + normal + "\n\n"), std::string::npos) << mail;
    EXPECT_EQ(root_->ReadFile("/sendmail.log"),
              "[-f]\n[root]\n[-bm]\n[ops@example.org]\n--\n"
              "[-f]\n[root]\n[-bm]\n[ops@example.org]\n--\n");
}

TEST_F(TrapE2eTest, AnotherCommunityIsNotAccepted) {
    // The manager logs only traps of its community: the same trap under
    // another one must not appear, which shows the community travels as given.
    TrapArgv.word[kTrapWordMessageOid] = ".1.3.6.1.4.1.32473.1.3.2.0";
    TrapArgv.word[kTrapWordText] = "community check";
    TrapArgv.word[kTrapWordValueOid] = kSysTempOid;
    TrapArgv.word[kTrapWordValue] = " 1";
    TrapArgv.word[kTrapWordCommunity] = community_ + "x";
    TrapArgv.word[kTrapWordSpecific] = "999";
    IssueTrap();
    TrapArgv.word[kTrapWordCommunity] = community_;
    TrapArgv.word[kTrapWordSpecific] = "998";
    IssueTrap();
    EXPECT_TRUE(WaitForText(*root_, Snmptrapd::kLogPath, " .998|"));
    EXPECT_EQ(trapd_->Log().find(" .999|"), std::string::npos);
}

// The whole path: the orlo host over the default simulated board, qarn_agent
// as a user starts it, and the temperature changed with orlo-sim.
class BoardTrapE2eTest : public TrapManagerTest {
  protected:
    void SetUp() override {
        TrapManagerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        options_.env = {"SNMP_PERSISTENT_DIR=" + root_->Real("/snmp/tools"),
                        "SNMPCONFPATH=" + root_->Real("/snmp"), "MIBS="};
        // The recording sendmail, and the build's qarn_event for the event
        // action the hot reading starts.
        options_.extraPath = {root_->Real("/bin"), QARN_BIN_DIR};
        host_ = RunningProgram({"orlo", "--board", "default", "--fast"}, options_,
                               root_->Real("/host.out"), root_->Real("/host.err"));
        ASSERT_TRUE(WaitUntil([&] { return root_->Exists("/dev/orlo") || !host_.Running(); }) &&
                    host_.Running())
            << root_->ReadFile("/host.err");
        ASSERT_EQ(RunProgram({"qarn_hwconf_write"}, options_).ExitCode(), 0);
        RunOptions agent = options_;
        agent.argv0 = "qarn_agent";
        ASSERT_EQ(RunProgram({ProgramPath("qarn_agent")}, agent).ExitCode(), 0);
        ASSERT_TRUE(WaitUntil([&] { return DaemonPid() != 0; }));
        daemon_ = DaemonPid();
        // Mail on, one trap per change: set in the daemon's segment before its
        // first threshold pass, as a SET would.
        const int id = std::atoi(root_->ReadFile("/etc/qarn/shm_id.txt").c_str());
        void* base = shmat(id, nullptr, 0);
        ASSERT_NE(base, reinterpret_cast<void*>(-1));
        base_ = static_cast<char*>(base);
        Row(kEMailEnableOid)->Value = 1;
        Row(kRepeatTrapEnableOid)->Value = 0;
        // A pass every second, set as a manager would: the daemon re-arms its
        // timer, so the test waits on seconds, not on the default ten. The
        // SET waits for the daemon's settings, which its start-up reads.
        ASSERT_TRUE(WaitUntil([&] { return Slot(kSlotSNMPSetTimeOut) > 0; }));
        RunResult set = RunProgram(
            {ProgramPath("qarn_dumb"), "-s", ".1.3.6.1.4.1.32473.1.2.5.0", "integer", "1"},
            options_);
        ASSERT_EQ(set.ExitCode(), 0) << set.out << set.err;
    }

    void TearDown() override {
        if (daemon_ > 0) {
            kill(daemon_, SIGTERM);
            WaitUntil([&] { return kill(daemon_, 0) != 0; });
        }
        EndEventPrograms();
        if (base_ != nullptr)
            shmdt(base_);
        if (host_.started())
            host_.StopHost();
        TrapManagerTest::TearDown();
    }

    static bool WaitUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 6000; ++i) {
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    }

    pid_t DaemonPid() const {
        pid_t pid = 0;
        return ProbeDaemon(&pid) == DaemonState::kRunning ? pid : 0;
    }

    MibRow* Row(const char* oid) const {
        for (MibRow* row = MibTable(base_); row->OID[0] != '#'; ++row)
            if (std::strcmp(row->OID, oid) == 0)
                return row;
        ADD_FAILURE() << "no row " << oid;
        static MibRow none{};
        return &none;
    }
    int32_t Slot(int slot) const { return ConfSlots(base_)[slot].Value; }

    void SetInput(const std::string& name, int value) {
        EXPECT_EQ(RunProgram({"orlo-sim", "set", name, std::to_string(value)}, options_).ExitCode(),
                  0);
    }

    // qarn_event ends itself once the reading falls; one left over by a
    // failed test is ended by its pid.
    void EndEventPrograms() {
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::ifstream cmd(entry.path() / "cmdline");
            std::string first;
            std::getline(cmd, first, '\0');
            if (first.size() < 10 || first.compare(first.size() - 10, 10, "qarn_event") != 0)
                continue;
            std::ifstream env(entry.path() / "environ");
            std::string var;
            while (std::getline(env, var, '\0')) {
                if (var == "QARN_ROOT=" + root_->path()) {
                    kill(std::stoi(name), SIGTERM);
                    break;
                }
            }
        }
    }

    RunOptions options_;
    RunningProgram host_;
    pid_t daemon_ = 0;
    char* base_ = nullptr;
};

TEST_F(BoardTrapE2eTest, HotBoardRaisesTheTrapTheCountdownAndTheReturn) {
    const std::string tooHigh = "The System Temperature is too High! (Fatal)";
    const std::string normal = "The System Temperature is back to Normal status";
    const int32_t high = Row(".1.3.6.1.4.1.32473.1.2.7.0")->Value;

    SetInput("temp.system", high + 15);
    EXPECT_TRUE(WaitForText(*root_, Snmptrapd::kLogPath, SysTempTrap(2, tooHigh, high + 15)))
        << trapd_->Log();
    // Above its warning limit the reading also started the countdown.
    EXPECT_TRUE(WaitUntil([&] { return Slot(kSlotEventActionSystemTemp) == 1; }));

    SetInput("temp.system", 25);
    EXPECT_TRUE(WaitForText(*root_, Snmptrapd::kLogPath, SysTempTrap(1, normal, 25)))
        << trapd_->Log();
    EXPECT_TRUE(WaitUntil([&] { return Slot(kSlotEventActionSystemTemp) == 0; }));
    EXPECT_EQ(Slot(kSlotEventActionOccured), 0);
    EXPECT_EQ(root_->StandInLog().find("shutdown"), std::string::npos);

    // The mail follows the trap of the same change.
    EXPECT_TRUE(WaitForText(*root_, "/sendmail.mail", "  " + tooHigh + "\n\n"));
    EXPECT_TRUE(WaitForText(*root_, "/sendmail.mail", "  " + normal + "\n\n"))
        << root_->ReadFile("/sendmail.mail");
    EXPECT_NE(root_->ReadFile("/etc/qarn/orlo.log").find("qarn_agent: " + tooHigh + "\n"),
              std::string::npos);
}

}  // namespace
}  // namespace qarn::test
