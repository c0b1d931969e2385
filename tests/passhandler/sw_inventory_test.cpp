// The software inventory and the service tables as qarn_dumb answers them,
// over fixture init scripts, module lists and stand-in commands.
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/passhandler/pass_fixture.h"

namespace qarn::test {
namespace {

// Tests lay out their files under root_ first and then start the program through Get or Set. Each
// call is a new run, so a file changed between two calls is what the second call sees.
class SWInventoryTest : public PassHandlerTest {
  protected:
    // The base set-up runs first. The two directories then exist even for tests that put nothing
    // in them, such as the process test, which writes no /proc files.
    void SetUp() override {
        PassHandlerTest::SetUp();
        root_.MakeDir("/proc");
        root_.MakeDir("/stand-ins");
    }
    // Starts qarn_dumb with root_'s /bin on the extra path, where the process test puts its own
    // ps. The run replaces logged_, so a test has to check the messages before its next Get or
    // Set.
    RunResult Run(const std::vector<std::string>& args, std::vector<std::string> env = {}) {
        RunOptions options;
        options.extraPath = {root_.Real("/bin")};
        options.env = std::move(env);
        options.env.push_back("QARN_PROC=" + root_.Real("/proc"));
        std::vector<std::string> argv = {ProgramPath("qarn_dumb")};
        argv.insert(argv.end(), args.begin(), args.end());
        RunResult r = RunProgram(argv, options);
        logged_ = DumbMessages();
        return r;
    }
    // Returns the printed answer and drops the exit code, so a failed list shows up as an empty
    // string answer or in logged_.
    std::string Get(const std::string& oid, std::vector<std::string> env = {}) {
        return Run({"-g", oid}, std::move(env)).out;
    }
    // Returns the exit code alone. The tests expect 0 for an action carried out and 1 for one
    // refused.
    int Set(const std::string& oid, const std::string& name) {
        return Run({"-s", oid, "string", name}).ExitCode();
    }
    void Answer(const std::string& command, const std::string& text) {
        root_.WriteFile("/stand-ins/" + command + ".out", text);
    }
    // The init scripts append to this log and nothing clears it during a test, so later
    // expectations repeat the earlier lines.
    std::string InitLog() { return root_.ReadFile("/initd.log"); }

    // Three System V services (atd running) and two xinetd services.
    void Services() {
        // Level 3 picks the column of the chkconfig table that counts. sshd is on at 2, 4 and 5
        // but off at 3, so it is expected as off.
        Answer("runlevel", "N 3\n");
        Answer("chkconfig",
               "sshd            0:off   1:off   2:on    3:off   4:on    5:on    6:off\n"
               "atd             0:off   1:off   2:off   3:on    4:on    5:on    6:off\n"
               "xinetd          0:off   1:off   2:off   3:on    4:on    5:on    6:off\n"
               "xinetd based services:\n"
               "        telnet: on\n"
               "        chargen:        off\n");
        // Each script records its own base name and its first argument: /etc/init.d/atd called
        // with start appends "atd start".
        const std::string log = "echo \"${0##*/} $1\" >>\"$QARN_ROOT/initd.log\"\n";
        // The description runs over two lines. The backslash, the line break, the leading # and
        // the white space have to shrink to one space, giving "by at at the time given."
        root_.WriteFile("/etc/init.d/atd",
                        "#!/bin/sh\n# chkconfig: 345 95 5\n"
                        "# description: Runs commands scheduled by at \\\n"
                        "#\t   at the time given.\n" +
                            log,
                        0755);
        root_.WriteFile("/etc/init.d/sshd", "#!/bin/sh\n# description: Secure shell.\n" + log,
                        0755);
        root_.WriteFile("/etc/init.d/xinetd", "#!/bin/sh\n# description: The super server.\n" + log,
                        0755);
        root_.WriteFile("/etc/xinetd.d/telnet", "# description: The telnet server.\n");
        root_.WriteFile("/etc/xinetd.d/chargen", "# description: A chargen server.\n");
        // atd alone gets a lock file, and it alone of the three System V services is expected with
        // its first state on.
        root_.WriteFile("/var/lock/subsys/atd", "");
    }

