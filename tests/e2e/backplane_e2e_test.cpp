// The backplane boards through the daemon and snmpd.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "tests/daemon/fixture/daemon_fixture.h"
#include "tests/e2e/harness/snmpd_harness.h"

namespace qarn::test {
namespace {

const std::string kLocatorState = std::string(kPrivateSubtree) + ".9999.12.1.0";
std::string E(const std::string& suffix) {
    return std::string(kPrivateSubtree) + suffix;
}

// Runs the whole chain for one simulated board. A test changes an input with orlo-sim or a row
// with an SNMP SET, waits until the daemon's shared segment or a simulated output shows the
// effect, and in most cases asks snmpd last. Waiting on the segment first means the SNMP answer is
// read once, after the daemon has caught up.
class BackplaneThroughSnmpdTest : public ::testing::Test {
  protected:
    // The host comes first because it serves the device that the daemon works on; snmpd is checked
    // last, once there is a daemon behind it.
    void Start(const std::string& board) {
        ASSERT_TRUE(daemon_.StartHost(board));
        ASSERT_TRUE(daemon_.StartDaemon()) << Log();
        ASSERT_TRUE(snmpd_.Ready()) << snmpd_.StartError();
    }
    std::string Log() { return daemon_.LogText(); }
    bool SetInput(const std::string& name, const std::string& value) {
        return RunProgram({"orlo-sim", "set", name, value}).ExitCode() == 0;
    }
    // The state of a simulated output as orlo-sim lists it.
    std::string OutputState(const std::string& name) {
        // Takes a fresh listing on each call, so a WaitFor condition can poll it.
        RunResult list = RunProgram({"orlo-sim", "list"});
        std::istringstream lines(list.out);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            std::string n, state, unit;
            // The third word must be "out", which keeps an input of the same name from being taken
            // for the output.
            if (words >> n >> state >> unit && n == name && unit == "out")
                return state;
        }
        // Equals none of the states the tests wait for, so a missing output runs into the time-out
        // instead of passing.
        return "?";
    }
    // Null if no row has this OID. The pointer leads into the mapped segment, so reading Value
    // again sees the daemon's later writes, but it must not outlive the segment object.
    static MibRow* FindRow(const DaemonSegment& segment, const std::string& oid) {
        for (size_t i = 0; i < kMibRowCount; ++i)
            if (oid == segment.Row(static_cast<int>(i))->OID)
                return segment.Row(static_cast<int>(i));
        return nullptr;
    }

