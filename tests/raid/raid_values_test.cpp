// The RAID texts of each selector, and the command-output reader.
#include "raid/raid_values.h"

#include <gtest/gtest.h>

#include "raid/md_monitor.h"
#include "tests/raid/raid_fixture.h"

namespace qarn {
namespace {

using test::AddArray;
using test::AddDisks;
using test::AddMember;

constexpr char kMd0Status[] = "2:2:2:0:0:-1:-1:0";
constexpr char kMd2Status[] = "3:3:3:0:0:-1:-1:0";

// md0: RAID1 on sda1, sdb1. md2: RAID5 (layout 2, 64 KiB chunks) on sdc1,
// sdd1, sde1.
class RaidValuesTest : public test::RaidTest {
  public:
    void SetUp() override {
        model().Edit([](DeviceModel& m) {
            AddDisks(m, 5);
            AddArray(m, 0, 1, 2);
            AddMember(m, 0, "sda", 1, 0);
            AddMember(m, 0, "sdb", 1, 1);
            AddArray(m, 2, 5, 3);
            for (int32_t i = 0; i < 3; ++i) AddMember(m, 2, ScsiDiskName(2 + i), 1, i);
        });
        // The arrays have to be in the model before this call, because the first test reads its
        // texts with no LoopProcess in between.
        ASSERT_EQ(MainInit(), 0);
    }
};

TEST_F(RaidValuesTest, SelectorsOfTwoArrays) {
    struct Case {
        int index, selector, count;
        std::string text;
    };
    // Index n means md(n-1), and 0 asks about all arrays together. For RAIDINFO_ALL_STATUS, count
    // is the number of slots, joined by "$", with "#" for a slot that has no array: a count of 5
    // gives md0, #, md2, #, #, while 1 stops after md0 and 0 gives an empty text. An index without
    // an array, an index of 33 and the selectors 0 and 14 give an empty text too.
    const Case cases[] = {
        {0, RAIDINFO_ALL_STATUS, 5, std::string(kMd0Status) + "$#$" + kMd2Status + "$#$#"},
        {0, RAIDINFO_ALL_STATUS, 1, kMd0Status},
        {0, RAIDINFO_ALL_STATUS, 0, ""},
        {0, RAIDINFO_OFF, 0, "0"},
        {0, RAIDINFO_SEVERITY, 0, "0"},
        {0, RAIDINFO_MD_COUNT, 0, "2"},
        {1, RAIDINFO_MD_NAME, 0, "md0"},
        {3, RAIDINFO_MD_NAME, 0, "md2"},
        {2, RAIDINFO_MD_NAME, 0, ""},
        {0, RAIDINFO_MD_NAME, 0, ""},
        {33, RAIDINFO_MD_NAME, 0, ""},
        {1, RAIDINFO_MD_CONFIG, 0, "1:0.90-0:2:64:-1"},
        {3, RAIDINFO_MD_CONFIG, 0, "5:0.90-0:3:64:left-symmetric"},
        {3, RAIDINFO_MD_STATUS, 0, kMd2Status},
        {1, RAIDINFO_MD_SEVERITY, 0, "0"},
        {1, RAIDINFO_ERROR_CODES, 0, ""},
        {3, RAIDINFO_RAID_DISKS, 0, "3"},
        {3, RAIDINFO_MEMBERS, 0, "sdc1:sdd1:sde1"},
        {1, RAIDINFO_MEMBER_FAULTY, 0, "0:0"},
        {3, RAIDINFO_BAY_MAP, 0, "x:x:x"},  // recovery off: the bay table failed
        {1, 0, 0, ""},
        {1, 14, 0, ""},
    };
    // The x:x:x expected of RAIDINFO_BAY_MAP depends on this state, so it is checked before the
    // table is run.
    EXPECT_EQ(DisableRecoverFunc, 1);
    for (const Case& c : cases)
        EXPECT_EQ(Info(c.index, c.selector, c.count), c.text)
            << "index " << c.index << " selector " << c.selector;
}

TEST_F(RaidValuesTest, MonitoringOffAnswersAsNoArray) {
    // Either flag alone must be enough. Each is put back to 0 at the end of its round, so the
    // second round shows the effect of RaidFailed by itself.
    for (int32_t* flag : {&TurnOffRAID, &RaidFailed}) {
        *flag = 1;
        // Five slots, each without an array, joined by "$"; md0 and md2 are still in the model but
        // no longer show.
        EXPECT_EQ(Info(0, RAIDINFO_ALL_STATUS, 5), "#$#$#$#$#");
        EXPECT_EQ(Info(0, RAIDINFO_MD_COUNT), "0");
        EXPECT_EQ(Info(0, RAIDINFO_SEVERITY), "0");
        EXPECT_EQ(Info(0, RAIDINFO_OFF), "1");
        EXPECT_EQ(Info(1, RAIDINFO_MD_NAME), "");
        EXPECT_EQ(Info(1, RAIDINFO_MEMBERS), "");
        *flag = 0;
    }
}

TEST_F(RaidValuesTest, MissingMemberNamesComeFromRaidtab) {
    // md1: a RAID1 whose second slot is empty.
    model().Edit([](DeviceModel& m) {
        // The array wants two disks but gets only slot 0, which leaves slot 1 without a member to
        // name.
        AddArray(m, 1, 1, 2);
        AddMember(m, 1, "sde", 2, 0);
    });
    // The array was added after MainInit, so a pass is needed before index 2 can answer for it.
    ASSERT_EQ(LoopProcess(0), 0);
    EXPECT_EQ(Info(2, RAIDINFO_MEMBERS), "sde2:unknow");

    // The md10 entry stands first on purpose: its name begins with "md1" and it has a raid-disk 1,
    // so matching by prefix would give sdz1 for the empty slot of md1.
    root().WriteFile("/etc/raidtab",
                     "raiddev /dev/md10\n"
                     "    device /dev/sdz1\n"
                     "    raid-disk 1\n"
                     "raiddev /dev/md1\n"
                     "    nr-raid-disks 2\n"
                     "    device /dev/sdb2\n"
                     "    raid-disk 0\n"
                     "    device /dev/sdc1\n"
                     "    raid-disk 1\n");
    // Slot 0 keeps the live member sde2 although raidtab names sdb2 there; only the empty slot is
    // filled from the file. No pass runs after the file is written, so the text follows raidtab at
    // the time of the question.
    EXPECT_EQ(Info(2, RAIDINFO_MEMBERS), "sde2:sdc1");
    char text[kRaidInfoTextSize];
    // Asked directly, the lookup goes by the file alone and gives sdb2 for slot 0.
    EXPECT_EQ(GetRaidtabDevice(1, 0, text, sizeof text), 0);
    EXPECT_STREQ(text, "sdb2");
    // A slot that the file does not list still returns 0; only the text "unknow" shows that
    // nothing was found.
    EXPECT_EQ(GetRaidtabDevice(1, 2, text, sizeof text), 0);
    EXPECT_STREQ(text, "unknow");
    EXPECT_EQ(GetRaidtabDevice(10, 1, text, sizeof text), 0);
    EXPECT_STREQ(text, "sdz1");
}

TEST_F(RaidValuesTest, DegradedArrayTexts) {
    // Major 8, minor 17 is sdb1 (1 * 16 + 1), the member in slot 1 of md0, hence the 0:1 in the
    // faulty list below.
    model().Edit([](DeviceModel& m) { m.FailMember(0, 8, 17); });
    ASSERT_EQ(LoopProcess(0), 0);
    EXPECT_EQ(Info(1, RAIDINFO_ERROR_CODES), "4:6");
    EXPECT_EQ(Info(1, RAIDINFO_MD_SEVERITY), "1");
    EXPECT_EQ(Info(1, RAIDINFO_MEMBER_FAULTY), "0:1");
    EXPECT_EQ(Info(0, RAIDINFO_SEVERITY), "1");
    // Two slots cover md0 and the missing md1, which gives the "#"; md2 lies beyond the count.
    EXPECT_EQ(Info(0, RAIDINFO_ALL_STATUS, 2), "2:1:1:1:0:-1:-1:1$#");
}

TEST(SystemRetStr, ReturnsTheOutputCutTo1023Characters) {
    test::TestRoot root;
    test::SysLogCapture log;
    std::string text;
    // The doubled backslashes leave it to printf to make the newlines. The output is "a", newline,
    // "b", newline, and the last newline is dropped from the text.
    EXPECT_EQ(SystemRetStr({"printf", "a\\nb\\n"}, &text), 0);
    EXPECT_EQ(text, "a\nb");
    // The numbers 1 to 1000 with their newlines take 3893 characters (18 + 270 + 3600 + 5), well
    // over the limit.
    EXPECT_EQ(SystemRetStr({"seq", "1", "1000"}, &text), 0);
    EXPECT_EQ(text.size(), 1023u);
    EXPECT_EQ(text.substr(0, 4), "1\n2\n");
    // Exactly one message: the short output before it logged nothing.
    ASSERT_EQ(log.Texts().size(), 1u);
    EXPECT_EQ(log.Texts()[0], "Warning #520(SystemRetStr): buffer is out of range, truncating!");
    // A program that cannot be found also returns 0, so the return value does not reveal it; the
    // text is emptied rather than left with the previous output.
    EXPECT_EQ(SystemRetStr({"qarn-no-such-program"}, &text), 0);
    EXPECT_EQ(text, "");
}

}  // namespace
}  // namespace qarn
