/*
 * Feeds readings into the daemon's polling records and checks what the alert code makes of them:
 * the stored event, the traps and mails sent, the log lines and the LED commands. Most tests call
 * Publish, then CheckThreshold for one row, and read LastEvent and the recorded tool calls. The
 * records outlive a single check, so tests that loop over cases set LastEvent back themselves. The
 * alarm list tests fill the records directly and share the same fixture. The event action tests at
 * the end need only the plain AlarmTest world.
 */
#include "agent/threshold.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "abi/orlo_ioctl.h"
#include "agent/alarm_list.h"
#include "agent/poll_monitor.h"
#include "agent/polling_list.h"
#include "agent/traps.h"
#include "common/shared_segment.h"
#include "platform/sys_model.h"
#include "tests/alarms/alarm_fixture.h"
#include "tests/support/sys_log_capture.h"

namespace qarn::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr int kModelNethro = 24;  // message LED, chassis intrusion, power cage
constexpr int kModelMalvec = 5;   // panel form 2
constexpr int kModelHalvor = 4;   // panel form 1
constexpr int kModelFinchC = 3;   // backplane voltages, LED fan, fan speeds

// The daemon after start-up: the linked polling list over the default table,
// the trap settings read, the selected model, every sensor present, and a
// device that records what the LED code sends.
class ThresholdTest : public AlarmTest {
  protected:
    void SetUp() override {
        // Must come first: Hw() and BackPlane() point into the segment that the base class
        // attaches.
        AlarmTest::SetUp();
        ResetPollingList();
        PollingListInit();
        ReadTrapConfFile();
        SelectModel(kModelNethro);
        MBConfData& hw = Hw();
        for (int32_t& fan : hw.LM78FanConnect) fan = 1;
        hw.LM78VCORE1Connect = hw.LM78VCORE2Connect = 1;
        hw.V3Connect = hw.V5Connect = hw.V12Connect = 1;
        hw.CMOSBatteryConnect = hw.V2dot5Connect = hw.V1dot5Connect = 1;
        hw.NVRAMBatteryConnect = hw.V5SBConnect = hw.V3SBConnect = hw.SysTempConnect = 1;
        hw.LM78ChassisIntrusionExist = 1;
        // Both supplies present. The skip cases below show the coding: 2 leaves supply 1 out, and
        // 1 leaves supply 2 out.
        hw.PowerModuleConnect = 3;
        // Commands are recorded before the answer is chosen, so a refused command appears in
        // device_ too.
        SetPollingDevice([this](unsigned long command, void* arg) {
            if (command == CtlBackPlaneFromIDSELIoctl)
                device_.push_back("panel " + std::to_string(static_cast<BPConf*>(arg)->Command));
            else if (command == LightMessageLED)
                device_.push_back("message " + std::to_string(*static_cast<int32_t*>(arg)));
            else
                device_.push_back("other");
            return refuse_ ? -1 : 0;
        });
    }
    void TearDown() override {
        // The device callback captures this, so it must be gone before the fixture is destroyed.
        SetPollingDevice(nullptr);
        AlarmTest::TearDown();
    }

    static MBConfData& Hw() { return *reinterpret_cast<MBConfData*>(Segment().hwConf); }
    // Backplane blocks lie kBPConfSize bytes apart in a plain byte area, so the position is
    // computed in bytes before the cast.
    static BPConf& BackPlane(int index) {
        return *reinterpret_cast<BPConf*>(Segment().backplaneTable + index * kBPConfSize);
    }
    // Refers to the entry of the model selected at the time of the call, so SelectModel has to
    // come before any change made through it.
    static ModelCaps& Caps() { return g_SysModel[g_nSysModelIndex].SysModelCaps; }
    static void SelectModel(int id) { MODEL_SetModelParameters(id); }

    // A poll's result: the record and its MIB row.
    static void Publish(int row, int32_t value) {
        LM78Data[row].Value = value;
        LM78Link[row].StatusRow->Value = value;
    }
    // Follows the link to the limit's MIB row. Callers first check for the suffix "#", which marks
    // a limit the row does not have.
    static int32_t Limit(int row, int which) { return LM78Link[row].ThresholdRow[which]->Value; }
    static void SetSetting(const char* oid, int32_t value) { SetOIDValue(oid, value); }