    // Must stay ahead of snmpd_, which is built from its root; destruction then runs the other
    // way, snmpd first.
    DaemonFixture daemon_;
    Snmpd snmpd_{daemon_.root()};
};

// The locator button on a Fennoc-N's Egret board: the daemon reads the LED's
// line every pass.
TEST_F(BackplaneThroughSnmpdTest, LocatorStateOfTheEgretBoardReachesTheManager) {
    Start("fennoc-n");
    DaemonSegment segment(daemon_.root());
    ASSERT_TRUE(segment.ok());
    MibRow* row = FindRow(segment, kLocatorState);
    ASSERT_NE(row, nullptr);
    // Seeing 0 first makes the later 1 a real change and not a value left from the start.
    ASSERT_TRUE(WaitFor([&] { return row->Value == 0; })) << row->Value << "\n" << Log();
    ASSERT_TRUE(SetInput("bp0.locator", "1"));
    ASSERT_TRUE(WaitFor([&] { return row->Value == 1; })) << row->Value << "\n" << Log();
    RunResult r = snmpd_.Get(kLocatorState);
    EXPECT_EQ(r.out, kLocatorState + " = INTEGER: 1\n") << r.err;
}

// A drive pulled from and pushed into bay 2 of the default board's Crane.
TEST_F(BackplaneThroughSnmpdTest, CraneBayPlugFollowsTheDrive) {
    Start("default");
    DaemonSegment segment(daemon_.root());
    ASSERT_TRUE(segment.ok());
    MibRow* bay2 = FindRow(segment, E(".8.2.34.0"));
    ASSERT_NE(bay2, nullptr);
    ASSERT_TRUE(WaitFor([&] { return bay2->Value == 2; })) << bay2->Value << "\n" << Log();
    // Simulated drives count from 0 and bays from 1, so drive.0.1 is bay 2. Its plug row reads 2
    // with a drive in and 1 without.
    ASSERT_TRUE(SetInput("drive.0.1", "0"));
    ASSERT_TRUE(WaitFor([&] { return bay2->Value == 1; })) << bay2->Value << "\n" << Log();
    RunResult r = snmpd_.Get(E(".8.2.34.0"));
    EXPECT_EQ(r.out, E(".8.2.34.0") + " = INTEGER: 1\n") << r.err;
    ASSERT_TRUE(SetInput("drive.0.1", "1"));
    ASSERT_TRUE(WaitFor([&] { return bay2->Value == 2; })) << bay2->Value << "\n" << Log();
    // GETNEXT from the row just before reaches the same plug row by another command, as snmpd may
    // still hold the earlier GET's answer of 1.
    r = snmpd_.GetNext(E(".8.2.33.0"));
    EXPECT_EQ(r.out, E(".8.2.34.0") + " = INTEGER: 2\n") << r.err;
}

// The board taken away and the backplane re-mapped: no backplane on line.
TEST_F(BackplaneThroughSnmpdTest, AnAbsentCraneBoardIsOffLineAfterAReMap) {
    Start("default");
    DaemonSegment segment(daemon_.root());
    ASSERT_TRUE(segment.ok());
    MibRow* connect = FindRow(segment, E(".8.2.1.0"));
    ASSERT_NE(connect, nullptr);
    ASSERT_TRUE(SetInput("bp0.present", "0"));
    // Taking the board away is followed by a write of 1 to the re-map row; the daemon then looks
    // for backplanes again and finds none.
    RunResult set = snmpd_.Set(E(".8.2.50.0"), "i", "1");
    EXPECT_EQ(set.ExitCode(), 0) << set.err;
    ASSERT_TRUE(WaitFor([&] { return connect->Value == 0; })) << connect->Value << "\n" << Log();
    // This row is text built from the count, and the match includes the space before the closing
    // quote.
    RunResult r = snmpd_.Get(E(".8.1.0"));
    EXPECT_EQ(r.out, E(".8.1.0") + " = STRING: \"Having 0 BackPlane on-line totally. \"\n")
        << r.err;
}

// The Finch board's cooling fans switched off and on again over SNMP.
TEST_F(BackplaneThroughSnmpdTest, FinchCoolingFanDisableStopsTheFans) {
    Start("finchc");
    DaemonSegment segment(daemon_.root());
    ASSERT_TRUE(segment.ok());
    MibRow* fan1 = FindRow(segment, E(".8.2.29.0"));
    ASSERT_NE(fan1, nullptr);
    ASSERT_TRUE(WaitFor([&] { return fan1->Value == 2; })) << fan1->Value << "\n" << Log();
    RunResult set = snmpd_.Set(E(".8.2.49.0"), "i", "1");
    EXPECT_EQ(set.ExitCode(), 0) << set.err;
    // Two waits for two directions: the output shows that the SET reached the board, the fan row
    // that the daemon read the stopped fan back (2 becomes 1).
    ASSERT_TRUE(WaitFor([&] { return OutputState("bp0.fan") == "off"; }));
    ASSERT_TRUE(WaitFor([&] { return fan1->Value == 1; })) << fan1->Value << "\n" << Log();
    // The row is a disable switch, so 0 turns the fans on again.
    set = snmpd_.Set(E(".8.2.49.0"), "i", "0");
    EXPECT_EQ(set.ExitCode(), 0) << set.err;
    ASSERT_TRUE(WaitFor([&] { return OutputState("bp0.fan") == "on"; }));
    ASSERT_TRUE(WaitFor([&] { return fan1->Value == 2; })) << fan1->Value << "\n" << Log();
}

// Bay 3's plug row lies three past bay 2's, and bay 2's power row comes just before it. The
// GETNEXT calls below rely on this order: .33.0 leads to .34.0 and .36.0 to .37.0.
const std::string kBay2Plug = std::string(kPrivateSubtree) + ".8.2.34.0";
const std::string kBay2Power = std::string(kPrivateSubtree) + ".8.2.36.0";
const std::string kBay3Plug = std::string(kPrivateSubtree) + ".8.2.37.0";
const std::string kReMap = std::string(kPrivateSubtree) + ".8.2.50.0";
const std::string kDrivePowerOff = std::string(kPrivateSubtree) + ".8.2.51.0";
const std::string kFanGrade = std::string(kPrivateSubtree) + ".8.2.48.0";
const std::string kSupply2Plug = std::string(kPrivateSubtree) + ".14.4.0";

// A Wren board's bays as a manager sees them: a drive pulled and put back,
// a drive in a bay that was empty at the start (not configured until the
// backplane is mapped again), a drive powered off, the fans' level.
TEST_F(BackplaneThroughSnmpdTest, WrenBaysPowerAndFansThroughTheManager) {
    Start("wren");
    DaemonSegment segment(daemon_.root());
    ASSERT_TRUE(segment.ok());
    MibRow* bay2 = FindRow(segment, kBay2Plug);
    MibRow* bay2Power = FindRow(segment, kBay2Power);
    MibRow* bay3 = FindRow(segment, kBay3Plug);
    ASSERT_TRUE(bay2 && bay2Power && bay3);
    ASSERT_TRUE(WaitFor([&] { return bay2->Value == 2; })) << bay2->Value << "\n" << Log();

    ASSERT_TRUE(SetInput("drive.0.1", "0"));
    ASSERT_TRUE(WaitFor([&] { return bay2->Value == 1; })) << bay2->Value << "\n" << Log();
    RunResult r = snmpd_.Get(kBay2Plug);
    EXPECT_EQ(r.out, kBay2Plug + " = INTEGER: 1\n") << r.err;
    ASSERT_TRUE(SetInput("drive.0.1", "1"));
    ASSERT_TRUE(WaitFor([&] { return bay2->Value == 2; })) << bay2->Value << "\n" << Log();
    // Another command than the GET: snmpd would answer that from its cache.
    r = snmpd_.GetNext(std::string(kPrivateSubtree) + ".8.2.33.0");
    EXPECT_EQ(r.out, kBay2Plug + " = INTEGER: 2\n") << r.err;

    ASSERT_TRUE(SetInput("drive.0.2", "1"));
    // Still 0, the value of a bay that isn't configured, although the drive is in; this differs
    // from 1, a configured bay whose drive was pulled.
    r = snmpd_.Get(kBay3Plug);
    EXPECT_EQ(r.out, kBay3Plug + " = INTEGER: 0\n") << r.err;
    r = snmpd_.Set(kReMap, "i", "1");
    EXPECT_EQ(r.ExitCode(), 0) << r.out << r.err;
    ASSERT_TRUE(WaitFor([&] { return bay3->Value == 2; })) << bay3->Value << "\n" << Log();
    // Starts from bay 2's power row to reach bay 3's plug row, since a repeated GET could return
    // the cached 0.
    r = snmpd_.GetNext(std::string(kPrivateSubtree) + ".8.2.36.0");
    EXPECT_EQ(r.out, kBay3Plug + " = INTEGER: 2\n") << r.err;

    // The value written is the bay number counted from 1, so 2 switches off the output bp0.bay.1.
    r = snmpd_.Set(kDrivePowerOff, "i", "2");
    EXPECT_EQ(r.ExitCode(), 0) << r.out << r.err;
    ASSERT_TRUE(WaitFor([&] { return OutputState("bp0.bay.1") == "off"; }))
        << OutputState("bp0.bay.1");
    // The neighbouring bay keeps its power, which shows that the SET touched just the bay it
    // named.
    EXPECT_EQ(OutputState("bp0.bay.0"), "on");
    ASSERT_TRUE(WaitFor([&] { return bay2Power->Value == 1; })) << bay2Power->Value;
    r = snmpd_.Get(kBay2Power);
    EXPECT_EQ(r.out, kBay2Power + " = INTEGER: 1\n") << r.err;

    // Here the value is passed on unchanged: grade 2 appears as level 2 on the board.
    r = snmpd_.Set(kFanGrade, "i", "2");
    EXPECT_EQ(r.ExitCode(), 0) << r.out << r.err;
    EXPECT_TRUE(WaitFor([&] { return OutputState("bp0.fan-level") == "2"; }))
        << OutputState("bp0.fan-level") << "\n"
        << Log();
}

// A Halvor's 1U panel: the fan LED (pin 6 of its Heron board) goes out while
// the system temperature is over its limit and comes back after.
TEST_F(BackplaneThroughSnmpdTest, HalvorPanelLedFollowsTheSystemTemperature) {
    Start("halvor");
    // High means lit. The test watches the board's pin alone, so it needs no segment or SNMP
    // request, and waiting for high first proves that the LED was on before the heat.
    ASSERT_TRUE(WaitFor([&] { return OutputState("bp0.pin.6") == "high"; }))
        << OutputState("bp0.pin.6");
    ASSERT_TRUE(SetInput("temp.system", "95"));
    ASSERT_TRUE(WaitFor([&] { return OutputState("bp0.pin.6") == "low"; }))
        << OutputState("bp0.pin.6") << "\n"
        << Log();
    // Back under the limit, the LED must light again without a restart or a SET.
    ASSERT_TRUE(SetInput("temp.system", "34"));
    EXPECT_TRUE(WaitFor([&] { return OutputState("bp0.pin.6") == "high"; }))
        << OutputState("bp0.pin.6") << "\n"
        << Log();
}

// A Malvec's power cage behind its Heron board: supply 2 pulled out.
TEST_F(BackplaneThroughSnmpdTest, MalvecSupplyPulledOutShowsFailed) {
    Start("malvec");
    DaemonSegment segment(daemon_.root());
    ASSERT_TRUE(segment.ok());
    MibRow* plug = FindRow(segment, kSupply2Plug);
    ASSERT_NE(plug, nullptr);
    ASSERT_TRUE(WaitFor([&] { return plug->Value == 2; })) << plug->Value << "\n" << Log();
    // Supplies count from 1 in the simulator too, unlike drives, so power.2 is supply 2. Its plug
    // row goes from 2 to 1, as a bay's does.
    ASSERT_TRUE(SetInput("power.2", "0"));
    ASSERT_TRUE(WaitFor([&] { return plug->Value == 1; })) << plug->Value << "\n" << Log();
    RunResult r = snmpd_.Get(kSupply2Plug);
    EXPECT_EQ(r.out, kSupply2Plug + " = INTEGER: 1\n") << r.err;
}

}  // namespace
}  // namespace qarn::test
