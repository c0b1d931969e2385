// orlo_hw.conf read or probed and written, the backplane re-probe, the model
// check and the command-line re-configuration, over a stand-in /dev/orlo.
#include "agent/hw_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "agent/polling_list.h"
#include "agent/translate.h"
#include "common/config.h"
#include "platform/sys_model.h"
#include "tests/polling/polling_fixture.h"
#include "tests/support/sys_log_capture.h"

namespace qarn {
namespace {

const std::string kHwConf = std::string(test::TestRoot::kConfPath) + "/orlo_hw.conf";
constexpr char kSummaryOid[] = ".1.3.6.1.4.1.32473.1.8.1.0";

// Backplanes count from 1 here, while the sub-tree numbered 1 holds the summary text, so backplane
// n sits one further on: BPOid(1, 1) ends in .8.2.1.0 and BPOid(4, 53) in .8.5.53.0.
std::string BPOid(int backplane, int column) {
    return ".1.3.6.1.4.1.32473.1.8." + std::to_string(backplane + 1) + "." +
           std::to_string(column) + ".0";
}

class HwConfigTest : public test::PollingTest {
  protected:
    void SetUp() override {
        PollingTest::SetUp();
        PollingListInit();
        // A Bristan-N with an HX5810F, two CPUs, three fans and both supplies;
        // one backplane with its LED/fan module, fan 1 and bays 1, 2 and 6.
        MBConfData& b = orlo_.board;
        b.WBLM78Connect = kMonitorHX5810F;
        b.CPU1Vcore = 1700;
        b.CPU2Vcore = 1650;
        b.LM78FanConnect[0] = b.LM78FanConnect[1] = b.LM78FanConnect[2] = 1;
        b.LM78VCORE1Connect = b.LM78VCORE2Connect = 1;
        b.IsaPath = 0;
        b.SystemModel = 21;
        b.PowerModuleConnect = 3;
        b.ASRTimeOut = 77;  // not a word CheckMBConfIoctl hands out
        BPConf& bp = orlo_.backplanes[0];
        bp.Connect = bp.LEDFanConnect = bp.CoolingFan1Connect = 1;
        bp.DriveConnect[0] = bp.DriveConnect[1] = bp.DriveConnect[5] = 1;
        // Absent backplanes may answer noise in their other words.
        for (int i = 1; i < 4; ++i)
            for (int& w : orlo_.backplanes[i].DriveConnect) w = 1;
    }

