// The request-time tables: how an OID is classified, and each table's answer
// through qarn_dumb run as snmpd runs it, over fixture files, stand-in
// commands and the daemon's end of the request table.
#include "passhandler/special_table.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "abi/segment.h"
#include "common/shared_segment.h"
#include "sim/dmi_image.h"
#include "tests/passhandler/set_fixture.h"

namespace qarn::test {
namespace {

// Classification is checked without a segment or a child process. Form 0 means no table, and the
// rows with form 0 also require index, text and function to stay empty, so that a partial match
// leaves nothing behind.
TEST(SpecialTableClassifyTest, FormsIndexesAndWhatIsNoTable) {
    struct Case {
        std::string oid;
        int form;
        // The sign survives classification: -1 and -3 come back as they are, and it is the table's
        // answer that later refuses them.
        long index;
        // The log forms 2 to 5 carry the path of their file here and the PCI forms 6 to 8 their
        // class code; the others leave it empty.
        std::string text;
        // Nonzero for the forms the daemon answers (1, 11, 13 and 19) and 0 for those answered
        // without it.
        int32_t funcID;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {X(".2.1.5.0"),       1,  5, "", 201},
        {X(".2.1.0.0"),       1,  0, "", 201},
        {X(".2.2.1.3.0"),     2,  3, "/etc/qarn/orlo.log", 0},
        {X(".2.3.1.0.0"),     3,  0, "/var/log/messages", 0},
        {X(".2.2.2.-1.0"),    4, -1, "/etc/qarn/orlo.log", 0},
        {X(".2.3.2.2.0"),     5,  2, "/var/log/messages", 0},
        {X(".4.1.1.0"),       6,  0, "0300", 0},
        {X(".4.2.1.0"),       6,  0, "0200", 0},
        {X(".4.3.1.0"),       6,  0, "0100", 0},
        {X(".4.3.2.4.0"),     7,  4, "0100", 0},
        {X(".4.1.3.2.0"),     8,  2, "0300", 0},
        {X(".9.1.3.0"),       9,  3, "", 0},
        {X(".9.2.0"),        10,  0, "", 0},
        {X(".5.3.4.1.0"),    11,  1, "", 218},
        {X(".5.3.5.2.0"),    11,  2, "", 219},
        {X(".5.3.7.0"),      12,  0, "", 0},
        {X(".5.3.6.3.0"),    13,  3, "", 220},
        {X(".5.1.6.0"),      14,  0, "", 0},
        {X(".5.1.5.2.0"),    15,  2, "", 0},
        {X(".1.1.1.3.0"),    16,  0, "", 0},
        {X(".2.4.0"),        17,  0, "", 0},
        {X(".1.4.1.0"),      18,  0, "", 0},
        {X(".13.1.2.0"),     19,  2, "", 225},
        {X(".13.3.1.0"),     19,  1, "", 227},
        {X(".13.4.1.0"),     19,  1, "", 226},
        {X(".13.5.1.0"),     19,  1, "", 230},
        {X(".13.6.1.0"),     19,  1, "", 228},
        {X(".13.7.1.0"),     19,  1, "", 229},
        {X(".13.8.-3.0"),    19, -3, "", 231},
        {X(".18.4.24.192.168.1.0.24.192.168.1.7.0"), 20, 4, "", 0},
        {X(".19.2.1.0"),     21,  2, "", 0},
        {X(".20.3.2.1.0"),   22,  3, "", 0},
        {X(".21.2.3.0"),     23,  2, "", 0},
        {X(".26.1.1.0"),     24,  1, "", 0},
        {X(".17.2.0.0"),     25,  0, "", 0},
        // Not instances: the normal GET answers them.
        {X(".2.1.5"),         0,  0, "", 0},
        {X(".13.1.10"),       0,  0, "", 0},
        {X(".5.3.7"),         0,  0, "", 0},
        // Objects beside the tables.
        {X(".17.1.0"),        0,  0, "", 0},
        {X(".1.1.1.1.0"),     0,  0, "", 0},
        {E(".2.1.0"),         0,  0, "", 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.oid);
        // Which component becomes the index depends on the form. For .18.4 followed by two
        // addresses it is 4, directly after the table number, while for .2.3.2.2.0 it is the
        // component before the final 0.
        const SpecialTableMatch m = ClassifySpecialTable(c.oid.c_str());
        EXPECT_EQ(m.form, c.form);
        EXPECT_EQ(m.index, c.index);
        EXPECT_EQ(m.text, c.text);
        EXPECT_EQ(m.funcID, c.funcID);
    }
}

// Positions start at 1 and the leading dot opens no empty component. The second argument is the
// first position and the third is how many components to take.
TEST(SpecialTableClassifyTest, SubStringsCountComponentsFromTheFirstNumber) {
    const std::string oid = ".1.3.6.1.4.1.32473.1.9999.18.4.24.192.168.1.0.24.0";
    // Counting 1, 3, 6, 1, 4, 1 puts 32473 at position 7.
    EXPECT_EQ(GetOIDSubString(oid, 7, 1), "32473");
    EXPECT_EQ(GetOIDSubString(oid, 11, 1), "4");
    // Five components from position 12 on keep their inner dots but have none in front or behind,
    // which gives the prefix length and the address together.
    EXPECT_EQ(GetOIDSubString(oid, 12, 5), "24.192.168.1.0");
    EXPECT_EQ(GetOIDSubString(oid, 17, 9), "24.0");  // up to the end
    // The OID has 18 components; a start beyond them gives an empty string rather than an error.
    EXPECT_EQ(GetOIDSubString(oid, 40, 1), "");
}

TEST(SpecialTableClassifyTest, EscapingNeverCutsAnEscape) {
    // The limit the cases show is 1999 characters, so 1997 letters leave room for exactly two
    // more. An escaped newline needs two and fits; with one more letter in front it would need
    // 2000 and is dropped whole.
    const std::string a1997(1997, 'a');
    struct Case {
        std::string text;
        // Flags that combine with a bitwise or: kEscapeBytes alone leaves newlines as they are,
        // and 0 escapes nothing but still applies the length limit.
        unsigned escapes;
        std::string escaped;
    };
    // An escaped byte takes four characters, so 1997 + 4 exceeds the limit and \xff leaves nothing
    // behind, not even a lone backslash. Plain text has nothing to keep together and is cut at
    // exactly 1999.
    const std::vector<Case> cases = {
        {"one\ntwo\n", kEscapeNewlines, "one\\ntwo\\n"},
        {"caf\xc3\xa9\n", kEscapeBytes, "caf\\xc3\\xa9\n"},
        {"caf\xc3\xa9\n", kEscapeNewlines | kEscapeBytes, "caf\\xc3\\xa9\\n"},
        {"caf\xc3\xa9\n", 0, "caf\xc3\xa9\n"},
        {a1997 + "\n", kEscapeNewlines, a1997 + "\\n"},
        {a1997 + "a\n", kEscapeNewlines, a1997 + "a"},
        {a1997 + "\xff", kEscapeBytes, a1997},
        {a1997 + "abc", 0, a1997 + "ab"},
    };
    for (const Case& c : cases) {
        // The limit counts the escaped text, not the input, so escaping and cutting must happen
        // together; cutting first would let the escapes push the reply over the limit.
        const std::string escaped = EscapeReplyText(c.text, c.escapes);
        EXPECT_EQ(escaped, c.escaped) << c.text.substr(0, 20);
        EXPECT_LE(escaped.size(), kTableReplyMax);
    }
}

// Every GET of this fixture also empties the log and keeps what it found, so a test can look at
// the messages of its latest request without those of earlier ones.
class SpecialTableTest : public SetActionTest {
  protected:
    // qarn_dumb -g with the build's programs (get_pciinfo) on PATH.
    RunResult Get(const std::string& oid, std::vector<std::string> env = {}) {
        RunOptions options;
        options.extraPath = {root_.Real("/bin"), QARN_BIN_DIR};
        options.env = std::move(env);
        RunResult r = RunProgram({ProgramPath("qarn_dumb"), "-g", oid}, options);
        // Read after the program has ended, so that its messages are complete. The assignment
        // replaces the previous run's list.
        logged_ = AllMessages();
        return r;
    }
    std::string Out(const std::string& oid) { return Get(oid).out; }
    // Holds the messages of the last Get or Out alone; check it before making another request.
    std::vector<LoggedMessage> logged_;
};

// A log of 25 lines whose line i names month i (cycling), so the month order
// of a page shows.
std::string MonthLog(int lines, const std::string& extra = "") {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::string text;
    for (int i = 1; i <= lines; ++i)
        text += std::string(kMonths[(i - 1) % 12]) + " 1 00:00:00 line " + std::to_string(i) +
                (i == lines ? extra : "") + "\n";
    return text;
}

TEST_F(SpecialTableTest, LogPagesCountFromTheEndTenLinesEachInMonthOrder) {
    root_.WriteFile("/etc/qarn/orlo.log", MonthLog(25, " caf\xc3\xa9"));
    const std::vector<std::pair<long, std::string>> pages = {
        // Page 0: lines 16-25; Dec (24) first, Jan (25) last.
        {0,
         "Dec 1 00:00:00 line 24\\nNov 1 00:00:00 line 23\\nOct 1 00:00:00 line 22\\n"
         "Sep 1 00:00:00 line 21\\nAug 1 00:00:00 line 20\\nJul 1 00:00:00 line 19\\n"
         "Jun 1 00:00:00 line 18\\nMay 1 00:00:00 line 17\\nApr 1 00:00:00 line 16\\n"
         "Jan 1 00:00:00 line 25 caf\\xc3\\xa9"},
        {1,
         "Dec 1 00:00:00 line 12\\nNov 1 00:00:00 line 11\\nOct 1 00:00:00 line 10\\n"
         "Sep 1 00:00:00 line 9\\nAug 1 00:00:00 line 8\\nJul 1 00:00:00 line 7\\n"
         "Jun 1 00:00:00 line 6\\nMar 1 00:00:00 line 15\\nFeb 1 00:00:00 line 14\\n"
         "Jan 1 00:00:00 line 13"},
        {2,
         "May 1 00:00:00 line 5\\nApr 1 00:00:00 line 4\\nMar 1 00:00:00 line 3\\n"
         "Feb 1 00:00:00 line 2\\nJan 1 00:00:00 line 1"},
        {3, ""},
    };
    // The page number is the table index itself, so counting starts at 0.
    for (const auto& [page, text] : pages) {
        const std::string oid = X(".2.2.2." + std::to_string(page) + ".0");
        EXPECT_EQ(Out(oid), StringAnswer(oid, text)) << page;
    }
    EXPECT_EQ(Out(X(".2.2.1.2.0")), IntegerAnswer(X(".2.2.1.2.0"), 1));
    EXPECT_EQ(Out(X(".2.2.1.3.0")), IntegerAnswer(X(".2.2.1.3.0"), 0));
    // A negative page is answered without reading the file.
    EXPECT_EQ(Out(X(".2.2.2.-1.0")), StringAnswer(X(".2.2.2.-1.0"), ""));
    // The companion object agrees with the empty text: a negative page counts as one without
    // lines.
    EXPECT_EQ(Out(X(".2.2.1.-1.0")), IntegerAnswer(X(".2.2.1.-1.0"), 0));
}

TEST_F(SpecialTableTest, SystemLogIsTheHostsOwnOrNothing) {
    // Neither log file exists yet, and that is an ordinary answer, not a failed request.
    EXPECT_EQ(Out(X(".2.3.1.0.0")), IntegerAnswer(X(".2.3.1.0.0"), 0));
    EXPECT_EQ(Out(X(".2.3.2.0.0")), StringAnswer(X(".2.3.2.0.0"), ""));
    // snmpd runs the program, so a missing log must not print a complaint on standard error.
    EXPECT_EQ(Get(X(".2.3.2.0.0")).err, "");
    // Debian's log.
    root_.WriteFile("/var/log/syslog", MonthLog(3));
    // The object is bound to /var/log/messages, but with that file missing the answer comes from
    // /var/log/syslog.
    EXPECT_EQ(Out(X(".2.3.1.0.0")), IntegerAnswer(X(".2.3.1.0.0"), 1));
    EXPECT_EQ(Out(X(".2.3.2.0.0")), StringAnswer(X(".2.3.2.0.0"),
                                                 "Mar 1 00:00:00 line 3\\nFeb 1 00:00:00 line 2\\n"
                                                 "Jan 1 00:00:00 line 1"));
    // Both files exist now. The one-line log replaces the three-line answer, which proves that
    // /var/log/messages is preferred.
    root_.WriteFile("/var/log/messages", MonthLog(1));
    EXPECT_EQ(Out(X(".2.3.2.0.0")), StringAnswer(X(".2.3.2.0.0"), "Jan 1 00:00:00 line 1"));
}

// A display, a network and a storage function; the id list names only the
// network card.
void WritePciTree(const TestRoot& root) {
    // The fields are kept as the text that the files of the sysfs tree hold, so hexadecimal values
    // keep their 0x prefix.
    struct Fn {
        const char* location;
        const char* cls;
        const char* vendor;
        const char* device;
        const char* irq;
        const char* resource;
    };
    // One function for each class the tables ask for. The network card's resource has an all-zero
    // middle line, an unused range that must not appear in the details; its first line is reported
    // as memory and its third as I/O ports.
    const Fn functions[] = {
        {"0000:00:02.0", "0x030000", "0x8086", "0x2572", "0", ""},
        {"0000:00:03.0", "0x020000", "0x8086", "0x100e", "11",
         "0x00000000febc0000 0x00000000febdffff 0x0000000000040200\n"
         "0x0000000000000000 0x0000000000000000 0x0000000000000000\n"
         "0x000000000000c000 0x000000000000c03f 0x0000000000040101\n"},
        {"0000:01:04.0", "0x010000", "0x1000", "0x0030", "10", ""},
    };
    for (const Fn& f : functions) {
        // One directory per function, named by its location, as Linux lays it out below
        // /sys/bus/pci/devices.
        const std::string dir = std::string("/sys/bus/pci/devices/") + f.location;
        root.WriteFile(dir + "/class", std::string(f.cls) + "\n");
        root.WriteFile(dir + "/vendor", std::string(f.vendor) + "\n");
        root.WriteFile(dir + "/device", std::string(f.device) + "\n");
        root.WriteFile(dir + "/subsystem_vendor", "0x8086\n");
        root.WriteFile(dir + "/subsystem_device", "0x001e\n");
        root.WriteFile(dir + "/irq", std::string(f.irq) + "\n");
        // Written as it stands, since the text carries its own newlines and is empty for two of
        // the functions.
        root.WriteFile(dir + "/resource", f.resource);
    }
    // Indentation gives the level: a vendor has none, a device one tab and a subsystem two.
    // Devices 2572 and 0030 are missing on purpose of the expected answers, which name their
    // vendor and fall back to the number. Since 1000 is both a vendor and a device of 8086, a
    // search that ignored the level would mix them up.
    root.WriteFile("/usr/share/misc/pci.ids",
                   "# comment\n1000  Broadcom / LSI\n\t0001  53c810\n"
                   "8086  Intel Corporation\n\t1000  82542 Gigabit Ethernet Controller (Fiber)\n"
                   "\t100e  82540EM Gigabit Ethernet Controller\n"
                   "\t\t8086 001e  PRO/1000 MT Desktop Adapter\n"
                   "C 02  Network controller\n\t00  Ethernet controller\n");
}

// Tables .4.1, .4.2 and .4.3 stand for classes 0300, 0200 and 0100. Below each, .1 counts the
// functions, .2 names one and .3 gives its details. Rows count from 1, so with one function per
// class both row 0 and row 2 are empty.
TEST_F(SpecialTableTest, PciTablesAskGetPciInfo) {
    WritePciTree(root_);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {X(".4.1.1.0"), IntegerAnswer(X(".4.1.1.0"), 1)},
        {X(".4.2.1.0"), IntegerAnswer(X(".4.2.1.0"), 1)},
        {X(".4.3.1.0"), IntegerAnswer(X(".4.3.1.0"), 1)},
        {X(".4.2.2.1.0"),
         StringAnswer(X(".4.2.2.1.0"), "Intel Corporation 82540EM Gigabit Ethernet Controller")},
        {X(".4.1.2.1.0"), StringAnswer(X(".4.1.2.1.0"), "Intel Corporation device 2572")},
        {X(".4.3.2.1.0"), StringAnswer(X(".4.3.2.1.0"), "Broadcom / LSI device 0030")},
        {X(".4.2.3.1.0"), StringAnswer(X(".4.2.3.1.0"),
                                       "Location: 0000:00:03.0\\nID: 8086:100e\\n"
                                       "Subsystem: 8086:001e\\nIRQ: 11\\n"
                                       "Memory: 0xfebc0000-0xfebdffff\\nI/O ports: 0xc000-0xc03f")},
        // Rows past the last have no text; a negative row runs nothing.
        {X(".4.2.2.2.0"), StringAnswer(X(".4.2.2.2.0"), "")},
        {X(".4.2.3.0.0"), StringAnswer(X(".4.2.3.0.0"), "")},
        {X(".4.2.2.-1.0"), StringAnswer(X(".4.2.2.-1.0"), "")},
    };
    for (const auto& [oid, answer] : cases) EXPECT_EQ(Out(oid), answer) << oid;

