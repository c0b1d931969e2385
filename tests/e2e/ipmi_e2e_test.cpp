// The Sedmor-N2 board, whose controller is a BMC behind KCS, with OpenIPMI's
// ipmi_sim behind the simulated interface: what qarn_agent and the daemon do
// to the controller as ipmitool reads it back from the same ipmi_sim over its
// LAN channel, and the FRU texts read over the controller's I2C pass-through
// as a manager gets them through snmpd.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "agent/sel.h"
#include "common/message.h"
#include "tests/daemon/fixture/daemon_fixture.h"
#include "tests/e2e/harness/snmpd_harness.h"
#include "tests/ipmi/ipmi_sim_peer.h"

namespace qarn::test {
namespace {

constexpr char kConfFile[] = "/etc/qarn/conf/orlo.conf";
// Room for the add option's records and 39 more.
constexpr int kSelEntries = 200;
const std::string kASREnable = std::string(kPrivateSubtree) + ".4.1.0";
const std::string kChassisEnable = std::string(kPrivateSubtree) + ".4.2.0";

// IPMI storage requests as ipmitool raw sends them.
const std::vector<uint8_t> kGetSelInfo = {0x0A, 0x40};
const std::vector<uint8_t> kGetSelTime = {0x0A, 0x48};
std::vector<uint8_t> GetSelEntry(int id) {
    return {0x0A, 0x43, 0x00, 0x00, static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8),
            0x00, 0xFF};
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

class IpmiE2eTest : public ::testing::Test {
  protected:
    void StartHost() {
        ASSERT_TRUE(peer_.started()) << "ipmi_sim did not start";
        ASSERT_TRUE(daemon_.StartHost("sedmor-n2", {"--bmc-peer", peer_.Address()}))
            << daemon_.root().ReadFile("/host.err");
    }
    void StartStack() {
        StartHost();
        ASSERT_TRUE(daemon_.StartDaemon()) << daemon_.LogText();
        snmpd_ = std::make_unique<Snmpd>(daemon_.root());
        ASSERT_TRUE(snmpd_->Ready()) << snmpd_->StartError();
    }

    // The SEL's entry count as the controller reports it.
    int SelEntries() {
        std::vector<uint8_t> info = peer_.Raw(kGetSelInfo);
        return info.size() >= 3 ? info[1] | info[2] << 8 : -1;
    }
    // The id of the first record, -1 for an empty log.
    int FirstSelId() {
        std::vector<uint8_t> entry = peer_.Raw(GetSelEntry(0));
        return entry.size() >= 4 ? entry[2] | entry[3] << 8 : -1;
    }
    // The value of one "Name: value" line of `ipmitool mc watchdog get`.
    std::string Watchdog(const std::string& name) {
        std::istringstream lines(peer_.Ipmitool({"mc", "watchdog", "get"}).out);
        std::string line;
        while (std::getline(lines, line)) {
            size_t colon = line.find(':');
            if (colon == std::string::npos || line.substr(0, colon) != name)
                continue;
            size_t value = line.find_first_not_of(' ', colon + 1);
            return value == std::string::npos ? "" : line.substr(value);
        }
        return "?";
    }
    // snmpget's answer for `oid`. snmpd answers a pass command it ran in the
    // last 30 s from its cache, so another object is asked for first.
    std::string Read(const std::string& oid) {
        snmpd_->Get(oid == kChassisEnable ? kASREnable : kChassisEnable);
        std::vector<VarBind> binds = ParseVarBinds(snmpd_->Get(oid).out);
        return binds.size() == 1 ? binds[0].value : "?";
    }
    // orlo.conf with its ASRTimeOut line replaced, as an administrator edits it.
    void SetAsrTimeOut(int minutes) {
        std::string conf = daemon_.root().ReadFile(kConfFile);
        size_t at = conf.find("ASRTimeOut=");
        ASSERT_NE(at, std::string::npos) << conf;
        conf.replace(at, conf.find('\n', at) - at, "ASRTimeOut=" + std::to_string(minutes) + ";");
        daemon_.root().WriteFile(kConfFile, conf, 0600);
    }

