// GET and GETNEXT as snmpd asks them: answers in three lines, failures with
// nothing on standard output (snmpd would take any line as an answer), the
// numbered message in syslog and exit status 1.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/passhandler/pass_fixture.h"

namespace qarn::test {
namespace {

struct AnswerCase {
    const char* mode;
    std::string request;
    std::string answer;  // the whole standard output
};

class PassAnswerTest : public PassHandlerTest {};

TEST_F(PassAnswerTest, GetAndGetNextAnswerEveryValuedAccessLetter) {
    const std::vector<AnswerCase> cases = {
        // GET of each access letter that carries a value.
        {"-g", E(".2.5.0"), E(".2.5.0") + "\ninteger\n10\n"},  // N, the default poll interval
        {"-g", E(".2.6.0"), E(".2.6.0") + "\ninteger\n0\n"},   // S
        {"-g", E(".2.7.0"), E(".2.7.0") + "\ninteger\n70\n"},  // T
        {"-g", E(".2.10.0"), E(".2.10.0") + "\ninteger\n0\n"},
        {"-g", E(".10.2.0"), E(".10.2.0") + "\ninteger\n60\n"},  // E
        {"-g", E(".5.2.0"), E(".5.2.0") + "\ninteger\n0\n"},     // F
        {"-g", E(".3.1.0"),
         E(".3.1.0") + "\nstring\nThe System Temperature is back to Normal status\n"},  // A
        {"-g", E(".2.1.0"), E(".2.1.0") + "\nstring\nMorvath Computer Corporation\n"},  // M
        {"-g", E(".8.1.0"), E(".8.1.0") + "\nstring\n\n"},                              // M, empty
        // GETNEXT of a group root, of an object, of an instance.
        {"-n", E(".2"), E(".2.1.0") + "\nstring\nMorvath Computer Corporation\n"},
        {"-n", E(".2.5"), E(".2.5.0") + "\ninteger\n10\n"},
        {"-n", E(".2.5.0"), E(".2.6.0") + "\ninteger\n0\n"},
        {"-n", E(".2.10.0"), E(".2.11.0") + "\ninteger\n0\n"},
        {"-n", E(".13"), E(".13.1.0") + "\ninteger\n0\n"},
        {"-n", E(".13.2.0"), E(".13.3.0") + "\ninteger\n15\n"},
        {"-n", E(".19.1.0"), E(".19.6.0") + "\nstring\nroot\n"},
        {"-n", E(".5.1.0"), E(".5.2.0") + "\ninteger\n0\n"},  // into a trigger
        {"-n", E(".3.1.0"),
         E(".3.2.0") + "\nstring\nThe System Temperature is too High! (Fatal)\n"},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.request);
        const RunResult r = Dumb({c.mode, c.request});
        EXPECT_EQ(r.ExitCode(), 0);
        EXPECT_EQ(r.out, c.answer);
        EXPECT_EQ(r.err, "");
    }
    EXPECT_TRUE(DumbMessages().empty());
}

// A walk as snmpwalk drives it: each answer is the next request, and the
// group's end answers nothing, so snmpd ends the walk without an error.
TEST_F(PassAnswerTest, WalkOfAGroupVisitsItsRowsInOrderAndEndsAtItsRoot) {
    std::vector<std::string> visited;
    std::string request = E(".13");
    for (int step = 0; step < 10; ++step) {
        const RunResult r = Dumb({"-n", request});
        if (r.ExitCode() != 0) {
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "");
            break;
        }
        request = r.out.substr(0, r.out.find('\n'));
        visited.push_back(request);
    }
    const std::vector<std::string> expected = {E(".13.1.0"), E(".13.2.0"), E(".13.3.0"),
                                               E(".13.4.0"), E(".13.5.0"), E(".13.6.0")};
    EXPECT_EQ(visited, expected);
    EXPECT_EQ(DumbMessages(),
              std::vector<std::string>{"Error #17(GetNextForSNMP): Can't deal with this OID(" +
                                       E(".13") + ") flag!"});
}

struct FailureCase {
    std::vector<std::string> args;
    std::string message;  // what qarn_dumb logs under its own identity
};