    // Loaded modules, the dependency list in both of its forms, and a card
    // whose driver is not loaded.
    void Modules() {
        // The directory carries the running kernel's release, so the fixture fits whatever machine
        // runs the test.
        utsname u{};
        uname(&u);
        const std::string dir = std::string("/lib/modules/") + u.release;
        // The third field is the use count, which comes back as the third field of the list: 0 for
        // vfat, 1 for ne and fat.
        root_.WriteFile(
            "/proc/modules",
            "vfat 20000 0 - Live 0x0\nne 9000 1 - Live 0x0\nfat 40000 1 vfat, Live 0x0\n");
        // vfat uses relative .ko paths on one line, while ne uses absolute .o paths continued by
        // backslashes. Both reduce to bare names, so ne's dependencies read "8390 crc".
        root_.WriteFile(dir + "/modules.dep",
                        "kernel/fs/vfat/vfat.ko: kernel/fs/fat/fat.ko\nkernel/fs/fat/fat.ko:\n" +
                            dir + "/kernel/drivers/net/ne.o: \\\n\t" + dir +
                            "/kernel/drivers/net/8390.o \\\n\t" + dir + "/kernel/misc/crc.o\n\n");
        // There is no modinfo answer for fat, so its description is expected to be empty.
        Answer("modinfo.vfat", "filename:       " + dir +
                                   "/kernel/fs/vfat/vfat.ko\nlicense:        GPL\n"
                                   "description:    VFAT filesystem support\n");
        Answer("modinfo.ne",
               "filename:    " + dir + "/kernel/drivers/net/ne.o\ndescription: NE2000 driver\n");
        Answer("modinfo.e1000", "filename:       /x/e1000.ko\ndescription:    Intel(R) PRO/1000\n");
        // The vendor and device ids join this table to the lspci lines: 8086:100e leads to e1000.
        // The driver name "ignore" must produce no entry.
        root_.WriteFile("/usr/share/hwdata/pcitable",
                        "0x8086\t0x100e\t\"e1000\"\t\"Intel|82540EM\"\n"
                        "0x1234\t0x0001\t\"ignore\"\t\"Nothing\"\n");
        // The lines come with and without the word Class. Two cards share 8086:100e, yet e1000 may
        // be listed once only.
        root_.WriteFile("/lspci-n.out",
                        "00:03.0 Class 0200: 8086:100e (rev 02)\n"
                        "00:04.0 0200: 8086:100e (rev 02)\n"
                        "00:05.0 0000: 1234:0001\n");
    }