    DaemonFixture daemon_;
    IpmiSimPeer peer_{daemon_.root(), kSelEntries, "sedmor-n2"};
    std::unique_ptr<Snmpd> snmpd_;
};

// The one-shot options change the controller's event log and clock; a full
// log refuses the add option with its message.
TEST_F(IpmiE2eTest, OneShotOptionsChangeTheControllersLogAsIpmitoolReadsIt) {
    StartHost();
    const uint32_t before = static_cast<uint32_t>(std::time(nullptr));
    ASSERT_EQ(daemon_.RunAgent({"--IPMI_SETTIME"}).ExitCode(), 0);
    std::vector<uint8_t> time = peer_.Raw(kGetSelTime);
    ASSERT_EQ(time.size(), 4u);
    EXPECT_GE(Le32(time, 0), before);
    EXPECT_LE(Le32(time, 0), static_cast<uint32_t>(std::time(nullptr)) + 1);

    struct Step {
        std::vector<std::string> args;
        int exit;
        int entries;  // afterwards, as the controller counts them
        int firstId;  // -1: none
        const char* message;
    } steps[] = {
        {{"--IPMI_ADDSELENTRY"}, 0, kSelTemplateCount, 1, nullptr},
        {{"--IPMI_GETUSAGE"}, 0, kSelTemplateCount, 1, nullptr},
        {{"--IPMI_DELETEFIRSTSEL"}, 0, kSelTemplateCount - 1, 2, nullptr},
        // 40 records fit; the 41st is refused.
        {{"--IPMI_ADDSELENTRY"},
         1,
         kSelEntries,
         2,
         "Error #93(Main): IPMI_ADDSELENTRY ioctl error!"},
        {{"--IPMI_ERASESEL"}, 0, 0, -1, nullptr},
        {{"--IPMI_GETUSAGE"}, 0, 0, -1, nullptr},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.args[0]);
        daemon_.TakeLog();
        RunResult r = daemon_.RunAgent(s.args);
        EXPECT_EQ(r.ExitCode(), s.exit) << r.out << r.err;
        EXPECT_EQ(SelEntries(), s.entries);
        EXPECT_EQ(FirstSelId(), s.firstId);
        std::vector<std::string> texts;
        for (const LoggedMessage& m : daemon_.TakeLog()) texts.push_back(m.text);
        EXPECT_EQ(texts,
                  s.message ? std::vector<std::string>{s.message} : std::vector<std::string>{});
        if (s.args[0] != "--IPMI_ADDSELENTRY" || s.exit != 0)
            continue;

        // What the add option wrote is what the controller holds, and the
        // read option prints each record as the controller gives it.
        RunResult lines =
            daemon_.RunAgent({"--IPMI_GETSELENTRY", "1", std::to_string(kSelTemplateCount + 1)});
        ASSERT_EQ(lines.ExitCode(), 0) << lines.err;
        std::vector<std::string> printed;
        std::istringstream in(lines.out);
        for (std::string line; std::getline(in, line);) printed.push_back(line);
        ASSERT_EQ(printed.size(), static_cast<size_t>(kSelTemplateCount));
        for (int id : {1, 8, 105, 160, kSelTemplateCount}) {
            SCOPED_TRACE(id);
            std::vector<uint8_t> reply = peer_.Raw(GetSelEntry(id));
            ASSERT_EQ(reply.size(), 2u + kSelRecordBytes);
            const uint8_t* record = reply.data() + 2;
            EXPECT_EQ(record[kSelRecordId] | record[kSelRecordId + 1] << 8, id);
            const SelRecord& added = kSelTemplates[static_cast<size_t>(id - 1)];
            EXPECT_EQ(std::vector<uint8_t>(record + kSelGeneratorId, record + kSelRecordBytes),
                      std::vector<uint8_t>(added.begin() + kSelGeneratorId, added.end()));
            const uint32_t stamp = Le32(reply, 2 + kSelTimeStamp);
            EXPECT_GE(stamp, before);
            const std::string line = printed[static_cast<size_t>(id - 1)];
            const std::string head =
                ComposeMessage("%8x|%2x|", stamp, static_cast<unsigned>(record[kSelSensorNumber]));
            EXPECT_EQ(line.substr(0, head.size()), head) << line;
            const std::string event = record[kSelSensorType] == kSelSensorWatchdog
                                          ? "Hard Reset"
                                          : kSelThresholdTexts[record[kSelEventData1] & 0x0F];
            EXPECT_EQ(line.substr(line.rfind('|') + 1), event) << line;
        }
    }
}

// The daemon's watchdog as the controller keeps it: armed and disarmed from
// the command line and through snmpd, at the time-outs orlo.conf names; one
// the controller cannot count is refused and leaves it disarmed.
TEST_F(IpmiE2eTest, TheControllersWatchdogFollowsTheArmAndDisarm) {
    StartStack();
    // The daemon's start disarms it.
    EXPECT_EQ(Watchdog("Watchdog Timer Action"), "No action (0x00)");
    RunResult arm = daemon_.RunAgent({"--asr_enable"});
    ASSERT_EQ(arm.ExitCode(), 0) << arm.err << daemon_.LogText();
    EXPECT_EQ(Watchdog("Watchdog Timer Use"), "SMS/OS (0x04)");
    EXPECT_EQ(Watchdog("Watchdog Timer Action"), "Hard Reset (0x01)");
    EXPECT_EQ(Watchdog("Initial Countdown"), "300.0 sec");

    RunResult set = snmpd_->Set(kASREnable, "i", "0");
    EXPECT_EQ(set.ExitCode(), 0) << set.out << set.err;
    EXPECT_EQ(Watchdog("Watchdog Timer Action"), "No action (0x00)");
    EXPECT_EQ(Read(kASREnable), "INTEGER: 0");

    struct Case {
        int minutes;  // ASRTimeOut in orlo.conf
        bool accepted;
        const char* action;
        const char* countdown;
        const char* message;
    } cases[] = {
        // The shortest time-out the start takes is two minutes.
        {1, true, "Hard Reset (0x01)", "120.0 sec", nullptr},
        {109, true, "Hard Reset (0x01)", "6540.0 sec", nullptr},
        // 110 minutes is more than the controller's 16-bit count holds.
        {110, false, "No action (0x00)", "6540.0 sec",
         "Error #44(ORLO_ASR_Start): ORLO_ASR_Enable ioctl error!"},
        {5, true, "Hard Reset (0x01)", "300.0 sec", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.minutes);
        SetAsrTimeOut(c.minutes);
        daemon_.TakeLog();
        set = snmpd_->Set(kASREnable, "i", "1");
        EXPECT_EQ(set.ExitCode() == 0, c.accepted) << set.out << set.err;
        EXPECT_EQ(Watchdog("Watchdog Timer Action"), c.action);
        EXPECT_EQ(Watchdog("Initial Countdown"), c.countdown);
        EXPECT_EQ(Read(kASREnable), c.accepted ? "INTEGER: 1" : "INTEGER: 0");
        // The ASR start logs under "qarn" in every program; what the
        // daemon's own passes log is not this case's.
        std::vector<std::string> texts;
        for (const LoggedMessage& m : daemon_.TakeLog())
            if (m.identity == "qarn")
                texts.push_back(m.text);
        EXPECT_EQ(texts,
                  c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{});
    }
}

// Readings and FRU texts through the controller. The harness's emulation
// holds the model controller's sensors with the board's start values, which
// the driver reads with Get Sensor Reading. The FRU EEPROMs sit on the
// board's SMBus behind the controller: the driver reads them through its I2C
// pass-through, which the front of the simulated controller answers
// (ipmi_sim has none).
TEST_F(IpmiE2eTest, ReadingsAndFruTextsThroughTheControllerReachTheManager) {
    StartStack();
    struct Row {
        const char* oid;
        std::string value;
    } rows[] = {
        {".2.6.0", "INTEGER: 31"},           // the system temperature, as the board profile sets it
        {".6.1.0", "INTEGER: 45"},           // CPU 1
        {".6.6.0", "INTEGER: 48"},           // CPU 2
        {".16.2.6.0", "STRING: \"QB-21\""},  // the mainboard, as the profile names it
        {".16.2.10.0", "STRING: \"Sedmor-N2\""},   // its product
        {".16.4.5.0", "STRING: \"MORVATH\""},      // backplane 1's maker
        {".16.4.6.0", "STRING: \"IBIS-K1\""},      // and name
        {".16.8.9.0", "STRING: \"MORVATH\""},      // the power cage's maker
        {".16.8.10.0", "STRING: \"POWER-CAGE\""},  // and product name
    };
    // Published in the first passes of the loop.
    ASSERT_TRUE(WaitFor([&] {
        return Read(std::string(kPrivateSubtree) + ".16.8.10.0") != "\"\"";
    })) << daemon_.LogText();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.oid);
        EXPECT_EQ(Read(std::string(kPrivateSubtree) + r.oid), r.value);
    }
    // Every register the daemon asked the controller for was there.
    EXPECT_EQ(daemon_.LogText(), "");
}

}  // namespace
}  // namespace qarn::test
