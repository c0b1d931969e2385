// SMART status over the fixture disk model: ATA drives as IDENTIFY and the
// SMART commands answer, SCSI disks with Informational Exceptions, and the
// disk table in smart.tmp.
#include "hostinfo/smart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "hostio/ide_command_model.h"
#include "tests/support/model_root.h"

namespace qarn {
namespace {

using test::ModelRoot;

// An entry reads id:flags:value:threshold. Attribute 5 has flag bit 0 set and its value 30 lies
// below the threshold 36, so the check returns its id, 5. Attribute 9 has that bit clear and a
// threshold of 0, so it adds no failure.
constexpr char kFailing5[] = "5:0x0001:30:36,9:0x0000:100:0";

struct AtaCase {
    const char* what;
    std::function<void(ModelIdeDisk&)> setup;
    uint32_t first;   // status of the first check
    uint32_t second;  // and of the next
    int32_t enables;  // ENABLE OPERATIONS sent over both
};

TEST(SmartAtaTest, StatusFromTheDrivesAnswers) {
    // A row changes one aspect of a disk that would otherwise report 5. Where a row expects 0
    // without replacing the attribute list, attribute 5 is still failing, so the 0 shows that the
    // check gave up before reporting it.
    const AtaCase cases[] = {
        {"failing pre-failure attribute", [](ModelIdeDisk&) {}, 5, 5, 0},
        {"value equal to its threshold", [](ModelIdeDisk& d) { d.attributes = "5:0x0001:36:36"; },
         0, 0, 0},
        {"threshold FEh always passes", [](ModelIdeDisk& d) { d.attributes = "5:0x0001:30:254"; },
         0, 0, 0},
        {"advisory attribute", [](ModelIdeDisk& d) { d.attributes = "5:0x0002:30:36"; }, 0, 0, 0},
        {"first failing entry wins",
         [](ModelIdeDisk& d) { d.attributes = "9:0x0001:10:20,5:0x0001:30:36"; }, 9, 9, 0},
        {"bad checksum", [](ModelIdeDisk& d) { d.checksumDelta = 1; }, 0, 0, 0},
        // SMART on, no 48-bit commands: checked all the same.
        {"FLUSH CACHE EXT clear, SMART on", [](ModelIdeDisk& d) { d.flushExt = false; }, 5, 5, 0},
        // FLUSH CACHE EXT set but SMART off: one ENABLE, then checked.
        {"FLUSH CACHE EXT set, SMART off",
         [](ModelIdeDisk& d) {
             d.flushExt = true;
             d.smartEnabled = false;
         },
         0, 5, 1},
        {"version 5, RETURN STATUS succeeds", [](ModelIdeDisk& d) { d.version = 5; }, 5, 5, 0},
        {"version 5, SMART off",
         [](ModelIdeDisk& d) {
             d.version = 5;
             d.smartEnabled = false;
         },
         0, 5, 1},
        {"word 80 of 0 counts as old", [](ModelIdeDisk& d) { d.version = 0; }, 5, 5, 0},
        {"word 80 of FFFFh counts as old", [](ModelIdeDisk& d) { d.version = -1; }, 5, 5, 0},
        {"word 83 of 0", [](ModelIdeDisk& d) { d.word83 = 0; }, 0, 0, 0},
        {"word 83 of FFFFh", [](ModelIdeDisk& d) { d.word83 = 0xFFFF; }, 0, 0, 0},
        {"no SMART", [](ModelIdeDisk& d) { d.smartSupported = false; }, 0, 0, 0},
    };
    for (const AtaCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh model for each row, because an ENABLE sent in one row stays recorded in its disk
        // and would change the next row's result.
        ModelRoot model;
        model.Edit([&](DeviceModel& m) {
            ModelIdeDisk d;
            d.name = "hda";
            d.attributes = kFailing5;
            // Runs after the default list is set, so a row can replace it, and before the push,
            // which copies d into the model.
            c.setup(d);
            m.ideDisks.push_back(d);
        });
        // Both checks run on the same model, so the second sees what the first changed: with SMART
        // off, the first returns 0 and turns it on, and the second returns 5.
        EXPECT_EQ(CheckDiskSmart("/dev/hda"), c.first);
        EXPECT_EQ(CheckDiskSmart("/dev/hda"), c.second);
        // A count of 0 shows that a drive with SMART already on is left alone, and 1 that the
        // second check does not repeat the command.
        EXPECT_EQ(model.Model().FindIdeDisk("hda")->enables, c.enables);
    }
}

TEST(SmartAtaTest, ChecksumByteMayBeAnything) {
    // The bytes before the checksum byte sum to 80h and it is 80h: accepted.
    ModelIdeDisk d;
    // Entry 46 tunes the byte sum to the wanted value. Its flags are 0, so it cannot be the
    // attribute reported.
    d.attributes = "5:0x0001:30:36,46:0:0:0";
    uint8_t block[512];
    ModelSmartBlock(d, false, block);
    unsigned sum = 0;
    for (int i = 0; i < 511; ++i) sum += block[i];
    // Guards the premise: if the model lays out the block differently, the test stops proving
    // anything about a checksum of 80h and fails here. 80h is its own two's complement, since 80h
    // + 80h = 100h.
    EXPECT_EQ(sum & 0xFF, 0x80u);
    EXPECT_EQ(block[511], 0x80);
    ModelRoot model;
    model.Edit([&](DeviceModel& m) {
        d.name = "hdb";
        m.ideDisks.push_back(d);
    });
    // A rejected block would give 0, as the bad checksum row above does.
    EXPECT_EQ(CheckDiskSmart("/dev/hdb"), 5u);
}

struct ScsiCase {
    const char* what;
    std::map<std::string, std::string> extra;
    uint32_t first;
    uint32_t second;
};

TEST(SmartScsiTest, FailurePredictionFromTheInformationalExceptions) {
    // A status of 16 stands for a predicted failure, which here needs ASC 5Dh. REQUEST SENSE is
    // the fallback when page 2Fh is absent; a page that is present but has length 0 gives 0 even
    // though the ASC is set.
    const ScsiCase cases[] = {
        {"log page 2Fh, ASC 5Dh", {{"ie_asc", "0x5d"}, {"ie_ascq", "0x10"}}, 16, 16},
        {"another ASC", {{"ie_asc", "0x0b"}, {"ie_ascq", "0x10"}}, 0, 0},
        {"no log page 2Fh: REQUEST SENSE",
         {{"ie_log", "0"}, {"ie_asc", "0x5d"}, {"ie_ascq", "0x10"}},
         16,
         16},
        {"log page of length 0",
         {{"ie_loglen0", "1"}, {"ie_asc", "0x5d"}, {"ie_ascq", "0x10"}},
         0,
         0},
        // Exceptions off: turned on this time, reported the next.
        {"DEXCPT set",
         {{"ie_dexcpt", "1"}, {"ie_perf", "1"}, {"ie_asc", "0x5d"}, {"ie_ascq", "0x10"}},
         0,
         16},
    };
    for (const ScsiCase& c : cases) {
        SCOPED_TRACE(c.what);
        ModelRoot model;
        model.Edit([&](DeviceModel& m) { m.AddDisk(0, 0, 3, 0, 2000000).extra = c.extra; });
        EXPECT_EQ(CheckDiskSmart("/dev/sda"), c.first);
        EXPECT_EQ(CheckDiskSmart("/dev/sda"), c.second);
    }
}

TEST(SmartScsiTest, ExceptionsAreEnabledWithAWellFormedModeSelect) {
    ModelRoot model;
    model.Edit([](DeviceModel& m) {
        m.AddDisk(0, 0, 3, 0, 2000000).extra = {
            {"ie_dexcpt", "1"}, {"ie_perf", "1"}, {"ie_mrie", "0"}};
    });
    EXPECT_EQ(CheckDiskSmart("/dev/sda"), 0u);
    // Held in a local because d refers into it until the end of the test.
    DeviceModel m = model.Model();
    const ModelDisk& d = m.disks[0];
    // MODE SELECT(6) with PF and SP, 24 bytes: header {0,0,0,8}, a block
    // descriptor of 512-byte blocks, the page with bits 7-6 of its code
    // clear, PERF and DEXCPT clear, MRIE 4.
    EXPECT_EQ(d.extra.at("mode_select"),
              "151100001800"
              "00000008"
              "0000000000000200"
              "1c0a00040000000000000000");
    // The model applies the page it receives, so these values show the effect of the command as
    // well as its bytes.
    EXPECT_EQ(d.extra.at("ie_dexcpt"), "0");
    EXPECT_EQ(d.extra.at("ie_perf"), "0");
    EXPECT_EQ(d.extra.at("ie_mrie"), "4");
}

TEST(SmartScsiTest, AFailedCommandGivesZero) {
    for (const char* op : {"SEND_COMMAND", "open"}) {
        SCOPED_TRACE(op);
        ModelRoot model;
        model.Edit([&](DeviceModel& m) {
            m.AddDisk(0, 0, 3, 0, 2000000).extra = {{"ie_asc", "0x5d"}, {"ie_ascq", "0x10"}};
            // The count of 1 makes one call fail, so the second check reaches the drive and
            // reports the 16 that the first one lost.
            m.Inject(op, "/dev/sda", EIO, 1);
        });
        EXPECT_EQ(CheckDiskSmart("/dev/sda"), 0u);
        EXPECT_EQ(CheckDiskSmart("/dev/sda"), 16u);
    }
}

class SmartTableTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Holds entries the table must leave out: the partition hda1, the array md0, and hdc,
        // which is the target of the cdrom link below.
        model_.root().WriteFile("/proc/partitions",
                                "major minor  #blocks  name\n\n"
                                "   3     0   39082680 hda\n"
                                "   3     1     104391 hda1\n"
                                "  22     0    1048575 hdc\n"
                                "   8     0   35566480 sda\n"
                                "   8    32   35566480 sdc\n"
                                "   9     0   35566480 md0\n");
        model_.root().MakeDir("/dev");
        ASSERT_EQ(symlink("/dev/hdc", model_.root().Real("/dev/cdrom").c_str()), 0);
        model_.Edit([](DeviceModel& m) {
            ModelIdeDisk d;
            d.name = "hda";
            d.attributes = kFailing5;
            m.ideDisks.push_back(d);
            m.AddDisk(0, 0, 0, 0, 2000000);
            // Disks are named in the order they are added, so this one would be sdb. Renaming it
            // leaves a gap at b, which the table has to show as an empty slot.
            ModelDisk& sdc = m.AddDisk(0, 0, 2, 0, 2000000);
            sdc.name = "sdc";
            sdc.extra = {{"ie_asc", "0x5d"}, {"ie_ascq", "0x10"}};
        });
    }
    ModelRoot model_;
};