TEST_F(PassAnswerTest, FailedRequestsPrintNothingAndLogTheirMessage) {
    const std::string unknown = E(".2.99.0");
    const std::vector<FailureCase> cases = {
        {{"-g", E(".2")}, "Error #15(GetForSNMP): Can't deal with this OID(" + E(".2") + ") flag!"},
        {{"-g", E(".8.2")},
         "Error #15(GetForSNMP): Can't deal with this OID(" + E(".8.2") + ") flag!"},
        {{"-g", "#"}, "Error #15(GetForSNMP): Can't deal with this OID(#) flag!"},  // end row
        {{"-g", unknown}, "Error #71(Main): Can't deal with this OID(" + unknown + ") !"},
        {{"-g", E(".2.5")}, "Error #71(Main): Can't deal with this OID(" + E(".2.5") + ") !"},
        {{"-n", E(".13.6.0")},
         "Error #17(GetNextForSNMP): Can't deal with this OID(" + E(".13") + ") flag!"},
        {{"-n", E(".2.45.0")},
         "Error #17(GetNextForSNMP): Can't deal with this OID(" + E(".2") + ") flag!"},
        {{"-n", unknown}, "Error #35(GetNextOID): Can't find OID(" + unknown + ")!"},
        {{"-n", E(".2.99")}, "Error #71(Main): Can't deal with this OID(" + E(".2.99") + ") !"},
        {{"-x", E(".2.5.0")}, "Error #1(Main): Can't deal with this parameter(-?)!"},
        // The option is refused before the OID is looked at, even one too long
        // to answer.
        {{"-x", E(".2." + std::string(100, '1'))},
         "Error #1(Main): Can't deal with this parameter(-?)!"},
        {{"g", E(".2.5.0")}, "Error #1(Main): Can't deal with this parameter(-?)!"},
        {{"-g"}, "Error #71(Main): Can't deal with this OID() !"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        const RunResult r = Dumb(c.args);
        EXPECT_EQ(r.ExitCode(), 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(DumbMessages(), std::vector<std::string>{c.message});
    }
}

// Messages that quote the request OID switch to their "%-80s" twin above
// 80 characters.
TEST_F(PassAnswerTest, LongRequestOIDsUseTheWideMessage) {
    auto oidOfLength = [](std::size_t n) {
        std::string oid = E(".2.");
        oid.append(n - oid.size(), '1');
        return oid;
    };
    struct Case {
        std::size_t length;
        bool wide;
    };
    for (const Case c : {Case{80, false}, Case{81, true}, Case{87, true}, Case{120, true}}) {
        const std::string oid = oidOfLength(c.length);
        ASSERT_EQ(oid.size(), c.length);
        SCOPED_TRACE(c.length);
        const RunResult r = Dumb({"-g", oid});
        EXPECT_EQ(r.ExitCode(), 1);
        EXPECT_EQ(r.out, "");
        const std::string expected =
            c.wide ? "Error #70(Main): Can't deal with this OID(" + oid + ")!"
                   : "Error #71(Main): Can't deal with this OID(" + oid + ") !";
        EXPECT_EQ(DumbMessages(), std::vector<std::string>{expected});
    }
}

// An object whose instance row carries no value cannot be walked into.
TEST_F(PassAnswerTest, GetNextOfAnObjectWhoseInstanceHasNoValue) {
    Row(E(".2.5.0")).Access = 'G';
    const RunResult r = Dumb({"-n", E(".2.5")});
    EXPECT_EQ(r.ExitCode(), 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(DumbMessages(),
              std::vector<std::string>{"Error #19(GetNextForSNMP): Can't deal with this OID(" +
                                       E(".2.5.0") + ") flag!"});
}

// A type word the reply cannot print is refused before anything is printed.
TEST_F(PassAnswerTest, UnknownTypeWordIsRefusedWhole) {
    std::snprintf(Row(E(".2.5.0")).TypeName, sizeof(MibRow::TypeName), "%s", "counter");
    const RunResult r = Dumb({"-g", E(".2.5.0")});
    EXPECT_EQ(r.ExitCode(), 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(DumbMessages(),
              std::vector<std::string>{"Error #2(Main): Can't find this data type (counter)!"});
}

TEST_F(PassAnswerTest, WithoutADaemonNothingIsAnswered) {
    daemon_.Stop();
    const RunResult get = Dumb({"-g", E(".2.5.0")});
    EXPECT_EQ(get.ExitCode(), 1);
    EXPECT_EQ(get.out, "");
    EXPECT_EQ(get.err, "");
    const RunResult set = Dumb({"-s", E(".2.7.0"), "integer", "75"});
    EXPECT_EQ(set.ExitCode(), 1);
    EXPECT_EQ(set.out, "commit-failed\n");
    EXPECT_EQ(Row(E(".2.7.0")).Value, 70);
    // The alive check's own message, under the common library's identity.
    const std::vector<LoggedMessage> logged = AllMessages();
    ASSERT_EQ(logged.size(), 2u);
    for (const LoggedMessage& m : logged) EXPECT_EQ(m.identity, "qarn");
}

// A segment the client cannot take is no answer either.
TEST_F(PassAnswerTest, WithoutTheSegmentNothingIsAnswered) {
    root_.WriteFile("/etc/qarn/shm_id.txt", "-1");
    const RunResult get = Dumb({"-g", E(".2.5.0")});
    EXPECT_EQ(get.ExitCode(), 1);
    EXPECT_EQ(get.out, "");
    EXPECT_EQ(get.err, "");
    const RunResult set = Dumb({"-s", E(".2.7.0"), "integer", "75"});
    EXPECT_EQ(set.ExitCode(), 1);
    EXPECT_EQ(set.out, "commit-failed\n");
    EXPECT_EQ(Row(E(".2.7.0")).Value, 70);
    const std::vector<LoggedMessage> logged = AllMessages();
    ASSERT_EQ(logged.size(), 2u);
    for (const LoggedMessage& m : logged)
        EXPECT_EQ(m.text, "Error #34(SM_InitClient): shmat error!");
}

}  // namespace
}  // namespace qarn::test
