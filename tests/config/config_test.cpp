// install_path.conf and orlo.conf: reading the directories, writing and
// reading the settings, and the core-voltage limits of a first start.
#include "common/config.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "abi/orlo_ioctl.h"
#include "common/program_role.h"
#include "tests/config/conf_segment.h"
#include "tests/config/fatal_run.h"
#include "tests/support/sys_log_capture.h"
#include "tests/support/test_root.h"

namespace qarn {
namespace {

using test::ConfSegment;
using test::RunFatal;
using test::TestRoot;

// Gives the logical path, without the test root. WriteFile, ReadFile and Exists take it like this;
// direct system calls need root.Real() around it.
std::string ConfFile(const char* name) {
    return std::string(TestRoot::kConfPath) + "/" + name;
}

// A newline at the end adds no empty line, and a last line without one is still returned: for
// "a\nb" the end is set to the size, 3, and the next start, 4, ends the loop.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// A line without '=' comes back whole, because find() then gives npos and substr() takes
// everything.
std::vector<std::string> Keys(const std::string& text) {
    std::vector<std::string> keys;
    for (const std::string& line : Lines(text)) keys.push_back(line.substr(0, line.find('=')));
    return keys;
}

// Names in the configuration directory, hidden ones included.
std::vector<std::string> DirEntries(const std::string& dir) {
    // A directory that cannot be opened gives an empty list. The names come in the directory's own
    // order, so an exact comparison suits a single expected entry.
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        ::closedir(d);
    }
    return names;
}

// A stand-in for /dev/orlo that answers the core-voltage command.
struct FakeDevice {
    // The values handed out for the two CPUs, which the voltage limits are worked out from.
    int32_t cpu1 = 1700;
    int32_t cpu2 = 0;
    // Makes every command fail with -1 and EAGAIN, as a real ioctl would report it. The command is
    // recorded all the same.
    bool fail = false;
    std::vector<unsigned long> commands;