    // Without the id list the ids stand for the names.
    unlink(root_.Real("/usr/share/misc/pci.ids").c_str());
    EXPECT_EQ(Out(X(".4.2.2.1.0")), StringAnswer(X(".4.2.2.1.0"), "vendor 8086 device 100e"));
}

TEST_F(SpecialTableTest, GetPciInfoRefusesAnIncompleteCommandLine) {
    WritePciTree(root_);
    // In turn: no arguments, an option without its value, a class that is not hexadecimal, -v
    // together with -d, and a stray operand.
    for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                                 {"-c"},
                                                 {"-c", "zz"},
                                                 {"-c", "0200", "-i", "1", "-v", "-d"},
                                                 {"-c", "0200", "extra"}}) {
        std::vector<std::string> argv = {ProgramPath("get_pciinfo")};
        argv.insert(argv.end(), args.begin(), args.end());
        const RunResult r = RunProgram(argv);
        // The exit code is 2 and standard output stays empty, so a caller reading the output can't
        // take a usage error for a count.
        EXPECT_EQ(r.ExitCode(), 2) << argv.size();
        EXPECT_EQ(r.out, "");
    }
    // A class alone is a complete command and prints the count. It also shows that the refusals
    // above come from their arguments and not from the tree.
    EXPECT_EQ(RunProgram({ProgramPath("get_pciinfo"), "-c", "0200"}).out, "1\n");
}

