// The backplane and power poll: each status byte's decode, the poll over
// the 95 rows with its skips, retries and publishing, and the fold of the
// detected power modules into the hardware configuration.
#include "agent/backplane_poll.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/hw_config.h"
#include "agent/polling_list.h"
#include "common/sys_path.h"
#include "platform/sys_model.h"
#include "tests/polling/polling_fixture.h"

namespace qarn {
namespace {

using test::PollingTest;

class BackPlanePollTest : public PollingTest {
  protected:
    void SetUp() override {
        // The base SetUp comes first, then the poll's own state is cleared, and only then is the
        // row list built, which Published() needs to find its rows.
        PollingTest::SetUp();
        ResetBackPlanePoll();
        PollingListInit();
    }
    // Backplane `index` in the segment's table: present, with these parts
    // configured.
    void Configure(int index, std::vector<int32_t> drives, int32_t ledFan = 1, int32_t fan1 = 1,
                   int32_t fan2 = 1) {
        // The whole drive table is written, not just the listed bays. With {1, 1, 1}, bays 4 to 6
        // are set to 0, so a shorter list in a later case of a loop does not inherit bays from the
        // one before. Entries past kBPBays are ignored.
        BPConf& c = Backplanes()[index];
        c.Connect = 1;
        c.LEDFanConnect = ledFan;
        c.CoolingFan1Connect = fan1;
        c.CoolingFan2Connect = fan2;
        for (int bay = 0; bay < kBPBays; ++bay)
            c.DriveConnect[bay] = bay < static_cast<int>(drives.size()) ? drives[bay] : 0;
    }
    // Copies the kBPBays plug words into a vector, so that a whole backplane is compared in one
    // expectation and a failure prints every bay.
    std::vector<int32_t> Plugs(int index) const {
        const BPConf& s = BackPlaneState[index];
        return {s.DriveConnect, s.DriveConnect + kBPBays};
    }
    std::vector<int32_t> Powers(int index) const {
        const BPConf& s = BackPlaneState[index];
        return {s.DriveBayPower, s.DriveBayPower + kBPBays};
    }
    static int32_t Published(int row) {
        // Some rows may have no status row to publish to. They give -12345 instead of a null
        // dereference, and as that number is the same before and after a poll, such rows still
        // pass an "untouched" comparison.
        return LM78Link[row].StatusRow ? LM78Link[row].StatusRow->Value : -12345;
    }
    static int BayPlugRow(int index, int bay) {
        // Plug and power rows alternate from bay 1 on, hence the step of two; the bay's power row
        // is the result plus 1. Bay counts from 0, so bay 3 of a backplane is `bay` 2 and lies
        // four rows past its first plug row.
        return kRowBackPlane1 + kBackPlaneRows * index + kBPRowDriveBay1Plug + 2 * bay;
    }
};

using V = std::vector<int32_t>;

TEST_F(BackPlanePollTest, BayDecodesByStatusFamily) {
    struct Case {
        const char* what;
        int32_t model;
        V configured;
        uint8_t plug, power;
        V plugs, powers;
    };
    // Bit 0 is bay 1. In "family 1, bay 2 empty", 0x02 sets only bit 1, so bay 2 reads 1 and bays
    // 1 and 3 read 2; the power byte 0x38 changes nothing. In "family 0, bay 2 off", power 0x1D
    // lacks bit 1, so bay 2 is plugged (2) but its power reads 1.
    const Case cases[] = {
        // Heron (family 1): a 0 bit is a drive; power follows the plug state.
        {"family 1, three drives",
         4,
         {1, 1, 1},
         0x00,
         0x00,
         {2, 2, 2, 0, 0, 0},
         {2, 2, 2, 0, 0, 0}},
        {"family 1, bay 2 empty", 4, {1, 1, 1}, 0x02, 0x38, {2, 1, 2, 0, 0, 0}, {2, 1, 2, 0, 0, 0}},
        {"family 1, bay 3 not configured",
         4,
         {1, 1, 0},
         0x00,
         0x00,
         {2, 2, 0, 0, 0, 0},
         {2, 2, 0, 0, 0, 0}},
        // Crane (family 2): six bays.
        {"family 2", 21, {1, 1, 1, 1, 1, 1}, 0x2A, 0x00, {2, 1, 2, 1, 2, 1}, {2, 1, 2, 1, 2, 1}},
        // Egret (family 3): four bays; a configured bay beyond them reads empty.
        {"family 3", 23, {1, 1, 1, 1, 1, 1}, 0x30, 0x00, {2, 2, 2, 2, 1, 1}, {2, 2, 2, 2, 0, 0}},
        // Wren (no family): a 1 bit is a drive, power bits of its own.
        {"family 0, five drives",
         0,
         {1, 1, 1, 1, 1},
         0x1F,
         0x1F,
         {2, 2, 2, 2, 2, 0},
         {2, 2, 2, 2, 2, 0}},
        {"family 0, bay 2 off",
         0,
         {1, 1, 1, 1, 1},
         0x1F,
         0x1D,
         {2, 2, 2, 2, 2, 0},
         {2, 1, 2, 2, 2, 0}},
        {"family 0, bay 6 never has a drive",
         0,
         {1, 1, 1, 1, 1, 1},
         0x3F,
         0x3F,
         {2, 2, 2, 2, 2, 1},
         {2, 2, 2, 2, 2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MODEL_SetModelParameters(c.model);
        Configure(1, c.configured);
        // The first two arguments together select the backplane, as twice the first plus the
        // second: (0, 1) is backplane 1. Plug goes before power because in some families the power
        // words are taken from the plug state just decoded.
        TransBPDrivePlug(0, 1, c.plug);
        TransBPDrivePower(0, 1, c.power);
        EXPECT_EQ(Plugs(1), c.plugs);
        EXPECT_EQ(Powers(1), c.powers);
    }
}

TEST_F(BackPlanePollTest, ModuleFanAndStartBits) {
    struct Case {
        int32_t model;
        int32_t ledFanConfigured, fan1Configured, fan2Configured;
        uint8_t config, fans;
        V expected;  // module, remote start, delay start, fan 1, fan 2
    };
    // Bit 0x04 is the module, 0x10 remote start and 0x08 delay start; in the fan byte 0x01 is fan
    // 1 and 0x02 fan 2. So 0x08 with 0x03 gives module 1, remote 0, delay 1 and both fans 2.
    // Module and fan words drop to 0 when not configured, while the start bits are plain 0 or 1
    // and ignore the configuration.
    const Case cases[] = {
        {0, 1, 1, 1, 0x1C, 0x01, {2, 1, 1, 2, 1}},  {0, 1, 1, 1, 0x08, 0x03, {1, 0, 1, 2, 2}},
        {0, 0, 0, 1, 0x14, 0x03, {0, 1, 0, 0, 2}},   // start bits whatever is configured
        {3, 1, 1, 1, 0x04, 0x02, {2, 0, 0, 1, 2}},   // FinchC
        {21, 1, 1, 1, 0x1C, 0x01, {1, 0, 0, 2, 1}},  // Crane: fans, no module bits
        {4, 1, 1, 1, 0x1C, 0x03, {1, 0, 0, 1, 1}},   // Heron: neither
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        MODEL_SetModelParameters(c.model);
        Configure(2, {}, c.ledFanConfigured, c.fan1Configured, c.fan2Configured);
        // Arguments (1, 0) select backplane 2, the one configured just above and read back below.
        TransBPLedFan(1, 0, c.config);
        TransBPCoolingFan(1, 0, c.fans);
        const BPConf& s = BackPlaneState[2];
        EXPECT_EQ((V{s.LEDFanConnect, s.RMTStart, s.DLYStart, s.CoolingFan1Connect,
                     s.CoolingFan2Connect}),
                  c.expected);
    }
}

TEST_F(BackPlanePollTest, TemperatureVoltagesAndFanSpeeds) {
    struct Case {
        const char* what;
        int32_t model;
        void (*decode)(int32_t, int32_t, uint8_t, int32_t*);
        uint8_t b;
        int32_t value;
        int32_t BPConf::*word;
    };
    // Fan speed is 1350000 / (byte * divisor): 0x96 is 150, which gives 4500 at divisor 2 and 2250
    // at divisor 4. Bytes 0xFF and 0x00 both read as 0, the latter also keeping the division away
    // from zero. A sensor the model lacks reads 0 whatever its byte.
    const Case cases[] = {
        {"temperature", 0, TransBPTemperature, 41, 41, &BPConf::Temperature},
        {"fan 1, divisor 2", 3, TransBPFan1Speed, 0x96, 4500, &BPConf::CoolingFan1Speed},
        {"fan 1, Crane divisor 4", 21, TransBPFan1Speed, 0x96, 2250, &BPConf::CoolingFan1Speed},
        {"fan 1 stopped", 3, TransBPFan1Speed, 0xFF, 0, &BPConf::CoolingFan1Speed},
        {"fan 1 byte 0", 3, TransBPFan1Speed, 0x00, 0, &BPConf::CoolingFan1Speed},
        {"fan 1 not on the model", 0, TransBPFan1Speed, 0x96, 0, &BPConf::CoolingFan1Speed},
        {"fan 2", 23, TransBPFan2Speed, 0x87, 5000, &BPConf::CoolingFan2Speed},
        {"fan 2 not on Crane", 21, TransBPFan2Speed, 0x87, 0, &BPConf::CoolingFan2Speed},
        {"+5 V", 3, TransBPPlus5V, 186, 5002, &BPConf::Plus5V},
        {"+5 V not on the model", 0, TransBPPlus5V, 186, 0, &BPConf::Plus5V},
        {"+12 V", 11, TransBPPlus12V, 197, 11977, &BPConf::Plus12V},
    };
    for (const Case& c : cases) {
        MODEL_SetModelParameters(c.model);
        // Starting at -1 shows that the decoder really writes its output, even where the expected
        // value is 0. The same number must also land in the state word that the case names, here
        // on backplane 3 from arguments (1, 1).
        int32_t value = -1;
        c.decode(1, 1, c.b, &value);
        EXPECT_EQ(value, c.value) << c.what;
        EXPECT_EQ(BackPlaneState[3].*c.word, c.value) << c.what;
    }
}

TEST_F(BackPlanePollTest, PowerStatusByCageKind) {
    struct Case {
        const char* what;
        int32_t model;
        int32_t configured;  // PowerModuleConnect
        uint8_t b;
        V statuses;  // supply 1 plug, DC, AC, supply 2 plug, DC, AC, fan
        int32_t detected;
    };
    // `detected` is a mask, 1 for supply 1 and 2 for supply 2, and it does not depend on the
    // configuration: with nothing configured 0x3F still detects 3 while every status is 0. Kind 3
    // reports no AC or fan, so those words stay 0. For kind 1, 0x71 differs from 0x70 only in bit
    // 0, which takes supply 1 out and leaves mask 2.
    const Case cases[] = {
        {"kind 3, both plugged", 24, 3, 0x3F, {2, 2, 0, 2, 2, 0, 0}, 3},
        {"kind 3, supply 2 out", 24, 3, 0x6F, {2, 2, 0, 1, 1, 0, 0}, 1},
        {"kind 3, nothing configured", 24, 0, 0x3F, {0, 0, 0, 0, 0, 0, 0}, 3},
        {"kind 1, all good", 5, 3, 0x70, {2, 2, 2, 2, 2, 2, 2}, 3},
        {"kind 1, supply 1 AC lost, fan failed", 5, 3, 0x34, {2, 2, 1, 2, 2, 2, 1}, 3},
        {"kind 1, only supply 1 configured", 5, 1, 0x70, {2, 2, 2, 0, 0, 0, 2}, 3},
        {"kind 1, supply 1 out", 5, 3, 0x71, {1, 2, 2, 2, 2, 2, 2}, 2},
        {"no cage expander", 21, 3, 0x00, {0, 0, 0, 0, 0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MODEL_SetModelParameters(c.model);
        HwConf().PowerModuleConnect = c.configured;
        // Cleared for each case so that a mask left by the case before cannot pass for this one's
        // result.
        DetectedPowerModules = 0;
        PowerStatusTranslate(c.b);
        EXPECT_EQ(V(PowerStatus, PowerStatus + kPowerStatuses), c.statuses);
        EXPECT_EQ(DetectedPowerModules, c.detected);
    }
}

TEST_F(BackPlanePollTest, DetectedSuppliesOnlyEverAddToTheConfiguration) {
    struct Case {
        int32_t configured, detected, after;
        bool rewritten;
    };
    // A larger detected value replaces the configured one; an equal or smaller one changes
    // nothing. Configured 2 with detected 1 stays 2, so the two masks are not simply ORed into 3.
    const Case cases[] = {
        {0, 3, 3, true},  {1, 3, 3, true},  {0, 2, 2, true},  {2, 1, 2, false},
        {3, 1, 3, false}, {1, 0, 1, false}, {3, 3, 3, false},
    };
    const std::string file = SysPath(std::string(test::TestRoot::kConfPath) + "/orlo_hw.conf");
    for (const Case& c : cases) {
        // The file's existence is the evidence of a rewrite, so the one written by an earlier case
        // has to go first.
        std::filesystem::remove(file);
        HwConf().PowerModuleConnect = c.configured;
        DetectedPowerModules = c.detected;
        CheckPowerModuleConnect();
        EXPECT_EQ(HwConf().PowerModuleConnect, c.after) << c.configured << " " << c.detected;
        EXPECT_EQ(std::filesystem::exists(file), c.rewritten) << c.configured << " " << c.detected;
    }
}

TEST_F(BackPlanePollTest, PollAsksOnceACommandAndPublishesEveryRow) {
    MODEL_SetModelParameters(0);
    Configure(1, {1, 1, 1, 0, 1});
    // Snapshot of every backplane and power row before the poll, to prove at the end that only
    // backplane 1's rows moved.
    std::vector<int32_t> before;
    for (int row = kRowBackPlane1; row < kRowPower1Plug + kPowerRows; ++row)
        before.push_back(Published(row));
    orlo_.bpStatus[{1, BP_TEMPERATURE}] = 33;
    // 0x05 is bays 1 and 3 plugged; power 0x01 is bay 1 only. Bay 3 therefore ends as plug 2,
    // power 1.
    orlo_.bpStatus[{1, BP_DRIVE_PLUG}] = 0x05;
    orlo_.bpStatus[{1, BP_DRIVE_POWER}] = 0x01;
    orlo_.bpStatus[{1, BP_CONFIG}] = 0x04;
    orlo_.bpStatus[{1, BP_FAN_STATUS}] = 0x02;
    PollBackPlane();
    // Backplanes 0, 2, 3 are not connected: nothing asked about them.
    for (const auto& [index, command] : orlo_.bpAsked) EXPECT_EQ(index, 1) << command;
    const int first = kRowBackPlane1 + kBackPlaneRows;
    EXPECT_EQ(Published(first + kBPRowTemperature), 33);
    EXPECT_EQ(LM78Data[first + kBPRowTemperature].Value, 33);
    const V plugs = {2, 1, 2, 0, 1, 0};  // bay 4 not configured
    const V powers = {2, 1, 1, 0, 1, 0};
    for (int bay = 0; bay < 6; ++bay) {
        EXPECT_EQ(Published(BayPlugRow(1, bay)), plugs[bay]) << bay;
        EXPECT_EQ(Published(BayPlugRow(1, bay) + 1), powers[bay]) << bay;
    }
    EXPECT_EQ(Published(first + kBPRowLEDFan), 2);
    EXPECT_EQ(Published(first + kBPRowCoolingFan1), 1);
    EXPECT_EQ(Published(first + kBPRowCoolingFan2), 2);
    // The first row of each of the nine commands asked once.
    EXPECT_EQ(orlo_.Count(GetBackPlaneStatusFromIDSELIoctl), 9);
    for (int row = kRowBackPlane1; row < kRowPower1Plug + kPowerRows; ++row) {
        bool other = row < first || row >= first + kBackPlaneRows;
        if (other) {
            EXPECT_EQ(Published(row), before[row - kRowBackPlane1]) << "untouched row " << row;
        }
    }
}

TEST_F(BackPlanePollTest, FailedRequestsKeepTheRowsAndPowerRowsTryThreeTimes) {
    MODEL_SetModelParameters(24);  // Nethro: a kind-3 cage
    Configure(0, {1, 1, 1, 1, 1, 1});
    HwConf().PowerModuleConnect = 3;
    orlo_.bpStatus[{0, BP_POWER_STATUS}] = 0x3F;
    orlo_.bpStatus[{0, BP_TEMPERATURE}] = 30;
    // The driver fails this many requests and then answers. Two failures leave the third try to
    // succeed, so the power rows are published in the same pass; the temperature gets no second
    // try and keeps its old value until the next pass.
    orlo_.bpFailures[{0, BP_POWER_STATUS}] = 2;
    orlo_.bpFailures[{0, BP_TEMPERATURE}] = 1;
    const int32_t temperatureBefore = Published(kRowBackPlane1);
    PollBackPlane();
    EXPECT_EQ(LM78Data[kRowPower1Plug].IoctlErrorCount, 2);
    for (int i = 0; i < kPowerRows; ++i)
        EXPECT_EQ(Published(kRowPower1Plug + i), (V{2, 2, 0, 2, 2, 0, 0})[i]) << i;
    EXPECT_EQ(DetectedPowerModules, 3);
    EXPECT_EQ(LM78Data[kRowBackPlane1].IoctlErrorCount, 1);
    EXPECT_EQ(Published(kRowBackPlane1), temperatureBefore) << "a failed temperature is kept";

    // Three failures: the power rows stay as the last pass left them.
    orlo_.bpStatus[{0, BP_POWER_STATUS}] = 0x7F;
    orlo_.bpFailures[{0, BP_POWER_STATUS}] = 3;
    PollBackPlane();
    // The error count runs on across passes: 2 from the first and 3 from this one.
    EXPECT_EQ(LM78Data[kRowPower1Plug].IoctlErrorCount, 5);
    EXPECT_EQ(Published(kRowPower1Plug + 3), 2);
    EXPECT_EQ(Published(kRowBackPlane1), 30);
}

TEST_F(BackPlanePollTest, PowerRowsFollowBackplaneZeroAndTheCage) {
    struct Case {
        int32_t model;
        bool backplane0;
        int asked;  // power requests in one pass
    };
    // 24: a kind-3 cage; 5: kind 1; 4: no cage; 21: a kind-2 cage, which has
    // no status byte to read.
    const Case cases[] = {{24, true, 1}, {24, false, 0}, {5, true, 1}, {4, true, 0}, {21, true, 0}};
    for (const Case& c : cases) {
        // The segment and the row list are rebuilt for each case, so that backplane 0 from the
        // case before does not stay connected. The request log is emptied too, as it would
        // otherwise add up over cases.
        ResetSegment();
        PollingListInit();
        orlo_.bpAsked.clear();
        MODEL_SetModelParameters(c.model);
        if (c.backplane0)
            Configure(0, {1});
        PollBackPlane();
        int asked = 0;
        // Adds 1 for each power request. All power rows share a single request, so a pass that
        // reads the cage counts 1, not kPowerRows.
        for (const auto& [index, command] : orlo_.bpAsked) asked += command == BP_POWER_STATUS;
        EXPECT_EQ(asked, c.asked) << c.model << " " << c.backplane0;
        // Where nothing is asked the power rows read as a cage whose byte
        // decodes to nothing: zeros.
        if (c.backplane0 && c.asked == 0) {
            for (int i = 0; i < kPowerRows; ++i)
                EXPECT_EQ(LM78Data[kRowPower1Plug + i].Value, 0) << i;
        }
    }
}

TEST_F(BackPlanePollTest, ACommandWithoutADecoderEndsTheDaemon) {
    // The call ends its process, so it runs in a child whose exit code and messages are handed
    // back.
    test::ChildRun run = test::RunExpectingExit([] {
        int32_t value = 0;
        BPTranslation(27, 0, 0, 0, &value);
    });
    EXPECT_EQ(run.exitCode, 1);
    // Fatal on purpose: back() on an empty vector is undefined.
    ASSERT_FALSE(run.messages.empty());
    EXPECT_NE(run.messages.back().find("Error #37(Translation): No such Command(27)!"),
              std::string::npos);
}

}  // namespace
}  // namespace qarn