    // The returned function keeps a pointer to this object, so the FakeDevice must outlive every
    // use of it. The tests read the recorded commands from the same object afterwards.
    DeviceIoctl Ioctl() {
        return [this](unsigned long command, void* arg) {
            commands.push_back(command);
            if (fail) {
                errno = EAGAIN;
                return -1;
            }
            if (command == CheckVCOREConfIoctl) {
                // The caller must pass an MBConfData for this command. Just the two voltages are
                // written, and the rest of the record stays as it was.
                auto* record = static_cast<MBConfData*>(arg);
                record->CPU1Vcore = cpu1;
                record->CPU2Vcore = cpu2;
            }
            return 0;
        };
    }
};

// --- install_path.conf

TEST(ReadConfPathTest, LastMatchingLineWins) {
    TestRoot root;
    root.WriteFile(
        kInstallPathConf,
        "ConfPath=/etc/qarn/first;\nSnmpdBinPath=/usr/bin;\nConfPath=/etc/qarn/second;\n");
    EXPECT_STREQ(ReadConfPath("ConfPath"), "/etc/qarn/second");
    // The result is also left in ConfPathBuffer, which therefore holds the path of the latest
    // call, whichever tag that asked for.
    EXPECT_STREQ(ConfPathBuffer(), "/etc/qarn/second");
    EXPECT_STREQ(ReadConfPath("SnmpdBinPath"), "/usr/bin");
    EXPECT_STREQ(ConfPathBuffer(), "/usr/bin");
}

TEST(ReadConfPathTest, FailuresAreFatalWithTheirMessages) {
    // One character past 80. It gets message 11, where a shorter tag that is not found gets
    // message 12.
    const std::string longTag(81, 't');
    // In the relative case a usable line stands before the bad one. The last match decides even
    // so: the reader reports an error and does not fall back on the earlier directory.
    struct Case {
        const char* what;
        const char* content;  // nullptr: no file
        std::string tag;
        std::string message;
    } cases[] = {
        {"no file", nullptr, "ConfPath",
         "Error #13(ReadConfPath): Can't find /etc/qarn/install_path.conf!"},
        {"no such tag", "SnmpdBinPath=/usr/bin;\n", "ConfPath",
         "Error #12(ReadConfPath): No such tag(ConfPath) in /etc/qarn/install_path.conf!"},
        {"tag of 81 characters", "SnmpdBinPath=/usr/bin;\n", longTag,
         "Error #11(ReadConfPath): No such tag(" + longTag + ") in /etc/qarn/install_path.conf!"},
        {"line without '='", "ConfPath /etc/qarn;\n", "ConfPath",
         "Error #10(ReadConfPath): Can't find '=' in 80 column!"},
        {"line without ';'", "ConfPath=/etc/qarn\n", "ConfPath",
         "Error #9(ReadConfPath): Can't find ending symbol in 80 column!"},
        // The files would land at the top of the root, or beside the program.
        {"empty ConfPath", "ConfPath=;\n", "ConfPath",
         "Error #12(ReadConfPath): No such tag(ConfPath) in /etc/qarn/install_path.conf!"},
        {"relative ConfPath", "ConfPath=/etc/qarn;\nConfPath=etc/qarn;\n", "ConfPath",
         "Error #12(ReadConfPath): No such tag(ConfPath) in /etc/qarn/install_path.conf!"},
        {"a directory", "", "ConfPath",
         "Error #14(ReadConfPath): Can't open /etc/qarn/install_path.conf!"},
    };
    for (const Case& c : cases) {
        TestRoot root;
        // The test root comes with an install_path.conf of its own. It has to go first, both for
        // the case without a file and to free the name for the directory.
        std::remove(root.Real(kInstallPathConf).c_str());
        // This case is chosen by its label, because its empty content would otherwise ask for an
        // empty file.
        if (std::string(c.what) == "a directory")
            root.MakeDir(kInstallPathConf);
        else if (c.content != nullptr)
            root.WriteFile(kInstallPathConf, c.content);
        // The client is the role in which some other fatal exits print "not-writable", so the
        // empty output checked below says something.
        SetProgramRole(ProgramRole::kClient);
        test::FatalResult r = RunFatal([&] { ReadConfPath(c.tag.c_str()); });
        EXPECT_EQ(r.exitCode, 1) << c.what;
        ASSERT_EQ(r.messages.size(), 1u) << c.what;
        EXPECT_EQ(r.messages[0], c.message) << c.what;
        EXPECT_EQ(r.identities[0], "qarn") << c.what;
        // These exits print no pass reply, even in a client.
        EXPECT_EQ(r.out, "") << c.what;
    }
}

// --- orlo.conf

class OrloConfTest : public ::testing::Test {
  protected:
    // The role and the fan table belong to the process, not to the fixture or the segment. Without
    // this, a test would see the client role or the fan values that an earlier one left behind.
    void SetUp() override {
        SetProgramRole(ProgramRole::kDaemon);
        for (FanConfEntry* f = FanConfTable(); f != FanConfTable() + kFanConfCount; ++f)
            *f = FanConfEntry{};
    }
    std::string OrloConf() const { return root.ReadFile(ConfFile("orlo.conf")); }

