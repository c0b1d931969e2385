// Every board profile loads and the load's board configuration finds what
// the profile built: its own model row, the CPUs and their core voltages, the
// fans, the intrusion set-up and the power modules.
#include <cstdlib>
#include <map>

#include "boardconf_fixture.h"
#include "driver/backplane_frame.h"
#include "driver/monitor.h"
#include "driver/orlo.h"
#include "driver/smbus.h"
#include "sim/profile.h"

namespace qarn {

using namespace orlo;
namespace {

// Profiles whose model the load cannot find yet, and why.
const std::map<std::string, int> kKnownModelExceptions = {};

bool IsHX5810F(int32_t monitor) {
    return monitor == kMonitorHX5810F || monitor == kMonitorHX5810FAlt;
}

int64_t InputValue(const sim::Profile& profile, const std::string& name) {
    for (const sim::ProfileInput& in : profile.inputs)
        if (in.name == name)
            return in.value;
    return -1;
}

TEST_F(BoardConfTest, EveryProfileLoadsWithItsOwnModelAndSaneWords) {
    for (const std::string& name : sim::ProfileNames()) {
        SCOPED_TRACE(name);
        TearDown();
        SetUp();
        UseBoard(name);
        ASSERT_TRUE(Load());
        const sim::Profile& profile = board_->profile();

        int want = profile.modelId;
        if (auto it = kKnownModelExceptions.find(name); it != kKnownModelExceptions.end())
            want = it->second;
        EXPECT_EQ(g_MBConf.SystemModel, want);
        EXPECT_EQ(g_nSysModelIndex, want);
        EXPECT_EQ(pBP->DetectedModel, want);

        // Two populated processors in every profile: both present, and a
        // core voltage near the profile's rail where the monitor wires it.
        EXPECT_EQ(g_MBConf.LM78VCORE1Connect, 1);
        int64_t vcore = InputValue(profile, "volt.vcore1");
        if (vcore > 0) {
            EXPECT_LT(std::abs(g_MBConf.CPU1Vcore - vcore), 20) << g_MBConf.CPU1Vcore;
        }

        for (int fan = Caps().nSystemFans; fan < kMBConfFans; ++fan)
            EXPECT_EQ(g_MBConf.LM78FanConnect[fan], 0) << "fan " << fan;

        if (IsHX5810F(g_MBConf.WBLM78Connect)) {
            EXPECT_EQ(g_MBConf.LM78ChassisIntrusionExist, 1);
            EXPECT_EQ(ChassisStatus.state, 0);
        } else {
            EXPECT_EQ(g_MBConf.LM78ChassisIntrusionExist, 0);
            EXPECT_EQ(ChassisStatus.state, 1);
        }
    }
}

struct FanCase {
    const char* board;
    const char* stopped;  // an input set to 0 rpm before the load, or null
    std::vector<int32_t> connected;
};

TEST_F(BoardConfTest, FansFoundAreTheModelsFansThatTurn) {
    const FanCase cases[] = {
        // Second monitor fan 1, board monitor fans 1 and 2, second monitor fan 2.
        {"default", nullptr, {1, 1, 1, 1}},
        {"default", "fan.3", {1, 1, 0, 1}},
        {"default", "fan.4", {1, 1, 1, 0}},
        // Count registers 0x2A, 0x28, 0x29 of the board monitor.
        {"dorvan", "fan.1", {0, 1, 1}},
        // The HQ3 counts fan 0 on register 0x29; the PC87366 board has three.
        {"fenrow-m", "fan.2", {1, 0}},
        {"clevan", "fan.3", {1, 1, 0}},
    };
    for (const FanCase& c : cases) {
        SCOPED_TRACE(std::string(c.board) + " " + (c.stopped ? c.stopped : "-"));
        TearDown();
        SetUp();
        UseBoard(c.board);
        if (c.stopped) {
            ASSERT_TRUE(board_->inputs().Set(c.stopped, 0));
        }
        ASSERT_TRUE(Load());
        ASSERT_EQ(Caps().nSystemFans, static_cast<int32_t>(c.connected.size()));
        std::vector<int32_t> got(g_MBConf.LM78FanConnect,
                                 g_MBConf.LM78FanConnect + c.connected.size());
        EXPECT_EQ(got, c.connected);
    }
}

struct IsaCase {
    const char* board;
    int32_t parameter;
    int32_t isaPath;
};

TEST_F(BoardConfTest, IsaPathParameterOverridesTheProbe) {
    const IsaCase cases[] = {
        {"dorvan", -1, 1},   // the monitor answers on ports 0x295/0x296
        {"dorvan", 0, 0},    // forced onto the SMBus anyway
        {"default", -1, 0},  // nothing behind the ports
        {"default", 1, 1},   // forced onto the ports anyway
        {"default", 7, 0},   // another value lets the probe decide
    };
    for (const IsaCase& c : cases) {
        SCOPED_TRACE(std::string(c.board) + " isapath=" + std::to_string(c.parameter));
        TearDown();
        SetUp();
        UseBoard(c.board);
        isapath = c.parameter;
        ASSERT_TRUE(Load());
        EXPECT_EQ(g_MBConf.IsaPath, c.isaPath);
    }
}

TEST_F(BoardConfTest, ProfileWithoutProcessorsKeepsTheInitialVcoreWords) {
    UseProfileText(
        "model NoCpu\n"
        "dmi board-manufacturer MORVATH\n"
        "dmi system-product Dorvan\n"
        "chip ich-smbus\n"
        "chip pc97317\n"
        "chip hx5810f vendor=0xA3 smbus=0:0x5A input.in0=volt.vcore1\n"
        "input volt.vcore1 mV 1500\n");
    ASSERT_TRUE(Load());
    EXPECT_EQ(g_MBConf.SystemModel, 6);
    EXPECT_EQ(g_MBConf.LM78VCORE1Connect, 0);
    EXPECT_EQ(g_MBConf.LM78VCORE2Connect, 0);
    EXPECT_EQ(g_MBConf.CPU1Vcore, 1);
    EXPECT_EQ(g_MBConf.CPU2Vcore, 0);
}

struct CageCase {
    const char* board;
    const char* removed;  // a power module taken out before the load, or null
    int32_t model;
    int32_t mask;
};

TEST_F(BoardConfTest, PowerCageDecidesTheRowAndTheModules) {
    const CageCase cases[] = {
        {"bristan-n", nullptr, 21, 0},        // kind 2: nothing to ask
        {"bristan-n-cage3", nullptr, 22, 3},  // the expander at 0x41 answers
        {"bristan-n-cage3", "power.2", 22, 1},
        {"bristan-cage3", "power.1", 20, 2},
        {"malvec", nullptr, 5, 3},
        {"malvec", "power.2", 5, 1},
        {"malvec", "power.1", 5, 2},
        // Kind 3 on boards 11 and 21: the expander on channel 3, as the
        // model's device list has it.
        {"nethro", nullptr, 24, 3},
        {"nethro", "power.2", 24, 1},
        {"nethro-n2", "power.1", 33, 2},
    };
    for (const CageCase& c : cases) {
        SCOPED_TRACE(std::string(c.board) + " " + (c.removed ? c.removed : "-"));
        TearDown();
        SetUp();
        UseBoard(c.board);
        if (c.removed) {
            ASSERT_TRUE(board_->inputs().Set(c.removed, 0));
        }
        ASSERT_TRUE(Load());
        EXPECT_EQ(g_MBConf.SystemModel, c.model);
        EXPECT_EQ(g_MBConf.PowerModuleConnect, c.mask);
        EXPECT_EQ(pBP->PowerModuleMask, c.mask);
    }
}

}  // namespace
}  // namespace qarn
