// A private root with a segment made by the daemon's own start-up code and a
// process named qarn_agent alive, against which qarn_dumb is run as snmpd
// would run it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "abi/segment.h"
#include "tests/e2e/harness/daemon_stand_in.h"
#include "tests/support/program_runner.h"
#include "tests/support/sys_log_capture.h"
#include "tests/support/test_root.h"

namespace qarn::test {

inline constexpr char kE[] = ".1.3.6.1.4.1.32473.1";
// E followed by a suffix such as ".2.5.0".
inline std::string E(const std::string& suffix) {
    return kE + suffix;
}
// X, the request-time subtree E.9999, followed by a suffix.
inline std::string X(const std::string& suffix) {
    return kE + (".9999" + suffix);
}
// qarn_dumb's whole answer to a GET or GETNEXT.
inline std::string IntegerAnswer(const std::string& oid, long value) {
    return oid + "\ninteger\n" + std::to_string(value) + "\n";
}
inline std::string StringAnswer(const std::string& oid, const std::string& text) {
    return oid + "\nstring\n" + text + "\n";
}

class PassHandlerTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(daemon_.Started()); }

    // qarn_dumb with these arguments after the program name.
    RunResult Dumb(const std::vector<std::string>& args);
    // The row with this OID in the test's own attachment of the segment.
    MibRow& Row(const std::string& oid);
    // What qarn_dumb logged under its own identity since the last call.
    std::vector<std::string> DumbMessages();
    // Every identity and text logged since the last call.
    std::vector<LoggedMessage> AllMessages();
    std::string OrloConf() const {
        return root_.ReadFile(std::string(TestRoot::kConfPath) + "/orlo.conf");
    }

    TestRoot root_;
    SysLogListener log_;
    DaemonStandIn daemon_{root_};

  private:
    std::size_t seen_ = 0;
};

}  // namespace qarn::test