    // The order matters: the segment is built from the root, and members are destroyed in reverse,
    // so the segment is unregistered before the root cleans up.
    TestRoot root;
    test::SysLogCapture log;
    ConfSegment segment{root};
};

TEST_F(OrloConfTest, WritesEverySavedRowInTableOrder) {
    segment.HwConf().ASRTimeOut = 7;
    segment.Slots()[kSlotSNMPSetTimeOut].Value = 180;
    segment.Slots()[kSlotEventActionOccured].Value = 1;
    segment.Slots()[kSlotEventActionLoopPreventTime].Value = 30;
    segment.Row(".1.3.6.1.4.1.32473.1.2.5.0").Value = 20;
    // A negative threshold is written as it stands, as "-5" in the text below.
    segment.Row(".1.3.6.1.4.1.32473.1.6.2.0").Value = -5;
    WriteConfFile();
    // Status rows, alert texts, triggers and the other string rows are not
    // saved; the two e-mail rows come last as texts.
    EXPECT_EQ(OrloConf(),
              "ASRTimeOut=7;\n"
              "SNMPSetTimeOut=180;\n"
              "EventActionOccured=1;\n"
              "EventActionLoopPreventTime=30;\n"
              "PollFreq=20;\n"
              "Vcore1HighLimit=3220;\n"
              "Vcore1LowLimit=2380;\n"
              "Vcore1WarningHighLimit=3080;\n"
              "Vcore1WarningLowLimit=2520;\n"
              "Vcore2HighLimit=3220;\n"
              "Vcore2LowLimit=2380;\n"
              "Vcore2WarningHighLimit=3080;\n"
              "Vcore2WarningLowLimit=2520;\n"
              "ASREnable=0;\n"
              "CPU1TemperatureHighLimit=-5;\n"
              "CPU1TemperatureWarningHighLimit=70;\n"
              "CPU2TemperatureHighLimit=80;\n"
              "CPU2TemperatureWarningHighLimit=70;\n"
              "EMailEnable=0;\n"
              "EMailFromAddress=root;\n"
              "EMailToAddress=root@localhost;\n");
    // A write in which no line is skipped logs nothing.
    EXPECT_TRUE(log.Texts().empty());
}

TEST_F(OrloConfTest, RewriteReplacesTheFileWholeThroughARename) {
    root.WriteFile(ConfFile("orlo.conf"), "Stale=1;\nFan5Divisor=4;\n", 0640);
    // Holds the inode number for the comparison below. The new file exists beside the old one
    // until the rename, so the two cannot share a number.
    struct stat before;
    ASSERT_EQ(::stat(root.Real(ConfFile("orlo.conf")).c_str(), &before), 0);
    WriteConfFile();
    struct stat after;
    ASSERT_EQ(::stat(root.Real(ConfFile("orlo.conf")).c_str(), &after), 0);
    // A new file took the old one's place (no merge), with the old mode, and
    // no temporary file is left beside it.
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(OrloConf().find("Stale"), std::string::npos);
    // The first key is a current setting, so the new text was not appended to the old.
    EXPECT_EQ(Keys(OrloConf()).front(), "ASRTimeOut");
    EXPECT_EQ(DirEntries(root.Real(TestRoot::kConfPath)), std::vector<std::string>{"orlo.conf"});

    // A first file gets 0644 whatever the process umask.
    std::remove(root.Real(ConfFile("orlo.conf")).c_str());
    // With an umask of 0 nothing is masked off, so the result shows the mode the writer itself
    // chose. The umask belongs to the whole process and is put back right after the write.
    mode_t old = ::umask(0);
    WriteConfFile();
    ::umask(old);
    ASSERT_EQ(::stat(root.Real(ConfFile("orlo.conf")).c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0644u);
}

TEST_F(OrloConfTest, LineTheReaderCannotReadBackIsNotWritten) {
    // "EMailFromAddress=" and ";" leave 61 characters of a 79-character line.
    const std::string fits(79 - std::strlen("EMailFromAddress=;"), 'a');
    struct Case {
        const char* what;
        std::string from;
        bool fromWritten;
        const char* message;
    } cases[] = {
        {"79 characters", fits, true, nullptr},
        {"80 characters", fits + "b", false,
         "Warning #49(WriteConfFile): The line of EMailFromAddress is longer than 79 characters, not written!"},
        {"a line break", "root\nASREnable=1", false,
         "Warning #50(WriteConfFile): The value of EMailFromAddress holds ';' or a line break, not written!"},
        {"a ';'", "root;x", false,
         "Warning #50(WriteConfFile): The value of EMailFromAddress holds ';' or a line break, not written!"},
    };
    const std::string fromOid = ".1.3.6.1.4.1.32473.1.19.6.0";
    for (const Case& c : cases) {
        // A new capture for each case, so that a warning from one case is not counted in the next.
        test::SysLogCapture capture;
        // Text() returns a pointer to const, but the bytes lie in the writable segment. The test
        // changes them directly, which lets it store values that the writer has to refuse.
        char* text = const_cast<char*>(segment.Text(fromOid.c_str()));
        std::snprintf(text, 150, "%s", c.from.c_str());
        WriteConfFile();
        std::vector<std::string> keys = Keys(OrloConf());
        bool written = std::find(keys.begin(), keys.end(), "EMailFromAddress") != keys.end();
        EXPECT_EQ(written, c.fromWritten) << c.what;
        // The other lines are written, and no line injects a setting.
        EXPECT_EQ(keys.back(), "EMailToAddress") << c.what;
        // The one ASREnable is the table's own row. Had the value with the line break been
        // written, its second half would make it two.
        EXPECT_EQ(std::count(keys.begin(), keys.end(), "ASREnable"), 1) << c.what;
        for (const std::string& line : Lines(OrloConf())) EXPECT_LE(line.size(), 79u) << c.what;
        if (c.message == nullptr)
            EXPECT_TRUE(capture.Texts().empty()) << c.what;
        else
            EXPECT_EQ(capture.Texts(), std::vector<std::string>{c.message}) << c.what;
    }
}

TEST_F(OrloConfTest, WriteFailureIsFatal) {
    // The configuration directory is missing: nothing can be created there.
    root.WriteFile(kInstallPathConf, "ConfPath=/etc/qarn/missing;\n");
    // Needed for the output checked below: it is the client that prints the reply.
    SetProgramRole(ProgramRole::kClient);
    test::FatalResult r = RunFatal([] { WriteConfFile(); });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.messages, std::vector<std::string>{
                              "Error #26(WriteConfFile): Can't open /etc/qarn/missing/orlo.conf!"});
    // A client prints its pending pass reply before this exit.
    EXPECT_EQ(r.out, "not-writable\n");

    // A ConfPath of the longest value a line holds still names a path of
    // 80 characters or less here, so the "%-80s" form has no case.
}

// A fatal message inside the rewrite ends the process through exit(); the
// temporary file goes with it, and the old file stays.
TEST_F(OrloConfTest, AFatalMessageInsideTheRewriteLeavesNoTemporaryFile) {
    root.WriteFile(ConfFile("orlo.conf"), "PollFreq=20;\n");
    // The e-mail row is gone from the table: its text is fatal to look up.
    std::strcpy(segment.Row(".1.3.6.1.4.1.32473.1.19.7.0").OID, ".1.3.6.1.4.1.32473.1.19.99.0");
    // The e-mail texts are the last lines of orlo.conf, so this failure belongs to the end of the
    // rewrite, not to its start.
    test::FatalResult r = RunFatal([] { WriteConfFile(); });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.messages,
              std::vector<std::string>{
                  "Error #30(GetOIDString): Can't find OID(.1.3.6.1.4.1.32473.1.19.7.0)!"});
    // exit() does not run the destructors of local objects, so a guard on the stack of
    // WriteConfFile would not be enough to remove the temporary file.
    EXPECT_EQ(DirEntries(root.Real(TestRoot::kConfPath)), std::vector<std::string>{"orlo.conf"});
    // The rename was not reached, so the settings from before are still in force.
    EXPECT_EQ(OrloConf(), "PollFreq=20;\n");
}