TEST_F(SmartTableTest, TableFromThePartitionsAndItsCodes) {
    // Three disks fill four slots: hda, sda, an empty one, then sdc. The file is a 4-byte count
    // and 16 bytes per slot, 4 + 4 * 16 = 68 bytes.
    EXPECT_EQ(BuildHdTable(), 3);
    EXPECT_EQ(HdTableSlots(), 4);
    struct stat st {};
    ASSERT_EQ(stat(model_.root().Real("/etc/qarn/smart").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(model_.root().ReadFile("/etc/qarn/smart/smart.tmp").size(), 4u + 4 * 16);

    char text[128];
    // Six names are asked for but the table has four slots; the empty slot and the two past the
    // end all read as $.
    ASSERT_EQ(GetHdNameList(text, sizeof text, 6), 0);
    EXPECT_STREQ(text, "hda:sda:$:sdc:$:$");

    // Two disks fail, hda and sdc, so the 1 is a flag and not a count.
    EXPECT_EQ(PollSmartStatus(), 1);
    // The SCSI status 16 appears as 16 * 256 = 4096, while the ATA attribute id stays as it is.
    const char* codes[] = {"5", "0", "$", "4096", "$", "$"};
    // Slots count from 1. Number 0 and number 5, past the last slot, still succeed and give $.
    for (int n = 0; n <= 5; ++n) {
        ASSERT_EQ(GetHdStatus(text, sizeof text, n), 0);
        EXPECT_STREQ(text, n == 0 ? "$" : codes[n - 1]) << n;
    }
    // A healthy pass reports 0.
    model_.Edit([](DeviceModel& m) {
        m.FindIdeDisk("hda")->attributes = "5:0x0001:100:36";
        m.FindDiskByName("sdc")->extra.clear();
    });
    EXPECT_EQ(PollSmartStatus(), 0);
}

TEST_F(SmartTableTest, AnOversizedOrMissingTableIsUnreadable) {
    char text[64];
    // No table has been built yet, so reading a status fails while polling reports no failure.
    EXPECT_EQ(GetHdStatus(text, sizeof text, 1), 1);
    EXPECT_EQ(PollSmartStatus(), 0);
    EXPECT_EQ(HdTableSlots(), 0);
    // The file is exactly as long as 35 slots need, 4 + 35 * 16 = 564 bytes, so it is the count
    // itself that gets the table refused.
    uint32_t count = 35;
    std::string bytes(4 + 35 * 16, '\0');
    std::memcpy(bytes.data(), &count, 4);
    model_.root().WriteFile("/etc/qarn/smart/smart.tmp", bytes);
    EXPECT_EQ(GetHdStatus(text, sizeof text, 1), 1);
    EXPECT_EQ(GetHdNameList(text, sizeof text, 2), 1);
    EXPECT_EQ(PollSmartStatus(), 0);
}

}  // namespace
}  // namespace qarn
