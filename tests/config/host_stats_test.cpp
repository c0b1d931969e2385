// Host statistics against fixture proc files, a fixture mtab and a df
// stand-in that prints a fixture listing.
#include "common/host_stats.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/program_role.h"
#include "tests/config/fatal_run.h"
#include "tests/support/program_runner.h"
#include "tests/support/scoped_env.h"
#include "tests/support/sys_log_capture.h"
#include "tests/support/test_root.h"

namespace qarn {
namespace {

using test::ScopedEnv;
using test::TestRoot;

class HostStatsTest : public ::testing::Test {
  protected:
    HostStatsTest()
        : proc_("QARN_PROC", root_.Real("/proc").c_str()),
          path_("PATH", (test::StandInsDir() + ":" + root_.Real("/bin") + ":" +
                         (std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin"))
                            .c_str()) {
        root_.MakeDir("/proc");
        // df prints whatever the test put in df.out; without the file it
        // fails as a df that cannot run would.
        root_.WriteFile("/bin/df",
                        "#!/bin/sh\n[ -f \"$QARN_ROOT/df.out\" ] || exit 127\n"
                        "cat \"$QARN_ROOT/df.out\"\necho \"df: /mnt/gone: No such device\" >&2\n",
                        0755);
        // The figures are kept outside the fixture, so each test starts from cleared ones. Tests
        // of client behaviour switch the role themselves before the call they check.
        ResetHostStats();
        SetProgramRole(ProgramRole::kDaemon);
    }

    void Stat(const std::string& text) { root_.WriteFile("/proc/stat", text); }
    void Meminfo(const std::string& text) { root_.WriteFile("/proc/meminfo", text); }
    void Mtab(const std::string& text) { root_.WriteFile("/etc/mtab", text); }
    void Df(const std::string& text) { root_.WriteFile("/df.out", text); }

    // Must stay declared before the two environment settings: members are built in declaration
    // order, and both take their paths from root_.
    TestRoot root_;
    ScopedEnv proc_;
    ScopedEnv path_;
};

// --- CPU

// A /proc/stat of the current kernel's form with the given per-CPU lines.
std::string StatText(const std::string& all, const std::vector<std::string>& cpus) {
    // The caller gives the user, nice, system and idle counters. The columns added here are the
    // same in every text, so they cancel out when two readings are subtracted.
    std::string text = "cpu  " + all + " 5 0 3 0 0 0\n";
    for (std::size_t i = 0; i < cpus.size(); ++i)
        text += "cpu" + std::to_string(i) + " " + cpus[i] + " 1 0 1 0 0 0\n";
    return text + "intr 12345 0 0\nctxt 999\nbtime 1700000000\n";
}

TEST_F(HostStatsTest, OneCpuHostUsesTheAllCpusSlot) {
    init_cputicks(1);
    Stat(StatText("100 0 100 800", {"100 0 100 800"}));
    get_cputicks();
    // The cpu0 line disagrees with the summary line: from it, slot 1 would show 1798 busy of 1997
    // ticks, about 90 percent. Only a slot 1 filled from the summary line matches slot 0.
    Stat(StatText("150 0 150 900", {"999 0 999 999"}));
    get_cputicks();
    // 100 busy of 200 ticks.
    EXPECT_DOUBLE_EQ(get_cpu_usage(0), 50.0);
    EXPECT_DOUBLE_EQ(get_cpu_usage(1), get_cpu_usage(0));
    EXPECT_EQ(get_cpu_usage(2), 0);
    EXPECT_EQ(get_cpu_usage(-1), 0);
}

TEST_F(HostStatsTest, EachCpuHasItsSlotUpToFour) {
    struct Case {
        int cpus;
        std::vector<double> usage;  // slots 0 .. cpus (and one past)
    } cases[] = {
        {4, {25, 10, 20, 30, 40, 0}},
        // A host with more CPUs fills four slots and reads nothing beyond.
        {8, {25, 10, 20, 30, 40, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        init_cputicks(c.cpus);
        std::vector<std::string> before(c.cpus, "0 0 0 0");
        Stat(StatText("0 0 0 0", before));
        get_cputicks();
        std::vector<std::string> after;
        // Each CPU's counters add up to 100 ticks, so its busy count is its percentage: for i = 2,
        // 30 user and 70 idle give 30 in slot 3. The summary line has 20 + 5 busy of 100, hence 25
        // in slot 0.
        for (int i = 0; i < c.cpus; ++i)
            after.push_back(std::to_string(10 * (i + 1)) + " 0 0 " + std::to_string(90 - 10 * i));
        Stat(StatText("20 0 5 75", after));
        get_cputicks();
        for (std::size_t k = 0; k < c.usage.size(); ++k)
            EXPECT_NEAR(get_cpu_usage(static_cast<int>(k)), c.usage[k], 1e-9)
                << c.cpus << " CPUs, slot " << k;
    }
}

TEST_F(HostStatsTest, TickEdgeCases) {
    init_cputicks(2);
    // The 2.4 form: four counters only.
    Stat("cpu  100 0 100 800\ncpu0 50 0 50 400\ncpu1 50 0 50 400\n");
    get_cputicks();
    // The second reading equals the first, so the tick total to divide by is 0 and the usage has
    // to come out as 0.
    get_cputicks();
    // No tick in between.
    EXPECT_EQ(get_cpu_usage(0), 0);

    // Counters past 32 bits differ modulo 2^32.
    Stat("cpu  4294967290 0 0 4294967290\ncpu0 0 0 0 0\ncpu1 0 0 0 0\n");
    get_cputicks();
    // 2^32 is 4294967296, so in 32 bits the user counter goes from 4294967290 to 4, which is still
    // 10 ticks on. Idle moves by the same 10, giving 10 busy of 20.
    Stat("cpu  4294967300 0 0 4294967300\ncpu0 0 0 0 0\ncpu1 0 0 0 0\n");
    get_cputicks();
    EXPECT_DOUBLE_EQ(get_cpu_usage(0), 50.0);

    // Idle going backwards is taken as no idle time.
    Stat("cpu  100 0 0 1000\ncpu0 0 0 0 0\ncpu1 0 0 0 0\n");
    get_cputicks();
    // Busy grows by 200 while idle falls by 100. Counting idle as 0 gives 200 of 200; with -100 in
    // the sum the result would be 200 percent.
    Stat("cpu  300 0 0 900\ncpu0 0 0 0 0\ncpu1 0 0 0 0\n");
    get_cputicks();
    EXPECT_DOUBLE_EQ(get_cpu_usage(0), 100.0);
}

TEST_F(HostStatsTest, UnreadableCpuLineCountsAsNoTimePassed) {
    init_cputicks(2);
    Stat("cpu  0 0 0 0\ncpu0 0 0 0 0\ncpu1 0 0 0 0\n");
    get_cputicks();
    Stat("cpu  50 0 0 50\ncpu0 50 0 0 50\ngarbage\n");
    // The child starts with a copy of the zero reading taken above and adds the second one. The
    // usages come back as printed text because its memory is not shared.
    test::FatalResult r = test::RunFatal([] {
        get_cputicks();
        std::printf("%g %g %g", get_cpu_usage(0), get_cpu_usage(1), get_cpu_usage(2));
    });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "50 50 0");
    EXPECT_EQ(r.err, "fscanf failed on /proc/stat for cpu 2\n");
}

TEST_F(HostStatsTest, MissingProcFilesAreFatal) {
    SetProgramRole(ProgramRole::kClient);
    std::filesystem::remove(root_.Real("/etc/mtab"));
    struct Case {
        void (*call)();
        const char* message;
    } cases[] = {
        {[] { get_cputicks(); }, "Error #56(get_cputicks): Can't open /proc/stat file!"},
        {[] { read_meminfo(); }, "Error #57(read_meminfo): Can't open /proc/meminfo file!"},
        {[] { read_mountdev(); }, "Error #58(read_mountdev): Can't open /etc/mtab file!"},
    };
    for (const Case& c : cases) {
        // Each of these calls ends its process, so it runs in a child.
        test::FatalResult r = test::RunFatal(c.call);
        EXPECT_EQ(r.exitCode, 1) << c.message;
        EXPECT_EQ(r.messages, std::vector<std::string>{c.message});
    }
    // Only the file-system refresh prints a client's pending reply first.
    EXPECT_EQ(test::RunFatal(cases[0].call).out, "");
    EXPECT_EQ(test::RunFatal(cases[2].call).out, "not-writable\n");
}

// --- memory

TEST_F(HostStatsTest, MeminfoInBothForms) {
    struct Case {
        const char* what;
        std::string text;
        MemTotals totals;
        // Percentages for get_mem_usage(0), (1) and (2): memory and swap together, memory alone,
        // swap alone.
        double usage[3];
    } cases[] = {
        {"2.4 form",
         "        total:    used:    free:  shared: buffers:  cached:\n"
         "Mem:  1055629312 791117824 264511488        0 98107392 451579904\n"
         "Swap: 542826496  135706624 407119872\n"
         "MemTotal:      1030888 kB\n",
         {1055629312, 791117824, 264511488, 542826496, 135706624, 407119872},
         {(791117824.0 + 135706624.0) / (1055629312.0 + 542826496.0) * 100,
          791117824.0 / 1055629312.0 * 100, 25.0}},
        // 16 GiB of memory: more bytes than 32 bits hold.
        {"current form",
         "MemTotal:       16777216 kB\nMemFree:         4194304 kB\nMemAvailable:   8000000 kB\n"
         "Buffers:          100000 kB\nCached:          2000000 kB\nSwapCached:            0 kB\n"
         "SwapTotal:       4194304 kB\nSwapFree:        4194304 kB\n",
         {17179869184, 12884901888, 4294967296, 4294967296, 0, 4294967296},
         {12884901888.0 / 21474836480.0 * 100, 75.0, 0.0}},
    };
    for (const Case& c : cases) {
        Meminfo(c.text);
        // In the 2.4 form the Mem and Swap rows give bytes, with used as printed. The current form
        // gives kB and no used figure: total less MemFree is 16777216 - 4194304 = 12582912 kB, or
        // 12884901888 bytes, 75 percent. Buffers and cache therefore count as used.
        read_meminfo();
        const MemTotals& m = MemInfo();
        EXPECT_EQ(m.MemTotal, c.totals.MemTotal) << c.what;
        EXPECT_EQ(m.MemUsed, c.totals.MemUsed) << c.what;
        EXPECT_EQ(m.MemFree, c.totals.MemFree) << c.what;
        EXPECT_EQ(m.SwapTotal, c.totals.SwapTotal) << c.what;
        EXPECT_EQ(m.SwapUsed, c.totals.SwapUsed) << c.what;
        EXPECT_EQ(m.SwapFree, c.totals.SwapFree) << c.what;
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(get_mem_usage(k), c.usage[k], 1e-9) << c.what << " k " << k;
        EXPECT_EQ(get_mem_usage(3), 0) << c.what;
    }
}

TEST_F(HostStatsTest, UnreadableMeminfoKeepsTheLastValues) {
    Meminfo("MemTotal: 1000 kB\nMemFree: 500 kB\nSwapTotal: 0 kB\nSwapFree: 0 kB\n");
    read_meminfo();
    // No swap: its share is 0, not a division by zero.
    EXPECT_EQ(get_mem_usage(2), 0);
    Meminfo("Mem: lots\nSwap: 1 2 3\n");
    test::FatalResult r = test::RunFatal([] {
        read_meminfo();
        std::printf("%lld %lld", static_cast<long long>(MemInfo().MemTotal),
                    static_cast<long long>(MemInfo().SwapTotal));
    });
    // Each row stands on its own: the memory total keeps 1000 * 1024 = 1024000 from the earlier
    // reading, while the readable Swap row is taken over and sets the swap total to 1.
    EXPECT_EQ(r.out, "1024000 1");
    EXPECT_EQ(r.err, "fscanf failed on /proc/meminfo\n");
}

// snmpd reads the pass handler's standard error as part of the answer: there
// the unreadable figures go to syslog.
TEST_F(HostStatsTest, ClientLogsUnreadableFiguresInsteadOfPrintingThem) {
    SetProgramRole(ProgramRole::kClient);
    // Has to exist before read_meminfo runs, so that the message lands in it.
    test::SysLogCapture log;
    Meminfo("Mem: lots\nSwap: 1 2 3\n");
    testing::internal::CaptureStderr();
    read_meminfo();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const std::vector<test::LoggedMessage> messages = log.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].identity, "qarn_dumb");
    EXPECT_EQ(messages[0].text, "fscanf failed on /proc/meminfo");
}

// --- file systems

const char kMtab[] =
    "/dev/sda1 / ext3 rw 0 0\n"
    "proc /proc proc rw 0 0\n"
    "/dev/sda2 /home ext2 rw 0 0\n"
    "/dev/fd0 /mnt/floppy vfat rw 0 0\n"
    "/dev/sdb1 /data reiserfs rw 0 0\n"
    "/dev/sdc1 /win vfat rw 0 0\n"
    "tmpfs /dev/shm tmpfs rw 0 0\n";

// The sdc1 entry is split over two lines, the form df uses for long device names, so its figures
// must be matched with the line before. The fd0 and tmpfs rows get no slot.
const char kDf[] =
    "Filesystem           1k-blocks      Used Available Use% Mounted on\n"
    "/dev/sda1              1000000    120000    880000  12% /\n"
    "/dev/sda2              2000000    800000   1200000  40% /home\n"
    "/dev/fd0                  1440       100      1340   7% /mnt/floppy\n"
    "/dev/sdb1             10000000    700000   9300000   7% /data\n"
    "/dev/sdc1\n"
    "                      3000000   1500000   1500000  50% /win\n"
    "tmpfs                   100000         0    100000   0% /dev/shm\n";

TEST_F(HostStatsTest, FileSystemQueries) {
    Mtab(kMtab);
    Df(kDf);
    ASSERT_EQ(read_mountdev(), 0);
    struct Case {
        // 0 asks about the whole table, 1 and up about a single slot, in mount table order: sda1,
        // sda2, sdb1, sdc1. The floppy is left out although /win, also vfat, counts, so the type
        // alone does not decide.
        int k;
        // With k 0, au and am list one entry per slot up to the given count, with # for an unused
        // slot; no count or 0 means the whole table. For a single slot an empty query gives the
        // usage percentage.
        const char* query;
        std::string answer;
    } cases[] = {
        {0, "nm", "4"},
        {0, "nd", "4"},
        {0, "a", "sda1;/$sda2;/home$sdb1;/data$sdc1;/win"},
        {0, "au 5", "12$40$7$50$#"},
        {0, "au", "12$40$7$50$#$#$#$#$#$#$#$#$#$#$#$#$#$#$#$#"},
        {0, "au 0", "12$40$7$50$#$#$#$#$#$#$#$#$#$#$#$#$#$#$#$#"},
        {0, "am 6", "1$1$1$1$#$#"},
        {2, "", "40"},
        {2, "empty", "40"},
        {5, "", ""},
        {0, "", ""},
        {3, "p", "/data"},
        {1, "d", "sda1"},
        {9, "d", ""},
        {0, "p", ""},
        {1, "s", "File System\\:ext3\\nCapacity\\:1000000 Kbytes\\nFree Space\\:880000 Kbytes"},
        {4, "s", "File System\\:Dos\\nCapacity\\:3000000 Kbytes\\nFree Space\\:1500000 Kbytes"},
        {5, "s", ""},
        {1, "zz", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(get_fs_info(c.k, c.query), c.answer) << c.k << " \"" << c.query << '"';
    // The s query does not just translate vfat for its answer, it writes Dos into the table. Index
    // 3 is slot 4, because the table counts from 0 and queries from 1.
    EXPECT_STREQ(FsTable()[3].FsType, "Dos");
    // Asked again before the next mtab read, the rewritten name stands.
    EXPECT_STREQ(get_fs_info(4, "s"),
                 "File System\\:Dos\\nCapacity\\:3000000 Kbytes\\nFree Space\\:1500000 Kbytes");
    EXPECT_STREQ(FsTable()[3].FsType, "Dos");
}

// A current host's disks (ext4, xfs, btrfs) count beside the older types.
TEST_F(HostStatsTest, CurrentFileSystemTypesCount) {
    Mtab(
        "/dev/nvme0n1p2 / ext4 rw 0 0\n/dev/sdb1 /srv xfs rw 0 0\n"
        "/dev/sdc1 /pool btrfs rw 0 0\noverlay /var/lib/x overlay rw 0 0\n");
    Df("Filesystem 1K-blocks Used Available Use% Mounted on\n"
       "/dev/nvme0n1p2 100 31 69 31% /\n/dev/sdb1 200 20 180 10% /srv\n"
       "/dev/sdc1 300 150 150 50% /pool\noverlay 100 31 69 31% /var/lib/x\n");
    ASSERT_EQ(read_mountdev(), 0);
    EXPECT_STREQ(get_fs_info(0, "nd"), "3");
    // The fourth entry is # although df has a row for overlay: its type in the mount table gives
    // it no slot.
    EXPECT_STREQ(get_fs_info(0, "au 4"), "31$10$50$#");
    EXPECT_STREQ(get_fs_info(2, "s"),
                 "File System\\:xfs\\nCapacity\\:200 Kbytes\\nFree Space\\:180 Kbytes");
}

TEST_F(HostStatsTest, UnmountedFileSystemKeepsItsSlot) {
    Mtab(kMtab);
    Df(kDf);
    read_mountdev();
    // /home goes away, a new one comes: the new one takes a new slot.
    Mtab(
        "/dev/sda1 / ext3 rw 0 0\n/dev/sdb1 /data reiserfs rw 0 0\n"
        "/dev/sdc1 /win vfat rw 0 0\n/dev/sdd1 /new ext2 rw 0 0\n");
    // This reading works on the table left by the first: known devices keep their slots and sdd1
    // gets a new one. It counts as mounted although df has no row for it.
    read_mountdev();
    // nd counts the slots taken, mounted or not, and nm those mounted now. Slot 2 keeps its device
    // name but loses its mount point and usage, so the numbers of later slots do not shift.
    EXPECT_STREQ(get_fs_info(0, "nd"), "5");
    EXPECT_STREQ(get_fs_info(0, "nm"), "4");
    EXPECT_STREQ(get_fs_info(2, "d"), "sda2");
    EXPECT_STREQ(get_fs_info(2, "p"), "");
    EXPECT_STREQ(get_fs_info(2, ""), "");
    EXPECT_STREQ(get_fs_info(5, "p"), "/new");
    EXPECT_STREQ(get_fs_info(0, "am 5"), "1$#$1$1$1");
}

TEST_F(HostStatsTest, TableHoldsTwentyFileSystems) {
    std::string mtab;
    for (int i = 1; i <= 21; ++i)
        mtab += "/dev/md" + std::to_string(i) + " /m" + std::to_string(i) + " ext3 rw 0 0\n";
    Mtab(mtab);
    // df lists no file system here, so the slots come from the mount table alone; the 21st device
    // finds the table full and is dropped.
    Df("Filesystem 1k-blocks Used Available Use% Mounted on\n");
    read_mountdev();
    EXPECT_EQ(FsCount(), 20);
    EXPECT_STREQ(get_fs_info(20, "p"), "/m20");
    // Long lists stay within the answer's 255 characters.
    EXPECT_LE(std::string(get_fs_info(0, "am 1000")).size(), 255u);
    EXPECT_LE(std::string(get_fs_info(0, "a")).size(), 255u);
}

TEST_F(HostStatsTest, MissingDfOutputKeepsTheLastSizes) {
    Mtab(kMtab);
    Df(kDf);
    read_mountdev();
    std::remove(root_.Real("/df.out").c_str());
    EXPECT_EQ(read_mountdev(), 1);
    EXPECT_STREQ(get_fs_info(1, ""), "12");
    EXPECT_EQ(FsTable()[0].SizeKB, 1000000);
}

TEST_F(HostStatsTest, LargeFileSystemSizesAreKept) {
    Mtab("/dev/sda1 / ext3 rw 0 0\n");
    // 8 TiB: more kilobytes than 32 bits hold.
    Df("Filesystem 1K-blocks Used Available Use% Mounted on\n"
       "/dev/sda1 8589934592 4294967296 4294967296 50% /\n");
    read_mountdev();
    EXPECT_STREQ(
        get_fs_info(1, "s"),
        "File System\\:ext3\\nCapacity\\:8589934592 Kbytes\\nFree Space\\:4294967296 Kbytes");
}

TEST_F(HostStatsTest, MountTableTextReachesDfNever) {
    // A device name made to look like a command; df runs without a shell and
    // without arguments, so nothing of it is run.
    Mtab("/dev/sda1;touch${IFS}$QARN_ROOT/ran /x ext3 rw 0 0\n");
    Df(kDf);
    read_mountdev();
    // A shell would expand ${IFS} to blank space and run touch, leaving this file under the root.
    EXPECT_FALSE(root_.Exists("/ran"));
    EXPECT_STREQ(get_fs_info(1, "d"), "sda1;touch${IFS}$QARN_ROOT/ran");
}

TEST_F(HostStatsTest, DfComplaintsReachNeitherOutput) {
    // snmpd reads a pass handler's standard output and error as one reply.
    Mtab(kMtab);
    Df(kDf);
    test::FatalResult r = test::RunFatal([] { read_mountdev(); });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

TEST(NextLineTest, StepsPastTheNextNewline) {
    const char text[] = "a\nbb\nc";
    const char* p = next_line(text);
    EXPECT_STREQ(p, "bb\nc");
    p = next_line(p);
    EXPECT_STREQ(p, "c");
    // The last line has no newline, so the step stops at the terminating zero instead of going
    // past it.
    p = next_line(p);
    EXPECT_STREQ(p, "");
}

}  // namespace
}  // namespace qarn
