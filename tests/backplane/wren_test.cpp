// The Wren family over the four simulated Wren boards of the wren profile:
// each operation's SMBus transcript, the board's state after it, and what
// the caller's record gets back.
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backplane_fixture.h"
#include "driver/backplane_frame.h"
#include "driver/bp_wren.h"
#include "driver/orlo.h"

namespace qarn {

using namespace orlo;
namespace {

using Lines = std::vector<std::string>;

// Position 0: sensor 0x9F, command expander 0x4D (written as 0x4C), status
// expander 0x4F (0x4E). The profile puts drives in bays 0 and 1 of each.
class WrenTest : public BackplaneTest {
  protected:
    void SetUp() override {
        BackplaneTest::SetUp();
        LoadBoard("wren");
    }
    int Control(int32_t command, int32_t slot = 0, int32_t parameter = 0, int32_t position = 0) {
        BPConf conf = Conf(position, command, slot, parameter);
        return Ioctl(CtlBackPlaneFromIDSELIoctl, &conf);
    }
};

TEST_F(WrenTest, StartUpFindsTheBoardsTheirDrivesAndModules) {
    EXPECT_EQ(pBP->BPCount, 4);
    for (int p = 0; p < 4; ++p) {
        const BackPlaneRecord& r = pBP->Records[p];
        EXPECT_EQ(r.Exist, 1);
        EXPECT_EQ(r.LEDFanExist, 1);
        EXPECT_EQ(r.FanLevel, 4);
        std::vector<int32_t> drives;
        for (const BackPlaneSlot& s : r.Slots) drives.push_back(s.DriveExist);
        // The sixth bay is flagged at start-up whatever the board says.
        EXPECT_EQ(drives, (std::vector<int32_t>{1, 1, 0, 0, 0, 1})) << p;
    }
}

TEST_F(WrenTest, StartUpCountsAFailedExpanderReadAsNoDrives) {
    TearDown();
    BackplaneTest::SetUp();
    UseBoard("wren");
    // Position 2's status expander misses the drive probe's mode and read.
    Silence(0x4B, 2);
    ASSERT_TRUE(Load());
    const BackPlaneRecord& r = pBP->Records[2];
    EXPECT_EQ(r.Slots[0].DriveExist, 0);
    EXPECT_EQ(r.Slots[1].DriveExist, 0);
    EXPECT_EQ(r.Slots[5].DriveExist, 1);
    EXPECT_EQ(r.LEDFanExist, 1);
}

struct LedCase {
    int32_t code;
    int32_t scsiId;
    int result;
    Lines transcript;
    const char* output;
    const char* value;
};

TEST_F(WrenTest, DriveLedPatterns) {
    // Position 0's bays carry ids 15, 12, 11, 8, 3.
    const LedCase cases[] = {
        {DRIVE_LED_FAILED, 11, 0, {"w4C EF", "w4C EB", "w4C EF"}, "bp0.led.2", "failed"},
        {DRIVE_LED_OK, 15, 0, {"w4C E7", "w4C E1", "w4C E7"}, "bp0.led.0", "ok"},
        {DRIVE_LED_REBUILD, 3, 0, {"w4C F7", "w4C F5", "w4C F7"}, "bp0.led.4", "rebuild"},
        {DRIVE_LED_HOT_SPARE, 8, 0, {"w4C FF", "w4C FC", "w4C FF"}, "bp0.led.3", "spare"},
        {4, 12, -EAGAIN, {}, "bp0.led.1", "ok"},
        {DRIVE_LED_OK, 99, -EFAULT, {}, "bp0.led.0", "ok"},
    };
    for (const LedCase& c : cases) {
        BPConf conf{};
        conf.Command = c.code;
        conf.ScsiId = c.scsiId;
        EXPECT_EQ(Ioctl(CtlBackPlaneFromSCSIIDIoctl, &conf), c.result) << c.code;
        EXPECT_EQ(Transcript(), c.transcript) << c.code;
        EXPECT_EQ(Output(c.output), c.value) << c.code;
    }
    // The sixth bay gets its LED frame only.
    EXPECT_EQ(DriveOkLEDPat(0, 5), 0);
    EXPECT_EQ(Transcript(), (Lines{"w4C E7"}));
    // Without the LED/fan module nothing is written; the operation still answers.
    SetChipInput("bp0.ledfan", 0);
    EXPECT_EQ(Reconfigure(0).LEDFanConnect, 0);
    Transcript();
    BPConf conf{};
    conf.Command = DRIVE_LED_FAILED;
    conf.ScsiId = 15;
    EXPECT_EQ(Ioctl(CtlBackPlaneFromSCSIIDIoctl, &conf), 0);
    EXPECT_EQ(Transcript(), Lines{});
}

TEST_F(WrenTest, CoolingFansAndTheirLevel) {
    const Lines header = {"w4E FF", "w4C FF"};
    auto with = [&](Lines tail) {
        Lines all = header;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    EXPECT_EQ(Control(COOLING_FAN_DISABLE), 0);
    EXPECT_EQ(Transcript(), with({"w4C 3F", "w4C FF"}));
    EXPECT_EQ(Output("bp0.fan"), "off");
    EXPECT_EQ(Control(COOLING_FAN_ENABLE), 0);
    EXPECT_EQ(Transcript(), with({"w4C BF", "w4C FF"}));
    EXPECT_EQ(Output("bp0.fan"), "on");

    struct Case {
        int32_t parameter;
        Lines transcript;
        int32_t level;  // FanLevel after
    };
    const Case cases[] = {
        {4, {}, 4},  // the stored level: nothing to write
        {0, {}, 4},  // outside 1-4
        {5, {}, 4},
        {0x102, with({"w4C DF", "w4C FF", "w4C 7F", "w4C FF"}), 2},  // the low byte counts
        {1, with({"w4C 5F", "w4C FF", "w4C 7F", "w4C FF"}), 1},
        {3, with({"w4C 5F", "w4C FF", "w4C 1F", "w4C FF"}), 3},
        {4, with({"w4C DF", "w4C FF", "w4C 1F", "w4C FF"}), 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Control(COOLING_FAN_ADJUST, 0, c.parameter), 0) << c.parameter;
        EXPECT_EQ(Transcript(), c.transcript) << c.parameter;
        EXPECT_EQ(pBP->Records[0].FanLevel, c.level) << c.parameter;
        EXPECT_EQ(Output("bp0.fan-level"), std::to_string(c.level)) << c.parameter;
    }
}

TEST_F(WrenTest, FailedLevelWritesKeepTheStoredLevel) {
    // The command expander misses the first no-operation and the level's
    // first command.
    Silence(0x4D, 2);
    EXPECT_EQ(Control(COOLING_FAN_ADJUST, 0, 2), 0);
    EXPECT_EQ(pBP->Records[0].FanLevel, 4);
    Transcript();
    // Asked again, the level is written again and then kept.
    EXPECT_EQ(Control(COOLING_FAN_ADJUST, 0, 2), 0);
    EXPECT_EQ(Transcript(), (Lines{"w4E FF", "w4C FF", "w4C DF", "w4C FF", "w4C 7F", "w4C FF"}));
    EXPECT_EQ(pBP->Records[0].FanLevel, 2);
    EXPECT_EQ(Output("bp0.fan-level"), "2");
}

TEST_F(WrenTest, DrivePower) {
    struct Case {
        const char* what;
        int32_t code;
        int32_t slot;
        Lines transcript;
        const char* bay1;
    };
    const Case cases[] = {
        {"power off bay 2", DRIVE_POWER_OFF, 1, {"w4E DF", "w4C FF", "w4C 5F", "w4C FF"}, "off"},
        {"power it on again",
         DRIVE_POWER_REACTIVE,
         1,
         {"w4E 9F", "w4C FF", "w4C 5F", "w4C FF"},
         "on"},
        {"warm power-off",
         DRIVE_WARM_POWER_OFF,
         1,
         {"w4E BF", "w4C FF", "w4C 5F", "w4C FF"},
         "warm-off"},
        {"a bay without a drive", DRIVE_POWER_OFF, 2, {}, "warm-off"},
        {"no such bay", DRIVE_POWER_OFF, 6, {}, "warm-off"},
        {"negative bay", DRIVE_POWER_REACTIVE, -1, {}, "warm-off"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Control(c.code, c.slot), 0) << c.what;
        EXPECT_EQ(Transcript(), c.transcript) << c.what;
        EXPECT_EQ(Output("bp0.bay.1"), c.bay1) << c.what;
    }
    EXPECT_TRUE(log_.Text().empty());
    // The sixth bay, flagged at start-up: mode and no-operation, then the message.
    EXPECT_EQ(Control(DRIVE_POWER_OFF, 5), 0);
    EXPECT_EQ(Transcript(), (Lines{"w4E DF", "w4C FF"}));
    EXPECT_NE(log_.Text().find("<1>[DrivePowerOff] No drive to poweroff!\n"), std::string::npos);
    // After a reconfigure it has no drive: nothing, and no message.
    Reconfigure(0);
    Transcript();
    log_.Clear();
    EXPECT_EQ(Control(DRIVE_POWER_OFF, 5), 0);
    EXPECT_EQ(Transcript(), Lines{});
    EXPECT_TRUE(log_.Text().empty());
}

TEST_F(WrenTest, StatusCommands) {
    SetChipInput("bp0.temp", 37);
    struct Case {
        int32_t command;
        int result;
        Lines transcript;
        int32_t raw;  // 0x1200 | byte, or 0x1234 untouched
    };
    const Case cases[] = {
        {BP_TEMPERATURE, 0, {"r9F.00"}, 0x1200 | 37},
        {BP_DRIVE_PLUG, 0, {"w4E 9F", "r4F"}, 0x1283},  // bays 1, 2
        {BP_DRIVE_POWER, 0, {"w4E BF", "r4F"}, 0x12A3},
        {BP_CONFIG, 0, {"w4E DF", "r4F"}, 0x12C7},      // LED/fan module
        {BP_FAN_STATUS, 0, {"w4E FF", "r4F"}, 0x12FF},  // both fans turning
        {34, 0, {}, 0x1234},
        {BP_PLUS5V, 0, {}, 0x1234},
        {BP_FAN1_SPEED, -EAGAIN, {}, 0x1234},
        {BP_FAN2_SPEED, -EAGAIN, {}, 0x1234},
        {BP_PLUS12V, -EAGAIN, {}, 0x1234},
        {BP_POWER_STATUS, -EAGAIN, {}, 0x1234},
        {BP_LOCATOR_STATUS, -EAGAIN, {}, 0x1234},
        {26, -EAGAIN, {}, 0x1234},
    };
    for (const Case& c : cases) {
        LM78Attr attr = Status(0, c.command);
        attr.Raw = 0x1234;
        EXPECT_EQ(Ioctl(GetBackPlaneStatusFromIDSELIoctl, &attr), c.result) << c.command;
        EXPECT_EQ(Transcript(), c.transcript) << c.command;
        EXPECT_EQ(attr.Raw, c.raw) << c.command;
    }
    // A read that fails leaves Raw as it came.
    Silence(0x4F, 2);
    LM78Attr attr = Status(0, BP_DRIVE_PLUG);
    attr.Raw = 0x1234;
    EXPECT_EQ(Ioctl(GetBackPlaneStatusFromIDSELIoctl, &attr), -EAGAIN);
    EXPECT_EQ(attr.Raw, 0x1234);
}

TEST_F(WrenTest, ReconfigureWritesWordsZeroToNine) {
    SetChipInput("bp1.fan.2", 0);
    board_->inputs().Set("drive.1.1", 0);
    EXPECT_EQ(Words0To9(Reconfigure(1)), (std::vector<int32_t>{1, 1, 1, 0, 1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Transcript(), (Lines{"r9B.00", "w46 9F", "r47", "w46 DF", "r47", "w46 FF", "r47"}));
    EXPECT_EQ(pBP->Records[1].Slots[1].DriveExist, 0);
    EXPECT_EQ(pBP->Records[1].Slots[5].DriveExist, 0);

    // A failed read counts as 0: no drives (not the five of 0x9F), no
    // module (not the one of 0xDF).
    Silence(0x47, 4);  // the plug and configuration steps
    EXPECT_EQ(Words0To9(Reconfigure(1)), (std::vector<int32_t>{1, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(pBP->Records[1].LEDFanExist, 0);
    Transcript();

    // An absent board: every word 0, the record cleared.
    SetChipInput("bp1.present", 0);
    EXPECT_EQ(Words0To9(Reconfigure(1)), (std::vector<int32_t>(10, 0)));
    EXPECT_EQ(Transcript(), (Lines{"r9B.00!"}));
    EXPECT_EQ(pBP->Records[1].Exist, 0);
    EXPECT_EQ(pBP->Records[1].LEDFanExist, 0);
    LM78Attr attr = Status(1, BP_TEMPERATURE);
    attr.Raw = 0x1234;
    EXPECT_EQ(Ioctl(GetBackPlaneStatusFromIDSELIoctl, &attr), -EAGAIN);
    EXPECT_EQ(Transcript(), Lines{});
    EXPECT_EQ(attr.Raw, 0x1234);
    // Its select code is still found; its SCSI ids no more.
    BPConf conf{};
    conf.Command = DRIVE_LED_OK;
    conf.ScsiId = 14;
    EXPECT_EQ(Ioctl(CtlBackPlaneFromSCSIIDIoctl, &conf), -EFAULT);
}

// A fan-off request parked after its mode byte (0xFF), with the bus free,
// until a configuration poll on another thread has written its mode (0xDF)
// or waits on the backplane lock. Unserialised, the fan-off command 0x3F
// lands under 0xDF and powers bay 1 off.
TEST_F(WrenTest, FanCommandAndAStatusPollDoNotInterleave) {
    std::mutex m;
    std::condition_variable cv;
    std::thread::id setThread, pollThread;
    bool parked = false, pollWroteMode = false;
    int setReleases = 0, pollReleases = 0;
    LM78_Semaphore.SetReleaseObserver([&] {
        const std::thread::id me = std::this_thread::get_id();
        std::unique_lock lock(m);
        if (me == pollThread && ++pollReleases == 1) {
            pollWroteMode = true;
            cv.notify_all();
        } else if (me == setThread && ++setReleases == 1) {
            parked = true;
            cv.notify_all();
            while (!pollWroteMode && SCABP_Semaphore.Waiters() == 0)
                cv.wait_for(lock, std::chrono::milliseconds(1));
        }
    });
    std::thread set([&] {
        {
            std::lock_guard lock(m);
            setThread = std::this_thread::get_id();
        }
        EXPECT_EQ(Control(COOLING_FAN_DISABLE), 0);
    });
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return parked; });
    }
    LM78Attr attr = Status(0, BP_CONFIG);
    std::thread poll([&] {
        {
            std::lock_guard lock(m);
            pollThread = std::this_thread::get_id();
        }
        EXPECT_EQ(Ioctl(GetBackPlaneStatusFromIDSELIoctl, &attr), 0);
    });
    set.join();
    poll.join();
    LM78_Semaphore.SetReleaseObserver(nullptr);
    for (int bay = 0; bay < 5; ++bay)
        EXPECT_EQ(Output("bp0.bay." + std::to_string(bay)), "on") << bay;
    EXPECT_EQ(Output("bp0.fan"), "off");
    EXPECT_EQ(attr.Raw & 0xFF, 0xC7);
    EXPECT_EQ(Transcript(), (Lines{"w4E FF", "w4C FF", "w4C 3F", "w4C FF", "w4E DF", "r4F"}));
}

TEST_F(WrenTest, HeronCommandOnAWrenModelIsRefusedWithoutATransfer) {
    // Position 2's command expander sits at 0x49, where the Heron command
    // writes: 0xBF under 0xDF would power bay 5 off.
    BPConf conf = Conf(0, THERMAL_OK);
    EXPECT_EQ(Ioctl(CtlHeronFromIDSELIoctl, &conf), -EFAULT);
    EXPECT_EQ(Transcript(), Lines{});
}

}  // namespace
}  // namespace qarn
