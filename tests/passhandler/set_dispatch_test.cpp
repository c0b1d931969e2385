// The SET dispatch table and the actions behind settings and the SETs
// handled before the table: hardware commands on /dev/orlo, the restart, the
// e-mail addresses and the locator LED.
#include "passhandler/set_dispatch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/shared_segment.h"
#include "tests/passhandler/set_fixture.h"

namespace qarn::test {
namespace {

// The argument `k` counts backplanes from 1, while the OID arc is one higher: BackPlaneOid(2, 47)
// gives E(".8.3.47.0").
std::string BackPlaneOid(int k, int leaf) {
    return E(".8." + std::to_string(k + 1) + "." + std::to_string(leaf) + ".0");
}
// Builds the "Name=value;" text that a saved setting must leave in orlo.conf. The tests search for
// it as a substring, so its position in the file does not matter.
std::string ConfLine(const MibRow& row, int32_t value) {
    return std::string(row.Name) + "=" + std::to_string(value) + ";";
}

// Adds nothing to SetActionTest; it only gives these tests a suite name of their own.
class SetDispatchTest : public SetActionTest {};

// The table as a separate transcription: the backplane rows as runs of four.
TEST_F(SetDispatchTest, TableMatchesItsTranscription) {
    // `device` stands for the two paths a row may carry: true for "/dev/orlo", false for "#".
    struct Want {
        std::string oid;
        bool device;
        int32_t func;
    };
    // The order counts, because want[i] is later compared with MIBFuncTable[i]. Sorting this list
    // by OID or by function number would break the comparison.
    std::vector<Want> want = {{E(".2.5.0"), false, 1},
                              {E(".4.1.0"), true, 2},
                              {E(".4.2.0"), true, 3},
                              {E(".5.1.0"), false, 4},
                              {X(".11.1.1.0"), false, 5}};
    // Four rows that share a leaf, one for each backplane, with consecutive function numbers
    // starting at `first`.
    struct Run {
        int leaf;
        bool device;
        int32_t first;
    };
    // Leaf 50 starts at 6, so backplanes 1 to 4 get 6, 7, 8 and 9, and leaf 51 continues at 10.
    // The six runs together fill 6 to 29 without a gap, in the order of the table and not of the
    // leaves.
    for (const Run& run : {Run{50, false, 6}, Run{51, true, 10}, Run{49, true, 14},
                           Run{48, true, 18}, Run{47, false, 22}, Run{46, false, 26}})
        for (int k = 1; k <= 4; ++k)
            want.push_back({BackPlaneOid(k, run.leaf), run.device, run.first + k - 1});
    // The function numbers are not ascending here: 33 and 34 come after 38, and 206 follows 220.
    // They are kept in table order like the rows above.
    const std::vector<Want> rest = {
        {E(".10.1.0"), false, 30},    {E(".10.2.0"), false, 31},   {E(".10.3.0"), false, 32},
        {E(".13.1.0"), false, 35},    {E(".13.4.0"), false, 36},   {E(".13.2.0"), false, 37},
        {E(".13.5.0"), false, 38},    {E(".13.3.0"), true, 33},    {E(".13.6.0"), true, 34},
        {X(".5.1.4.1.0"), false, 39}, {E(".19.1.0"), false, 222},  {X(".5.3.4.0"), false, 218},
        {X(".5.3.5.0"), false, 219},  {X(".5.3.6.0"), false, 220}, {X(".2.4.0"), false, 206},
        {X(".13.1.0"), false, 225},   {X(".13.3.0"), false, 227},  {X(".13.4.0"), false, 226},
        {X(".13.5.0"), false, 230},   {X(".13.6.0"), false, 228},  {X(".13.7.0"), false, 229},
        {X(".13.8.0"), false, 231},
    };
    want.insert(want.end(), rest.begin(), rest.end());
    // Must be an ASSERT, since the loop below indexes `want` up to kMIBFuncRows. The sum is 5
    // single rows, 24 backplane rows and 22 further ones, 51 in all.
    ASSERT_EQ(want.size(), static_cast<std::size_t>(kMIBFuncRows));
    for (int i = 0; i < kMIBFuncRows; ++i) {
        SCOPED_TRACE(i);
        const MIBFuncEntry& row = MIBFuncTable[i];
        EXPECT_EQ(std::string(row.OID), want[i].oid);
        EXPECT_EQ(std::string(row.DevicePath), want[i].device ? "/dev/orlo" : "#");
        EXPECT_EQ(row.FuncID, want[i].func);
        // Compares addresses, not contents: the lookup has to return this very row. Two rows with
        // the same OID would therefore fail here, as one lookup cannot return both.
        EXPECT_EQ(FindMIBFunc(want[i].oid.c_str()), &row);
    }
    // kMIBFuncRows leaves out the end row, so this index is still inside the table.
    const MIBFuncEntry& end = MIBFuncTable[kMIBFuncRows];
    EXPECT_EQ(std::string(end.OID), "#");
    EXPECT_EQ(std::string(end.DevicePath), "#");
    EXPECT_EQ(end.FuncID, 50);
    // Whole OIDs only, and the end row is no entry.
    for (const char* miss : {"#", ".1.3.6.1.4.1.32473.1.2.5", ".1.3.6.1.4.1.32473.1.2.5.0.1", ""})
        EXPECT_EQ(FindMIBFunc(miss), nullptr) << miss;
}

// Rows whose function acts on nothing are stored and saved; no device is
// opened (this root has none, so opening it would fail the SET).
TEST_F(SetDispatchTest, SettingsWithoutAnActionAreStoredAndSaved) {
    // E(".4.2.0") is the one entry here whose table row names /dev/orlo. It shows that the path in
    // a row does not by itself cause the device to be opened.
    const std::vector<std::string> oids = {
        E(".4.2.0"),  E(".5.1.0"),     BackPlaneOid(2, 47), BackPlaneOid(4, 46), E(".10.1.0"),
        E(".10.2.0"), E(".10.3.0"),    E(".13.1.0"),        E(".13.2.0"),        E(".13.4.0"),
        E(".13.5.0"), X(".5.1.4.1.0"), E(".19.1.0"),
    };
    for (const std::string& oid : oids) {
        SCOPED_TRACE(oid);
        MibRow& row = Row(oid);
        // Picks a limit the row does not hold at the moment: a row at its Max is set to Min, any
        // other row to Max. The value is thus in range and differs from the old one, so a SET that
        // stored nothing would be noticed.
        const int32_t value = row.Value == row.Max ? row.Min : row.Max;
        const RunResult r = Dumb({"-s", oid, "integer", std::to_string(value)});
        EXPECT_EQ(r.ExitCode(), 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(row.Value, value);
        EXPECT_NE(OrloConf().find(ConfLine(row, value)), std::string::npos) << OrloConf();
    }
    EXPECT_TRUE(DumbMessages().empty());
}

// A function the model lacks: the SET succeeds and nothing is stored or
// opened. A setting's own range still applies first.
TEST_F(SetDispatchTest, FunctionsTheModelLacksStoreNothing) {
    // Both words must be 0 in the same model: E(".4.1.0") depends on nASRType, the two E(".13")
    // settings on bMBFanSpeedGrade.
    ASSERT_TRUE(
        UseModel([](const ModelCaps& c) { return c.nASRType == 0 && c.bMBFanSpeedGrade == 0; }));
    for (const std::string& oid : {E(".4.1.0"), E(".13.3.0"), E(".13.6.0")}) {
        SCOPED_TRACE(oid);
        const int32_t before = Row(oid).Value;
        const RunResult r = Dumb({"-s", oid, "integer", "1"});
        EXPECT_EQ(r.ExitCode(), 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(Row(oid).Value, before);
    }
    // The file must not exist at all, which is stricter than looking for a missing line: even a
    // rewrite with unchanged values would show.
    EXPECT_FALSE(root_.Exists(std::string(TestRoot::kConfPath) + "/orlo.conf"));
    // The same object accepted 1 in the loop above, so it is the value 2 that is refused, although
    // the model lacks the function either way.
    EXPECT_EQ(Dumb({"-s", E(".4.1.0"), "integer", "2"}).out, "wrong-value\n");
    EXPECT_TRUE(DumbMessages().empty());
}

// The value is accepted and only the lookup in MIBFuncTable fails, which is why the answer is
// commit-failed and not one of the words for a bad value or a read-only object. The log entry
// carries the whole OID.
TEST_F(SetDispatchTest, ARowWithoutADispatchRowFails) {
    const std::string trigger = E(".5.2.0");
    const RunResult r = Dumb({"-s", trigger, "integer", "1"});
    EXPECT_EQ(r.ExitCode(), 1);
    EXPECT_EQ(r.out, "commit-failed\n");
    EXPECT_EQ(DumbMessages(),
              std::vector<std::string>{"Error #6(SetDispatch): Can't find this OID(" + trigger +
                                       ") in MIBFuncTable!"});
}

// What each device action sends, as the device receives it.
TEST_F(SetDispatchTest, DeviceActionsSendTheirRecords) {
    // One SET and what it must send. An empty `bp` means that the command carries no backplane
    // record, so that check is skipped.
    struct Case {
        std::string oid;
        int32_t value;
        int32_t ModelCaps::*needs;  // the model word the action needs, if any
        std::vector<uint32_t> cmds;
        // The backplane record's control code, IDSEL1, IDSEL0, slot, level.
        std::vector<int32_t> bp;
    };
    // The backplane number less one is split into two bits, IDSEL1 the high one: backplane 2 gives
    // 0 and 1, backplane 3 gives 1 and 0, backplane 4 gives 1 and 1. Drive slots are sent counted
    // from 0, so value 2 becomes slot 1 and value 5 slot 4. A fan level goes out unchanged, and
    // for leaf 49 the value 1 disables the fan and 0 enables it.
    const std::vector<Case> cases = {
        {BackPlaneOid(2, 48),
         3,
         &ModelCaps::bBPFanControl,
         {CtlBackPlaneFromIDSELIoctl},
         {COOLING_FAN_ADJUST, 0, 1, 0, 3}},
        {BackPlaneOid(1, 51),
         2,
         nullptr,
         {CtlBackPlaneFromIDSELIoctl},
         {DRIVE_POWER_OFF, 0, 0, 1, 0}},
        {BackPlaneOid(3, 51),
         5,
         nullptr,
         {CtlBackPlaneFromIDSELIoctl},
         {DRIVE_POWER_OFF, 1, 0, 4, 0}},
        {BackPlaneOid(4, 49),
         1,
         nullptr,
         {CtlBackPlaneFromIDSELIoctl},
         {COOLING_FAN_DISABLE, 1, 1, 0, 0}},
        {BackPlaneOid(4, 49),
         0,
         nullptr,
         {CtlBackPlaneFromIDSELIoctl},
         {COOLING_FAN_ENABLE, 1, 1, 0, 0}},
        {E(".13.3.0"), 7, &ModelCaps::bMBFanSpeedGrade, {CtlHX810FromCPUIDIoctl}, {}},
        {E(".13.6.0"), 9, &ModelCaps::bMBFanSpeedGrade, {CtlHX810FromCPUIDIoctl}, {}},
        {E(".4.1.0"), 1, &ModelCaps::nASRType, {ORLO_ASR_Enable, ASR_ResetTimerIoctl}, {}},
        {E(".4.1.0"), 0, &ModelCaps::nASRType, {ORLO_ASR_Disable}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.oid + " = " + std::to_string(c.value));
        // The model is chosen anew for each case, because no single model is required to have all
        // three capabilities. A null `needs` accepts the first model.
        ASSERT_TRUE(UseModelWith(c.needs));
        // Lives for one case only, so Calls() holds nothing from earlier cases. Its destructor
        // removes the socket file, which lets the next case bind the same path.
        RecordingDevice device(root_);
        ASSERT_TRUE(device.ok());
        const RunResult r = Dumb({"-s", c.oid, "integer", std::to_string(c.value)});
        EXPECT_EQ(r.ExitCode(), 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(Row(c.oid).Value, c.value);
        EXPECT_NE(OrloConf().find(ConfLine(Row(c.oid), c.value)), std::string::npos) << OrloConf();
        // The device records a command before it answers, so a client that has waited for its
        // answers leaves a complete list behind.
        const std::vector<RecordedCall> calls = device.Calls();
        std::vector<uint32_t> cmds;
        for (const RecordedCall& call : calls) cmds.push_back(call.cmd);
        // Compares order and number as well: arming the watchdog is an enable followed by a timer
        // reset, while disarming is a single command.
        EXPECT_EQ(cmds, c.cmds);
        // The comparison above does not stop the test, so calls[0] may be missing when nothing was
        // sent.
        if (calls.empty())
            continue;
        if (!c.bp.empty()) {
            const BPConf conf = calls[0].As<BPConf>();
            EXPECT_EQ((std::vector<int32_t>{conf.Command, conf.IDSEL1, conf.IDSEL0, conf.Slot,
                                            conf.Parameter}),
                      c.bp);
            // Clears the five words already checked and compares the remainder with a zeroed
            // record, so that a stray value in any other field is found too.
            BPConf rest = conf;
            rest.Command = rest.IDSEL1 = rest.IDSEL0 = rest.Slot = rest.Parameter = 0;
            const BPConf zero{};
            EXPECT_EQ(std::memcmp(&rest, &zero, sizeof rest), 0) << "other words stay zero";
        }
        // Both fan settings use one command and differ in the fan index: E(".13.3.0") = 7 is sent
        // as fan 0 with value 7, E(".13.6.0") = 9 as fan 1 with value 9.
        if (c.cmds[0] == CtlHX810FromCPUIDIoctl) {
            const FanGradeRequest req = calls[0].As<FanGradeRequest>();
            EXPECT_EQ(req.Selector, SYSTEM_FAN_ADJUST);
            EXPECT_EQ(req.Fan, c.oid == E(".13.3.0") ? 0 : 1);
            EXPECT_EQ(req.Value, c.value);
        }
        // The enable command carries the timeout from the hardware configuration in the segment,
        // not the 1 that was written to the setting.
        if (c.cmds[0] == ORLO_ASR_Enable) {
            EXPECT_EQ(calls[0].As<int32_t>(), Segment().hwConf[kASRTimeOut]);
        }
    }
    EXPECT_TRUE(DumbMessages().empty());
}

// A backplane fan grade on a model without backplane fan control is refused
// before anything is sent.
TEST_F(SetDispatchTest, BackPlaneFanGradeNeedsTheModelsFanControl) {
    ASSERT_TRUE(UseModel([](const ModelCaps& c) { return c.bBPFanControl == 0; }));
    // A working device is present on purpose. Without one, an empty list of calls would prove
    // nothing, because a command could not have arrived anyway.
    RecordingDevice device(root_);
    ASSERT_TRUE(device.ok());
    for (int k = 1; k <= 4; ++k) {
        const std::string oid = BackPlaneOid(k, 48);
        SCOPED_TRACE(oid);
        const RunResult r = Dumb({"-s", oid, "integer", "3"});
        EXPECT_EQ(r.ExitCode(), 1);
        EXPECT_EQ(r.out, "not-writable\n");
        // 4 is the value these rows hold before the SET, so the refused 3 has not been stored.
        EXPECT_EQ(Row(oid).Value, 4);
    }
    EXPECT_TRUE(device.Calls().empty());
    EXPECT_FALSE(root_.Exists(std::string(TestRoot::kConfPath) + "/orlo.conf"));
}

// A device that cannot be opened, or a command that fails: the accepted SET
// reports its failure and the row keeps its value.
TEST_F(SetDispatchTest, DeviceFailuresFailTheSet) {
    // All three capabilities are needed in one model, otherwise a case could end at the capability
    // check and never reach the device.
    ASSERT_TRUE(UseModel([](const ModelCaps& c) {
        return c.bBPFanControl != 0 && c.nASRType != 0 && c.bMBFanSpeedGrade != 0;
    }));
    const std::string bp = "CtlBackPlaneFromIDSELIoctl ";
    struct Case {
        std::string oid;
        int32_t value;
        uint32_t failing;  // 0: no device at all
        std::string message;
    };
    // The first five cases have no device and fail on opening it; the others open it and fail on
    // the command. Leaf 49 logs a different number for each direction, 27 when disabling and 28
    // when enabling, though both texts name BPCoolingFanDisable.
    const std::vector<Case> cases = {
        {BackPlaneOid(1, 51), 1, 0,
         "Error #23(BPDriverPowerOff): Can't open this device file(/dev/orlo)!"},
        {BackPlaneOid(1, 49), 1, 0,
         "Error #26(BPCoolingFanDisable): Can't open this device file(/dev/orlo)!"},
        {BackPlaneOid(1, 48), 2, 0,
         "Error #30(BPCoolingFanSpeedGrade): Can't open this device file(/dev/orlo)!"},
        {E(".13.3.0"), 2, 0,
         "Error #33(HX810SystemFanSpeedGrade): Can't open this device file(/dev/orlo)!"},
        {E(".4.1.0"), 1, 0, "Error #8(ASREnableFunc): Can't open this device file(/dev/orlo)!"},
        {BackPlaneOid(2, 51), 1, CtlBackPlaneFromIDSELIoctl,
         "Error #24(BPDriverPowerOff): " + bp + "[BPDriverPowerOff] ioctl error!"},
        {BackPlaneOid(2, 49), 1, CtlBackPlaneFromIDSELIoctl,
         "Error #27(BPCoolingFanDisable): " + bp + "[BPCoolingFanDisable] ioctl error!"},
        {BackPlaneOid(2, 49), 0, CtlBackPlaneFromIDSELIoctl,
         "Error #28(BPCoolingFanDisable): " + bp + "[BPCoolingFanDisable] ioctl error!"},
        {BackPlaneOid(2, 48), 2, CtlBackPlaneFromIDSELIoctl,
         "Error #31(BPCoolingFanSpeedGrade): " + bp + "[COOLING_FAN_ADJUST] ioctl error!"},
        {E(".13.6.0"), 2, CtlHX810FromCPUIDIoctl,
         "Error #34(HX810SystemFanSpeedGrade): CtlHX810FromCPUIDIoctl [SYSTEM_FAN_ADJUST] ioctl error!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.oid + " = " + std::to_string(c.value));
        std::unique_ptr<RecordingDevice> device;
        // With `failing` at 0 the pointer stays null and nothing listens at /dev/orlo, so the open
        // itself fails.
        if (c.failing != 0)
            device = std::make_unique<RecordingDevice>(root_, std::set<uint32_t>{c.failing});
        MibRow& row = Row(c.oid);
        // Gives the row a value other than the requested one: a SET to 0 starts from 1, the rest
        // start from 0. Otherwise "unchanged" and "stored" would look the same below.
        row.Value = c.value == 0 ? 1 : 0;
        const int32_t before = row.Value;
        const RunResult r = Dumb({"-s", c.oid, "integer", std::to_string(c.value)});
        EXPECT_EQ(r.ExitCode(), 1);
        EXPECT_EQ(r.out, "commit-failed\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(row.Value, before);
        // Expects exactly one message for each case, so it relies on DumbMessages() not returning
        // those of earlier cases again.
        EXPECT_EQ(DumbMessages(), std::vector<std::string>{c.message});
    }
    EXPECT_FALSE(root_.Exists(std::string(TestRoot::kConfPath) + "/orlo.conf"));
}

// A watchdog that cannot be disarmed is a failed SET: the common library's
// message, and snmpd gets its error word instead of an empty (successful)
// answer.
TEST_F(SetDispatchTest, AWatchdogThatStaysArmedFailsTheSet) {
    ASSERT_TRUE(UseModel([](const ModelCaps& c) { return c.nASRType != 0; }));
    RecordingDevice device(root_, {ORLO_ASR_Disable});
    ASSERT_TRUE(device.ok());
    const RunResult r = Dumb({"-s", E(".4.1.0"), "integer", "0"});
    EXPECT_EQ(r.ExitCode(), 1);
    EXPECT_EQ(r.out, "commit-failed\n");
    // A search and not an exact list, so other messages may stand beside the expected one.
    bool logged = false;
    for (const LoggedMessage& m : AllMessages())
        logged |= m.text == "Error #39(ORLO_ASR_Stop): ORLO_ASR_Disable ioctl error!";
    EXPECT_TRUE(logged);
}

// The same actions through the driver itself, on the orlo host over the
// default simulated board.
TEST_F(SetDispatchTest, DeviceActionsReachTheDriver) {
    // One model has to serve the whole loop below, so it needs all three capabilities at once.
    ASSERT_TRUE(UseModel([](const ModelCaps& c) {
        return c.bBPFanControl != 0 && c.nASRType != 0 && c.bMBFanSpeedGrade != 0;
    }));
    RunningProgram host({"orlo", "--board", "default", "--fast"}, {}, root_.path() + "/host.out",
                        root_.path() + "/host.err");
    ASSERT_TRUE(host.started());
    // Waits up to 30 seconds (3000 rounds of 10 ms) for the device to appear, but gives up as soon
    // as the host has ended. The ASSERT then shows what the host wrote to its error output.
    for (int i = 0; i < 3000 && !root_.Exists("/dev/orlo") && host.Running(); ++i) usleep(10000);
    ASSERT_TRUE(root_.Exists("/dev/orlo")) << root_.ReadFile("/host.err");
    struct Case {
        std::string oid;
        int32_t value;
    };
    // Pairs run on before off where both are tested; the last case disarms the watchdog that the
    // one before it has armed.
    for (const Case& c : {Case{BackPlaneOid(2, 48), 3}, Case{BackPlaneOid(1, 51), 2},
                          Case{BackPlaneOid(3, 49), 1}, Case{BackPlaneOid(3, 49), 0},
                          Case{E(".13.3.0"), 5}, Case{E(".4.1.0"), 1}, Case{E(".4.1.0"), 0}}) {
        SCOPED_TRACE(c.oid + " = " + std::to_string(c.value));
        const RunResult r = Dumb({"-s", c.oid, "integer", std::to_string(c.value)});
        EXPECT_EQ(r.ExitCode(), 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(Row(c.oid).Value, c.value);
    }
    // The model chosen above was not asked for a locator LED, so another one may have to be named
    // for this last SET.
    ASSERT_TRUE(UseModelWith(&ModelCaps::nMsgLEDType));
    const RunResult led = Dumb({"-s", X(".12.2.0"), "integer", "6"});
    EXPECT_EQ(led.ExitCode(), 0);
    // The SET goes to X(".12.2.0"), but the resulting state is kept in another row, X(".12.1.0").
    EXPECT_EQ(Row(X(".12.1.0")).Value, 1);
    EXPECT_TRUE(DumbMessages().empty());
    EXPECT_TRUE(host.Running());
}

// The locator LED: 6 on, 5 off, anything else nothing; a model without the
// LED refuses the SET.
TEST_F(SetDispatchTest, LocatorLedSwitchesAndRecordsItsState) {
    ASSERT_TRUE(UseModel([](const ModelCaps& c) { return c.nMsgLEDType != 0; }));
    struct Case {
        const char* value;
        std::vector<int32_t> sent;
        int32_t state;
    };
    // 9 is neither of the states the action records, so the 1 after the first case must have been
    // written by it. The cases build on each other: "7" sends nothing and leaves the 0 that "5"
    // recorded.
    Row(X(".12.1.0")).Value = 9;
    for (const Case& c : {Case{"6", {6}, 1}, Case{"5", {5}, 0}, Case{"7", {}, 0}}) {
        SCOPED_TRACE(c.value);
        RecordingDevice device(root_);
        ASSERT_TRUE(device.ok());
        const RunResult r = Dumb({"-s", X(".12.2.0"), "integer", c.value});
        EXPECT_EQ(r.ExitCode(), 0);
        EXPECT_EQ(r.out, "");
        std::vector<int32_t> sent;
        for (const RecordedCall& call : device.Calls()) {
            EXPECT_EQ(call.cmd, LightMessageLED);
            sent.push_back(call.As<int32_t>());
        }
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(Row(X(".12.1.0")).Value, c.state);
    }
    {
        // The state is still 0 from the loop above. Switching on fails at the device, so the row
        // must not change to 1.
        RecordingDevice device(root_, {LightMessageLED});
        const RunResult r = Dumb({"-s", X(".12.2.0"), "integer", "6"});
        EXPECT_EQ(r.out, "commit-failed\n");
        EXPECT_EQ(Row(X(".12.1.0")).Value, 0);
    }
    // Only the failed command has logged anything; the ignored value 7 is accepted without a
    // message.
    EXPECT_EQ(DumbMessages(),
              std::vector<std::string>{"Error #38(SetLocatorLED): LightMessageLED ioctl error!"});

    // The device is working again here, so the empty list of calls shows that the refusal comes
    // before anything is sent.
    ASSERT_TRUE(UseModel([](const ModelCaps& c) { return c.nMsgLEDType == 0; }));
    RecordingDevice device(root_);
    const RunResult r = Dumb({"-s", X(".12.2.0"), "integer", "6"});
    EXPECT_EQ(r.ExitCode(), 1);
    EXPECT_EQ(r.out, "not-writable\n");
    EXPECT_TRUE(device.Calls().empty());
}

// The restart runs the shutdown command found on PATH (here the stand-in,
// which only records its call) with a fixed argument vector.
TEST_F(SetDispatchTest, RestartNeedsItsEnableAndRunsShutdown) {
    struct Case {
        int32_t enabled;
        const char* value;
        const char* out;  // "" when it restarts
    };
    // Forbidden now by the enable setting, against a value the trigger never
    // takes.
    for (const Case& c :
         {Case{0, "1", "inconsistent-value\n"}, Case{1, "2", "wrong-value\n"}, Case{1, "1", ""}}) {
        SCOPED_TRACE(std::to_string(c.enabled) + " " + c.value);
        // An empty expected answer marks the case that restarts; exit code and log are derived
        // from it.
        const bool restarts = std::string(c.out).empty();
        // Written straight into the segment, so that the test depends on the enable row's value
        // and not on a SET of it.
        Row(E(".5.1.0")).Value = c.enabled;
        const RunResult r = Dumb({"-s", X(".11.1.1.0"), "integer", c.value});
        EXPECT_EQ(r.ExitCode(), restarts ? 0 : 1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        // The restarting case comes last, so the log must still be empty after both refusals. The
        // exact text also fixes the arguments and that the command ran once.
        EXPECT_EQ(root_.StandInLog(), restarts ? "shutdown -r now\n" : "");
    }
    EXPECT_TRUE(DumbMessages().empty());
}

// The e-mail addresses arrive without the agent's quotes; they are kept up to
// 80 characters and saved, unless orlo.conf could not hold them.
TEST_F(SetDispatchTest, EMailAddressesAreStoredAndSaved) {
    const std::string from = E(".19.6.0");
    const std::string to = E(".19.7.0");
    const std::string longAddress = std::string(100, 'a');
    struct Case {
        std::string oid;
        std::string value;
        std::string stored;  // "" with refused: the old text stays
        bool refused;
    };
    // The closing ";" counts towards the 79 characters: 15 for "EMailToAddress=" plus 63 plus 1 is
    // 79, and 17 for "EMailFromAddress=" plus 61 plus 1 is 79 as well. One more character is
    // refused, never cut. A ";" inside the address would end the value early, and a line break
    // would start a second setting, so both are refused whatever their length.
    const std::vector<Case> cases = {
        {to, "ops@example.org", "ops@example.org", false},
        {from, "x", "x", false},
        {from, "", "", false},
        // orlo.conf holds lines of 79 characters: 63 for the address after
        // "EMailToAddress=", 61 after "EMailFromAddress=".
        {to, std::string(63, 't'), std::string(63, 't'), false},
        {to, std::string(64, 't'), "", true},
        {to, std::string(80, 't'), "", true},
        {to, longAddress, "", true},
        {from, std::string(61, 'f'), std::string(61, 'f'), false},
        {from, std::string(63, 'f'), "", true},
        {from, std::string(64, 'f'), "", true},
        {from, std::string(80, 'f'), "", true},
        {to, "a@b;c", "", true},
        {from, "a@b\nEMailToAddress=evil", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.oid + " [" + c.value + "]");
        // Copied into a string before the SET, because the stored text may be replaced by it. A
        // refused address must leave exactly this text.
        const std::string old = GetOIDString(c.oid.c_str());
        const RunResult r = Dumb({"-s", c.oid, "string", c.value});
        EXPECT_EQ(r.ExitCode(), c.refused ? 1 : 0);
        EXPECT_EQ(r.out, c.refused ? "wrong-value\n" : "");
        EXPECT_EQ(std::string(GetOIDString(c.oid.c_str())), c.refused ? old : c.stored);
        if (!c.refused) {
            const std::string key = c.oid == to ? "EMailToAddress=" : "EMailFromAddress=";
            EXPECT_NE(OrloConf().find(key + c.stored + ";"), std::string::npos) << OrloConf();
        }
    }
    // A rewrite that fails takes the address back.
    root_.WriteFile("/etc/qarn/install_path.conf", "ConfPath=/etc/qarn/missing;\n");
    // ConfPath now names a missing directory, so saving fails after the address itself was found
    // acceptable. The text to be restored is the 63 letters of the last accepted SET to this
    // object.
    const std::string before = GetOIDString(to.c_str());
    const RunResult r = Dumb({"-s", to, "string", "new@example.org"});
    EXPECT_EQ(r.ExitCode(), 1);
    EXPECT_EQ(r.out, "commit-failed\n");
    EXPECT_EQ(std::string(GetOIDString(to.c_str())), before);
}

// SETs handled before the table that end in a refusal: the private root, and
// the discovery and software tables, which are not served yet.
TEST_F(SetDispatchTest, SpecialObjectsThatRefuseTheSet) {
    // The private root is tried with and without the trailing .0. Unlike a row that is missing
    // from the dispatch table, these refusals leave no message in the log.
    for (const std::string& oid :
         {std::string(".1.3.6.1.4.1.32473"), std::string(".1.3.6.1.4.1.32473.0"), X(".18.1.2.0"),
          X(".19.3.0")}) {
        SCOPED_TRACE(oid);
        const RunResult r = Dumb({"-s", oid, "integer", "1"});
        EXPECT_EQ(r.ExitCode(), 1);
        EXPECT_EQ(r.out, "commit-failed\n");
        EXPECT_EQ(r.err, "");
    }
    EXPECT_TRUE(DumbMessages().empty());
}

}  // namespace
}  // namespace qarn::test
