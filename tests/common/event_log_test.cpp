/*
 * Runs the event log writer against a log under a test root and reads the file back. Two calls
 * must leave two newline-ended lines, each holding a time stamp, the host name, the tag and the
 * message byte for byte. With the log's directory gone, a call must leave no file behind.
 */
#include "common/event_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "tests/support/test_root.h"

namespace qarn {
namespace {

TEST(EventLogTest, AppendsTimeHostTagAndTheMessageUnchanged) {
    test::TestRoot root;
    const std::string odd = "cut \"quoted\" $HOME `id` $(id) \\ ; | & > x 'single'";
    AppendEventLog("qarn_agent", "first");
    AppendEventLog("Temperature", odd);

    char host[256] = "";
    // One byte less than the buffer keeps its last zero, because gethostname may leave a cut name
    // unterminated.
    gethostname(host, sizeof host - 1);
    std::string text = root.ReadFile("/etc/qarn/orlo.log");
    std::string lines[2];
    std::size_t nl = text.find('\n');
    ASSERT_NE(nl, std::string::npos);
    lines[0] = text.substr(0, nl);
    // The rest keeps its newline, so the checks below see that the second line is ended too.
    lines[1] = text.substr(nl + 1);
    ASSERT_FALSE(lines[1].empty());
    EXPECT_EQ(lines[1].back(), '\n');
    lines[1].pop_back();
    EXPECT_EQ(lines[1].find('\n'), std::string::npos) << "more than two lines";

    // "%b %d %X": e.g. "Dec 21 10:46:24".
    std::regex stamp("^[A-Z][a-z]{2} [0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ");
    for (const std::string& line : lines) EXPECT_TRUE(std::regex_search(line, stamp)) << line;
    std::string tail0 = std::string(" ") + host + " qarn_agent: first";
    std::string tail1 = std::string(" ") + host + " Temperature: " + odd;
    EXPECT_EQ(lines[0].substr(lines[0].size() - tail0.size()), tail0);
    EXPECT_EQ(lines[1].substr(lines[1].size() - tail1.size()), tail1);
}

TEST(EventLogTest, LineThatCannotBeWrittenIsDropped) {
    test::TestRoot root;
    // The log's directory is missing: nothing is created, nothing fails.
    std::filesystem::remove_all(root.Real("/etc/qarn"));
    AppendEventLog("tag", "text");
    EXPECT_FALSE(root.Exists("/etc/qarn/orlo.log"));
}

}  // namespace
}  // namespace qarn
