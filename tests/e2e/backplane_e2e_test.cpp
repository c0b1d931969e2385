// The Finch, Crane and Egret boards through the daemon and snmpd.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/daemon/fixture/daemon_fixture.h"
#include "tests/e2e/harness/snmpd_harness.h"

namespace qarn::test {
namespace {

const std::string kLocatorState = std::string(kPrivateSubtree) + ".9999.12.1.0";

class BackplaneThroughSnmpdTest : public ::testing::Test {
  protected:
    void Start(const std::string& board) {
        ASSERT_TRUE(daemon_.StartHost(board));
        ASSERT_TRUE(daemon_.StartDaemon()) << Log();
        ASSERT_TRUE(snmpd_.Ready()) << snmpd_.StartError();
    }
    std::string Log() {
        std::string out;
        for (const std::string& t : daemon_.LogTexts()) out += t + "\n";
        return out;
    }
    bool SetInput(const std::string& name, const std::string& value) {
        return RunProgram({"orlo-sim", "set", name, value}).ExitCode() == 0;
    }
    static MibRow* FindRow(const DaemonSegment& segment, const std::string& oid) {
        for (size_t i = 0; i < kMibRowCount; ++i)
            if (oid == segment.Row(static_cast<int>(i))->OID)
                return segment.Row(static_cast<int>(i));
        return nullptr;
    }

    DaemonFixture daemon_;
    Snmpd snmpd_{daemon_.root()};
};

// The locator button on a Fennoc-N's Egret board: the daemon reads the LED's
// line every pass.
TEST_F(BackplaneThroughSnmpdTest, LocatorStateOfTheEgretBoardReachesTheManager) {
    Start("fennoc-n");
    DaemonSegment segment(daemon_.root());
    ASSERT_TRUE(segment.ok());
    MibRow* row = FindRow(segment, kLocatorState);
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(WaitFor([&] { return row->Value == 0; })) << row->Value << "\n" << Log();
    ASSERT_TRUE(SetInput("bp0.locator", "1"));
    ASSERT_TRUE(WaitFor([&] { return row->Value == 1; })) << row->Value << "\n" << Log();
    RunResult r = snmpd_.Get(kLocatorState);
    EXPECT_EQ(r.out, kLocatorState + " = INTEGER: 1\n") << r.err;
}

}  // namespace
}  // namespace qarn::test