TEST_F(OrloConfTest, ReadsSettingsIntoTheSegment) {
    // Besides the plain settings, this holds a value with a leading blank, a key that nothing
    // knows, and a speed grade for fan 1. The last two must pass without an error and change
    // nothing.
    root.WriteFile(ConfFile("orlo.conf"),
                   "ASRTimeOut=9;\n"
                   "SNMPSetTimeOut=60;\n"
                   "EventActionOccured=1;\n"
                   "EventActionLoopPreventTime=45;\n"
                   "PollFreq=20;\n"
                   "ASREnable=1;\n"
                   "Vcore1HighLimit= -3;\n"
                   "UnknownKey=5;\n"
                   "Fan3SpeedGrade=7;\n"
                   "Fan12Divisor=8;\n"
                   "Fan1SpeedGrade=3;\n"
                   "EMailFromAddress=ops@example.org;\n"
                   "EMailToAddress=admin@example.org;\n");
    int hardwareActions = 0;
    FakeDevice device;
    // The second argument is the action run once the file's settings are in the segment. Counting
    // its calls tells a file that was read from one that had to be created.
    ReadConfFile(device.Ioctl(), [&] { ++hardwareActions; });
    EXPECT_EQ(segment.HwConf().ASRTimeOut, 9);
    EXPECT_EQ(segment.Slots()[kSlotSNMPSetTimeOut].Value, 60);
    EXPECT_EQ(segment.Slots()[kSlotEventActionOccured].Value, 1);
    EXPECT_EQ(segment.Slots()[kSlotEventActionLoopPreventTime].Value, 45);
    EXPECT_EQ(segment.Row(".1.3.6.1.4.1.32473.1.2.5.0").Value, 20);
    EXPECT_EQ(segment.Row(".1.3.6.1.4.1.32473.1.4.1.0").Value, 1);
    // This setting lives in two places, the table row and the hardware record, and the reader must
    // bring both up to date.
    EXPECT_EQ(segment.HwConf().ASREnable, 1);
    EXPECT_EQ(segment.Row(".1.3.6.1.4.1.32473.1.2.12.0").Value, -3);
    EXPECT_STREQ(segment.Text(".1.3.6.1.4.1.32473.1.19.6.0"), "ops@example.org");
    EXPECT_STREQ(segment.Text(".1.3.6.1.4.1.32473.1.19.7.0"), "admin@example.org");
    // Fans 1 and 2 have no speed-grade key; the others fill the fan table.
    const FanConfEntry* fans = FanConfTable();
    // The table counts from 0 and the keys from 1, so Fan3SpeedGrade lands in entry 2 and
    // Fan12Divisor in entry 11.
    EXPECT_EQ(fans[0].GradeSet, 0);
    EXPECT_EQ(fans[2].GradeSet, 1);
    EXPECT_EQ(fans[2].Grade, 7);
    EXPECT_EQ(fans[11].DivisorSet, 1);
    EXPECT_EQ(fans[11].Divisor, 8);
    // The two flags are independent: a divisor alone must not mark the grade as set.
    EXPECT_EQ(fans[11].GradeSet, 0);
    // A file that was read is applied to the hardware once; the device is
    // not asked for voltages.
    EXPECT_EQ(hardwareActions, 1);
    EXPECT_TRUE(device.commands.empty());
}

