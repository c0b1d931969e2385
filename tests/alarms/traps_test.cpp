#include "agent/traps.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/config.h"
#include "common/host_stats.h"
#include "common/shared_segment.h"
#include "tests/alarms/alarm_fixture.h"
#include "tests/support/sys_log_capture.h"

namespace qarn::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The path as the daemon knows it. Raw calls such as stat() need root_->Real() to turn it into the
// location under the test root.
constexpr char kTrapConf[] = "/etc/qarn/conf/snmp_trap.conf";

using TrapConfTest = AlarmTest;

// Starts with no configuration file, so one call has to create the defaults, load them, and then
// move the two mail addresses into orlo.conf.
TEST_F(TrapConfTest, FirstStartCreatesDefaultsThenMovesTheAddressesOut) {
    ReadTrapConfFile();

    // The community is no word of the tool's argv.
    std::vector<std::string> argv = TrapExecArgv();
    // Asserted rather than expected, because the next check indexes the vector and must not run on
    // a shorter one.
    ASSERT_EQ(argv.size(), 15u);
    EXPECT_EQ(argv[3], "127.0.0.1");
    EXPECT_EQ(TrapArgv.word[kTrapWordCommunity], "zuvi");
    EXPECT_EQ(TrapCommunity(), "zuvi");
    EXPECT_EQ(Text(kEMailFromOid), "root");
    EXPECT_EQ(Text(kEMailToOid), "root@localhost");

    // The mail keys are absent here although their values were loaded above: they now live in
    // orlo.conf, checked below.
    EXPECT_EQ(root_->ReadFile(kTrapConf),
              "TrapHostIP=127.0.0.1;\nCommunityString=zuvi;\nLM78ChassisIntrusionExist=0;\n");
    struct stat st {};
    ASSERT_EQ(stat(root_->Real(kTrapConf).c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries, leaving the permissions to
    // compare. Owner-only access matters because the file holds the community string.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const std::string orloConf = root_->ReadFile("/etc/qarn/conf/orlo.conf");
    EXPECT_THAT(orloConf, HasSubstr("EMailFromAddress=root;\n"));
    EXPECT_THAT(orloConf, HasSubstr("EMailToAddress=root@localhost;\n"));
}

TEST_F(TrapConfTest, ExistingFileKeepsItsOtherLinesAndBecomesPrivate) {
    // The mode is deliberately wider than 0600, so the later permission check proves that an
    // existing file is tightened, not just a new one created privately. The blanks inside two
    // values show that a value runs up to its semicolon.
    root_->WriteFile(kTrapConf,
                     "TrapHostIP=10.1.2.3;\n"
                     "EMailToAddress=ops@example.org noc@example.org;\n"
                     "CommunityString=s3cret word;\n"
                     "LM78ChassisIntrusionExist=1;\n",
                     0644);
    ReadTrapConfFile();

    EXPECT_EQ(TrapCommunity(), "s3cret word");  // exactly the configured text
    EXPECT_EQ(TrapExecArgv()[3], "10.1.2.3");
    EXPECT_EQ(Text(kEMailToOid), "ops@example.org noc@example.org");
    EXPECT_EQ(Text(kEMailFromOid), "root");  // not in the file: the default stays
    EXPECT_EQ(root_->ReadFile(kTrapConf),
              "TrapHostIP=10.1.2.3;\nCommunityString=s3cret word;\nLM78ChassisIntrusionExist=1;\n");
    struct stat st {};
    ASSERT_EQ(stat(root_->Real(kTrapConf).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_THAT(root_->ReadFile("/etc/qarn/conf/orlo.conf"),
                HasSubstr("EMailToAddress=ops@example.org noc@example.org;\n"));
}

// Without mail keys there is nothing to move, so the file must stay byte for byte the same. The
// absent LM78ChassisIntrusionExist line is not added either, and orlo.conf is not created.
TEST_F(TrapConfTest, FileWithoutMailKeysIsLeftAlone) {
    const std::string content = "TrapHostIP=10.0.0.9;\nCommunityString=c;\n";
    root_->WriteFile(kTrapConf, content, 0600);
    ReadTrapConfFile();
    EXPECT_EQ(root_->ReadFile(kTrapConf), content);
    EXPECT_FALSE(root_->Exists("/etc/qarn/conf/orlo.conf"));
}

TEST_F(TrapConfTest, MalformedFilesEndTheDaemon) {
    struct Case {
        const char* content;
        const char* message;
    };
    // One case per parse failure: no closing semicolon, no equals sign, and a well-formed line
    // whose key is unknown. Each has its own error number, so a wrong branch shows up in the
    // message.
    const Case cases[] = {
        {"TrapHostIP=10.0.0.1\n",
         "Error #43(ReadTrapConfFile): Can't find ending symbol in 80 column!"},
        {"TrapHostIP 10.0.0.1;\n", "Error #44(ReadTrapConfFile): Can't find '=' in 80 column!"},
        {"Bogus=1;\n", "Error #42(ReadTrapConfFile): No such tag(Bogus) in snmp_trap.conf!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        root_->WriteFile(kTrapConf, c.content);
        // The reader exits the process on a bad file, so it needs a child. The parent then goes on
        // to the next case.
        ChildRun run = RunLoggedChild([] { ReadTrapConfFile(); });
        EXPECT_TRUE(run.exited);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_THAT(run.log, HasSubstr(std::string("qarn_agent: ") + c.message));
    }
}

TEST_F(TrapConfTest, FileThatCannotBeCreatedEndsTheDaemon) {
    // With the parent directory gone, the file is neither there to read nor possible to create,
    // which forces the failure in the creation step.
    std::filesystem::remove_all(root_->Real("/etc/qarn/conf"));
    ChildRun run = RunLoggedChild([] { ReadTrapConfFile(); });
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(
        run.log,
        HasSubstr("qarn: Error #46(CreateTrapFile): Can't open /etc/qarn/conf/snmp_trap.conf!"));
}

TEST_F(TrapConfTest, ChassisIntrusionTypeIsReadAlone) {
    int32_t* hw = Segment().hwConf;
    // 7 is a marker that none of the files below contain, so a write made despite the missing file
    // would be noticed.
    hw[1] = 7;
    ReadChassisIntrusionType();  // no file: nothing changes
    EXPECT_EQ(hw[1], 7);

    // Unlike ReadTrapConfFile(), this reader passes over keys it does not use: the unknown Other
    // line is accepted here, where Bogus ended the daemon above.
    root_->WriteFile(kTrapConf, "CommunityString=x;\nLM78ChassisIntrusionExist=2;\nOther=5;\n");
    ReadChassisIntrusionType();
    EXPECT_EQ(hw[1], 2);

    // Text that is not a number must overwrite the earlier 2 with 0, not leave it standing.
    root_->WriteFile(kTrapConf, "LM78ChassisIntrusionExist=none;\n");
    ReadChassisIntrusionType();
    EXPECT_EQ(hw[1], 0);

    root_->WriteFile(kTrapConf, "LM78ChassisIntrusionExist=1\n");
    ChildRun run = RunLoggedChild([] { ReadChassisIntrusionType(); });
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(
        run.log,
        HasSubstr("Error #110(ReadChassisIntrusionType): Can't find ending symbol in 80 column!"));
}

// What the daemon sends before anything filled the vector: its own
// placeholders, with no reset needed first.
TEST(TrapArgvTest, StartsWithItsPlaceholders) {
    EXPECT_THAT(TrapExecArgv(), ElementsAre("snmptrap", "-v", "1", "Console", ".1.3.6.1.4.1.32473",
                                            "", "6", "10", "", "Uninitial OID value", "s", "test",
                                            "Uninitial OID value", "i", "1"));
    // The placeholder community is kept in the vector but is not one of the fifteen words above,
    // just like a configured one.
    EXPECT_EQ(TrapCommunity(), "String");
}

using IssueTrapTest = AlarmTest;

TEST_F(IssueTrapTest, SendsTheVectorWithEmptyWordsAndTheBlankOfTheValue) {
    ReadTrapConfFile();
    TrapArgv.word[kTrapWordSpecific] = "21";
    TrapArgv.word[kTrapWordMessageOid] = ".1.3.6.1.4.1.32473.1.3.22.0";
    // Quotes, a variable, backticks and a backslash would all be changed by a shell. Their
    // unchanged arrival below shows that the words reach the tool directly as arguments.
    TrapArgv.word[kTrapWordText] = "The +5V Voltage is too High! \"$HOME\" `id` \\";
    TrapArgv.word[kTrapWordValueOid] = ".1.3.6.1.4.1.32473.1.2.26.0";
    TrapArgv.word[kTrapWordValue] = " 5400";

    const int status = IssueTrap();
    // On a completed run the result is a wait status, not a plain exit code, so it has to be
    // decoded with the wait macros.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_THAT(Calls("snmptrap"),
                ElementsAre(ElementsAre("-v", "1", "127.0.0.1", ".1.3.6.1.4.1.32473", "", "6", "21",
                                        "", ".1.3.6.1.4.1.32473.1.3.22.0", "s",
                                        "The +5V Voltage is too High! \"$HOME\" `id` \\",
                                        ".1.3.6.1.4.1.32473.1.2.26.0", "i", " 5400")));
    // The version and community came from its own snmp.conf, now gone.
    EXPECT_EQ(root_->ReadFile("/snmptrap.conf.log"),
              "defVersion 1\ndefCommunity \"zuvi\"\nmibs :\n");
}

TEST_F(IssueTrapTest, ToolOutsideThePathIsTakenFromTheAgentsDirectory) {
    std::filesystem::copy_file(AlarmStandInsDir() + "/snmptrap",
                               root_->SnmpdBinDir() + "/snmptrap");
    // Loads the agent's directory before PATH is narrowed and before IssueTrap() needs it as the
    // fallback place to look.
    LoadSnmpdBinPath();
    ScopedEnv path("PATH", StandInsDir().c_str());  // no snmptrap on it
    const int status = IssueTrap();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(Calls("snmptrap").size(), 1u);
    EXPECT_EQ(Calls("snmptrap")[0][0], "-v");
}

// The suffix goes on whether or not the device is known (the RAID monitor is
// not linked here, so md names are empty): managers that read the texts see
// one form for every md and drive alert.
TEST_F(IssueTrapTest, DeviceRowsWithoutAKnownDeviceStillGetTheSuffix) {
    // The last row has a valid number but no device: by the rule used for mount rows, (19 - 1) / 2
    // + 1 = 10, and no tenth file system is known.
    const char* const oids[] = {
        ".1.3.6.1.4.1.32473.1.9999.14.7.0", ".1.3.6.1.4.1.32473.1.9999.14.8.0",
        ".1.3.6.1.4.1.32473.1.9999.14.9.0", ".1.3.6.1.4.1.32473.1.9999.16.5.0",
        ".1.3.6.1.4.1.32473.1.9999.8.19.0",  // no such file system
    };
    for (const char* oid : oids) {
        TrapArgv.word[kTrapWordMessageOid] = oid;
        TrapArgv.word[kTrapWordText] = "md status";
        IssueTrap();
    }
    // Recorded calls leave out the program name, so the text, word 11 of TrapExecArgv(), is found
    // at index 10.
    const auto calls = Calls("snmptrap");
    ASSERT_EQ(calls.size(), std::size(oids));
    for (std::size_t i = 0; i < calls.size(); ++i)
        EXPECT_EQ(calls[i][10], "md status for /dev/") << oids[i];
}

TEST_F(IssueTrapTest, DriveRowsNameTheirMountedDevice) {
    root_->WriteFile("/etc/mtab", "/dev/sda1 / ext3 rw 0 0\n/dev/sdb2 /data ext3 rw 0 0\n");
    // Has to follow the write of mtab, since it loads the device list that IssueTrap() looks up.
    // The order of the lines gives the numbers: sda1 is device 1 and sdb2 is device 2.
    read_mountdev();
    struct Case {
        const char* oid;
        const char* text;
    };
    // Rows under 6.3 come three to a device and rows under 8 two to a device, with integer
    // division. So 6.3.1 gives (1 - 1) / 3 + 1 = 1 and 8.2 gives (2 - 1) / 2 + 1 = 1, both sda1.
    const Case cases[] = {
        {".1.3.6.1.4.1.32473.1.9999.6.3.1.0", "use is normal for /dev/sda1"},
        {".1.3.6.1.4.1.32473.1.9999.6.3.6.0", "use is normal for /dev/sdb2"},  // (6-1)/3+1 = 2
        {".1.3.6.1.4.1.32473.1.9999.8.3.0", "use is normal for /dev/sdb2"},    // (3-1)/2+1 = 2
        {".1.3.6.1.4.1.32473.1.9999.8.2.0", "use is normal for /dev/sda1"},
        {".1.3.6.1.4.1.32473.1.9999.6.2.0", "use is normal"},  // CPU texts: no device
        {".1.3.6.1.4.1.32473.1.9999.8.0", "use is normal"},    // no number after the prefix
    };
    for (const Case& c : cases) {
        TrapArgv.word[kTrapWordMessageOid] = c.oid;
        TrapArgv.word[kTrapWordText] = "use is normal";
        IssueTrap();
    }
    const auto calls = Calls("snmptrap");
    ASSERT_EQ(calls.size(), std::size(cases));
    for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i][10], cases[i].text) << i;
}

TEST_F(IssueTrapTest, DeviceNumberOfThreeDigitsEndsTheDaemon) {
    struct Case {
        const char* oid;
        const char* message;
    };
    // 100 is the first number past the allowed 0 to 99. The drive rows stay out of range even
    // after conversion to a device: (1000 - 1) / 3 + 1 = 334 and (999 - 1) / 2 + 1 = 500.
    const Case cases[] = {
        {".1.3.6.1.4.1.32473.1.9999.14.123.0",
         "Error #112(IssueTrap): MD_Status OID include wrong interface number(.1.3.6.1.4.1.32473.1.9999.14.123.0) in {0 ~ 99}!"},
        {".1.3.6.1.4.1.32473.1.9999.16.100.0", "Error #113(IssueTrap): MD_EXIST"},
        {".1.3.6.1.4.1.32473.1.9999.6.3.1000.0", "Error #71(IssueTrap): DRIVE RATE"},
        {".1.3.6.1.4.1.32473.1.9999.8.999.0", "Error #72(IssueTrap): DRIVE MOUNT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.oid);
        TrapArgv.word[kTrapWordMessageOid] = c.oid;
        ChildRun run = RunLoggedChild([] { IssueTrap(); });
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_THAT(run.log, HasSubstr(c.message));
    }
    // The number is checked before the tool is started, so a refused alert leaves no recorded
    // call.
    EXPECT_THAT(Calls("snmptrap"), IsEmpty());
}

// Whether a process is gone (or only waits to be reaped).
bool ProcessGone(pid_t pid) {
    // The kernel removes this entry once the process has been reaped, so failing to read a line
    // counts as gone.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return true;
    // The state letter follows the name in parentheses, and the name may itself contain a
    // parenthesis, hence the search from the end. In "123 (sleep) Z 1" the last one is at index 10
    // and the state at index 12.
    const std::size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// Alert bounds kept on a clock ten times faster than real time: each look at
// a running child moves it 10 ms and waits 1 ms.
class FastAlertClock {
  public:
    FastAlertClock() { SetAlertClock(AlertClock{Now, Pause}); }
    // Puts the default clock back even when a failed ASSERT leaves the test early, so later tests
    // do not run on the fast one.
    ~FastAlertClock() { SetAlertClock(AlertClock{}); }

  private:
    // Static because the clock is handed over as functions without an object. It is not reset
    // between tests, so a bound holds only if measured from a starting reading, not from zero.
    static inline std::atomic<long long> now_{0};
    static long long Now() { return now_.load(); }
    // Both steps matter: the jump lets a long bound expire quickly, while the short real sleep
    // gives the child time to run. A bound of 10 seconds, for example, takes 1000 pauses, a little
    // over one real second.
    static void Pause() {
        now_ += 10;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

TEST_F(IssueTrapTest, HungToolIsStoppedWithWhatItStarted) {
    ScopedEnv hang("QARN_STANDIN_HANG", "1");
    FastAlertClock clock;
    SysLogCapture log;
    // A stopped tool yields -1, distinct from the wait status of one that ended by itself.
    EXPECT_EQ(IssueTrap(), -1);
    EXPECT_THAT(
        log.Texts(),
        ElementsAre("Error #115(RunAlertChild): snmptrap did not end in time and was stopped!"));
    const pid_t sleeper = std::atoi(root_->ReadFile("/hung.pid").c_str());
    // atoi() gives 0 when the text holds no number. Stopping here keeps the loop below from taking
    // a nonexistent process 0 for a successful kill.
    ASSERT_GT(sleeper, 0);
    // The helper may need a moment to disappear after the signal, so this polls in real time for
    // up to 1000 x 10 ms = 10 seconds.
    for (int i = 0; i < 1000 && !ProcessGone(sleeper); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(ProcessGone(sleeper));
}

TEST_F(IssueTrapTest, HungToolsCannotHoldAPassPastItsBudget) {
    ScopedEnv hang("QARN_STANDIN_HANG", "1");
    FastAlertClock clock;
    SysLogCapture log;
    BeginAlertBudget();
    // The count has to exceed the number of bounds that fit in one pass, or the budget message
    // would not appear. Every call returns -1, whether its tool was stopped or never started.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(IssueTrap(), -1);
    EndAlertBudget();
    // Each child has its own bound, and the pass's budget holds that many.
    const std::vector<std::string> texts = log.Texts();
    // If four bounds fit, for example, the first four calls each log a stopped tool, the fifth
    // logs the spent budget, and the last three fail silently: five messages in all.
    const int perPass = kAlertPassSeconds / kAlertChildSeconds;
    ASSERT_EQ(texts.size(), static_cast<std::size_t>(perPass + 1));
    for (int i = 0; i < perPass; ++i) EXPECT_THAT(texts[i], HasSubstr("did not end in time"));
    EXPECT_EQ(
        texts.back(),
        "Error #115(RunAlertChild): No time left in this pass, snmptrap and the alerts after it not run!");
}

using AlertMailTest = AlarmTest;

TEST_F(AlertMailTest, TextIsExactlyTheLetter) {
    // A fixed time makes the letter repeatable. The expected date still goes through ctime_r(),
    // because it depends on the local time zone. That function ends its text with a newline, so
    // the single one added after it below produces the blank line.
    const std::time_t when = 1000000000;
    char ctimeText[64];
    ctime_r(&when, ctimeText);
    EXPECT_EQ(AlertMailText(when, "Fan 2 \"$x\" `y` \\z"),
              std::string("Subject: ORLO Alert Message\n\n==== Sender ==== \n  From ORLO\n\n"
                          "==== Time ====\n  ") +
                  ctimeText + "\n==== Description ====\n  Fan 2 \"$x\" `y` \\z\n\n");
}

TEST_F(AlertMailTest, SendsThroughStandardInputToEveryAddress) {
    SetOIDString(kEMailFromOid, "monitor@example.org");
    // The double blank must separate two addresses without producing an empty argument between
    // them.
    SetOIDString(kEMailToOid, "ops@example.org  noc+hw@example.org");
    // The letter carries the second in which it was built, which the test cannot know exactly.
    // Reading the clock on both sides bounds it, and the loop below tries each second in that
    // range, usually one or two.
    const std::time_t before = std::time(nullptr);
    const int status = SendAlertMail("The +5V Voltage is too High! $PATH \"q\" \\");
    const std::time_t after = std::time(nullptr);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_THAT(Calls("sendmail"),
                ElementsAre(ElementsAre("-f", "monitor@example.org", "-bm", "ops@example.org",
                                        "noc+hw@example.org")));
    const std::string mail = MailInput();
    bool matches = false;
    for (std::time_t t = before; t <= after && !matches; ++t)
        matches = mail == AlertMailText(t, "The +5V Voltage is too High! $PATH \"q\" \\");
    EXPECT_TRUE(matches) << mail;
    // The letter travels through standard input, so no temporary copy of it may be left on disk.
    EXPECT_FALSE(root_->Exists("/tmp/qarn.tmp"));
}

TEST_F(AlertMailTest, AddressesThatAreNotPlainSendNothing) {
    struct Case {
        const char* from;
        const char* to;
        const char* refused;
    };
    // The sender is judged as a whole, so "ro ot" is refused in full. Recipients are split at
    // blanks and the message names just the offending word. A list of nothing but blanks is
    // refused too, with empty parentheses.
    const Case cases[] = {
        {"-oQ/tmp/x", "root@localhost", "EMailFromAddress(-oQ/tmp/x)"},
        {"ro ot", "root@localhost", "EMailFromAddress(ro ot)"},
        {"root", "root@localhost |/bin/sh", "EMailToAddress(|/bin/sh)"},
        {"root", "ops@example.org -X/var/log/x", "EMailToAddress(-X/var/log/x)"},
        {"root", "\"/etc/passwd\"", "EMailToAddress(\"/etc/passwd\")"},
        {"root", "   ", "EMailToAddress()"},
        {"", "root@localhost", "EMailFromAddress()"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " / " + c.to);
        SetOIDString(kEMailFromOid, c.from);
        SetOIDString(kEMailToOid, c.to);
        // A fresh capture for each case lets the check below demand exactly one message from this
        // call.
        SysLogCapture log;
        EXPECT_EQ(SendAlertMail("alert"), -1);
        ASSERT_EQ(log.Texts().size(), 1u);
        EXPECT_THAT(log.Texts()[0], HasSubstr(std::string("Error #114(SendAlertMail): ") +
                                              c.refused + " is not a plain address"));
    }
    // One bad recipient stops the whole letter: in two cases a good address comes first, and still
    // nothing is sent.
    EXPECT_THAT(Calls("sendmail"), IsEmpty());
}

TEST(PlainMailAddress, Table) {
    struct Case {
        const char* address;
        bool plain;
    };
    // A dash is fine inside an address but not at its start, where sendmail would take the word
    // for an option. Blanks, separators, slashes and angle brackets are refused wherever they
    // stand.
    const Case cases[] = {
        {"root", true},
        {"root@localhost", true},
        {"a.b_c%d+e-f@x-y.org", true},
        {"-froot", false},
        {"", false},
        {"a b", false},
        {"a@b;c", false},
        {"a|b", false},
        {"/var/x", false},
        {"a\nb", false},
        {"<a@b>", false},
        {"a@b,c@d", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsPlainMailAddress(c.address), c.plain) << c.address;
}

using NonBlockSystemTest = AlarmTest;

TEST_F(NonBlockSystemTest, ProgramDoesNotInheritTheDaemonsBlockedSignals) {
    // The daemon keeps its timer and request signals blocked for its whole run.
    sigset_t block;
    sigset_t old;
    sigemptyset(&block);
    sigaddset(&block, SIGALRM);
    sigaddset(&block, SIGUSR1);
    // A signal mask survives both fork and exec, so blocking here reproduces what a started
    // program would inherit unless NonBlockSystem() clears it.
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &old), 0);
    const std::string out = root_->Real("/tmp/mask");
    // The output is written under another name and then renamed within the same directory. The
    // rename is atomic, so the polling below cannot find the file half written.
    EXPECT_EQ(NonBlockSystem(
                  ("grep SigBlk /proc/self/status > " + out + ".part; mv " + out + ".part " + out)
                      .c_str()),
              0);
    // Restores the saved mask so that the remaining tests in this process do not run with these
    // signals blocked.
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    for (int i = 0; i < 3000 && !root_->Exists("/tmp/mask"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The field is a hexadecimal mask in which signal n is bit n - 1. With the usual Linux numbers
    // 14 and 10, the two signals would show as 2200 at the end instead of zeros.
    EXPECT_EQ(root_->ReadFile("/tmp/mask"), "SigBlk:\t0000000000000000\n");
}

TEST_F(NonBlockSystemTest, StartsTheCommandWithoutKeepingAChild) {
    const std::string out = root_->Real("/tmp/started");
    // The sleep keeps the program running while the child check below is made, so that check
    // cannot pass merely because the program has already finished.
    EXPECT_EQ(NonBlockSystem(("sleep 1; echo done > " + out).c_str()), 0);
    // The intermediate child was reaped and the program is not ours.
    errno = 0;
    // With WNOHANG a child still running would give 0, and one waiting to be reaped would give its
    // pid. Only having no children at all gives -1 with ECHILD.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    // Compares the content rather than mere existence, because the shell creates the file before
    // echo has written to it.
    for (int i = 0; i < 3000 && root_->ReadFile("/tmp/started") != "done\n"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(root_->ReadFile("/tmp/started"), "done\n");
}

}  // namespace
}  // namespace qarn::test