// Processors whose long flag lines put the second past the first 8,095
// bytes of the file.
std::string CpuInfo() {
    // Two such lines exceed 10,000 bytes before the third processor begins, so a reader that stops
    // at a fixed buffer would lose it.
    const std::string flags(5000, 'f');
    std::string text;
    const char* const models[] = {"Model A", "Model B", "Model C"};
    // Each processor gets its own figures, 2000, 2100 and 2200 MHz with 256, 512 and 1024 KB of
    // cache, so an answer taken from the wrong block shows.
    for (int i = 0; i < 3; ++i)
        text += "processor\t: " + std::to_string(i) + "\nmodel name\t: " + models[i] +
                "\ncpu MHz\t\t: " + std::to_string(2000 + 100 * i) +
                ".499\ncache size\t: " + std::to_string(256 << i) + " KB\nflags\t\t: " + flags +
                "\n\n";
    return text;
}

TEST_F(SpecialTableTest, ProcessorTablesReadTheWholeCpuInfo) {
    // The processor count comes from the running host, not from the test root, so the expected
    // values have to follow it.
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    // A row above the online count answers "N/A" even if the file describes it; with two
    // processors online, row 3 would not show "Model C".
    if (online < 3)
        GTEST_SKIP() << "needs three online processors";
    root_.WriteFile("/proc/cpuinfo", CpuInfo());
    // Points the child at the test root's /proc, where the prepared file is; it has to be passed
    // with each request, as Get keeps no environment between calls.
    const std::string proc = "QARN_PROC=" + root_.Real("/proc");
    // The file lists three processors, but the answer is the host's online count.
    EXPECT_EQ(Get(X(".5.1.6.0"), {proc}).out, IntegerAnswer(X(".5.1.6.0"), online));
    // Rows count from 1, while the file numbers its processors from 0: row 2 is "processor : 1".
    // The fraction .499 is not shown. Row 0 and the row after the last online processor lie just
    // outside the range.
    const std::vector<std::pair<long, std::string>> cpus = {
        {1, "Model A 2000 (256 KB cache)"},
        {2, "Model B 2100 (512 KB cache)"},
        {3, "Model C 2200 (1024 KB cache)"},
        {0, "N/A"},
        {online + 1, "N/A"},
    };
    for (const auto& [i, text] : cpus) {
        const std::string oid = X(".5.1.5." + std::to_string(i) + ".0");
        EXPECT_EQ(Get(oid, {proc}).out, StringAnswer(oid, text));
    }
    // On a larger host row 4 is in range but has no block in the file, so it answers with an empty
    // name and zeros instead of "N/A".
    if (online > 3) {
        EXPECT_EQ(Get(X(".5.1.5.4.0"), {proc}).out,
                  StringAnswer(X(".5.1.5.4.0"), " 0 (0 KB cache)"));
    }

    // Without the file: nothing on standard error, the message in syslog.
    unlink(root_.Real("/proc/cpuinfo").c_str());
    const RunResult r = Get(X(".5.1.5.1.0"), {proc});
    EXPECT_EQ(r.out, StringAnswer(X(".5.1.5.1.0"), "N/A"));
    EXPECT_EQ(r.err, "");
    // Exactly one message from this one request; the runs before it were drained by their own Get.
    ASSERT_EQ(logged_.size(), 1u);
    EXPECT_EQ(logged_[0].identity, "qarn_dumb");
    // The message names /proc/cpuinfo, not the test root's path that was really tried.
    EXPECT_EQ(logged_[0].text, "open file /proc/cpuinfo failed!!");
}

