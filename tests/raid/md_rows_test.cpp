// The daemon's md rows and md exist rows, written from the RAID texts at
// start-up and on every pass.
#include "agent/md_rows.h"

#include <gtest/gtest.h>
#include <sys/shm.h>

#include <string>

#include "agent/polling_list.h"
#include "agent/shm_init.h"
#include "common/program_role.h"
#include "common/shared_segment.h"
#include "raid/md_monitor.h"
#include "tests/raid/raid_fixture.h"

namespace qarn {
namespace {

using test::AddArray;
using test::AddDisks;
using test::AddMember;

// Rows count from 1 while md minors count from 0, so row n is about md(n-1): row 1 is md0 and row
// 3 is md2.
std::string StatusOid(int n) {
    return ".1.3.6.1.4.1.32473.1.9999.13.2." + std::to_string(n) + ".0";
}
std::string ExistOid(int n) {
    return ".1.3.6.1.4.1.32473.1.9999.15." + std::to_string(n) + ".0";
}

// Each test starts in the daemon role, with a fresh polling list and segment, and a model holding
// two RAID1 arrays: md0 on sda1 and sdb1, md2 on sdc1 and sdd1. Rows 1 and 3 therefore have an
// array, while rows 2, 4 and 5 have none.
class MdRowsTest : public test::RaidTest {
  public:
    void SetUp() override {
        SetProgramRole(ProgramRole::kDaemon);
        ResetPollingList();
        Shm_Init();
        model().Edit([](DeviceModel& m) {
            AddDisks(m, 4);
            for (int32_t minor : {0, 2}) {
                AddArray(m, minor, 1, 2);
                AddMember(m, minor, ScsiDiskName(minor), 1, 0);
                AddMember(m, minor, ScsiDiskName(minor + 1), 1, 1);
            }
        });
    }
    // The segment is detached while its base is still known; clearing the base first would leave
    // nothing to pass to shmdt.
    void TearDown() override {
        if (Segment().base != nullptr)
            shmdt(Segment().base);
        ClearSegmentBase();
        ResetPollingList();
    }
    static int32_t Exist(int n) { return GetOIDValue(ExistOid(n).c_str()); }
    static std::string Status(int n) { return GetOIDString(StatusOid(n).c_str()); }
    static const LM78Attr& ExistRow(int n) { return LM78Data[kRowMD1Exist + n - 1]; }
    static const LM78Attr& StatusRow(int n) { return LM78Data[kRowMD1Dynamic + n - 1]; }
};

TEST_F(MdRowsTest, StartAndPassesFollowTheArrays) {
    InitMDAndBayStatus();
    EXPECT_EQ(DisableRecoverFunc, 1);
    for (int n = 1; n <= 5; ++n) {
        const bool present = n == 1 || n == 3;
        EXPECT_EQ(Exist(n), present ? 2 : -1) << n;
        EXPECT_EQ(ExistRow(n).Value, present ? 2 : -1) << n;
        // LastEvent tells the two starting states apart as well: 0 where the array is there, 2
        // where it is not.
        EXPECT_EQ(ExistRow(n).LastEvent, present ? 0 : 2) << n;
    }

    // The status texts are checked only after this pass; the checks above cover just what start-up
    // puts in the exist rows.
    GetMDStatus();
    for (int n = 1; n <= 5; ++n) {
        const bool present = n == 1 || n == 3;
        EXPECT_EQ(Status(n), present ? "2:2:2:0:0:-1:-1:0" : "") << n;
        EXPECT_EQ(StatusRow(n).Value, present ? 0 : -1) << n;
        EXPECT_EQ(Exist(n), present ? 2 : -1) << n;
    }

    // md2 goes, md1 comes: a gone array reads 1, a new one 2.
    model().Edit([](DeviceModel& m) {
        // The pop must come before the add: md2 is last in the list because SetUp added it last,
        // and after the add the pop would take md1 instead.
        m.arrays.pop_back();
        AddArray(m, 1, 1, 2);
        AddMember(m, 1, "sdc", 1, 0);
        AddMember(m, 1, "sdd", 1, 1, kMdDiskFaulty);
    });
    GetMDStatus();
    EXPECT_EQ(Exist(2), 2);
    // Against the healthy 2:2:2:0:0:-1:-1:0, the faulty sdd1 lowers the second and third fields to
    // 1 and raises the fourth and last to 1.
    EXPECT_EQ(Status(2), "2:1:1:1:0:-1:-1:1");
    EXPECT_EQ(Exist(3), 1);
    EXPECT_EQ(Status(3), "");
    EXPECT_EQ(StatusRow(3).Value, -1);
}

TEST_F(MdRowsTest, FailedMonitorMarksEveryArrayGone) {
    InitMDAndBayStatus();
    GetMDStatus();
    model().Edit([](DeviceModel& m) { m.arrays.clear(); });
    GetMDStatus();
    EXPECT_EQ(RaidFailed, 1);
    for (int n = 1; n <= 5; ++n) {
        const bool wasPresent = n == 1 || n == 3;
        EXPECT_EQ(Status(n), "") << n;
        EXPECT_EQ(StatusRow(n).Value, -1) << n;
        // Only rows that once had an array turn to 1; a row that never had one keeps its -1 from
        // start-up.
        EXPECT_EQ(Exist(n), wasPresent ? 1 : -1) << n;
    }
    EXPECT_EQ(RaidArrayName(1), "");
}

TEST_F(MdRowsTest, AlertQuestionsReadTheArray) {
    InitMDAndBayStatus();
    model().Edit([](DeviceModel& m) {
        // Members are named by device major and minor. SCSI disks have 16 minors each, so 8,49 is
        // sdd1 (3 * 16 + 1) and 8,33 is sdc1 (2 * 16 + 1): both halves of md2 fail, which gives
        // severity 2, while md0 stays at 0.
        m.FailMember(2, 8, 49);
        m.FailMember(2, 8, 33);
    });
    GetMDStatus();
    EXPECT_EQ(RaidArrayName(3), "md2");
    EXPECT_EQ(RaidArraySeverity(3), 2);
    EXPECT_EQ(RaidArraySeverity(1), 0);
}

}  // namespace
}  // namespace qarn