// A stored setting outside the range a SET would allow (a file cut short or
// written by hand) takes its default, with a warning: a poll interval of 0
// ran the threshold pass once, a negative one never.
TEST_F(OrloConfTest, StoredSettingsOutsideTheirRangeTakeTheirDefault) {
    struct Case {
        std::string line;
        // A line sets one of the three, so the other two columns repeat what the loop stores
        // before the read: 5, 180 and 10.
        int32_t asrTimeOut, setTimeOut, pollFreq;
        std::string warning;  // "" for none
    } cases[] = {
        {"PollFreq=1;", 5, 180, 1, ""},
        {"PollFreq=10000;", 5, 180, 10000, ""},
        {"PollFreq=0;", 5, 180, 10,
         "Warning #60(ReadConfFile): The stored PollFreq=0 is outside 1..10000, 10 is used!"},
        {"PollFreq=-5;", 5, 180, 10,
         "Warning #60(ReadConfFile): The stored PollFreq=-5 is outside 1..10000, 10 is used!"},
        {"PollFreq=10001;", 5, 180, 10,
         "Warning #60(ReadConfFile): The stored PollFreq=10001 is outside 1..10000, 10 is used!"},
        {"SNMPSetTimeOut=1;", 5, 1, 10, ""},
        {"SNMPSetTimeOut=0;", 5, 180, 10,
         "Warning #60(ReadConfFile): The stored SNMPSetTimeOut=0 is outside 1..10800, 180 is "
         "used!"},
        {"ASRTimeOut=255;", 255, 180, 10, ""},
        {"ASRTimeOut=0;", 5, 180, 10,
         "Warning #60(ReadConfFile): The stored ASRTimeOut=0 is outside 1..255, 5 is used!"},
        {"ASRTimeOut=256;", 5, 180, 10,
         "Warning #60(ReadConfFile): The stored ASRTimeOut=256 is outside 1..255, 5 is used!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The segment is shared by all cases. Without this reset, an accepted value such as
        // PollFreq=10000 would still be there in the next case.
        segment.HwConf().ASRTimeOut = 5;
        segment.Slots()[kSlotSNMPSetTimeOut].Value = 180;
        segment.Row(".1.3.6.1.4.1.32473.1.2.5.0").Value = 10;
        root.WriteFile(ConfFile("orlo.conf"), c.line + "\n");
        test::SysLogCapture capture;
        FakeDevice device;
        // An empty action is accepted: the settings are read, and there is nothing to run
        // afterwards.
        ReadConfFile(device.Ioctl(), {});
        EXPECT_EQ(segment.HwConf().ASRTimeOut, c.asrTimeOut);
        EXPECT_EQ(segment.Slots()[kSlotSNMPSetTimeOut].Value, c.setTimeOut);
        EXPECT_EQ(segment.Row(".1.3.6.1.4.1.32473.1.2.5.0").Value, c.pollFreq);
        // The whole list is compared, so a second warning or one for a value in range would fail
        // the case too.
        EXPECT_EQ(capture.Texts(), c.warning.empty() ? std::vector<std::string>{}
                                                     : std::vector<std::string>{c.warning});
    }
}

// A configuration file that is a directory opens, and every read of it ends
// the file: the reader would go on with its defaults without a word.
TEST_F(OrloConfTest, AConfigurationFileThatIsADirectoryIsAnError) {
    root.MakeDir(ConfFile("orlo.conf"));
    SetProgramRole(ProgramRole::kClient);
    FakeDevice device;
    test::FatalResult r = RunFatal([&] { ReadConfFile(device.Ioctl(), {}); });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.messages, std::vector<std::string>{
                              "Error #24(ReadConfFile): Can't open /etc/qarn/conf/orlo.conf!"});
}