TEST_F(SpecialTableTest, FixedObjectsAndCommands) {
    EXPECT_EQ(Out(X(".2.4.0")), IntegerAnswer(X(".2.4.0"), 0));
    EXPECT_EQ(Out(X(".1.4.1.0")), IntegerAnswer(X(".1.4.1.0"), 0));
    root_.WriteFile("/lspci-n.out",
                    "00:03.0 0200: 8086:100e (rev 02)\n01:04.0 0180: 105a:4d30 (rev 02)\n"
                    "02:04.0 0180: 105a:4d30 (rev 02)\n");
    EXPECT_EQ(Out(X(".1.4.1.0")), IntegerAnswer(X(".1.4.1.0"), 2));
    const std::string date = Out(X(".1.1.1.3.0"));
    // The date changes from run to run, so the OID and type are compared and the text is just
    // required to be there.
    EXPECT_EQ(date.rfind(X(".1.1.1.3.0") + "\nstring\n", 0), 0u) << date;
    // An empty answer would be 9 characters longer than the OID: 8 for the type line with its
    // newlines and 1 for the closing newline. It would fail here.
    EXPECT_GT(date.size(), X(".1.1.1.3.0").size() + 10);
    // Without segments the discovery table counts none.
    EXPECT_EQ(Out(X(".18.1.0")), IntegerAnswer(X(".18.1.0"), 0));
    EXPECT_EQ(Out(X(".20.1.0")), StringAnswer(X(".20.1.0"), ""));
}