    // Specific trap numbers sent so far, in order.
    std::vector<std::string> TrapNumbers() const {
        std::vector<std::string> numbers;
        // Argument 6 of the recorded command is the specific trap number, as the full argument
        // list in TrapCarriesTheRowsTextAndValue shows. at() throws if a call was recorded with
        // fewer arguments.
        for (const auto& call : Calls("snmptrap")) numbers.push_back(call.at(6));
        return numbers;
    }

    std::vector<std::string> device_;
    bool refuse_ = false;
};

// Rows with limits, over several passes: each reading is published, the row
// checked, and the specific trap numbers and events compared.
TEST_F(ThresholdTest, LimitRowsOverPasses) {
    // The enumerators index the value array in the loop below, so both must keep the same order.
    enum Reading {
        kAtHigh,
        kAtLow,
        kAtWarnHigh,
        kAtWarnLow,
        kAboveHigh,
        kAboveWarnHigh,
        kBelowLow,
        kBelowWarnLow,
        kInside
    };
    struct Case {
        const char* name;
        int row;
        int32_t repeat;
        std::vector<Reading> readings;
        std::vector<int32_t> events;
        std::vector<std::string> traps;
        int changes;  // syslog lines = event log lines
    };
    // Events are 0 normal, 1 high, 2 low, 3 high warning and 4 low warning, and in these rows the
    // trap number is the row's normal trap plus the event. For 5 V the normal trap is 21, so a
    // high warning sends 21 + 3 = 24. The comparisons are strict: a reading equal to the critical
    // high limit gives event 3, not 1.
    const Case cases[] = {
        {"a value equal to a warning limit is inside it",
         0,
         0,
         {kAtWarnHigh, kAtWarnLow},
         {0, 0},
         {},
         0},
        {"a value equal to a critical limit is only a warning",
         0,
         0,
         {kAtHigh, kAtLow},
         {3, 4},
         {"4", "5"},
         2},
        {"warning, critical, back: one trap each",
         0,
         0,
         {kAboveWarnHigh, kAboveHigh, kInside},
         {3, 1, 0},
         {"4", "2", "1"},
         3},
        {"5 V high warning, high, normal",
         4,
         0,
         {kAboveWarnHigh, kAboveHigh, kInside},
         {3, 1, 0},
         {"24", "22", "21"},
         3},
        {"5 V low warning, low, normal",
         4,
         0,
         {kBelowWarnLow, kBelowLow, kInside},
         {4, 2, 0},
         {"25", "23", "21"},
         3},
        {"repeat on: a trap every pass, one log per change",
         0,
         1,
         {kAboveHigh, kAboveHigh, kAboveHigh, kInside},
         {1, 1, 1, 0},
         {"2", "2", "2", "1"},
         2},
        {"repeat off: one trap while the alarm stays",
         0,
         0,
         {kAboveHigh, kAboveHigh, kAboveHigh, kInside},
         {1, 1, 1, 0},
         {"2", "1"},
         2},
        {"CPU1 temperature", 21, 0, {kAboveHigh, kInside}, {1, 0}, {"62", "61"}, 2},
        {"fan 1 below its low limit", 8, 0, {kBelowLow, kInside}, {2, 0}, {"502", "500"}, 2},
        {"+5 V standby", 118, 0, {kBelowWarnLow, kInside}, {4, 0}, {"75", "71"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts the trap arguments afresh, so nothing a previous case put there can reach this
        // one.
        ResetTrapArgv();
        ReadTrapConfFile();
        // Calls reads the whole log, so it is emptied to count the traps of this case alone.
        root_->WriteFile("/snmptrap.log", "");
        LM78Data[c.row].LastEvent = 0;
        SetSetting(kRepeatTrapEnableOid, c.repeat);
        SysLogCapture log;
        // A row without this limit takes 0 as a placeholder. Its cases must then not use readings
        // built from the high limit, as the fan case uses only kBelowLow and kInside.
        const int32_t high = LM78Data[c.row].ThresholdSuffix[kThresholdHigh][0] == '#'
                                 ? 0
                                 : Limit(c.row, kThresholdHigh);
        const int32_t low = Limit(c.row, kThresholdLow);
        const int32_t warnHigh = LM78Data[c.row].ThresholdSuffix[kThresholdWarningHigh][0] == '#'
                                     ? 0
                                     : Limit(c.row, kThresholdWarningHigh);
        const int32_t warnLow = Limit(c.row, kThresholdWarningLow);
        std::vector<int32_t> events;
        for (Reading r : c.readings) {
            // Midway between the warning limits. Without a usable upper one it is the low limit
            // plus 1: for warnLow 1000 and no high limit, (1000 + 1002) / 2 = 1001.
            const int32_t inside = (warnLow + (warnHigh > warnLow ? warnHigh : warnLow + 2)) / 2;
            const int32_t value[] = {high,         low,     warnHigh,    warnLow, high + 1,
                                     warnHigh + 1, low - 1, warnLow - 1, inside};
            Publish(c.row, value[r]);
            CheckThreshold(c.row);
            events.push_back(LM78Data[c.row].LastEvent);
        }
        EXPECT_EQ(events, c.events);
        EXPECT_EQ(TrapNumbers(), c.traps);
        // Log lines follow changes of the event, not traps. With repeat on, three high readings
        // and a normal one send four traps but log two lines.
        EXPECT_EQ(log.Texts().size(), static_cast<std::size_t>(c.changes));
    }
}

TEST_F(ThresholdTest, TrapCarriesTheRowsTextAndValue) {
    SetSetting(kRepeatTrapEnableOid, 0);
    const int32_t high = Limit(0, kThresholdHigh);
    Publish(0, high + 5);
    CheckThreshold(0);
    const auto calls = Calls("snmptrap");
    ASSERT_EQ(calls.size(), 1u);
    // Generic trap 6 means enterprise-specific, so the 2 after it identifies the alert. Two
    // variables follow: the alert text as a string and the reading as an integer, whose text
    // carries a leading space.
    EXPECT_THAT(calls[0],
                ElementsAre("-v", "1", "127.0.0.1", ".1.3.6.1.4.1.32473", "", "6", "2", "",
                            ".1.3.6.1.4.1.32473.1.3.2.0", "s", Text(".1.3.6.1.4.1.32473.1.3.2.0"),
                            ".1.3.6.1.4.1.32473.1.2.6.0", "i", " " + std::to_string(high + 5)));
    EXPECT_THAT(root_->ReadFile("/etc/qarn/orlo.log"),
                HasSubstr("qarn_agent: " + Text(".1.3.6.1.4.1.32473.1.3.2.0") + "\n"));
}

TEST_F(ThresholdTest, NegativeRailsNeverAlarm) {
    for (int row : {6, 7}) {
        // Values far to both sides and 0, so that a limit applied in either direction would show.
        for (int32_t value : {-100000, 0, 100000}) {
            Publish(row, value);
            CheckThreshold(row);
            EXPECT_EQ(LM78Data[row].LastEvent, 0);
        }
    }
    EXPECT_THAT(Calls("snmptrap"), IsEmpty());
}

TEST_F(ThresholdTest, SkippedRowsKeepTheirLastEvent) {
    struct Case {
        const char* name;
        int row;
        // The lambdas capture nothing, so they convert to plain function pointers. That works
        // because Hw, Caps, BackPlane and SelectModel are static.
        void (*absent)();
    };
    // Row offsets can be traced: a backplane takes 22 rows and its bays start at offset 10 with
    // two rows each, plug then power. So kRowBackPlane1 + 22 + 12 is the plug row of bay 2 on
    // backplane 2.
    const Case cases[] = {
        {"5 V not connected", 4, [] { Hw().V5Connect = 0; }},
        {"Vcore1 not connected", 1, [] { Hw().LM78VCORE1Connect = 0; }},
        {"Vcore2 on model 18", 2, [] { SelectModel(18); }},
        {"fan 4 not connected", 11, [] { Hw().LM78FanConnect[3] = 0; }},
        {"CPU2 socket empty", 22, [] { Hw().LM78VCORE2Connect = 0; }},
        {"system temperature absent", 0, [] { Hw().SysTempConnect = 0; }},
        {"supply 1 of a one-module cage holding 2", 111, [] { Hw().PowerModuleConnect = 2; }},
        {"supply 2 of a one-module cage holding 1", 114, [] { Hw().PowerModuleConnect = 1; }},
        {"power fan without a cage", 117, [] { Caps().nPowerCageType = 0; }},
        {"chassis without intrusion input", 20, [] { Hw().LM78ChassisIntrusionExist = 0; }},
        {"backplane 1 not connected", kRowBackPlane1, [] { BackPlane(0).Connect = 0; }},
        {"bay 2 of backplane 2 empty", kRowBackPlane1 + 22 + 12,
         [] { BackPlane(1).DriveConnect[1] = 0; }},
        {"host row not known yet", kRowCPURate, [] {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the model back after the case that selected 18. Presence flags cleared by earlier
        // cases stay cleared.
        SelectModel(kModelNethro);
        c.absent();
        // An old event that is not normal makes a skip visible: a row that was judged anyway would
        // store its own result over the 3.
        LM78Data[c.row].LastEvent = 3;
        // -1 stands for a host value not read yet, which must not be judged. The other rows get an
        // ordinary reading, so there it is the missing part that stops the check.
        Publish(c.row, c.row == kRowCPURate ? -1 : 1);
        CheckThreshold(c.row);
        EXPECT_EQ(LM78Data[c.row].LastEvent, 3);
    }
    EXPECT_THAT(Calls("snmptrap"), IsEmpty());
}

TEST_F(ThresholdTest, ForcedNormalSendsTheNormalTrapOnce) {
    SetSetting(kRepeatTrapEnableOid, 0);
    SetSetting(kChassisEnableOid, 1);
    Publish(kRowChassisStatus, 1);
    CheckThreshold(kRowChassisStatus);
    EXPECT_EQ(LM78Data[kRowChassisStatus].LastEvent, 1);
    SetSetting(kChassisEnableOid, 0);  // the cover stays open
    // The reading is still 1, but with the setting off the row is treated as normal. The first
    // check turns event 1 into 0 and sends trap 56; the second finds no change and sends nothing.
    CheckThreshold(kRowChassisStatus);
    CheckThreshold(kRowChassisStatus);
    EXPECT_EQ(LM78Data[kRowChassisStatus].LastEvent, 0);
    EXPECT_EQ(TrapNumbers(), (std::vector<std::string>{"57", "56"}));

    // The CPU rate is judged only while its setting is on.
    Publish(kRowCPURate, 100);
    // The reading of 100 stays the same throughout. Switching the setting on is enough to turn
    // event 0 into event 1.
    SetSetting(kCPURateEnableOid, 0);
    CheckThreshold(kRowCPURate);
    EXPECT_EQ(LM78Data[kRowCPURate].LastEvent, 0);
    SetSetting(kCPURateEnableOid, 1);
    CheckThreshold(kRowCPURate);
    EXPECT_EQ(LM78Data[kRowCPURate].LastEvent, 1);
    EXPECT_EQ(TrapNumbers().back(), "902");
}

TEST_F(ThresholdTest, StateRows) {
    const int bp1 = kRowBackPlane1;
    struct Case {
        const char* name;
        int row;
        int32_t value;
        int32_t plug;  // the bay's plug row, for bay power rows
        int32_t event;
    };
    // In these rows 1 means failed or missing and 2 means good. Bay power is judged together with
    // the plug row before it: power 1 with plug 2 is a failure, power 1 with plug 1 is a bay
    // without a drive and stays normal.
    const Case cases[] = {
        {"bay plug failed", bp1 + 10, 1, 0, 2},
        {"bay plug good", bp1 + 10, 2, 0, 0},
        {"bay power failed with a drive plugged", bp1 + 11, 1, 2, 2},
        {"bay power failed without a drive", bp1 + 11, 1, 1, 0},
        {"cooling fan failed", bp1 + 8, 1, 0, 2},
        {"LED fan failed", bp1 + 1, 1, 0, 2},
        {"remote start never alarms", bp1 + 2, 1, 0, 0},
        {"power supply failed", kRowPower1Plug, 1, 0, 2},
        {"drive not mounted", kRowDrive1Mount, 1, 0, 2},
        {"md array missing", kRowMD1Exist, 1, 0, 2},
        {"SMART warning", kRowSMART1, 3, 0, 4},
    };
    SelectModel(kModelFinchC);
    Caps().nPowerCageType = 1;
    // Marks the backplanes, their fans and their bays as present, since rows of absent parts are
    // skipped and would keep event 0.
    for (int i = 0; i < 4; ++i) {
        BackPlane(i).Connect = BackPlane(i).LEDFanConnect = 1;
        BackPlane(i).CoolingFan1Connect = BackPlane(i).CoolingFan2Connect = 1;
        for (int32_t& bay : BackPlane(i).DriveConnect) bay = 1;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LM78Data[c.row].LastEvent = 0;
        // The plug row must hold its value before the power row is checked. A plug of 0 means the
        // case does not depend on it.
        if (c.plug != 0)
            Publish(c.row - 1, c.plug);
        Publish(c.row, c.value);
        CheckThreshold(c.row);
        EXPECT_EQ(LM78Data[c.row].LastEvent, c.event);
    }
}

TEST_F(ThresholdTest, BayPowerRowOutsideTheBaysEndsTheDaemon) {
    SelectModel(kModelFinchC);
    BackPlane(0).DriveConnect[0] = 1;
    // Set before the fork, so the child inherits it. 7 lies outside the accepted slots 1 to 5, and
    // the check ends the process with status 1 instead of using it as an index.
    LM78Data[kRowBackPlane1 + 11].Item = 7;
    ChildRun run = RunLoggedChild([] { CheckThreshold(kRowBackPlane1 + 11); });
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.log, HasSubstr("Error #36(CheckThreshold): Slot No is not in {1..5}"));
}

TEST_F(ThresholdTest, RowWithoutTextKeepsItsStateWithoutATrap) {
    // SMART rows have an alert text for the warning only.
    SysLogCapture log;
    Publish(kRowSMART1, 1);
    CheckThreshold(kRowSMART1);
    EXPECT_EQ(LM78Data[kRowSMART1].LastEvent, 4);
    const std::vector<std::string> afterWarning = TrapNumbers();
    EXPECT_EQ(afterWarning, (std::vector<std::string>{"957"}));
    // The way back to normal has no text. The event still changes from 4 to 0, but no second trap
    // and no second log line appear.
    Publish(kRowSMART1, 0);
    CheckThreshold(kRowSMART1);
    EXPECT_EQ(LM78Data[kRowSMART1].LastEvent, 0);
    EXPECT_EQ(TrapNumbers(), afterWarning);
    EXPECT_EQ(log.Texts().size(), 1u);
    EXPECT_GT(LM78Data[kRowSMART1].LastEventTime, 0);
}

TEST_F(ThresholdTest, MailOnlyOnChangeWhenEnabled) {
    SetSetting(kEMailEnableOid, 1);
    SetSetting(kRepeatTrapEnableOid, 1);
    const int32_t high = Limit(0, kThresholdHigh);
    // Two high readings and a normal one. Repeat is on, so each pass sends a trap, three in all,
    // while mail goes out only on the changes 0 to 1 and 1 to 0, two in all.
    for (int32_t v : {high + 1, high + 2, 20}) {
        Publish(0, v);
        CheckThreshold(0);
    }
    EXPECT_EQ(Calls("snmptrap").size(), 3u);
    ASSERT_EQ(Calls("sendmail").size(), 2u);
    EXPECT_THAT(MailInput(), HasSubstr("  " + Text(".1.3.6.1.4.1.32473.1.3.2.0") + "\n\n"));
    EXPECT_THAT(MailInput(), HasSubstr("  " + Text(".1.3.6.1.4.1.32473.1.3.1.0") + "\n\n"));
}

TEST_F(ThresholdTest, PanelLedsFollowThePanelForm) {
    struct Case {
        const char* name;
        int model;
        int row;
        std::vector<std::string> commands;  // alarm, alarm, back to normal
    };
    const Case cases[] = {
        {"fan 1 on a 1U panel: thermal LED",
         kModelHalvor,
         kRowFan1,
         {"panel 29", "panel 29", "panel 28"}},
        {"fan 1 on a 2U panel: fan LED",
         kModelMalvec,
         kRowFan1,
         {"panel 27", "panel 27", "panel 26"}},
        {"system temperature: fan LED", kModelHalvor, 0, {"panel 27", "panel 27", "panel 26"}},
        {"supply 1 on a 2U panel: power LED",
         kModelMalvec,
         kRowPower1Plug,
         {"panel 43", "panel 43", "panel 42"}},
        {"supply 1 on a 1U panel: none", kModelHalvor, kRowPower1Plug, {}},
        {"5 V: none", kModelMalvec, 4, {}},
        {"no panel", kModelNethro, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SelectModel(c.model);
        // Set after SelectModel because it changes the selected model's entry. Without a cage the
        // supply row would be skipped and no power LED command would come.
        Caps().nPowerCageType = 1;
        device_.clear();
        LM78Data[c.row].LastEvent = 0;
        const bool state = c.row == kRowPower1Plug;
        // Bad and good readings depend on the kind of row: 1 and 2 for the supply state, 0 and
        // 5000 for the fan speed, 1000000 and 20 for the temperature. The bad one is given twice
        // because the LED command is sent on each alarm pass, not just on a change.
        const int32_t bad = state ? 1 : (c.row == kRowFan1 ? 0 : 1000000);
        for (int32_t v : {bad, bad, state ? 2 : (c.row == kRowFan1 ? 5000 : 20)}) {
            Publish(c.row, v);
            CheckThreshold(c.row);
        }
        EXPECT_EQ(device_, c.commands);
    }
}

TEST_F(ThresholdTest, MessageLedFlashesWhileARowIsInAlarm) {
    // The pass ranges hold every sensor; only the system temperature is out.
    for (int row = 0; row < kRowCPURate; ++row) LM78Data[row].Value = 0;
    SelectModel(kModelNethro);
    // Wipes the presence flags from SetUp, so leftover readings of other sensors cannot add to
    // AlarmCount.
    Hw() = MBConfData{};  // nothing connected: only the rows without a presence flag count
    Hw().SysTempConnect = 1;
    Publish(0, 1000);
    RunThresholdPass();
    // One row in alarm gives a count of 1 and the flash command 2. After the normal reading the
    // count is back at 0 and the LED gets command 0.
    EXPECT_EQ(AlarmCount, 1);
    EXPECT_EQ(device_.back(), "message 2");
    Publish(0, 20);
    RunThresholdPass();
    EXPECT_EQ(AlarmCount, 0);
    EXPECT_EQ(device_.back(), "message 0");

    // A model without a message LED sends nothing for it.
    SelectModel(kModelMalvec);
    // Takes the panel away as well, so that panel commands cannot hide whether a message LED
    // command was sent.
    Caps().nBPFormFactor = 0;
    device_.clear();
    RunThresholdPass();
    EXPECT_THAT(device_, IsEmpty());
}

TEST_F(ThresholdTest, RefusedLedsFollowTheirRules) {
    refuse_ = true;
    SelectModel(kModelNethro);
    SysLogCapture log;
    // Can run in the test process because a refused message LED is logged and the call returns.
    // The refused panel LED below ends the process, so it needs a child.
    MessageLedFlash();  // logged, not fatal
    EXPECT_THAT(
        log.Texts(),
        ElementsAre(
            "Error #83(MessageLedFlash): LightMessageLED [MESSAGE_LED_FLASH] ioctl error!"));
    SelectModel(kModelMalvec);
    ChildRun run = RunLoggedChild([] { Heron_FanLedFailed(); });
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(
        run.log,
        HasSubstr(
            "Error #63(Heron_FanLedFailed): CtlBackPlaneFromIDSELIoctl [COOLING_FAN_FAILED] ioctl error!"));
}

TEST_F(ThresholdTest, StartUpPanelLeds) {
    const struct {
        int model;
        std::vector<std::string> commands;
    } cases[] = {
        {kModelHalvor, {"panel 28", "panel 26"}},
        {kModelMalvec, {"panel 26", "panel 42"}},
        {kModelNethro, {"message 0"}},
    };
    for (const auto& c : cases) {
        SelectModel(c.model);
        device_.clear();
        InitPanelLeds();
        EXPECT_EQ(device_, c.commands) << c.model;
    }
}

TEST_F(ThresholdTest, PassWaitsForTheLoopToWarmUp) {
    // 1000 is out of limits, so a check made too early would show in LastEvent. The handler holds
    // back here, while RunThresholdPass, called directly elsewhere, does not.
    Publish(0, 1000);
    ThresholdAlarmHandler(14);
    EXPECT_EQ(LM78Data[0].LastEvent, 0);
    EXPECT_THAT(Calls("snmptrap"), IsEmpty());
}

using AlarmListTest = ThresholdTest;

TEST_F(AlarmListTest, ListsRowsChangedSinceTheTime) {
    // The answer ends in "@" and the time to ask from next. With nothing to list, that is the time
    // that was passed in.
    EXPECT_EQ(std::string(GetAlarmListSince(900)), "@900");
    LM78Data[0].LastEvent = 2;
    LM78Data[0].LastEventTime = 1000;
    EXPECT_EQ(std::string(GetAlarmListSince(900)), ";.1.3.3.0,1000@1000");
    // The comparison is strict: a row changed at 1000 is not listed again when asking from 1000,
    // so passing the returned time back does not repeat it.
    EXPECT_EQ(std::string(GetAlarmListSince(1000)), "@1000");
    EXPECT_EQ(std::string(GetAlarmListSince(5000)), "@5000");
    LM78Data[4].LastEvent = 0;
    LM78Data[4].LastEventTime = 1200;
    // Entries are the alert's OID suffix and the time of change, and the time after "@" is the
    // latest one listed. Row 4 is there with event 0, so a return to normal counts as a change
    // too.
    EXPECT_EQ(std::string(GetAlarmListSince(900)), ";.1.3.3.0,1000;.1.3.21.0,1200@1200");
}

// A row whose current event has no alert text (a SMART row back to normal)
// is listed with its "#", so a manager sees the recovery.
TEST_F(AlarmListTest, AnEventWithoutTextIsListedWithItsMark) {
    int row = -1, event = -1;
    // Searches the table instead of naming a row. row and event are set together at the first "#",
    // and the row < 0 condition then stops further matches.
    ForEachPassRow([&](int r) {
        for (int e = 0; e < kLM78Messages && row < 0; ++e)
            if (std::string(LM78Data[r].MessageSuffix[e]) == "#") {
                row = r;
                event = e;
            }
    });
    ASSERT_GE(row, 0) << "no row has an event without text";
    LM78Data[row].LastEvent = event;
    LM78Data[row].LastEventTime = 1000;
    EXPECT_EQ(std::string(GetAlarmListSince(900)), ";#,1000@1000");
}

TEST_F(AlarmListTest, FullListDropsEntriesWithoutLosingThemForTheNextAsk) {
    // Every sensor row changed, each a second after the one before: more than
    // the list holds.
    for (int row = 0; row < kRowCPURate; ++row) {
        LM78Data[row].LastEvent = 0;
        LM78Data[row].LastEventTime = 2000 + row;
    }
    std::vector<std::string> seen;
    int32_t since = 1000;
    // Asks again from the time last returned, as a manager would. The bound of 20 ends the test if
    // that time never settles.
    for (int ask = 0; ask < 20; ++ask) {
        const std::string text = GetAlarmListSince(since);
        ASSERT_LT(text.size(), kAlarmListMax);
        const std::size_t at = text.rfind('@');
        ASSERT_NE(at, std::string::npos);
        const int32_t latest = std::stoi(text.substr(at + 1));
        std::size_t pos = 0;
        // Cuts out the text between ";" and the next ";" or "@". For ";.1.3.3.0,1000@1000" the "@"
        // is at 14, so the entry is the 13 characters from position 1.
        while ((pos = text.find(';', pos)) != std::string::npos && pos < at) {
            const std::size_t end = text.find_first_of(";@", pos + 1);
            seen.push_back(text.substr(pos + 1, end - pos - 1));
            pos = end;
        }
        // An unchanged time means nothing newer was left to list.
        if (latest == since)
            break;
        since = latest;
    }
    std::vector<std::string> expected;
    for (int row = 0; row < kRowCPURate; ++row) {
        expected.push_back(std::string(LM78Data[row].MessageSuffix[0]) + "," +
                           std::to_string(2000 + row));
    }
    // Equality in order shows that nothing was lost or listed twice. This holds only if a full
    // list returns the time of the last entry it kept; the time of a dropped one would make the
    // next ask skip it.
    EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace qarn::test

namespace qarn::test {
namespace {

using EventActionStartTest = AlarmTest;

TEST_F(EventActionStartTest, MarksTheSlotThenStartsTheProgram) {
    ConfSlot* slots = Segment().confSlots;
    StartEventAction(kEventSourceCPU1Temp);
    // Marked by the daemon itself: the stand-in never touches it.
    EXPECT_EQ(slots[kSlotEventActionCPU1Temp].Value, 1);
    EXPECT_EQ(slots[kSlotEventActionSystemTemp].Value, 0);
    // The program runs on its own after StartEventAction returns, so its log is polled for up to
    // 3000 times 10 ms, 30 seconds.
    for (int i = 0; i < 3000 && root_->ReadFile("/qarn_event.log").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(root_->ReadFile("/qarn_event.log"), "4\n");

    // 7 is not a source with a slot, so nothing may be marked. The slots still hold the defaults
    // 180 and 30 and the 1 from the start above.
    StartEventAction(7);
    for (int slot = 0; slot < kConfSlotCount; ++slot)
        EXPECT_EQ(slots[slot].Value, slot == kSlotEventActionCPU1Temp          ? 1
                                     : slot == kSlotEventActionLoopPreventTime ? 30
                                     : slot == kSlotSNMPSetTimeOut             ? 180
                                                                               : 0)
            << slot;
}

}  // namespace
}  // namespace qarn::test

namespace qarn::test {
namespace {

TEST_F(EventActionStartTest, ProgramMissingFromThePathMarksNothing) {
    // Leaves out the directory of the recording programs, so qarn_event cannot be found. The old
    // PATH returns when the object goes out of scope.
    ScopedEnv path("PATH", (StandInsDir() + ":/usr/bin:/bin").c_str());
    SysLogCapture log;
    StartEventAction(kEventSourceSystemTemp);
    // The slot must stay 0: a mark without a running program would claim an action that never
    // started.
    EXPECT_EQ(Segment().confSlots[kSlotEventActionSystemTemp].Value, 0);
    EXPECT_THAT(log.Texts(),
                ElementsAre("Error #119(StartEventAction): Can't find qarn_event in PATH!"));
}

}  // namespace
}  // namespace qarn::test

namespace qarn::test {
namespace {

// The poll retries every second while hot: the missing program is told once
// per source, and once more only after a start has worked in between.
TEST_F(EventActionStartTest, MissingProgramIsLoggedOncePerSourceUntilAStartWorks) {
    const std::string missing = StandInsDir() + ":/usr/bin:/bin";
    const char* error = "Error #119(StartEventAction): Can't find qarn_event in PATH!";
    ConfSlot* slots = Segment().confSlots;
    StartEventAction(kEventSourceCPU2Temp);  // a start that works clears what went before
    // Cleared by hand so that the 1 expected after the later start can come only from that start.
    slots[kSlotEventActionCPU2Temp].Value = 0;
    {
        ScopedEnv path("PATH", missing.c_str());
        SysLogCapture log;
        StartEventAction(kEventSourceCPU2Temp);
        StartEventAction(kEventSourceCPU2Temp);
        StartEventAction(kEventSourceCPU1Temp);
        StartEventAction(kEventSourceCPU1Temp);
        // Four failed starts, two for each source, give two lines. The memory is kept per source,
        // so CPU1 is logged although CPU2 already was.
        EXPECT_THAT(log.Texts(), ElementsAre(error, error));
    }
    StartEventAction(kEventSourceCPU2Temp);
    EXPECT_EQ(slots[kSlotEventActionCPU2Temp].Value, 1);
    slots[kSlotEventActionCPU2Temp].Value = 0;
    ScopedEnv path("PATH", missing.c_str());
    SysLogCapture log;
    StartEventAction(kEventSourceCPU2Temp);
    StartEventAction(kEventSourceCPU2Temp);
    // The start that worked in between cleared the memory for this source, so the first of these
    // two failures is logged again and the second is not.
    EXPECT_THAT(log.Texts(), ElementsAre(error));
}

}  // namespace
}  // namespace qarn::test