TEST_F(OrloConfTest, WrittenFileReadsBackTheSameSettings) {
    segment.HwConf().ASRTimeOut = 12;
    segment.Slots()[kSlotSNMPSetTimeOut].Value = 33;
    segment.Row(".1.3.6.1.4.1.32473.1.2.5.0").Value = 77;
    segment.Row(".1.3.6.1.4.1.32473.1.19.1.0").Value = 1;
    WriteConfFile();
    const std::string written = OrloConf();
    // This segment takes the fixture's place as the registered one and starts from the table's own
    // rows. PollFreq is 10 there, so the 77 checked below can have come from the file alone.
    ConfSegment fresh{root};
    FakeDevice device;
    ReadConfFile(device.Ioctl(), {});
    EXPECT_EQ(fresh.HwConf().ASRTimeOut, 12);
    EXPECT_EQ(fresh.Slots()[kSlotSNMPSetTimeOut].Value, 33);
    EXPECT_EQ(fresh.Row(".1.3.6.1.4.1.32473.1.2.5.0").Value, 77);
    EXPECT_EQ(fresh.Row(".1.3.6.1.4.1.32473.1.19.1.0").Value, 1);
    // Writes from the new segment. The same text again shows that no saved setting was lost or
    // altered on the way through the file.
    WriteConfFile();
    EXPECT_EQ(OrloConf(), written);
}