TEST_F(SpecialTableTest, CpuModulesComeFromTheBiosTable) {
    // Without a BIOS table the answer is an empty string and not a missing object.
    EXPECT_EQ(Out(X(".17.2.0.0")), StringAnswer(X(".17.2.0.0"), ""));
    sim::DmiImage dmi;
    dmi.AddBiosInfo("MORVATH", "QB62.1.07");
    dmi.AddProcessor("CPU1", "Xeon", 2400, sim::kDmiCpuPopulatedEnabled);
    // The empty socket still has its own record, so it takes up number 2 without giving a text.
    dmi.AddProcessor("CPU2", "Xeon", 2400, sim::kDmiCpuEmpty);
    ASSERT_TRUE(dmi.WriteMemFile(root_.Real("/dev/mem")));
    // Index 0 gathers the populated sockets into one text and puts "CPU n: " in front; higher
    // indexes give a single socket without that prefix. An empty socket and a number past the last
    // one look the same to the caller.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {X(".17.2.0.0"), "CPU 1: Xeon (2400MHz)"},
        {X(".17.2.1.0"), "Xeon (2400MHz)"},
        {X(".17.2.2.0"), ""},  // the empty socket
        {X(".17.2.3.0"), ""},
    };
    for (const auto& [oid, text] : cases) EXPECT_EQ(Out(oid), StringAnswer(oid, text)) << oid;
}

