// FRU publishing on a device that answers with records of the test's own:
// which FRUs are read in which pass, what reaches the string objects, the
// date and chassis texts.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "abi/orlo_ioctl.h"
#include "agent/daemon.h"
#include "agent/fru_publish.h"
#include "agent/polling_list.h"
#include "common/shared_segment.h"
#include "platform/sys_model.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_root.h"
#include "tests/support/test_segment.h"

namespace qarn {
namespace {

// The arc starts with a dot and names group and leaf: ".2.5" gives .1.3.6.1.4.1.32473.1.16.2.5.0.
std::string Oid(const std::string& arc) {
    return ".1.3.6.1.4.1.32473.1.16" + arc + ".0";
}

class FruTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetSegmentBase(segment_.base(), segment_.id());
        // Lays out one empty string row per published leaf: 45 leaves fill rows 1 to 45 with
        // entries 0 to 44, and the end goes at row 46.
        int row = 1, entry = 0;
        const std::map<std::string, std::vector<int>> groups = {
            {".2", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
            {".3", {4, 5, 6, 7, 8}},
            {".4", {4, 5, 6, 7, 8}},
            {".5", {4, 5, 6, 7, 8}},
            {".8", {9, 10, 11, 12, 13}},
            {".9", {9, 10, 11, 12, 13}},
            {".10", {9, 10, 11, 12, 13}},
        };
        for (const auto& [group, leaves] : groups)
            for (int leaf : leaves)
                segment_.SetStringRow(row++, Oid(group + "." + std::to_string(leaf)), entry++, "");
        segment_.EndAt(row);
        SetPollingDevice([this](unsigned long cmd, void* arg) {
            calls_.push_back(static_cast<uint32_t>(cmd));
            auto it = records_.find(static_cast<uint32_t>(cmd));
            // A command without a record fails every time. With one, the count is used up first: 1
            // fails the first read, is then 0, and the second read succeeds. Failed reads are in
            // calls_ too.
            if (it == records_.end() || failures_[static_cast<uint32_t>(cmd)]-- > 0) {
                std::memset(arg, 0, sizeof(FruInfoRecord));  // as the driver copies out
                errno = EAGAIN;
                return -1;
            }
            std::memcpy(arg, &it->second, sizeof(FruInfoRecord));
            return 0;
        });
        saved_ = Caps();
        // The model has the main board and both supplies and nothing else. Which supply is then
        // read depends on kPowerModuleConnect.
        Caps().bFruMB = 1;
        Caps().bFruBP1 = Caps().bFruRiser = Caps().bFruBP2 = Caps().bFruPowerPanel = 0;
        Caps().bFruPower1 = Caps().bFruPower2 = 1;
        // Pass counts and results of earlier reads outlive a test; without this, one test could
        // use up the retries of another.
        ResetFruInventory();
        MainLoopRunning = 0;
    }
    void TearDown() override {
        Caps() = saved_;
        SetPollingDevice(nullptr);
        ClearSegmentBase();
        ResetFruInventory();
        MainLoopRunning = 0;
    }
    static ModelCaps& Caps() { return g_SysModel[g_nSysModelIndex].SysModelCaps; }
    static std::string Text(const std::string& arc) { return GetOIDString(Oid(arc).c_str()); }
    int Count(uint32_t cmd) const {
        int n = 0;
        for (uint32_t c : calls_) n += c == cmd;
        return n;
    }