TEST_F(OrloConfTest, MissingFileIsCreatedWithTheBoardsVoltageLimits) {
    int hardwareActions = 0;
    FakeDevice device;
    device.cpu1 = 1700;
    device.cpu2 = 1500;
    // The root holds no orlo.conf yet, so the reader takes the path that creates one: it asks the
    // device for the voltages, derives the limits and writes the file. The hardware action is not
    // run on this path.
    ReadConfFile(device.Ioctl(), [&] { ++hardwareActions; });
    EXPECT_EQ(hardwareActions, 0);
    EXPECT_EQ(device.commands, std::vector<unsigned long>{CheckVCOREConfIoctl});
    // The answer of the device ends up in the segment's own hardware record, not just in the
    // limits.
    EXPECT_EQ(segment.HwConf().CPU1Vcore, 1700);
    EXPECT_EQ(segment.HwConf().CPU2Vcore, 1500);
    // The limits are 1.15, 1.1, 0.9 and 0.85 times the voltage. For 1700 that is 1955, 1870, 1530
    // and 1445; for 1500 it is 1725, 1650, 1350 and 1275.
    const std::string conf = OrloConf();
    for (const char* line : {"Vcore1HighLimit=1955;\n", "Vcore1WarningHighLimit=1870;\n",
                             "Vcore1WarningLowLimit=1530;\n", "Vcore1LowLimit=1445;\n",
                             "Vcore2HighLimit=1725;\n", "Vcore2WarningHighLimit=1650;\n",
                             "Vcore2WarningLowLimit=1350;\n", "Vcore2LowLimit=1275;\n"})
        EXPECT_NE(conf.find(line), std::string::npos) << line;
}

TEST_F(OrloConfTest, CpuTemperatureLimitsFollowTheMonitorType) {
    // Types 0 and 1 share one pair of limits, 2 and 6 the other. Both CPUs get the same pair.
    struct Case {
        int32_t monitor;
        int32_t high;
        int32_t warningHigh;
    } cases[] = {{0, 80, 70}, {1, 80, 70}, {2, 90, 85}, {6, 90, 85}};
    for (const Case& c : cases) {
        // A new segment starts each case from the table's 80 and 70, so limits set by one case
        // cannot carry over into the next.
        ConfSegment fresh{root};
        fresh.HwConf().WBLM78Connect = c.monitor;
        FakeDevice device;
        InitVcoreLimits(device.Ioctl());
        for (const char* oid : {".1.3.6.1.4.1.32473.1.6.2.0", ".1.3.6.1.4.1.32473.1.6.7.0"})
            EXPECT_EQ(fresh.Row(oid).Value, c.high) << c.monitor;
        for (const char* oid : {".1.3.6.1.4.1.32473.1.6.4.0", ".1.3.6.1.4.1.32473.1.6.9.0"})
            EXPECT_EQ(fresh.Row(oid).Value, c.warningHigh) << c.monitor;
    }
}

TEST(VcoreLimitTest, ProductIsRoundedToSinglePrecisionThenTruncated) {
    // The fraction is cut off, not rounded: 1750 x 1.15 is 2012.5 and gives 2012, and 1333 x 0.85
    // is 1133.05 and gives 1133.
    struct Case {
        int32_t nominal;
        double factor;
        int32_t limit;
    } cases[] = {
        // 1700 x 1.15 is 1954.99999... in double precision; as a float it is
        // 1955, so the limit is not one millivolt short.
        {1700, 1.15, 1955}, {1700, 1.1, 1870},  {1700, 0.9, 1530}, {1700, 0.85, 1445},
        {1750, 1.15, 2012}, {1333, 0.85, 1133}, {0, 1.15, 0},      {3500, 1.1, 3850},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VcoreLimit(c.nominal, c.factor), c.limit) << c.nominal << " x " << c.factor;
}