    // Messages read after the latest Run.
    std::vector<std::string> logged_;
};

TEST_F(SWInventoryTest, ServicesListRunningAndConfiguredStates) {
    Services();
    // A record is name:running:configured:description, ended by a backslash and an n as two
    // characters, which keeps the list on one line. System V services come first, then xinetd
    // ones, each group by name: chargen precedes telnet although chkconfig prints telnet first.
    EXPECT_EQ(Get(X(".19.1.0.0")),
              StringAnswer(X(".19.1.0.0"),
                           "atd:on:on: Runs commands scheduled by at at the time given.\\n"
                           "sshd:off:off: Secure shell.\\n"
                           "xinetd:off:on: The super server.\\n"
                           "chargen:off:off: A chargen server.\\n"
                           "telnet:on:on: The telnet server.\\n"));
}

TEST_F(SWInventoryTest, ServiceActionsRunTheListedServicesScriptOnly) {
    Services();
    // The number after .19.6 chooses the action: 2 starts, 3 stops and 4 restarts.
    EXPECT_EQ(Set(X(".19.6.2.0"), "atd"), 0);
    EXPECT_EQ(Set(X(".19.6.4.0"), "sshd"), 0);
    EXPECT_EQ(InitLog(), "atd start\nsshd restart\n");
    // An xinetd service: chkconfig with the name as one word, then xinetd.
    EXPECT_EQ(Set(X(".19.6.3.0"), "telnet"), 0);
    // The -- ends the options, so a name beginning with a dash would still be taken as a name.
    EXPECT_NE(root_.StandInLog().find("chkconfig -- telnet off\n"), std::string::npos);
    EXPECT_EQ(InitLog(), "atd start\nsshd restart\nxinetd restart\n");
    // Unlisted names and paths run nothing.
    for (const std::string& name :
         {std::string("cron"), std::string("../init.d/atd"), std::string("atd; reboot"),
          std::string("$(reboot)"), std::string("")}) {
        EXPECT_EQ(Set(X(".19.6.2.0"), name), 1) << name;
    }
    // An operation that is no action fails with its message.
    EXPECT_EQ(Set(X(".19.6.5.0"), "atd"), 1);
    // atd is a listed service, so this failure comes from operation 5 and not from the name.
    EXPECT_EQ(logged_, std::vector<std::string>{"Error #2034(swSetServ):  atd failed!"});
    EXPECT_EQ(InitLog(), "atd start\nsshd restart\nxinetd restart\n");
    EXPECT_EQ(root_.StandInLog().find("reboot"), std::string::npos);
}

TEST_F(SWInventoryTest, ModulesListDependenciesAndUnloadedDrivers) {
    Modules();
    // A record is name:loaded:use count:dependencies:description. Loaded modules come first by
    // name, then e1000 with 0:0 because its card is present but its driver is not.
    EXPECT_EQ(Get(X(".19.2.0.0")), StringAnswer(X(".19.2.0.0"),
                                                "fat:1:1::\\n"
                                                "ne:1:1:8390 crc:NE2000 driver\\n"
                                                "vfat:1:0:fat:VFAT filesystem support\\n"
                                                "e1000:0:0::Intel(R) PRO/1000\\n"));
    // Without the PCI id table (Debian) the list fails whole.
    unlink(root_.Real("/usr/share/hwdata/pcitable").c_str());
    EXPECT_EQ(Get(X(".19.2.0.0")), StringAnswer(X(".19.2.0.0"), ""));
    // The inner failure is logged before the caller that gives up because of it.
    EXPECT_EQ(logged_,
              (std::vector<std::string>{"Error #2019(lspci): fopen failed : pcitable",
                                        "Error #2036(swGetMod): invoke function failed: lspci"}));
}

TEST_F(SWInventoryTest, ModuleActionsRunTheStandInsWithTheName) {
    Modules();
    // Operation 4 unloads and then loads, 2 loads and 3 unloads, the same numbering as for
    // services.
    EXPECT_EQ(Set(X(".19.7.4.0"), "vfat"), 0);
    EXPECT_EQ(Set(X(".19.7.2.0"), "e1000"), 0);
    EXPECT_EQ(Set(X(".19.7.3.0"), "fat"), 0);
    // An unknown module, a path, two names in one and a 200-character name are all refused; the
    // comparison at the end shows that none reached insmod or rmmod.
    for (const std::string& name : {std::string("ext4"), std::string("x/vfat"),
                                    std::string("vfat fat"), std::string(200, 'v')}) {
        EXPECT_EQ(Set(X(".19.7.2.0"), name), 1) << name.substr(0, 10);
    }
    std::string actions;
    std::istringstream log(root_.StandInLog());
    // rfind with position 0 is a starts-with test, so lines of other commands are skipped and the
    // order of the two kinds is kept.
    for (std::string line; std::getline(log, line);)
        if (line.rfind("insmod ", 0) == 0 || line.rfind("rmmod ", 0) == 0)
            actions += line + "\n";
    EXPECT_EQ(actions, "rmmod vfat\ninsmod vfat\ninsmod e1000\nrmmod fat\n");
}

TEST_F(SWInventoryTest, ProcessesComeTenToAPage) {
    std::string ps = "COMMAND   PID %CPU %MEM STAT\n";
    std::vector<std::string> records;
    // With 25 processes, pages 1 and 2 are full and page 3 holds the last five, records 20 to 24.
    for (int i = 0; i < 25; ++i) {
        const std::string name = "proc" + std::to_string(i);
        ps += name + " " + std::to_string(100 + i) + " 0.5 1.0 S\n";
        records.push_back(name + ":" + std::to_string(100 + i) + ":0.5:1.0:S\\n");
    }
    // The quoted EOF keeps the shell from expanding the text. The heading line is part of the
    // output but of no expected record.
    root_.WriteFile("/bin/ps", "#!/bin/sh\ncat <<'EOF'\n" + ps + "EOF\n", 0755);
    auto join = [&](std::size_t from, std::size_t to) {
        std::string text;
        for (std::size_t i = from; i < to; ++i) text += records[i];
        return text;
    };
    // Page 0 stands for the whole list.
    EXPECT_EQ(Get(X(".19.3.0.0")), StringAnswer(X(".19.3.0.0"), join(0, 25)));
    EXPECT_EQ(Get(X(".19.3.1.0")), StringAnswer(X(".19.3.1.0"), join(0, 10)));
    EXPECT_EQ(Get(X(".19.3.3.0")), StringAnswer(X(".19.3.3.0"), join(20, 25)));
    EXPECT_TRUE(logged_.empty());
    // Page 4 would start at record 30, past the 25 there are, so the answer is empty and the page
    // number is logged.
    EXPECT_EQ(Get(X(".19.3.4.0")), StringAnswer(X(".19.3.4.0"), ""));
    EXPECT_EQ(logged_, std::vector<std::string>{"Error #2020(CtlSWInfo): Can't find page: 4!"});
}

TEST_F(SWInventoryTest, PackagesArriveOnOneLine) {
    // zlib is given first and bash expected first, which shows that the list is sorted.
    Answer("rpm", "zlib:1.2.11:Tue 02 Jan 2024\nbash:5.1:Mon 01 Jan 2024\n");
    const std::string all = "bash:5.1:Mon 01 Jan 2024\\nzlib:1.2.11:Tue 02 Jan 2024\\n";
    EXPECT_EQ(Get(X(".19.4.0.0")), StringAnswer(X(".19.4.0.0"), all));
    EXPECT_EQ(Get(X(".19.4.1.0")), StringAnswer(X(".19.4.1.0"), all));
    EXPECT_EQ(Get(X(".19.4.2.0")), StringAnswer(X(".19.4.2.0"), ""));
    // No package tool: nothing.
    unlink(root_.Real("/stand-ins/rpm.out").c_str());
    EXPECT_EQ(Get(X(".19.4.0.0")), StringAnswer(X(".19.4.0.0"), ""));
}

TEST_F(SWInventoryTest, EnvironmentShowsNamesAndOnlyHarmlessValues) {
    const std::string text =
        Get(X(".19.5.0.0"), {"QARN_TEST_SECRET=hunter2", "LANG=C", "LC_ALL=C"});
    // The separator in front ties the match to the whole name, and the one right after the colon
    // shows that the value was left out.
    EXPECT_NE(text.find("\\nQARN_TEST_SECRET:\\n"), std::string::npos) << text;
    EXPECT_NE(text.find("LANG:C\\n"), std::string::npos) << text;
    EXPECT_NE(text.find("LC_ALL:C\\n"), std::string::npos) << text;
    EXPECT_NE(text.find("PATH:" + StandInsDir()), std::string::npos) << text;
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
    // Functions past the lists answer nothing more.
    EXPECT_EQ(Get(X(".19.9.0.0")), StringAnswer(X(".19.9.0.0"), ""));
}

TEST_F(SWInventoryTest, DiskListAndNicStatistics) {
    root_.WriteFile("/proc/net/dev",
                    "Inter-|   Receive                                                |  Transmit\n"
                    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    "
                    "packets errs drop fifo colls carrier compressed\n"
                    "  eth0: 1000 10 3 4 0 0 0 0 2000 20 5 6 0 0 0 0\n");
    // Errors are received plus sent, 3 + 5 = 8. The next check does the same for drops, 4 + 6 =
    // 10.
    EXPECT_EQ(Get(X(".26.1.1.0")), IntegerAnswer(X(".26.1.1.0"), 8));
    EXPECT_EQ(Get(X(".26.2.1.0")), IntegerAnswer(X(".26.2.1.0"), 10));
    // An unanswered function prints the OID line with no type or value after it.
    EXPECT_EQ(Get(X(".26.4.1.0")), X(".26.4.1.0") + "\n");
    // Slots count from 1 to 10.
    for (const std::string& slot : {std::string("0"), std::string("11"), std::string("3")})
        EXPECT_EQ(Get(X(".21.2." + slot + ".0")), StringAnswer(X(".21.2." + slot + ".0"), "$"));
}

}  // namespace
}  // namespace qarn::test
