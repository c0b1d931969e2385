// The md array monitor over the model of the md driver, in both mdstat
// forms, observed through the RAID texts and the messages it logs.
#include "raid/md_monitor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <functional>

#include "raid/raid_values.h"
#include "tests/raid/raid_fixture.h"

namespace qarn {
namespace {

using test::AddArray;
using test::AddDisks;
using test::AddMember;
using test::kUp;

// The form goes to RaidTest at construction, before a test edits the model, so each TEST_P below
// runs once per mdstat form.
class MonitorForms : public test::RaidTest, public ::testing::WithParamInterface<MdstatForm> {
  public:
    MonitorForms() : RaidTest(GetParam()) {}
};

struct AnalysisCase {
    const char* name;
    std::function<void(DeviceModel&)> build;  // md0 on sda.., 6 disks
    const char* codes;                        // selector 9
    // Differs from overall in the inactive case: the array's own severity stays 0 while the
    // overall one is 1.
    const char* snapshot;                     // selector 8
    const char* overall;                      // selector 2
    // Total, active, working, failed and spare devices, then resync percent, recovery percent and
    // the array's severity. A percent of -1 means no such run; a delayed resync reads 0 and not
    // -1.
    const char* status;                       // selector 6
    // One flag for each raid disk slot, not for each device: the rebuilding mirror has three
    // devices and two flags.
    const char* faulty;                       // selector 12
};

void Mirror(DeviceModel& m, int32_t secondState) {
    AddArray(m, 0, 1, 2);
    AddMember(m, 0, "sda", 1, 0);
    AddMember(m, 0, "sdb", 1, 1, secondState);
}

// clang-format off
const AnalysisCase kAnalysisCases[] = {
    {"healthy mirror", [](DeviceModel& m) { Mirror(m, kUp); },
     "", "0", "0", "2:2:2:0:0:-1:-1:0", "0:0"},
    {"failed member", [](DeviceModel& m) { Mirror(m, kMdDiskFaulty); },
     "4:6", "1", "1", "2:1:1:1:0:-1:-1:1", "0:1"},
    {"spare rebuilding", [](DeviceModel& m) {
         Mirror(m, kMdDiskFaulty);
         // The spare is given slot 1 beside the faulty sdb, with state 0. That makes 3 devices: 1
         // active, 2 working, 1 failed and 1 spare.
         AddMember(m, 0, "sdc", 1, 1, 0);
         // Progress is in tenths of a percent and the text cuts it to whole percents: 126 reads as
         // 12, and 333 below as 33.
         m.arrays[0].recovery = 126;
     }, "4:5:6", "1", "1", "3:1:2:1:1:-1:12:1", "0:1"},
    {"two of four gone", [](DeviceModel& m) {
         // RAID 5 bears the loss of one disk, so with two of four gone the severity rises to 2.
         AddArray(m, 0, 5, 4);
         AddMember(m, 0, "sda", 1, 0);
         AddMember(m, 0, "sdb", 1, 1);
         AddMember(m, 0, "sdc", 1, 2, kMdDiskFaulty);
         AddMember(m, 0, "sdd", 1, 3, kMdDiskFaulty);
     }, "4:6:7", "2", "2", "4:2:2:2:0:-1:-1:2", "0:0:1:1"},
    {"resync delayed", [](DeviceModel& m) { Mirror(m, kUp); m.arrays[0].delayed = true; },
     "8", "1", "1", "2:2:2:0:0:0:-1:1", "0:0"},
    {"resync running", [](DeviceModel& m) { Mirror(m, kUp); m.arrays[0].resync = 333; },
     "8", "1", "1", "2:2:2:0:0:33:-1:1", "0:0"},
    {"inactive", [](DeviceModel& m) { Mirror(m, kUp); m.arrays[0].running = false; },
     "", "0", "1", "2:2:2:0:0:-1:-1:0", "0:0"},
};
// clang-format on

TEST_P(MonitorForms, AnalysisGivesCodesSeveritiesAndPercents) {
    for (const AnalysisCase& c : kAnalysisCases) {
        SCOPED_TRACE(c.name);
        ResetRaidMonitor();
        model().Edit([&](DeviceModel& m) {
            m.arrays.clear();
            m.disks.clear();
            AddDisks(m, 6);
            c.build(m);
        });
        ASSERT_EQ(MainInit(), 0);
        // The same values must hold straight after MainInit and after a LoopProcess pass; the pass
        // at the end of the first turn prepares the second.
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(pass == 0 ? "at start" : "after a pass");
            EXPECT_EQ(Info(1, RAIDINFO_ERROR_CODES), c.codes);
            EXPECT_EQ(Info(1, RAIDINFO_MD_SEVERITY), c.snapshot);
            EXPECT_EQ(Info(0, RAIDINFO_SEVERITY), c.overall);
            EXPECT_EQ(Info(1, RAIDINFO_MD_STATUS), c.status);
            EXPECT_EQ(Info(1, RAIDINFO_MEMBER_FAULTY), c.faulty);
            EXPECT_EQ(LoopProcess(0), 0);
        }
    }
}

TEST_P(MonitorForms, NoArrayAtStartLeavesTheMonitorFailed) {
    EXPECT_EQ(MainInit(), 1);
    EXPECT_EQ(RaidFailed, 1);
    EXPECT_EQ(LoopProcess(0), 1);
    model().Edit([](DeviceModel& m) {
        AddDisks(m, 2);
        Mirror(m, kUp);
    });
    EXPECT_EQ(LoopProcess(0), 1) << "an array that comes later is never reported";
    EXPECT_EQ(Info(0, RAIDINFO_ALL_STATUS, 5), "#$#$#$#$#");
    EXPECT_EQ(Info(0, RAIDINFO_OFF), "1");
}

// As written, an entry keeps 12 members but is filled for raid_disks of them.
TEST_P(MonitorForms, MoreThanTwelveMembersFailTheStartWithoutOverrun) {
    // 13 is the first count beyond the 12 an entry holds; 27 goes far past it, where an unchecked
    // fill would write well outside the entry.
    for (int32_t raidDisks : {13, 27}) {
        SCOPED_TRACE(raidDisks);
        ResetRaidMonitor();
        model().Edit([&](DeviceModel& m) {
            m.arrays.clear();
            m.disks.clear();
            AddDisks(m, 7);
            AddArray(m, 0, 5, raidDisks);
            // Members are spread four to a disk: i = 26 is partition 3 of the seventh disk, so 7
            // disks are enough for 27 members.
            for (int32_t i = 0; i < raidDisks; ++i)
                AddMember(m, 0, ScsiDiskName(i / 4), i % 4 + 1, i);
        });
        EXPECT_EQ(MainInit(), 1);
        EXPECT_EQ(RaidFailed, 1);
        EXPECT_TRUE(LoggedPrefix("Error #528(InitErrmsg): Disks number out of range 12!"));
        EXPECT_TRUE(LoggedPrefix("Error #504(MainInit): Initial error message failed!"));
        EXPECT_EQ(Info(0, RAIDINFO_ALL_STATUS, 5), "#$#$#$#$#");
    }
}

TEST_P(MonitorForms, ArrayRecreatedWithOtherMemberCountsIsAnalysedWhole) {
    model().Edit([](DeviceModel& m) {
        AddDisks(m, 4);
        AddArray(m, 0, 5, 3);
        for (int32_t i = 0; i < 3; ++i) AddMember(m, 0, ScsiDiskName(i), 1, i);
    });
    ASSERT_EQ(MainInit(), 0);
    EXPECT_EQ(Info(1, RAIDINFO_MEMBERS), "sda1:sdb1:sdc1");

    struct Step {
        int32_t level, raidDisks;
        const char* members;
        const char* faulty;
    };
    // First fewer members than at the start, then more, with no reset between: names and flags
    // left from the previous shape would show up here.
    for (const Step& s :
         {Step{1, 2, "sda1:sdb1", "0:0"}, Step{5, 4, "sda1:sdb1:sdc1:sdd1", "0:0:0:1"}}) {
        model().Edit([&](DeviceModel& m) {
            m.arrays.clear();
            AddArray(m, 0, s.level, s.raidDisks);
            for (int32_t i = 0; i < s.raidDisks; ++i)
                AddMember(m, 0, ScsiDiskName(i), 1, i, i == 3 ? kMdDiskFaulty : kUp);
        });
        ASSERT_EQ(LoopProcess(0), 0);
        EXPECT_EQ(Info(1, RAIDINFO_RAID_DISKS), std::to_string(s.raidDisks));
        EXPECT_EQ(Info(1, RAIDINFO_MEMBERS), s.members);
        EXPECT_EQ(Info(1, RAIDINFO_MEMBER_FAULTY), s.faulty);
    }

    model().Edit([](DeviceModel& m) {
        m.arrays.clear();
        AddDisks(m, 0);
        AddArray(m, 0, 5, 13);
        // The four disks from the start are still there, since this edit clears just the arrays;
        // at four partitions each they have room for 13 members, the last being sdd1.
        for (int32_t i = 0; i < 13; ++i) AddMember(m, 0, ScsiDiskName(i / 4), i % 4 + 1, i);
    });
    // The pass that meets the oversized array still returns 0, but it sets RaidFailed, and the
    // next pass returns 1.
    EXPECT_EQ(LoopProcess(0), 0);
    EXPECT_TRUE(LoggedPrefix("Error #528(InitErrmsg)"));
    EXPECT_EQ(RaidFailed, 1);
    EXPECT_EQ(LoopProcess(0), 1);
}

// md10 is created after md1, so mdstat lists it first; md1 must read its own
// lines, not md10's.
TEST_P(MonitorForms, ArrayNamesMatchWholeTokens) {
    model().Edit([](DeviceModel& m) {
        AddDisks(m, 6);
        AddArray(m, 1, 1, 2);
        AddMember(m, 1, "sda", 1, 0);
        AddMember(m, 1, "sdb", 1, 1, kMdDiskFaulty);
        AddMember(m, 1, "sdc", 1, 1, 0);
        m.arrays.back().recovery = 126;
        AddArray(m, 10, 1, 2);
        AddMember(m, 10, "sdd", 1, 0);
        AddMember(m, 10, "sde", 1, 1, kMdDiskFaulty);
        AddMember(m, 10, "sdf", 1, 1, 0);
        m.arrays.back().recovery = 500;
        AddArray(m, 11, 1, 2);
        m.arrays.back().running = false;
        AddMember(m, 11, "sda", 2, 0);
    });
    ASSERT_EQ(MainInit(), 0);
    ASSERT_EQ(LoopProcess(0), 0);
    // Entry numbers are the minor plus one: entry 2 is md1 with recovery 126, cut to 12, and entry
    // 11 is md10 with 500, cut to 50. A search by prefix would give md1 the 50 of md10, and would
    // report the stopped md11 as md1.
    EXPECT_EQ(Info(2, RAIDINFO_MD_STATUS), "3:1:2:1:1:-1:12:1");
    EXPECT_EQ(Info(11, RAIDINFO_MD_STATUS), "3:1:2:1:1:-1:50:1");
    EXPECT_FALSE(LoggedPrefix("Warning #508(LoopProcess): /dev/md1 is not active!"));
    EXPECT_TRUE(LoggedPrefix("Warning #508(LoopProcess): /dev/md11 is not active!"));
}

TEST_P(MonitorForms, ArraysFollowMdstatOnEveryPass) {
    model().Edit([](DeviceModel& m) {
        AddDisks(m, 4);
        Mirror(m, kUp);
    });
    ASSERT_EQ(MainInit(), 0);
    // Cleared by hand, so that the 1 seen after the pass comes from the new array and not from the
    // start.
    RaidConfigChanged = 0;
    model().Edit([](DeviceModel& m) {
        AddArray(m, 2, 1, 2);
        AddMember(m, 2, "sdc", 1, 0);
        AddMember(m, 2, "sdd", 1, 1);
    });
    ASSERT_EQ(LoopProcess(0), 0);
    EXPECT_EQ(RaidConfigChanged, 1);
    EXPECT_EQ(Info(0, RAIDINFO_MD_COUNT), "2");
    EXPECT_EQ(Info(3, RAIDINFO_MD_NAME), "md2");

    model().Edit([](DeviceModel& m) { m.arrays.erase(m.arrays.begin()); });
    ASSERT_EQ(LoopProcess(0), 0);
    // Entries stay tied to the minor: removing md0 empties entry 1 and does not move md2 down into
    // it.
    EXPECT_EQ(Info(1, RAIDINFO_MD_NAME), "");
    EXPECT_EQ(Info(0, RAIDINFO_MD_COUNT), "1");

    model().Edit([](DeviceModel& m) { m.arrays.clear(); });
    EXPECT_EQ(LoopProcess(0), 1);
    EXPECT_TRUE(LoggedPrefix("Error #507(LoopProcess): Update raid stat failed!"));
    EXPECT_EQ(RaidFailed, 1);
}

INSTANTIATE_TEST_SUITE_P(Forms, MonitorForms,
                         ::testing::Values(MdstatForm::k24, MdstatForm::kCurrent),
                         [](const auto& info) {
                             return info.param == MdstatForm::k24 ? "Old" : "Current";
                         });

class MonitorTest : public test::RaidTest {};

TEST_F(MonitorTest, AnArrayAboveMd31FailsTheStartAsWritten) {
    // md0 to md31 have a place, so 32 is the first minor without one. The message speaks of too
    // many devices, yet here a single array brings it about: the array's number counts, not the
    // quantity.
    for (int32_t minor : {32, 127}) {
        SCOPED_TRACE(minor);
        ResetRaidMonitor();
        model().Edit([&](DeviceModel& m) {
            m.arrays.clear();
            m.disks.clear();
            // md127 is what current hosts name an array they assemble.
            m.form = minor == 127 ? MdstatForm::kCurrent : MdstatForm::k24;
            AddDisks(m, 2);
            AddArray(m, minor, 1, 2);
            AddMember(m, minor, "sda", 1, 0);
            AddMember(m, minor, "sdb", 1, 1);
        });
        EXPECT_EQ(MainInit(), 1);
        EXPECT_TRUE(LoggedPrefix("Warning #547(InitMdentry): Too many md devices(> 32)"));
        EXPECT_EQ(RaidFailed, 1);
    }
}

TEST_F(MonitorTest, VersionEinvalReadsAsOldDriver) {
    model().Edit([](DeviceModel& m) {
        AddDisks(m, 2);
        Mirror(m, kUp);
        m.versionEinval = true;
    });
    ASSERT_EQ(MainInit(), 0);
    // An EINVAL on the version request does not stop the start; the second field then reads as
    // driver 0.36-0.
    EXPECT_EQ(Info(1, RAIDINFO_MD_CONFIG), "1:0.36-0:2:64:-1");
}

TEST_F(MonitorTest, FailedMemberReadsKeepTheMemberAndGoOn) {
    model().Edit([](DeviceModel& m) {
        AddDisks(m, 2);
        Mirror(m, kUp);
        // The last argument is the number of failures: one GET_DISK_INFO fails, for the first
        // member, and the next pass reads that member's name normally.
        m.Inject("GET_DISK_INFO", "/dev/md0", EIO, 1);
    });
    ASSERT_EQ(MainInit(), 0);
    EXPECT_TRUE(LoggedPrefix("Error #535(MdInit): Ioctl GET_DISK_INFO failed!"));
    EXPECT_EQ(Info(1, RAIDINFO_MEMBERS), "unknow:sdb1") << "no name, and no /etc/raidtab";
    ASSERT_EQ(LoopProcess(0), 0);
    EXPECT_EQ(Info(1, RAIDINFO_MEMBERS), "sda1:sdb1");

    model().Edit([](DeviceModel& m) { m.Inject("GET_ARRAY_INFO", "/dev/md0", EIO, 1); });
    ASSERT_EQ(LoopProcess(0), 0);
    EXPECT_TRUE(LoggedPrefix("Error #542(MdUpdate): Ioctl Get_ARRAY_INFO failed!"));
    EXPECT_EQ(RaidFailed, 0) << "the result of MdUpdate is not used";
}

TEST_F(MonitorTest, MemberNamesFollowTheNameTables) {
    struct Case {
        int32_t major, minor;
        const char* name;
    };
    // The minor holds disk and partition, 16 minors to a SCSI disk and 64 to an IDE one: 17 = 16 +
    // 1 is sdb1, and 65 = 64 + 1 is hdb1. Major 65 goes on from the sixteen disks of major 8, so
    // 145 = 9 * 16 + 1 is the 26th disk, sdz1. A whole disk gets partition 0, and a major outside
    // the tables gives unknow.
    for (const Case& c :
         {Case{8, 17, "/dev/sdb1"}, Case{3, 65, "/dev/hdb1"}, Case{0, 0, "failed disk"},
          Case{8, 16, "/dev/sdb0"}, Case{65, 145, "/dev/sdz1"}, Case{22, 66, "/dev/hdd2"},
          Case{9, 1, "unknow"}})
        EXPECT_EQ(MemberDeviceName(c.major, c.minor), c.name);
}

TEST_F(MonitorTest, RaidsetIsReadOrWrittenWithItsDefaults) {
    const std::string raidset = "/etc/qarn/conf/raid/raidset";
    model().Edit([](DeviceModel& m) {
        AddDisks(m, 2);
        Mirror(m, kUp);
    });
    // Differs from the default 10, so the check below can tell a kept value from one set by
    // writing the file.
    SCSIWaitLoop = 7;
    ASSERT_EQ(MainInit(), 0);
    EXPECT_EQ(root().ReadFile(raidset),
              "#The ORLO softraid config\nTurnOffRAID=0\nDisableRecoverFunc=0\nSCSIWaitLoop=10\n");
    EXPECT_EQ(SCSIWaitLoop, 7) << "writing the defaults leaves the values in memory";

    // Neither value is accepted: a wait of 0 becomes the default 10, and a flag of 2 reads as 0.
    root().WriteFile(raidset, "#c\nSCSIWaitLoop=0\nDisableRecoverFunc=2\n");
    ResetRaidMonitor();
    SCSIWaitLoop = 7;
    ReadRaidSet();
    EXPECT_EQ(SCSIWaitLoop, 10);
    EXPECT_EQ(DisableRecoverFunc, 0);

    root().WriteFile(raidset, "TurnOffRAID=1\nSCSIWaitLoop=4\n");
    ResetRaidMonitor();
    // Turning the monitor off is not a failure: start and pass both return 0, while the texts read
    // the same as for a monitor that failed to start.
    EXPECT_EQ(MainInit(), 0);
    EXPECT_EQ(SCSIWaitLoop, 4);
    EXPECT_EQ(LoopProcess(0), 0);
    EXPECT_EQ(Info(0, RAIDINFO_OFF), "1");
    EXPECT_EQ(Info(0, RAIDINFO_ALL_STATUS, 5), "#$#$#$#$#");
}

TEST_F(MonitorTest, RaidDirWithoutConfPathIsTheDefault) {
    // The file exists but has no entry for the conf path, so the start falls back to the default
    // directory, which must end up with mode 0755.
    root().WriteFile("/etc/qarn/install_path.conf", "SnmpdBinPath=/x;\n");
    model().Edit([](DeviceModel& m) {
        AddDisks(m, 2);
        Mirror(m, kUp);
    });
    ASSERT_EQ(MainInit(), 0);
    EXPECT_EQ(RaidDir, "/etc/qarn/raid");
    EXPECT_TRUE(root().Exists("/etc/qarn/raid/raidset"));
    struct stat st {};
    ASSERT_EQ(::stat(root().Real("/etc/qarn/raid").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

// The real back-end on nodes made under the root: this host has no md
// driver, so a node of the md major opens with ENXIO.
TEST(RealMdNodes, NodesWithoutTheDriverFailTheStart) {
    struct Case {
        uint32_t major;
        std::vector<const char*> messages;
    };
    // Major 9 belongs to md, so the node is taken for an md device, but it can't be opened and the
    // version stays unknown. Major 7 is the loop driver, and MdInit turns the node down as no MD
    // device.
    const Case cases[] = {
        {9,
         {"Error #501(MainInit): Couldn't determine md version:",
          "Error #531(MdInit): Couldn't determine md version:",
          "Error #548(InitMdentry): Initial md device /dev/md0 failed!"}},
        {7, {"Error #530(MdInit): /dev/md0 is not an MD device!"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.major);
        test::TestRoot root;
        test::ScopedEnv proc("QARN_PROC", (root.path() + "/proc").c_str());
        ResetDevices();
        ResetRaidMonitor();
        test::SysLogCapture log;
        root.WriteFile("/proc/mdstat",
                       "Personalities : [raid1] \nread_ahead 1024 sectors\n"
                       "md0 : active raid1 sdb1[1] sda1[0]\n      1048192 blocks [2/2] [UU]\n"
                       "      \nunused devices: <none>\n");
        // Making a device node needs a privilege that a test host may withhold, so a refusal skips
        // the test instead of failing it.
        if (::mknod(root.Real("/dev/md0").c_str(), S_IFBLK | 0600, makedev(c.major, 0)) != 0)
            GTEST_SKIP() << "mknod is not permitted here";
        EXPECT_EQ(MainInit(), 1);
        EXPECT_EQ(RaidFailed, 1);
        const std::vector<std::string> texts = log.Texts();
        for (const char* m : c.messages) {
            bool found = false;
            // Compared as a prefix, since two of the expected texts stop at a colon, after which
            // the logged message may go on.
            for (const std::string& t : texts) found = found || t.rfind(m, 0) == 0;
            EXPECT_TRUE(found) << m;
        }
        ResetRaidMonitor();
        ResetDevices();
    }
}

}  // namespace
}  // namespace qarn
