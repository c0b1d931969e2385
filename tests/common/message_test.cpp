/*
 * Checks how error texts are composed, where they are logged and what a pass handler prints. Fatal
 * exits are run in a forked child, since they end the process; the parent then compares exit
 * status, standard output and the logged message. The pass reply outlives a single call, so the
 * last test puts the starting texts back.
 */
#include "common/message.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "common/pass_reply.h"
#include "common/program_role.h"
#include "common/sys_log.h"
#include "tests/support/sys_log_capture.h"
#include "tests/support/test_root.h"

namespace qarn {
namespace {

TEST(MessageTest, ComposesNumberedText) {
    EXPECT_EQ(ComposeMessage("Error #27(GetOIDValue): Can't find OID(%s)!", ".1.3.6"),
              "Error #27(GetOIDValue): Can't find OID(.1.3.6)!");
}

// A name of 80 characters still takes the plain message; 81 takes the one
// numbered below it.
TEST(MessageTest, NamesLongerThanEightyTakeTheWideMessage) {
    struct Case {
        std::size_t length;
        const char* number;
    } cases[] = {{0, "#12"}, {1, "#12"}, {80, "#12"}, {81, "#11"}, {200, "#11"}};
    for (const Case& c : cases) {
        std::string name(c.length, 't');
        // The plain format comes first and the wide one second; the name's length alone picks
        // between them.
        std::string text = ComposeNamedMessage(
            "Error #12(ReadConfPath): No such tag(%s) in /etc/qarn/install_path.conf!",
            "Error #11(ReadConfPath): No such tag(%-80s) in /etc/qarn/install_path.conf!", name);
        EXPECT_NE(text.find(c.number), std::string::npos) << c.length << ": " << text;
        // The name is printed whole either way; %-80s only pads.
        EXPECT_NE(text.find("tag(" + name), std::string::npos) << c.length;
    }
    // Through the wide format "ab" would be followed by 78 spaces, so the exact comparison shows
    // that a short name is not padded.
    std::string padded = ComposeNamedMessage("E #2(F): x(%s)!", "E #1(F): x(%-80s)!", "ab");
    EXPECT_EQ(padded, "E #2(F): x(ab)!");
}

TEST(MessageTest, FatalExitLogsAndPrintsTheReplyOnlyInAClient) {
    struct Case {
        ProgramRole role;
        PassReplyOnExit reply;
        const char* stdoutText;
    } cases[] = {
        {ProgramRole::kClient, PassReplyOnExit::kPrint, "not-writable\n"},
        {ProgramRole::kClient, PassReplyOnExit::kNone, ""},
        {ProgramRole::kDaemon, PassReplyOnExit::kPrint, ""},
    };
    for (const Case& c : cases) {
        // A new root and listener for each case keep the count of one message below from including
        // an earlier case's.
        test::TestRoot root;
        test::SysLogListener log;
        // Capturing starts before the fork so that the child inherits the redirected standard
        // output and the parent can read what it printed.
        testing::internal::CaptureStdout();
        pid_t pid = fork();
        if (pid == 0) {
            SetProgramRole(c.role);
            // This call has to end the child; if it returned, the child would run on into the
            // parent's checks.
            ExitWithMessage(kIdentQarn, "Error #9(T): boom", c.reply);
        }
        int status = 0;
        // Waiting first makes sure that the child has written all its output before the capture is
        // read.
        waitpid(pid, &status, 0);
        std::string out = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(out, c.stdoutText);
        auto messages = log.Messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].identity, "qarn");
        EXPECT_EQ(messages[0].text, "Error #9(T): boom");
    }
}

TEST(SysLogTest, SinkSeesIdentityAndTextAndNothingReachesTheLog) {
    test::TestRoot root;
    test::SysLogListener log;
    {
        test::SysLogCapture capture;
        WriteSysLog(kIdentDumb, "Error #1(Main): x");
        // The quotes, the percent signs and the "%s" must arrive as they are, so the text may not
        // be used as a format.
        WriteSysLog(kIdentQarn, "100% \"quoted\" %s");
        auto m = capture.Messages();
        ASSERT_EQ(m.size(), 2u);
        EXPECT_EQ(m[0].identity, "qarn_dumb");
        EXPECT_EQ(m[0].text, "Error #1(Main): x");
        EXPECT_EQ(m[1].text, "100% \"quoted\" %s");
    }
    EXPECT_TRUE(log.Datagrams().empty());
}

TEST(SysLogTest, UnderARootMessagesGoToItsDevLogWithPriorityAndPid) {
    test::TestRoot root;
    test::SysLogListener log;
    WriteSysLog(kIdentAgent, "Error #20(Sem_Init): shmget error! %d");
    auto d = log.Datagrams();
    ASSERT_EQ(d.size(), 1u);
    // Facility user (8) + priority error (3).
    EXPECT_EQ(d[0].rfind("<11>", 0), 0u) << d[0];
    // Only the end of the datagram is compared, with this process's pid in the brackets; what
    // stands between the priority and the identity is left open.
    std::string tail =
        "qarn_agent[" + std::to_string(getpid()) + "]: Error #20(Sem_Init): shmget error! %d";
    EXPECT_EQ(d[0].substr(d[0].size() - tail.size()), tail);
}

TEST(PassReplyTest, StartsNotWritableAndStringReplyHasThreeLines) {
    testing::internal::CaptureStdout();
    PrintPassReply();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "not-writable\n");
    EXPECT_STREQ(PassReply2(), "wrong-type");

    PassValueText() = "";
    SetPassStringReply(".1.3.6.1.4.1.32473.1.2.1.0");
    testing::internal::CaptureStdout();
    PrintPassReply();
    // An empty value still gets its own line: the OID, "string", then a bare newline.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), ".1.3.6.1.4.1.32473.1.2.1.0\nstring\n\n");
    EXPECT_STREQ(PassReply(), PassReply2());

    PassValueText() = "v";
    SetPassStringReply(".1.2");
    testing::internal::CaptureStdout();
    PrintPassReply();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), ".1.2\nstring\nv\n");

    // A null reply prints nothing at all, not even a newline.
    SetPassReply(nullptr);
    testing::internal::CaptureStdout();
    PrintPassReply();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Restores the two texts checked at the top, for tests that run later in the same process.
    SetPassReply("not-writable");
    SetPassReply2("wrong-type");
}

}  // namespace
}  // namespace qarn
