// The delegation file: which requests another program answers, and how the
// request reaches it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/passhandler/pass_fixture.h"

namespace qarn::test {
namespace {

// A path as the program sees it; root_.Real turns it into the place inside the test's own tree.
constexpr char kConf[] = "/var/www/vesk/conf/snmpext.conf";
constexpr uid_t kNobody = 65534;

// Each test writes a delegation file, whose lines hold an OID prefix, a separator and a program
// path, then runs qarn_dumb and looks at whether the delegate's bracketed output appears.
class DelegationTest : public PassHandlerTest {
  protected:
    void SetUp() override {
        // The skip returns from here, before the base set-up has started anything, and the test
        // body is not run.
        if (geteuid() != 0)
            GTEST_SKIP() << "ownership cases need root";
        PassHandlerTest::SetUp();
        root_.MakeDir("/var/www/vesk/conf");
    }
    // A delegate that prints each argument on a line of its own.
    std::string Delegate(const std::string& name = "delegate", mode_t mode = 0755) {
        // The brackets show where arguments begin and end: "a b" passed whole prints one line,
        // while a split one would print two.
        root_.WriteFile("/bin/" + name, "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done\n",
                        mode);
        // A mode given at creation is cut by the umask, so 0775 under 022 would become 0755 and
        // the case would test nothing. Setting it afterwards also corrects a file left by an
        // earlier case.
        chmod(root_.Real("/bin/" + name).c_str(), mode);
        return root_.Real("/bin/" + name);
    }
    void Conf(const std::string& text, mode_t mode = 0644) {
        root_.WriteFile(kConf, text, mode);
        chmod(root_.Real(kConf).c_str(), mode);
    }
};

TEST_F(DelegationTest, OnlyRootsOwnFileAndProgramAreTrusted) {
    // File and program must both belong to uid 0 and be writable by neither group nor others: 0664
    // and 0775 fail on the group's write bit, 0646 and 0757 on the others'. Read permission for
    // others does no harm.
    struct Case {
        uid_t fileUid;
        mode_t fileMode;
        uid_t programUid;
        mode_t programMode;
        bool delegated;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {0,       0644, 0,       0755, true},
        {0,       0600, 0,       0700, true},
        {0,       0664, 0,       0755, false},
        {0,       0646, 0,       0755, false},
        {kNobody, 0644, 0,       0755, false},
        {0,       0644, 0,       0775, false},
        {0,       0644, 0,       0757, false},
        {0,       0644, kNobody, 0755, false},
    };
    // clang-format on
    const std::string oid = X(".30.1.0");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fileUid) + " " + std::to_string(c.fileMode) + " " +
                     std::to_string(c.programUid) + " " + std::to_string(c.programMode));
        const std::string program = Delegate("delegate", c.programMode);
        // The paths are reused from case to case, so the owner is set every time, even when it is
        // root.
        ASSERT_EQ(chown(program.c_str(), c.programUid, 0), 0);
        Conf(X(".30") + " " + program + "\n", c.fileMode);
        ASSERT_EQ(chown(root_.Real(kConf).c_str(), c.fileUid, 0), 0);
        const RunResult r = Dumb({"-g", oid});
        EXPECT_EQ(r.err, "");
        if (c.delegated) {
            EXPECT_EQ(r.ExitCode(), 0);
            // The delegate gets the request's own arguments and nothing added, neither the matched
            // prefix nor the program's name.
            EXPECT_EQ(r.out, "[-g]\n[" + oid + "]\n");
            EXPECT_TRUE(DumbMessages().empty());
        } else {
            // The normal GET: no such row.
            EXPECT_EQ(r.out, "");
            const std::vector<std::string> messages = DumbMessages();
            ASSERT_EQ(messages.size(), 2u);
            // Searching backwards from position 0 can match only at the start, so this tests for a
            // prefix.
            EXPECT_EQ(messages[0].rfind("Warning #7", 0), 0u) << messages[0];
        }
    }
}

TEST_F(DelegationTest, ProgramsMustBeAbsolutePathsToRegularFiles) {
    Delegate();
    // The first path names the real script but is relative; the second is absolute but a
    // directory. Either way the request falls back to the normal GET, with its empty answer and
    // two messages.
    for (const std::string& program : {std::string("bin/delegate"), root_.Real("/bin")}) {
        Conf(X(".30") + " " + program + "\n");
        EXPECT_EQ(Dumb({"-g", X(".30.1.0")}).out, "") << program;
        EXPECT_EQ(DumbMessages().size(), 2u);
    }
}

TEST_F(DelegationTest, PrefixesAreComparedOnCharactersAndOnlyEightEntriesCount) {
    const std::string program = Delegate();
    std::string nine;
    // Prefixes .40 to .47 fill the eight places, which pushes .30 into ninth.
    for (int i = 0; i < 8; ++i) nine += X(".4" + std::to_string(i)) + " " + program + "\n";
    nine += X(".30") + " " + program + "\n";
    struct Case {
        std::string conf;
        std::string oid;
        bool delegated;
    };
    // The text .3 starts .30.1.0, so it matches although 3 and 30 are different components; .30
    // does not start .3.1.0. An OID equal to the prefix matches too. With nine entries the eighth,
    // .47, still works and the ninth is ignored.
    const std::vector<Case> cases = {
        {X(".3") + " " + program + "\n", X(".30.1.0"), true},
        {X(".30") + "\t" + program + "\n", X(".3.1.0"), false},
        {X(".30") + " " + program + "\n", X(".30"), true},
        {nine, X(".47.1.0"), true},
        {nine, X(".30.1.0"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.oid);
        Conf(c.conf);
        const RunResult r = Dumb({"-n", c.oid});
        EXPECT_EQ(r.out, c.delegated ? "[-n]\n[" + c.oid + "]\n" : "");
        AllMessages();
    }
}

TEST_F(DelegationTest, ArgumentsReachTheDelegateUnchanged) {
    Conf(X(".30") + " " + Delegate() + "\n");
    // A shell on the way would split the value at its blanks, expand $x, run the backticks and end
    // the command at the semicolon. Arriving as one bracketed line shows that none of this
    // happened.
    const RunResult r = Dumb({"-s", X(".30.1.0"), "string", "a b $x;y `id` \"q\""});
    EXPECT_EQ(r.ExitCode(), 0);
    EXPECT_EQ(r.out, "[-s]\n[" + X(".30.1.0") + "]\n[string]\n[a b $x;y `id` \"q\"]\n");
    // Too few arguments to name an OID: not delegated.
    EXPECT_EQ(Dumb({"-g"}).out, "");
}

TEST_F(DelegationTest, AProgramThatCannotRunAnswersNothing) {
    // Mode 0644 passes the ownership and write checks, so the request is delegated, but without an
    // execute bit not even root can run the file. The result is an empty answer with exit code 0.
    Conf(X(".30") + " " + Delegate("delegate", 0644) + "\n");
    const RunResult r = Dumb({"-g", X(".30.1.0")});
    EXPECT_EQ(r.ExitCode(), 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    // Delegated even while the daemon is down.
    Conf(X(".30") + " " + Delegate() + "\n");
    daemon_.Stop();
    EXPECT_EQ(Dumb({"-g", X(".30.2.0")}).out, "[-g]\n[" + X(".30.2.0") + "]\n");
}

}  // namespace
}  // namespace qarn::test
