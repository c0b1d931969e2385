// SETs of table rows as snmpd hands them over: a success prints nothing, a
// refusal prints the one error word snmpd maps to its SNMP error, and only a
// SET that succeeds changes the segment and orlo.conf.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "abi/orlo_ioctl.h"
#include "common/request_lock.h"
#include "common/shared_segment.h"
#include "tests/passhandler/pass_fixture.h"

namespace qarn::test {
namespace {

class PassSetTest : public PassHandlerTest {};

struct ThresholdCase {
    const char* type;
    std::string value;
    std::string out;  // "" for success, else the error word and a newline
    int32_t stored;   // the row's value afterwards
};

// E.2.7.0 is the system temperature's high limit: default 70, range -55..125.
TEST_F(PassSetTest, ThresholdSetsCheckTypeWordAndRange) {
    const std::vector<ThresholdCase> cases = {
        {"i", "75", "", 75},
        {"integer", "125", "", 125},
        {"integer", "-55", "", -55},
        {"integer", "\"60\"", "", 60},  // quotes around the whole value are the agent's
        {"integer", "200", "wrong-value\n", 70},
        {"integer", "126", "wrong-value\n", 70},
        {"integer", "-56", "wrong-value\n", 70},
        {"integer", "75abc", "wrong-value\n", 70},
        {"integer", "abc", "wrong-value\n", 70},
        {"integer", "", "wrong-value\n", 70},
        {"integer", "\"75", "wrong-value\n", 70},
        {"integer", "4294967371", "wrong-value\n", 70},  // 75 + 2^32
        {"gauge", "75", "wrong-type\n", 70},
        {"string", "75", "wrong-type\n", 70},
        {"unsigned", "75", "wrong-type\n", 70},
        {"", "75", "wrong-type\n", 70},
    };
    const std::string oid = E(".2.7.0");
    for (const ThresholdCase& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " [" + c.value + "]");
        Row(oid).Value = 70;
        root_.WriteFile(std::string(TestRoot::kConfPath) + "/orlo.conf", "");
        const RunResult r = Dumb({"-s", oid, c.type, c.value});
        EXPECT_EQ(r.ExitCode(), c.out.empty() ? 0 : 1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(Row(oid).Value, c.stored);
        const std::string line = "TemperatureHighLimit=" + std::to_string(c.stored) + ";";
        if (c.out.empty())
            EXPECT_NE(OrloConf().find(line), std::string::npos) << OrloConf();
        else
            EXPECT_EQ(OrloConf(), "");
    }
    // Refusals of type and range are not logged.
    EXPECT_TRUE(DumbMessages().empty());
}

TEST_F(PassSetTest, RowsThatCannotBeSetAreNotWritable) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::string unknown = E(".2.99.0");
    const std::vector<Case> cases = {
        {{"-s", E(".2.6.0"), "integer", "0"},  // S
         "Error #21(SetForSNMP): Can't deal with this OID(" + E(".2.6.0") + ") flag!"},
        {{"-s", E(".3.1.0"), "string", "hello world"},  // A
         "Error #21(SetForSNMP): Can't deal with this OID(" + E(".3.1.0") + ") flag!"},
        {{"-s", E(".2.1.0"), "string", "Other"},  // M
         "Error #21(SetForSNMP): Can't deal with this OID(" + E(".2.1.0") + ") flag!"},
        {{"-s", E(".8.2"), "integer", "0"},  // G (this root alone carries "integer")
         "Error #21(SetForSNMP): Can't deal with this OID(" + E(".8.2") + ") flag!"},
        {{"-s", unknown, "integer", "1"},
         "Error #71(Main): Can't deal with this OID(" + unknown + ") !"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        const RunResult r = Dumb(c.args);
        EXPECT_EQ(r.ExitCode(), 1);
        EXPECT_EQ(r.out, "not-writable\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(DumbMessages(), std::vector<std::string>{c.message});
    }
    EXPECT_EQ(std::string(Row(E(".2.1.0")).OID), E(".2.1.0"));
    EXPECT_FALSE(root_.Exists(std::string(TestRoot::kConfPath) + "/orlo.conf"));
}

// When orlo.conf cannot be rewritten the SET fails as a whole: the value
// stored for it is taken back.
TEST_F(PassSetTest, ThresholdIsTakenBackWhenOrloConfCannotBeWritten) {
    root_.WriteFile("/etc/qarn/install_path.conf", "ConfPath=/etc/qarn/missing;\n");
    const RunResult r = Dumb({"-s", E(".2.7.0"), "integer", "75"});
    EXPECT_EQ(r.ExitCode(), 1);
    EXPECT_EQ(r.out, "commit-failed\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Row(E(".2.7.0")).Value, 70);
    const std::vector<LoggedMessage> logged = AllMessages();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].identity, "qarn");
    EXPECT_NE(logged[0].text.find("(WriteConfFile)"), std::string::npos) << logged[0].text;
}

// The daemon holds the request-table lock while it fills the segment at
// start-up. A SET that came then would store into the half-filled table and
// save it: its orlo.conf would carry the table's zeros and defaults in place
// of the board's settings. It waits, and saves the table the daemon filled.
TEST_F(PassSetTest, ASetWaitsForTheTableTheDaemonIsFilling) {
    const std::string oid = E(".2.7.0");
    ASSERT_EQ(Sem_Lock(), 1);
    Segment().hwConf[kASRTimeOut] = 0;
    Segment().confSlots[kSlotSNMPSetTimeOut].Value = 0;
    auto set = std::async(std::launch::async, [&] { return Dumb({"-s", oid, "integer", "75"}); });
    EXPECT_EQ(set.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    EXPECT_FALSE(root_.Exists(std::string(TestRoot::kConfPath) + "/orlo.conf"));
    Segment().hwConf[kASRTimeOut] = 12;
    Segment().confSlots[kSlotSNMPSetTimeOut].Value = 180;
    ASSERT_EQ(Sem_Unlock(), 1);
    const RunResult r = set.get();
    EXPECT_EQ(r.ExitCode(), 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Row(oid).Value, 75);
    const std::string conf = OrloConf();
    for (const char* line : {"ASRTimeOut=12;", "SNMPSetTimeOut=180;", "\nTemperatureHighLimit=75;"})
        EXPECT_NE(conf.find(line), std::string::npos) << line << "\n" << conf;
}

// Two SETs of different rows at once: each file written is a complete
// snapshot, and the one renamed last was taken last, so it holds both.
TEST_F(PassSetTest, ConcurrentSetsLoseNoUpdate) {
    const std::string high = E(".2.7.0");  // TemperatureHighLimit
    const std::string low = E(".2.8.0");   // its warning limit
    for (int round = 0; round < 15; ++round) {
        SCOPED_TRACE(round);
        const std::string a = std::to_string(60 + round);
        const std::string b = std::to_string(40 + round);
        auto first = std::async(std::launch::async, [&] {
            return Dumb({"-s", high, "integer", a});
        });
        auto second = std::async(std::launch::async, [&] {
            return Dumb({"-s", low, "integer", b});
        });
        ASSERT_EQ(first.get().ExitCode(), 0);
        ASSERT_EQ(second.get().ExitCode(), 0);
        const std::string conf = OrloConf();
        EXPECT_NE(conf.find("\nTemperatureHighLimit=" + a + ";"), std::string::npos) << conf;
        EXPECT_NE(conf.find("\nTemperatureLowLimit=" + b + ";"), std::string::npos) << conf;
    }
}

}  // namespace
}  // namespace qarn::test