TEST_F(OrloConfTest, ReaderFailuresAreFatal) {
    // In the long case 17 + 61 + 1 characters fill the first read of 79 and make a good line. The
    // 21 that follow are read as a line of their own, and that one has no '='.
    struct Case {
        const char* what;
        std::string content;
        std::string message;
    } cases[] = {
        {"no ';'", "PollFreq=20\n",
         "Error #18(ReadConfFile): Can't find ending symbol in 80 column!"},
        {"100 characters, the rest without '='",
         "EMailFromAddress=" + std::string(61, 'a') + ";" + std::string(21, 'b') + "\n",
         "Error #19(ReadConfFile): Can't find '=' in 80 column!"},
    };
    // Set so that the empty output means something: errors in reading the file print no reply even
    // in a client, unlike errors in creating or writing it.
    SetProgramRole(ProgramRole::kClient);
    for (const Case& c : cases) {
        root.WriteFile(ConfFile("orlo.conf"), c.content);
        FakeDevice device;
        test::FatalResult r = RunFatal([&] { ReadConfFile(device.Ioctl(), {}); });
        EXPECT_EQ(r.exitCode, 1) << c.what;
        EXPECT_EQ(r.messages, std::vector<std::string>{c.message}) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
    }
}

TEST_F(OrloConfTest, VoltageProbeFailureIsFatal) {
    SetProgramRole(ProgramRole::kClient);
    FakeDevice device;
    device.fail = true;
    // Calls the creating step directly, without going through the reader.
    test::FatalResult r = RunFatal([&] { CreateConfFile(device.Ioctl()); });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.messages, std::vector<std::string>{
                              "Error #15(CreateConfFile): CheckVCOREConfIoctl ioctl error!"});
    // The message goes out under the daemon's name although the role is the client's.
    EXPECT_EQ(r.identities, std::vector<std::string>{"qarn_agent"});
    EXPECT_EQ(r.out, "not-writable\n");
    // No file may be left after a failed probe. A later ReadConfFile would take it for a
    // configured system and would not ask for the voltages again.
    EXPECT_FALSE(root.Exists(ConfFile("orlo.conf")));
}

TEST(OrloConfDefaultTableTest, WritesTheKeysOfTheDefaultTable) {
    TestRoot root;
    // The daemon's whole table, with its strings linked, because the writer looks up the e-mail
    // texts through those links.
    ConfSegment segment{root, ConfSegment::Table::kDefault};
    WriteConfFile();
    std::vector<std::string> keys = Keys(root.ReadFile(ConfFile("orlo.conf")));
    // 4 settings, 212 thresholds, 34 settings, 1 poll interval, 2 addresses.
    ASSERT_EQ(keys.size(), 253u);
    // The first four are the settings kept outside the table; from PollFreq on the keys follow the
    // order of the rows.
    const std::vector<std::string> head = {
        "ASRTimeOut",
        "SNMPSetTimeOut",
        "EventActionOccured",
        "EventActionLoopPreventTime",
        "PollFreq",
        "TemperatureHighLimit",
        "TemperatureLowLimit",
        "TemperatureWarningHighLimit",
        "TemperatureWarningLowLimit",
        "Vcore1HighLimit",
    };
    // The count asserted above also keeps these ranges, and the one for the tail, inside the list.
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + head.size()), head);
    const std::vector<std::string> tail = {"NIC8RateHighLimit", "NIC8RateWarningHighLimit",
                                           "EMailFromAddress", "EMailToAddress"};
    EXPECT_EQ(std::vector<std::string>(keys.end() - tail.size(), keys.end()), tail);
    // The keys are checked as they are spelled in the table, EnventActionTimer included. Under
    // another spelling, a value in an existing file would become an unknown key and be passed
    // over.
    for (const char* key :
         {"ASREnable", "ChassisEnable", "RebootSystemEnable", "BackPlane4DrivePowerOff",
          "EnventActionTimer", "CPU2ChassisFanSpeedGrade", "EMailEnable", "CPURateEnable",
          "Drive20RateWarningHighLimit"})
        EXPECT_EQ(std::count(keys.begin(), keys.end(), key), 1) << key;
    // Triggers and status rows are never saved.
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "BackPlane1ReMap"), 0);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "X"), 0);
}

}  // namespace
}  // namespace qarn
