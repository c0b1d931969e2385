// The Heron family over the simulated Heron boards of the halvor (1U, one
// board) and malvec (2U, two boards and the power expander) profiles.
#include <cerrno>
#include <string>
#include <vector>

#include "backplane_fixture.h"
#include "driver/backplane_frame.h"
#include "driver/bp_heron.h"
#include "driver/orlo.h"

namespace qarn {

using namespace orlo;
namespace {

using Lines = std::vector<std::string>;

// Position 0: sensor 0x99, drive expander 0x49 (written as 0x48); position
// 1: 0x91, 0x41 (0x40); position 0's power expander 0x43.
class HeronTest : public BackplaneTest {
  protected:
    int Led(int32_t code, int32_t scsiId) {
        BPConf conf{};
        conf.Command = code;
        conf.ScsiId = scsiId;
        return Ioctl(CtlBackPlaneFromSCSIIDIoctl, &conf);
    }
    int Panel(int32_t code, int32_t position = 0) {
        BPConf conf = Conf(position, code);
        return Ioctl(CtlBackPlaneFromIDSELIoctl, &conf);
    }
    int32_t Raw(int32_t position, int32_t command, int* rc = nullptr) {
        LM78Attr attr = Status(position, command);
        attr.Raw = 0x1234;
        int r = Ioctl(GetBackPlaneStatusFromIDSELIoctl, &attr);
        if (rc)
            *rc = r;
        return attr.Raw;
    }
};

TEST_F(HeronTest, StartUpFindsTheBoardsAndTheirDrives) {
    struct Case {
        const char* board;
        int32_t count;
        std::vector<int32_t> position0, position1;
    };
    const Case cases[] = {
        {"halvor", 1, {1, 1, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
        {"malvec", 2, {1, 1, 0, 0, 0, 0}, {1, 1, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.board);
        TearDown();
        SetUp();
        LoadBoard(c.board);
        EXPECT_EQ(pBP->BPCount, c.count);
        std::vector<int32_t> d0, d1;
        for (int bay = 0; bay < 6; ++bay) {
            d0.push_back(pBP->Records[0].Slots[bay].DriveExist);
            d1.push_back(pBP->Records[1].Slots[bay].DriveExist);
        }
        EXPECT_EQ(d0, c.position0);
        EXPECT_EQ(d1, c.position1);
        for (const BackPlaneRecord& r : pBP->Records) EXPECT_EQ(r.LEDFanExist, 0);
        EXPECT_EQ(HeronPanelShadow(), 0xFF);
    }
}

TEST_F(HeronTest, DriveLeds) {
    LoadBoard("halvor");
    struct Case {
        int32_t code;
        int32_t scsiId;
        Lines transcript;
        const char* led1;
    };
    // Drives in bays 0 and 1 pull pins 0 and 1 low: the expander reads 0xFC.
    const Case cases[] = {
        {DRIVE_LED_FAILED, 1, {"r49", "w48 EF"}, "failed"},
        {DRIVE_LED_OK, 1, {"r49", "w48 FF"}, "ok"},
        {DRIVE_LED_REBUILD, 1, {"r49", "w48 EF"}, "failed"},  // shown as failed
        {DRIVE_LED_HOT_SPARE, 1, {}, "failed"},
        {9, 1, {}, "failed"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Led(c.code, c.scsiId), 0) << c.code;
        EXPECT_EQ(Transcript(), c.transcript) << c.code;
        EXPECT_EQ(Output("bp0.led.1"), c.led1) << c.code;
    }
    EXPECT_EQ(Heron_DriveOkLEDPat(0, 3), 0);
    EXPECT_EQ(Transcript(), (Lines{"r49"})) << "a bay outside 0-2 is not written";
    Silence(0x49, 1);
    EXPECT_EQ(Led(DRIVE_LED_OK, 1), 0);
    EXPECT_EQ(Transcript(), (Lines{"r49!"})) << "a failed read writes nothing";
}

TEST_F(HeronTest, APulledDriveReadsEmptyAfterItsNeighboursLedWasSet) {
    LoadBoard("halvor");
    EXPECT_EQ(Led(DRIVE_LED_FAILED, 0), 0);  // bay 1
    ASSERT_TRUE(board_->inputs().Set("drive.0.1", 0));
    // Bay 2's pin reads high again: the write-back left it at 1.
    EXPECT_EQ(Raw(0, BP_DRIVE_PLUG) & 0xFF, 0x06);
    BPConf conf = Reconfigure(0);
    EXPECT_EQ(conf.DriveConnect[0], 1);
    EXPECT_EQ(conf.DriveConnect[1], 0);
}

struct PanelCase {
    int32_t code;
    Lines transcript;
    uint8_t shadow;
};

TEST_F(HeronTest, PanelLedsOfA1UPanel) {
    LoadBoard("halvor");
    const PanelCase cases[] = {
        {COOLING_FAN_FAILED, {"w48 BF"}, 0xBF},
        {COOLING_FAN_OK, {"w48 FF"}, 0xFF},
        {THERMAL_FAIL, {"w48 7F"}, 0x7F},
        {THERMAL_OK, {"w48 FF"}, 0xFF},
        {POWER_FAIL, {}, 0xFF},
        {POWER_OK, {}, 0xFF},
        {13, {}, 0xFF},
        {99, {}, 0xFF},
    };
    for (const PanelCase& c : cases) {
        EXPECT_EQ(Panel(c.code), 0) << c.code;
        EXPECT_EQ(Transcript(), c.transcript) << c.code;
        EXPECT_EQ(HeronPanelShadow(), c.shadow) << c.code;
    }
    EXPECT_EQ(Panel(COOLING_FAN_FAILED), 0);
    EXPECT_EQ(Output("bp0.pin.6"), "low");
    // A panel write sets the board's drive LEDs to OK again.
    Transcript();
    EXPECT_EQ(Led(DRIVE_LED_FAILED, 0), 0);
    EXPECT_EQ(Output("bp0.led.0"), "failed");
    BPConf conf = Conf(0, THERMAL_OK);
    EXPECT_EQ(Ioctl(CtlHeronFromIDSELIoctl, &conf), 0);  // the Heron-only command
    EXPECT_EQ(Output("bp0.led.0"), "ok");
    EXPECT_EQ(Output("bp0.pin.6"), "low");
}

TEST_F(HeronTest, PanelLedsOfA2UPanelLiveOnBoardOne) {
    LoadBoard("malvec");
    const PanelCase cases[] = {
        {COOLING_FAN_FAILED, {"w40 7F"}, 0x7F},  // the fan codes drive the thermal LED
        {POWER_FAIL, {"w40 3F"}, 0x3F},         {COOLING_FAN_OK, {"w40 BF"}, 0xBF},
        {POWER_OK, {"w40 FF"}, 0xFF},           {THERMAL_FAIL, {"w40 7F"}, 0x7F},
        {THERMAL_OK, {"w40 FF"}, 0xFF},
    };
    for (const PanelCase& c : cases) {
        EXPECT_EQ(Panel(c.code), 0) << c.code;
        EXPECT_EQ(Transcript(), c.transcript) << c.code;
        EXPECT_EQ(HeronPanelShadow(), c.shadow) << c.code;
    }
    EXPECT_EQ(Panel(POWER_FAIL), 0);
    EXPECT_EQ(Output("bp1.pin.6"), "low");
    EXPECT_EQ(Output("bp0.pin.6"), "high");
    // Board 1 gone: nothing is written and the shadow stays.
    SetChipInput("bp1.present", 0);
    Reconfigure(1);
    Transcript();
    EXPECT_EQ(Panel(COOLING_FAN_FAILED), 0);
    EXPECT_EQ(Transcript(), Lines{});
    EXPECT_EQ(HeronPanelShadow(), 0xBF);
}

TEST_F(HeronTest, StatusCommands) {
    LoadBoard("malvec");
    SetChipInput("bp1.temp", 38);
    ASSERT_TRUE(board_->inputs().Set("power.2", 0));
    struct Case {
        int32_t position;
        int32_t command;
        int result;
        Lines transcript;
        int32_t raw;
    };
    // The power expander: supply 2 pulled out leaves its plug pin 1 high.
    const Case cases[] = {
        {1, BP_TEMPERATURE, 0, {"r91.00"}, 0x1200 | 38},
        {0, BP_DRIVE_PLUG, 0, {"r49"}, 0x1204},
        {0, BP_DRIVE_POWER, 0, {}, 0x1238},
        {0, BP_POWER_STATUS, 0, {"r43", "r43"}, 0x12F2},
        {1, BP_POWER_STATUS, 0, {"r43", "r43"}, 0x12F2},  // position 0's expander
        {0, BP_CONFIG, 0, {}, 0x1234},
        {0, BP_FAN_STATUS, 0, {}, 0x1234},
        {0, BP_FAN1_SPEED, 0, {}, 0x1234},
        {0, BP_LOCATOR_STATUS, 0, {}, 0x1234},
        {0, 200, 0, {}, 0x1234},
        {2, BP_TEMPERATURE, -EAGAIN, {}, 0x1234},  // no board there
    };
    for (const Case& c : cases) {
        int rc = 0;
        EXPECT_EQ(Raw(c.position, c.command, &rc), c.raw) << c.position << " " << c.command;
        EXPECT_EQ(rc, c.result) << c.position << " " << c.command;
        EXPECT_EQ(Transcript(), c.transcript) << c.position << " " << c.command;
    }
    // A failed read: EAGAIN, Raw as it came.
    Silence(0x99, 1);
    int rc = 0;
    EXPECT_EQ(Raw(0, BP_TEMPERATURE, &rc), 0x1234);
    EXPECT_EQ(rc, -EAGAIN);
}

TEST_F(HeronTest, ReconfigureRetriesTheSensorElevenTimes) {
    LoadBoard("halvor");
    Silence(0x99, 11);
    EXPECT_EQ(Words0To9(Reconfigure(0)), (std::vector<int32_t>{1, 0, 0, 0, 1, 1, 0, 0, 0, 0}));
    Lines expected(11, "r99.00!");
    expected.insert(expected.end(), {"r99.00", "r49"});
    EXPECT_EQ(Transcript(), expected);

    Silence(0x99, 12);
    EXPECT_EQ(Words0To9(Reconfigure(0)), (std::vector<int32_t>(10, 0)));
    EXPECT_EQ(Transcript().size(), 12u);
    EXPECT_EQ(pBP->Records[0].Slots[0].DriveExist, 0);

    // The expander read is tried twice; failing both means no drives.
    Silence(0x49, 1);
    EXPECT_EQ(Words0To9(Reconfigure(0)), (std::vector<int32_t>{1, 0, 0, 0, 1, 1, 0, 0, 0, 0}));
    Silence(0x49, 2);
    EXPECT_EQ(Words0To9(Reconfigure(0)), (std::vector<int32_t>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    Transcript();

    // Positions without a sensor address are absent without a transfer.
    for (int32_t p : {2, 3}) {
        EXPECT_EQ(Words0To9(Reconfigure(p)), (std::vector<int32_t>(10, 0))) << p;
        EXPECT_EQ(Transcript(), Lines{}) << p;
    }
}

}  // namespace
}  // namespace qarn