    test::TestRoot root_;
    // Built from root_, so it has to stay declared after it.
    test::TestSegment segment_{root_};
    std::map<uint32_t, FruInfoRecord> records_;
    std::map<uint32_t, int> failures_;  // failed reads before one succeeds
    std::vector<uint32_t> calls_;
    ModelCaps saved_{};
};

FruInfoRecord Board(const char* maker, uint8_t chassis) {
    FruInfoRecord r{};
    r.ChassisType = chassis;
    std::strcpy(r.BoardManufacturer, maker);
    std::strcpy(r.BoardProductName, "QB-62");
    std::strcpy(r.BoardCustom1, "extra-1");
    std::strcpy(r.ProductName, "Bristan-N");
    std::strcpy(r.ProductVersionText, "1.0");
    r.BoardMfgDate[0] = 1;
    return r;
}

TEST_F(FruTest, AFailedReadIsRetriedForFourPassesAndPublishedEachTime) {
    test::ScopedEnv tz("TZ", "UTC");
    // Makes the C library take up the changed TZ, so the date text below does not depend on the
    // host's zone.
    tzset();
    records_[GetMBFruIoctl] = Board("MORVATH", 23);
    failures_[GetMBFruIoctl] = 1;
    Segment().hwConf[kPowerModuleConnect] = 2;  // only supply 2
    FruInfoRecord supply{};
    std::strcpy(supply.ProductSerialNumber, "PS2-0001");
    records_[GetPower2FruIoctl] = supply;

    ReadFruInventory();
    EXPECT_EQ(MainLoopRunning, 1);
    EXPECT_EQ(Text(".2.5"), "");  // failed: the empty record went out
    ReadFruInventory();
    EXPECT_EQ(Text(".2.5"), "MORVATH");
    EXPECT_EQ(Text(".2.6"), "QB-62");
    EXPECT_EQ(Text(".2.14"), "extra-1");
    EXPECT_EQ(Text(".2.10"), "Bristan-N");
    EXPECT_EQ(Text(".2.12"), "1.0");
    EXPECT_EQ(Text(".2.1"), "Rack Mount Chassis");
    EXPECT_EQ(Text(".2.4"), "Mon Jan  1 00:01:00 1996\n");
    EXPECT_EQ(Text(".10.13"), "PS2-0001");
    // Seven passes in all. The main board is read twice, once failing and once answering, and
    // supply 2 once: a FRU that has answered is not read again.
    for (int pass = 0; pass < 5; ++pass) ReadFruInventory();
    EXPECT_EQ(Count(GetMBFruIoctl), 2);
    EXPECT_EQ(Count(GetPower2FruIoctl), 1);
    EXPECT_EQ(Count(GetPower1FruIoctl), 0) << "supply 1 is not installed";
    EXPECT_EQ(MainLoopRunning, 1);
}

TEST_F(FruTest, AFruThatNeverAnswersIsTriedInTheFirstFourPassesOnly) {
    // Neither supply is installed, although the model has both, so the four calls counted below
    // are all for the main board.
    Segment().hwConf[kPowerModuleConnect] = 0;
    for (int pass = 0; pass < 8; ++pass) ReadFruInventory();
    EXPECT_EQ(Count(GetMBFruIoctl), 4);
    EXPECT_EQ(calls_.size(), 4u);
    EXPECT_EQ(Text(".2.1"), "");
}

TEST_F(FruTest, DateAndChassisTexts) {
    test::ScopedEnv tz("TZ", "UTC");
    tzset();
    // Three bytes, lowest first, count minutes from the start of 1996: 0xA0 + 5 * 256 = 1440, one
    // day, gives 2 January. Zero gives an empty text instead of the start date.
    const uint8_t zero[3] = {0, 0, 0};
    const uint8_t one[3] = {1, 0, 0};
    const uint8_t day[3] = {0xA0, 0x05, 0};  // 1440 minutes
    EXPECT_STREQ(FruDateToString(zero), "");
    EXPECT_STREQ(FruDateToString(one), "Mon Jan  1 00:01:00 1996\n");
    EXPECT_STREQ(FruDateToString(day), "Tue Jan  2 00:00:00 1996\n");
    struct Case {
        uint8_t code;
        const char* name;
    };
    // Both sides of the named codes are tried: 0 below them, 24 just past 23, and 255 as the
    // largest byte give an empty text.
    const Case cases[] = {
        {0, ""},  {1, "Other"}, {17, "Main Server Chassis"}, {23, "Rack Mount Chassis"},
        {24, ""}, {255, ""}};
    for (const Case& c : cases) EXPECT_STREQ(ChassisTypeName(c.code), c.name) << int(c.code);
}

}  // namespace
}  // namespace qarn
