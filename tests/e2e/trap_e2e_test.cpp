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
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "agent/polling_list.h"
#include "agent/shm_init.h"
#include "agent/threshold.h"
#include "agent/traps.h"
#include "common/program_role.h"
#include "common/shared_segment.h"
#include "platform/sys_model.h"
#include "tests/support/program_runner.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_root.h"

namespace qarn::test {
namespace {

constexpr char kSnmptrapd[] = "/usr/sbin/snmptrapd";
constexpr char kSysTempOid[] = ".1.3.6.1.4.1.32473.1.2.6.0";

int FreeUdpPort() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

// Waits (with a generous guard) until the file holds the text.
bool WaitForText(const TestRoot& root, const std::string& logical, const std::string& text) {
    for (int i = 0; i < 2000; ++i) {
        if (root.ReadFile(logical).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class TrapE2eTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (access(kSnmptrapd, X_OK) != 0)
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
        for (int attempt = 0; attempt < 5 && !StartTrapd(); ++attempt) {
        }
        ASSERT_TRUE(trapd_.started()) << root_->ReadFile("/snmp/trapd.log");

        SetProgramRole(ProgramRole::kDaemon);
        Shm_Init();
        ResetPollingList();
        PollingListInit();
        root_->WriteFile("/etc/qarn/conf/snmp_trap.conf",
                         "TrapHostIP=127.0.0.1:" + std::to_string(port_) + ";\nCommunityString=" +
                             community_ + ";\nEMailToAddress=ops@example.org;\n",
                         0600);
        ResetTrapArgv();
        ReadTrapConfFile();
        MODEL_SetModelParameters(24);
        reinterpret_cast<MBConfData*>(Segment().hwConf)->SysTempConnect = 1;
        SetOIDValue(kRepeatTrapEnableOid, 0);
        SetOIDValue(kEMailEnableOid, 1);
    }

    void TearDown() override {
        if (trapd_.started())
            trapd_.Stop();
        if (Segment().base != nullptr)
            shmdt(Segment().base);
        ClearSegmentBase();
        mibs_.reset();
        confPath_.reset();
        persist_.reset();
        path_.reset();
        root_.reset();
    }

    bool StartTrapd() {
        port_ = FreeUdpPort();
        root_->WriteFile("/snmp/snmptrapd.conf", "authCommunity log \"" + community_ +
                                                     "\"\n"
                                                     "doNotRetainNotificationLogs yes\n");
        RunOptions options;
        options.env = {"SNMP_PERSISTENT_DIR=" + root_->Real("/snmp/trapd"), "MIBS="};
        trapd_ = RunningProgram({kSnmptrapd, "-f", "-C", "-c", root_->Real("/snmp/snmptrapd.conf"),
                                 "-Lf", root_->Real("/snmp/trapd.log"), "-n", "-On", "-F",
                                 "TRAP %N %q|%v\n", "udp:127.0.0.1:" + std::to_string(port_)},
                                options);
        // snmptrapd names its version in the log once it listens.
        if (WaitForText(*root_, "/snmp/trapd.log", "NET-SNMP version") && trapd_.Running())
            return true;
        if (trapd_.started())
            trapd_.Stop();
        trapd_ = RunningProgram();
        return false;
    }

    static void Publish(int row, int32_t value) {
        LM78Data[row].Value = value;
        LM78Link[row].StatusRow->Value = value;
    }

    std::unique_ptr<TestRoot> root_;
    std::unique_ptr<ScopedEnv> path_;
    std::unique_ptr<ScopedEnv> persist_;
    std::unique_ptr<ScopedEnv> confPath_;
    std::unique_ptr<ScopedEnv> mibs_;
    std::string community_;
    int port_ = 0;
    RunningProgram trapd_;
};

TEST_F(TrapE2eTest, HighTemperatureAndItsReturnReachTheManager) {
    const int32_t high = LM78Link[kRowTemperature].ThresholdRow[kThresholdHigh]->Value;
    const std::string tooHigh = GetOIDString(".1.3.6.1.4.1.32473.1.3.2.0");
    const std::string normal = GetOIDString(".1.3.6.1.4.1.32473.1.3.1.0");

    Publish(kRowTemperature, high + 3);
    RunThresholdPass();
    const std::string alarm = "TRAP .1.3.6.1.4.1.32473 .2|.1.3.6.1.4.1.32473.1.3.2.0 = STRING: \"" +
                              tooHigh + "\"\t" + kSysTempOid +
                              " = INTEGER: " + std::to_string(high + 3) + "\n";
    EXPECT_TRUE(WaitForText(*root_, "/snmp/trapd.log", alarm))
        << root_->ReadFile("/snmp/trapd.log");

    Publish(kRowTemperature, 25);
    RunThresholdPass();
    const std::string back = "TRAP .1.3.6.1.4.1.32473 .1|.1.3.6.1.4.1.32473.1.3.1.0 = STRING: \"" +
                             normal + "\"\t" + kSysTempOid + " = INTEGER: 25\n";
    EXPECT_TRUE(WaitForText(*root_, "/snmp/trapd.log", back)) << root_->ReadFile("/snmp/trapd.log");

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
    EXPECT_TRUE(WaitForText(*root_, "/snmp/trapd.log", " .998|"));
    EXPECT_EQ(root_->ReadFile("/snmp/trapd.log").find(" .999|"), std::string::npos);
}

}  // namespace
}  // namespace qarn::test
