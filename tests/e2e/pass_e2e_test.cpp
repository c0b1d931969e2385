// The pass handler served through a real snmpd: what a manager sees for a
// GET, a group walk and threshold SETs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/shared_segment.h"
#include "tests/e2e/harness/daemon_stand_in.h"
#include "tests/e2e/harness/snmpd_harness.h"
#include "tests/support/test_root.h"

namespace qarn::test {
namespace {

std::string E(const std::string& suffix) {
    return std::string(kPrivateSubtree) + suffix;
}

class PassThroughSnmpdTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(daemon_.Started());
        ASSERT_TRUE(snmpd_.Ready()) << snmpd_.StartError();
    }

    // The result -9999 marks an OID without a row, so a missing row fails the comparison with 75,
    // 70 or 0 instead of dereferencing null.
    int32_t Value(const std::string& oid) {
        const MibRow* row = FindMibRow(oid.c_str());
        return row != nullptr ? row->Value : -9999;
    }
    std::string OrloConf() const {
        return root_.ReadFile(std::string(TestRoot::kConfPath) + "/orlo.conf");
    }

    // The order of these members matters: the other two take root_ in their initializers, and
    // destruction runs in reverse, so snmpd_ goes first and the root last.
    TestRoot root_;
    DaemonStandIn daemon_{root_};
    Snmpd snmpd_{root_};
};

TEST_F(PassThroughSnmpdTest, GetAnswersThePollInterval) {
    const RunResult r = snmpd_.Get(E(".2.5.0"));
    EXPECT_EQ(r.ExitCode(), 0) << r.err;
    EXPECT_EQ(r.out, E(".2.5.0") + " = INTEGER: 10\n");
    EXPECT_EQ(r.err, "");
}

// A failed GET reaches the manager as "no such instance", not as a bogus
// string under the request OID.
TEST_F(PassThroughSnmpdTest, GetOfAGroupRootHasNoInstance) {
    const RunResult r = snmpd_.Get(E(".2"));
    EXPECT_EQ(r.ExitCode(), 0) << r.err;
    EXPECT_EQ(r.out, E(".2") + " = No Such Instance currently exists at this OID\n");
}

TEST_F(PassThroughSnmpdTest, WalkOfAGroupGivesItsRowsInOrderAndEndsCleanly) {
    const RunResult r = snmpd_.Walk(E(".13"));
    EXPECT_EQ(r.ExitCode(), 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<VarBind> binds = ParseVarBinds(r.out);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {E(".13.1.0"), "INTEGER: 0"}, {E(".13.2.0"), "INTEGER: 60"}, {E(".13.3.0"), "INTEGER: 15"},
        {E(".13.4.0"), "INTEGER: 0"}, {E(".13.5.0"), "INTEGER: 60"}, {E(".13.6.0"), "INTEGER: 15"},
    };
    // This has to be an ASSERT, because the loop indexes binds by the length of expected and would
    // read past the end of a shorter reply.
    ASSERT_EQ(binds.size(), expected.size()) << r.out;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(binds[i].oid, expected[i].first);
        EXPECT_EQ(binds[i].value, expected[i].second);
    }
}

TEST_F(PassThroughSnmpdTest, ThresholdSetWithinRangeIsStoredAndSaved) {
    const RunResult r = snmpd_.Set(E(".2.7.0"), "i", "75");
    EXPECT_EQ(r.ExitCode(), 0) << r.err;
    EXPECT_EQ(r.out, E(".2.7.0") + " = INTEGER: 75\n");
    EXPECT_EQ(Value(E(".2.7.0")), 75);
    EXPECT_NE(OrloConf().find("TemperatureHighLimit=75;"), std::string::npos) << OrloConf();
    // The manager reads the new value back at once.
    EXPECT_EQ(snmpd_.Get(E(".2.7.0")).out, E(".2.7.0") + " = INTEGER: 75\n");
}

// Each refusal reaches the manager as its SNMP error; nothing is stored.
TEST_F(PassThroughSnmpdTest, RefusedSetsReportTheirErrorAndStoreNothing) {
    struct Case {
        std::string oid;
        const char* type;
        const char* value;
        const char* error;
    };
    // The third case sends the same 75 that the test above stores successfully as an integer, so
    // its type is the only thing left to refuse.
    const std::vector<Case> cases = {
        {E(".2.7.0"), "i", "200", "wrongValue"},
        {E(".2.7.0"), "i", "-56", "wrongValue"},
        {E(".2.7.0"), "s", "75", "wrongType"},
        {E(".2.6.0"), "i", "0", "notWritable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.oid + " " + c.type + " " + c.value);
        const RunResult r = snmpd_.Set(c.oid, c.type, c.value);
        EXPECT_NE(r.ExitCode(), 0);
        EXPECT_NE(r.err.find(std::string("Reason: ") + c.error), std::string::npos) << r.err;
    }
    // One look after the loop covers the cases on this row: 70 differs from 200, -56 and 75, the
    // values they carried.
    EXPECT_EQ(Value(E(".2.7.0")), 70);
    EXPECT_EQ(Value(E(".2.6.0")), 0);
    EXPECT_EQ(OrloConf(), "");
}

}  // namespace
}  // namespace qarn::test