TEST_F(SpecialTableTest, MountCountReadsTheMountTableAndLogsUnreadableFigures) {
    // The two disk mounts are counted and proc is not, hence 2.
    root_.WriteFile("/etc/mtab",
                    "/dev/sda1 / ext3 rw 0 0\n/dev/sda2 /home ext3 rw 0 0\n"
                    "proc /proc proc rw 0 0\n");
    root_.WriteFile("/bin/df",
                    "#!/bin/sh\necho 'Filesystem 1K-blocks Used Available Use% Mounted on'\n"
                    "echo '/dev/sda1 1000 400 600 40% /'\necho '/dev/sda2 lots'\n",
                    0755);
    const RunResult r = Get(X(".5.3.7.0"));
    // The unreadable df line does not lower the count, which still includes /home.
    EXPECT_EQ(r.out, IntegerAnswer(X(".5.3.7.0"), 2));
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(logged_.size(), 1u);
    EXPECT_EQ(logged_[0].identity, "qarn_dumb");
    EXPECT_EQ(logged_[0].text, "fscanf failed on df output");
}

// Tables the daemon answers: the request names the reply slot, the function
// and the index, and the slot's text is the answer.
TEST_F(SpecialTableTest, DaemonTablesAskForTheirSlotAndPrintIt) {
    struct Case {
        std::string oid;
        int32_t funcID;
        // Travels in the request's SetValue, the field that holds the new value when a SET makes
        // the request.
        int32_t index;
        std::string slotText;
        std::string answer;
    };
    // The slot's text is a string answer even where it looks like a number. A newline in it is
    // escaped, so that one reply stays on one line, and an empty slot gives an empty string.
    const std::vector<Case> cases = {
        {X(".2.1.0.0"), 201, 0, "1$2$Temperature$", "1$2$Temperature$"},
        {X(".5.3.4.2.0"), 218, 2, "/home", "/home"},
        {X(".5.3.5.1.0"), 219, 1, "/dev/sda1", "/dev/sda1"},
        {X(".5.3.6.1.0"), 220, 1, "a\nb", "a\\nb"},
        {X(".13.1.0.0"), 225, 0, "2", "2"},
        {X(".13.3.1.0"), 227, 1, "raid1", "raid1"},
        {X(".13.4.1.0"), 226, 1, "md0", "md0"},
        {X(".13.5.1.0"), 230, 1, "0", "0"},
        {X(".13.6.2.0"), 228, 2, "sda1,sdb1", "sda1,sdb1"},
        {X(".13.7.1.0"), 229, 1, "", ""},
        {X(".13.8.1.0"), 231, 1, "1:2", "1:2"},
    };
    // Started first, since the writer checks for and signals a living daemon. This one ignores the
    // signal, and the RequestServer below completes the entries in its place.
    ReplaceDaemon(true);
    RequestServer daemonEnd;
    // How many requests the server should have seen so far, and with that the index of the next
    // one.
    std::size_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.oid);
        const int slot = ReplySlotOfFunc(c.funcID);
        // The text is put in place before the GET because the reader prints whatever the slot
        // holds once its request is done. The size includes the terminating zero, so kReplyTextMax
        // characters fit.
        StrCopy(ReplySlotText(Segment().base, slot), c.slotText.c_str(), kReplyTextMax + 1);
        EXPECT_EQ(Out(c.oid), StringAnswer(c.oid, c.answer));
        const std::vector<SeenRequest> requests = daemonEnd.Seen();
        // This has to stop the test on a mismatch, as the checks below index the list with seen.
        // It also proves that one GET makes exactly one request.
        ASSERT_EQ(requests.size(), seen + 1);
        EXPECT_EQ(requests[seen].funcID, c.funcID);
        EXPECT_EQ(requests[seen].setValue, c.index);
        // For these functions the field carries the number of the reply slot and not the slot of a
        // MIB row.
        EXPECT_EQ(requests[seen].mibRowIndex, slot);
        ++seen;
    }
    // A negative index asks nothing.
    EXPECT_EQ(Out(X(".13.1.-1.0")), StringAnswer(X(".13.1.-1.0"), ""));
    // An empty answer alone could also come from an empty slot; the unchanged count proves that
    // the daemon was never asked.
    EXPECT_EQ(daemonEnd.Seen().size(), seen);
}

}  // namespace
}  // namespace qarn::test