    // Used both after a probe and after a start from the written file, so it holds only what must
    // be equal in both. The CPU core voltages are left out because the file has no key for them.
    void ExpectProbedBoard() {
        const MBConfData& c = HwConf();
        EXPECT_EQ(c.WBLM78Connect, kMonitorHX5810F);
        EXPECT_EQ(c.LM78FanConnect[2], 1);
        EXPECT_EQ(c.LM78FanConnect[3], 0);
        EXPECT_EQ(c.LM78VCORE2Connect, 1);
        EXPECT_EQ(c.IsaPath, 0);
        EXPECT_EQ(c.SystemModel, 21);
        EXPECT_EQ(c.PowerModuleConnect, 3);
        EXPECT_EQ(g_nSysModelIndex, 21);
        // SetUp gives the board none of these words. On a probe they follow from the model number,
        // and model 21 has all of them on; on the next start they come out of the file.
        for (int w = k3VConnect; w <= kSysTempConnect; ++w) EXPECT_EQ(GetMBConfWord(c, w), 1) << w;
        const BPConf* bps = Backplanes();
        EXPECT_EQ(bps[0].Connect, 1);
        EXPECT_EQ(bps[0].CoolingFan2Connect, 0);
        EXPECT_EQ(bps[0].DriveConnect[5], 1);
        // These backplanes answered 1 in their drive words but 0 in Connect. The probe must drop
        // the drive words of an absent backplane, or bays that do not exist would be configured.
        for (int i = 1; i < 4; ++i) {
            EXPECT_EQ(bps[i].Connect, 0);
            EXPECT_EQ(bps[i].DriveConnect[0], 0) << i;
        }
        EXPECT_EQ(Text(kSummaryOid),
                  "Having 1 BackPlane on-line totally. <BackPlaneOne> is on-line; ");
        EXPECT_EQ(Value(BPOid(1, 1)), 1);
        // Drive IDs and the backplane name come from the model table and are published for absent
        // backplanes too. The table counts from 0, so backplane 4 bay 6 is [3][5].
        EXPECT_EQ(Value(BPOid(1, 32)), g_SysModel[21].nBPDriveID[0][0]);
        EXPECT_EQ(Value(BPOid(4, 53)), g_SysModel[21].nBPDriveID[3][5]);
        EXPECT_EQ(Text(BPOid(2, 6)), g_SysModel[21].szBPName);
    }
};

TEST_F(HwConfigTest, NoFileProbesWritesItAndTheNextStartReadsIt) {
    ReadMBConfig();
    // One request covers the main board, and each of the four IDSEL pairs is asked once for its
    // backplane.
    EXPECT_EQ(orlo_.Count(CheckMBConfIoctl), 1);
    EXPECT_EQ(orlo_.Count(CtlBackPlaneFromIDSELIoctl), 4);
    ExpectProbedBoard();
    EXPECT_EQ(HwConf().CPU1Vcore, 1700);
    EXPECT_EQ(HwConf().CPU2Vcore, 1650);
    EXPECT_EQ(HwConf().ASRTimeOut, 5);  // the settings default, untouched by the probe
    // Presence rows read 2 for a configured part, else 0.
    const struct {
        // Bay 1 shows its presence in columns 31 and 33 around its ID in 32, and bay 6 in 52 and
        // 54 around 53. Columns 30, 37 and 45 belong to parts that SetUp leaves out, so they read
        // 0.
        int column;
        int32_t value;
    } rows[] = {{28, 2}, {29, 2}, {30, 0}, {31, 2}, {33, 2}, {34, 2},
                {36, 2}, {37, 0}, {45, 0}, {52, 2}, {54, 2}};
    for (const auto& r : rows) EXPECT_EQ(Value(BPOid(1, r.column)), r.value) << r.column;
    // Backplane 2 answered 1 for this bay, but it is not on line, so the row stays 0.
    EXPECT_EQ(Value(BPOid(2, 31)), 0);
    EXPECT_EQ(orlo_.passedChassis, 0);
    const std::string file = root_.ReadFile(kHwConf);
    EXPECT_NE(file.find("\nSystemModel=21;\n"), std::string::npos);
    EXPECT_NE(file.find("\nBackPlane1Drive6Connect=1;\n"), std::string::npos);
    EXPECT_NE(file.find("\nSysTempConnect=1;\n"), std::string::npos);

    // Next start: a fresh segment, a board that would now probe otherwise.
    ResetSegment();
    // The model index is a global outside the segment, so ResetSegment leaves it at 21. Setting it
    // to 0 makes the later check for 21 prove that reading the file selects the model.
    MODEL_SetModelParameters(0);
    PollingListInit();
    orlo_.commands.clear();
    // The board now contradicts the file. If the second start probed at all, the monitor type and
    // backplane 1 would come out differently.
    orlo_.board.WBLM78Connect = kMonitorPC87366;
    orlo_.backplanes[0].Connect = 0;
    ReadMBConfig();
    // The whole list is compared: a start from the file sends the driver nothing but the chassis
    // intrusion word, and no probe request.
    EXPECT_EQ(orlo_.commands, std::vector<unsigned long>{PassChassisConfIoctl});
    ExpectProbedBoard();
}

// The board probe does not supply the intrusion input. The key in snmp_trap.conf does, and the
// value then has to reach three places: the configuration in the segment, the driver and the
// written file.
TEST_F(HwConfigTest, ProbeTakesTheIntrusionInputFromTheTrapFile) {
    const std::string trapFile = std::string(test::TestRoot::kConfPath) + "/snmp_trap.conf";
    root_.WriteFile(trapFile, "TrapHost=127.0.0.1;\nLM78ChassisIntrusionExist=1;\n", 0600);
    ReadMBConfig();
    EXPECT_EQ(HwConf().LM78ChassisIntrusionExist, 1);
    EXPECT_EQ(orlo_.passedChassis, 1);
    EXPECT_NE(root_.ReadFile(kHwConf).find("\nLM78ChassisIntrusionExist=1;\n"), std::string::npos);
}

TEST_F(HwConfigTest, FileValuesReachTheirWordsAndRows) {
    root_.WriteFile(kHwConf,
                    "WBLM78Connect=6;\nLM78ChassisIntrusionExist=1;\nSystemModel=15;\n"
                    "BackPlane2Connect=1;\nBackPlane2Drive3Connect=1;\nBackPlane4Connect=1;\n"
                    "PowerModuleConnect=1;\n3VSBConnect=0;\nASRConnect=1;\n");
    ReadMBConfig();
    EXPECT_EQ(orlo_.Count(CheckMBConfIoctl), 0);
    EXPECT_EQ(HwConf().WBLM78Connect, kMonitorHQ3);
    EXPECT_EQ(HwConf().SystemModel, 15);
    EXPECT_EQ(g_nSysModelIndex, 15);
    EXPECT_EQ(HwConf().PowerModuleConnect, 1);
    EXPECT_EQ(HwConf().ASRConnect, 1);
    EXPECT_EQ(Backplanes()[1].DriveConnect[2], 1);
    EXPECT_EQ(Value(BPOid(2, 1)), 1);
    EXPECT_EQ(Value(BPOid(4, 1)), 1);
    EXPECT_EQ(Value(BPOid(2, 37)), 0);  // only the Connect rows are published from the file
    // Backplanes are named in order of their number, and each entry ends in a semicolon and a
    // blank, the last one included.
    EXPECT_EQ(Text(kSummaryOid),
              "Having 2 BackPlane on-line totally. <BackPlaneTwo> is on-line; <BackPlaneFour> is "
              "on-line; ");
    EXPECT_EQ(orlo_.passedChassis, 1);
    EXPECT_EQ(Text(BPOid(1, 6)), g_SysModel[15].szBPName);
}

// Each bad file ends the process, so ReadMBConfig runs in a child and the test compares its exit
// code and log. The first two cases have well-formed lines whose tag is one past what exists; the
// last two lack the equals sign and the closing semicolon.
TEST_F(HwConfigTest, BadFilesStopTheStart) {
    struct Case {
        const char* content;
        const char* message;
    } cases[] = {
        {"WBLM78Connect=1;\nLM78Fan13Connect=1;\n",
         "Error #9(ReadMBConfig): No such tag(LM78Fan13Connect) in orlo_hw.conf!"},
        {"BackPlane5Connect=0;\n",
         "Error #9(ReadMBConfig): No such tag(BackPlane5Connect) in orlo_hw.conf!"},
        {"WBLM78Connect 1;\n", "Error #11(ReadMBConfig): Can't find '=' in 80 column!"},
        {"WBLM78Connect=1\n", "Error #10(ReadMBConfig): Can't find ending symbol in 80 column!"},
    };
    for (const Case& c : cases) {
        root_.WriteFile(kHwConf, c.content);
        test::ChildRun run = test::RunExpectingExit([] { ReadMBConfig(); });
        EXPECT_EQ(run.exitCode, 1) << c.content;
        EXPECT_EQ(run.messages, std::vector<std::string>{c.message});
    }

    // A configuration directory that cannot hold the file.
    root_.WriteFile("/etc/qarn/plain", "");
    // ConfPath names a plain file, so a path below it can be neither opened nor created, whatever
    // rights the test runs with.
    root_.WriteFile(kInstallPathConf,
                    "ConfPath=/etc/qarn/plain;\nSnmpdBinPath=" + root_.SnmpdBinDir() + ";\n");
    test::ChildRun run = test::RunExpectingExit([] { ReadMBConfig(); });
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.messages,
              std::vector<std::string>{
                  "Error #13(ReadMBConfig): Can't open /etc/qarn/plain/orlo_hw.conf!"});
}

TEST_F(HwConfigTest, DriverFailuresStopTheStart) {
    struct Case {
        void (*step)();
        bool test::FakeOrlo::*fail;
        const char* message;
    } cases[] = {
        {LM78ReConfigureNoSM, &test::FakeOrlo::failCheckMBConf,
         "Error #52(LM78ReConfigureNoSM): CheckMBConfIoctl ioctl error!"},
        {JudgeSameModel, &test::FakeOrlo::failCheckMBConf,
         "Error #78(JudgeSameModel): CheckMBConfIoctl ioctl error!"},
        {[] { BPReConfigureNoSM(1, 0); }, &test::FakeOrlo::failBackplaneProbe,
         "Error #51(BPReConfigureNoSM): CtlBackPlaneFromIDSELIoctl ioctl error (14)!"},
        {ReadMBConfig, &test::FakeOrlo::failPassChassis,
         "Error #14(ReadMBConfig): PassChassisConfIoctl ioctl error!"},
    };
    for (const Case& c : cases) {
        orlo_.*c.fail = true;
        test::ChildRun run = test::RunExpectingExit(c.step);
        EXPECT_EQ(run.exitCode, 1) << c.message;
        EXPECT_EQ(run.messages, std::vector<std::string>{c.message});
        orlo_.*c.fail = false;
    }
}

TEST_F(HwConfigTest, ModelSensorFlags) {
    struct Case {
        int32_t model;
        int32_t flags[11];  // 3V, 5V, 12V, CMOS, 2.5, 1.5, NVRAM, 5VSB, 3VSB, ASR, SysTemp
    } cases[] = {
        {0, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {13, {1, 1, 1, 0, 0, 0, 0, 1, 1, 0, 1}},  // Clevan, no ASR either
        {14, {1, 1, 1, 0, 0, 0, 0, 1, 1, 0, 1}},
        {15, {1, 1, 1, 1, 0, 0, 0, 1, 0, 1, 0}},
        {30, {1, 1, 1, 1, 0, 0, 0, 1, 0, 1, 1}},
        {9999, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        MODEL_SetModelParameters(c.model);
        MBConfData conf{};
        // Starting from 7, a value no model gives, shows that all eleven words are written,
        // including those that become 0. Model 9999 shows that a number without flags of its own
        // clears them all.
        for (int w = k3VConnect; w <= kSysTempConnect; ++w) SetMBConfWord(conf, w, 7);
        conf.SystemModel = c.model;
        SetModelSensorConnects(conf);
        for (int i = 0; i < 11; ++i)
            EXPECT_EQ(GetMBConfWord(conf, k3VConnect + i), c.flags[i]) << c.model << " flag " << i;
    }
}

// The backplane is configured first, so that its words, rows and summary have something to lose.
// The second half brings up backplane 4 and checks that it gets its own rows.
TEST_F(HwConfigTest, ReprobeOfAGoneBackplaneClearsItsPresence) {
    ReadMBConfig();
    // Every row of backplane 1 gets a recorded event, so the loop further down can tell the rows
    // that are reset from those that are kept.
    for (int i = 0; i < kBackPlaneRows; ++i) {
        LM78Data[kRowBackPlane1 + i].LastEvent = 2;
        LM78Data[kRowBackPlane1 + i].LastEventTime = 1000;
    }
    orlo_.backplanes[0].Connect = 0;  // its other words still answer 1
    BPReConfigure(0, 0);
    const BPConf& bp = Backplanes()[0];
    // The first ten words are the probe's answer: the backplane, its LED/fan module, two fans and
    // six bays. All must be 0, although the driver still answers 1 for several of them.
    for (int w = 0; w < 10; ++w) EXPECT_EQ(reinterpret_cast<const int32_t*>(&bp)[w], 0) << w;
    for (int column : {1, 28, 29, 30, 31, 33, 34, 36, 37, 39, 40, 42, 43, 45, 52, 54})
        EXPECT_EQ(Value(BPOid(1, column)), 0) << column;
    EXPECT_EQ(Text(kSummaryOid), "Having 0 BackPlane on-line totally. ");
    for (int i = 0; i < kBackPlaneRows; ++i) {
        // The temperature row and the run from kBPRowRMTStart to kBPRowPlus12V keep their event
        // and its time. The other rows of the backplane go back to 0 in both.
        const bool kept = i == kBPRowTemperature || (i >= kBPRowRMTStart && i <= kBPRowPlus12V);
        EXPECT_EQ(LM78Data[kRowBackPlane1 + i].LastEvent, kept ? 2 : 0) << i;
        EXPECT_EQ(LM78Data[kRowBackPlane1 + i].LastEventTime, kept ? 1000 : 0) << i;
    }
    // The other backplanes' rows are not touched.
    orlo_.backplanes[3].Connect = 1;
    // The two select bits give index 1 * 2 + 1 = 3, which is backplane 4. Its drive words have
    // answered 1 since SetUp, and now that Connect is 1 too, bay 1 reads 2.
    BPReConfigure(1, 1);
    EXPECT_EQ(Value(BPOid(4, 1)), 1);
    EXPECT_EQ(Value(BPOid(4, 31)), 2);
    EXPECT_EQ(Text(kSummaryOid),
              "Having 1 BackPlane on-line totally. <BackPlaneFour> is on-line; ");
    // The command and select words lie behind the ten answer words, so the driver's answer leaves
    // the request readable in BackPlaneState.
    EXPECT_EQ(BackPlaneState[3].Command, BACKPLANE_RECONFIGURE);
    EXPECT_EQ(BackPlaneState[3].IDSEL1, 1);
    EXPECT_EQ(BackPlaneState[3].IDSEL0, 1);
}

// JudgeSameModel probes the board and compares its model with the configured one. Equal models
// return silently; different ones end the process, so those cases run in a child.
TEST_F(HwConfigTest, SameModelPassesAndADifferentOneStops) {
    HwConf().SystemModel = 21;
    {
        test::SysLogCapture log;
        JudgeSameModel();
        EXPECT_TRUE(log.Texts().empty());
    }
    // The probe's answer is kept in ProbedMBConf, apart from the configuration in the segment that
    // it is compared with.
    EXPECT_EQ(ProbedMBConf.SystemModel, 21);

    const std::string stop79 =
        "Error #79(JudgeSameModel): Stop ORLO because of the different model between configuration file and current running machine!";
    const std::string stop80 =
        "Error #80(JudgeSameModel): Stop VESK because of the different model between configuration file and current running machine!";
    HwConf().SystemModel = 15;
    struct Case {
        mode_t mode;  // of the web-management script; 0: none
        std::vector<std::string> messages;
        std::string ran;
    } cases[] = {
        {0, {stop79}, ""},
        {0644, {stop79}, ""},
        {0755, {stop79, stop80}, "stop\n"},
    };
    // The script appends its arguments to vesk-ran, which shows whether it was run and with what.
    // Only an executable script is called, with the argument stop, and only then does the second
    // message follow the first. A missing script and one of mode 0644 give the same result.
    for (const Case& c : cases) {
        if (c.mode != 0)
            root_.WriteFile("/etc/init.d/httpd_vesk",
                            "#!/bin/sh\necho \"$@\" >> \"$QARN_ROOT/vesk-ran\"\n", c.mode);
        test::ChildRun run = test::RunExpectingExit([] { JudgeSameModel(); });
        EXPECT_EQ(run.exitCode, 1) << c.mode;
        EXPECT_EQ(run.messages, c.messages) << c.mode;
        EXPECT_EQ(root_.ReadFile("/vesk-ran"), c.ran) << c.mode;
    }
}

// The owner's execute bit decides, not the other two: 0100 passes, while 0611, executable for
// group and others only, does not. A directory fails although it carries execute bits, and so does
// a path that does not exist.
TEST_F(HwConfigTest, ExecutableFilesAreOwnerExecutableRegularFiles) {
    root_.WriteFile("/x/run", "", 0755);
    root_.WriteFile("/x/owner", "", 0100);
    root_.WriteFile("/x/plain", "", 0644);
    root_.WriteFile("/x/others", "", 0611);
    const struct {
        const char* path;
        int expected;
    } cases[] = {{"/x/run", 1},    {"/x/owner", 1}, {"/x/plain", 0},
                 {"/x/others", 0}, {"/x", 0},       {"/x/none", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(IsExecutableFile(root_.Real(c.path).c_str()), c.expected) << c.path;
}

// ReConfigureNoSM probes and writes the file without the segment. The test first shows that the
// segment is unchanged, then starts afresh and shows that the file alone brings back the probed
// configuration.
TEST_F(HwConfigTest, ReconfigurationWritesEveryKeyTheNextStartReads) {
    orlo_.board.SystemModel = 15;
    root_.WriteFile(std::string(test::TestRoot::kConfPath) + "/snmp_trap.conf",
                    "LM78ChassisIntrusionExist=1;\n", 0600);
    ReConfigureNoSM();
    // The segment is not touched.
    EXPECT_EQ(HwConf().SystemModel, 0);
    EXPECT_EQ(HwConf().WBLM78Connect, 0);
    EXPECT_EQ(Value(BPOid(1, 1)), 0);

    ResetSegment();
    PollingListInit();
    orlo_.commands.clear();
    ReadMBConfig();
    // No board probe on this start means the file was found, so the values below can only have
    // come from it.
    EXPECT_EQ(orlo_.Count(CheckMBConfIoctl), 0);
    EXPECT_EQ(HwConf().SystemModel, 15);
    EXPECT_EQ(HwConf().PowerModuleConnect, 3);
    EXPECT_EQ(HwConf().LM78ChassisIntrusionExist, 1);
    EXPECT_EQ(orlo_.passedChassis, 1);
    EXPECT_EQ(HwConf().CPU1Vcore, 0);  // not a key of the file
    // These are the flags of model 15, as in ModelSensorFlags. They were worked out when the file
    // was written and are read back here.
    const int32_t flags[11] = {1, 1, 1, 1, 0, 0, 0, 1, 0, 1, 0};
    for (int i = 0; i < 11; ++i) EXPECT_EQ(GetMBConfWord(HwConf(), k3VConnect + i), flags[i]) << i;
    EXPECT_EQ(Backplanes()[0].DriveConnect[5], 1);
    // Backplane 3 answered 1 for this bay while absent, and that answer must not have reached the
    // file.
    EXPECT_EQ(Backplanes()[2].DriveConnect[0], 0);
}

}  // namespace
}  // namespace qarn
