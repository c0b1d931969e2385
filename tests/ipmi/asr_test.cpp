// The watchdog on every variant, through the arm, disarm and kick commands,
// against the simulated chips' countdowns on virtual time.
#include "driver/asr.h"

#include <thread>

#include "abi/orlo_ioctl.h"
#include "driver/ipmi_services.h"
#include "driver/orlo.h"
#include "driver/smbus.h"
#include "ipmi_fixture.h"
#include "kernel/uaccess.h"
#include "sim/monitor.h"
#include "sim/watchdog.h"

namespace qarn {
namespace {

using namespace qarn::orlo;

// The monitor and type numbers select the driver's path; the two flags tell the shared test bodies
// where a row's visible state differs.
struct Variant {
    const char* name;
    const char* chips;  // profile lines beside the SMBus host
    int32_t monitor;    // WBLM78Connect
    int32_t asrType;    // nASRType
    bool tracksEnable;  // the variant keeps ASREnable
    bool kickArms;      // the countdown starts at the first kick (the BMC)
};

// clang-format off
const Variant kVariants[] = {
    {"bmc",     "chip bmc interface=kcs\nchip hx5810f vendor=0xA3 smbus=0:0x5A\n", 2, 1, true,  true},
    {"pc87417", "chip pc87417\nchip hx5810f vendor=0xA3 smbus=0:0x5A\n",       2, 2, true,  false},
    {"w83977",  "chip w83977\nchip w83782d smbus=0:0x5A\n",                    1, 1, true,  false},
    {"hx5810f", "chip hx5810f vendor=0xA3 smbus=0:0x5A\n",                     2, 1, true,  false},
    {"hq3",     "chip hq3 smbus=0:0xEE\n",                                      6, 1, false, false},
};
// clang-format on

class AsrTest : public IpmiTest {
  protected:
    // Starts each row or case from a new board and module state, left disarmed. The loop keeps the
    // first chip with a watchdog, because the bmc and pc87417 boards also carry an HX5810F with a
    // timer of its own.
    void Use(const Variant& v) {
        ResetModuleState();
        UseProfileText(std::string("model X\nchip ich-smbus\n") + v.chips);
        Caps().nASRType = v.asrType;
        g_MBConf.WBLM78Connect = v.monitor;
        g_nIsIPMICardExist = QARNSMB_IPMI_CheckIPMIExist();
        ASR_Init();
        ASR_Disable();
        // The old pointer belongs to the previous board; kept, it would stop the loop below from
        // picking the new timer.
        timer_ = nullptr;
        for (sim::PlacedChip* c : board_->chips()) {
            if (c->Watchdog() && !timer_)
                timer_ = c->Watchdog();
        }
        ASSERT_NE(timer_, nullptr) << v.name;
    }
    static int Call(uint32_t cmd, int32_t* arg) {
        UserSpaceScope scope(arg, arg ? sizeof *arg : 0);
        return orlo_ioctl(nullptr, nullptr, cmd, reinterpret_cast<unsigned long>(arg));
    }
    int Arm(int32_t minutes) { return Call(ORLO_ASR_Enable, &minutes); }
    int Disarm() { return Call(ORLO_ASR_Disable, nullptr); }
    int Kick() { return Call(ASR_ResetTimerIoctl, nullptr); }
    void Seconds(long s) { board_->clock().Advance(s * HZ); }
    long Left() { return timer_->State().leftSeconds; }
    long Resets() { return timer_->State().resets; }

    sim::WatchdogTimer* timer_ = nullptr;
};

TEST_F(AsrTest, ArmKickExpireDisarmOnEveryVariant) {
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(v.name);
        Use(v);
        EXPECT_FALSE(timer_->Armed());
        ASSERT_EQ(Arm(5), 0);
        EXPECT_EQ(g_MBConf.ASREnable, v.tracksEnable ? 1 : 0);
        EXPECT_EQ(g_MBConf.ASRTimeOut, 5);
        // The BMC's count waits for the first kick, so this is still false on that row.
        EXPECT_EQ(timer_->Armed(), !v.kickArms);
        ASSERT_EQ(Kick(), 0);
        EXPECT_TRUE(timer_->Armed());
        EXPECT_EQ(Left(), 300);

        // A kick before the end starts the count again.
        Seconds(200);
        EXPECT_EQ(Left(), 100);
        ASSERT_EQ(Kick(), 0);
        EXPECT_EQ(Left(), 300);
        EXPECT_EQ(Resets(), 0);

        // No kick: the board is reset once.
        Seconds(301);
        // 301 seconds is one past the 300 the last kick loaded.
        EXPECT_FALSE(timer_->Armed());
        EXPECT_EQ(Resets(), 1);

        // Disarmed, nothing counts down any more.
        ASSERT_EQ(Arm(5), 0);
        ASSERT_EQ(Kick(), 0);
        ASSERT_EQ(Disarm(), 0);
        EXPECT_FALSE(timer_->Armed());
        EXPECT_EQ(g_MBConf.ASREnable, 0);
        Seconds(1000);
        EXPECT_EQ(Resets(), 1);
        EXPECT_TRUE(log_.Lines().empty());
    }
}

TEST_F(AsrTest, AWatchdogArmedBeforeTheLoadIsStoppedByIt) {
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(v.name);
        Use(v);
        ASSERT_EQ(Arm(5), 0);
        Kick();
        ASSERT_TRUE(timer_->Armed());
        // A new load knows nothing of the armed chip.
        g_MBConf.ASREnable = 0;
        // ASR_Disable has to reach the chip although ASREnable is already 0; if it trusted the
        // flag, the 300 second count would run out within the 1000 seconds below.
        ASR_Init();
        ASR_Disable();
        EXPECT_FALSE(timer_->Armed());
        Seconds(1000);
        EXPECT_EQ(Resets(), 0);
    }
}

TEST_F(AsrTest, TimeOutsOutsideTheCountableRangeAreRefusedAndLeaveItDisarmed) {
    struct Case {
        int32_t minutes;
        int rcBmc;
        int rcChip;
    };
    // The BMC counts tenths of a second in 16 bits: 109 minutes are 65400 and fit, 110 are 66000
    // and do not. The other variants go up to 255 and refuse 256, the edge of one byte.
    const Case cases[] = {
        {0, -EINVAL, -EINVAL},  {1, 0, 0},         {109, 0, 0},
        {110, -EINVAL, 0},      {255, -EINVAL, 0}, {256, -EINVAL, -EINVAL},
        {-5, -EINVAL, -EINVAL},
    };
    for (const Variant& v : kVariants) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(v.name) + " " + std::to_string(c.minutes));
            Use(v);
            int expected = v.kickArms ? c.rcBmc : c.rcChip;
            EXPECT_EQ(Arm(c.minutes), expected);
            Kick();
            if (expected != 0) {
                EXPECT_FALSE(timer_->Armed());
                EXPECT_EQ(g_MBConf.ASREnable, 0);
                // Use never stores a time-out, so 5 is what the module starts with: a refused
                // value must not replace it.
                EXPECT_EQ(g_MBConf.ASRTimeOut, 5);
            } else {
                EXPECT_EQ(Left(), c.minutes * 60);
            }
        }
    }
}

TEST_F(AsrTest, KicksAfterTheQuietCommandDoNothing) {
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(v.name);
        Use(v);
        ASSERT_EQ(Arm(5), 0);
        Kick();
        ASSERT_EQ(Call(SetQTASRIoctl, nullptr), 0);
        Seconds(200);
        Kick();
        // 300 less 200: the kick no longer reloads the count, yet the watchdog itself still runs.
        EXPECT_EQ(Left(), 100);
    }
}

TEST_F(AsrTest, ModelWithoutWatchdogTouchesNoPort) {
    Use(kVariants[1]);
    // Cleared after Use, which stores the row's type; the trace starts later still and holds just
    // the three commands.
    Caps().nASRType = 0;
    StartTrace();
    EXPECT_EQ(Arm(5), 0);
    Kick();
    Disarm();
    EXPECT_TRUE(PortTrace().empty());
    EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(AsrTest, BmcCountIsTheMinutesInTenthsOfASecond) {
    Use(kVariants[0]);
    // Drops the requests Use caused, so the comparison below begins with the arm.
    Bmc()->front().TakeRequests();
    ASSERT_EQ(Arm(5), 0);
    ASSERT_EQ(Disarm(), 0);
    Kick();  // disarmed: no Reset Watchdog Timer
    // 5 minutes are 3000 tenths, 0x0BB8, sent low byte first as B8 0B. The fourth byte is the
    // time-out action: 0x01, a hard reset, in the arm and 0x00 in both disarms.
    const std::vector<sim::IpmiMessage> sent = {
        {0x18, 0x24, 0x04, 0x00, 0x00, 0x04, 0xB8, 0x0B},  // the arm disarms first
        {0x18, 0x24, 0x04, 0x01, 0x00, 0x04, 0xB8, 0x0B},
        {0x18, 0x24, 0x04, 0x00, 0x00, 0x04, 0xB8, 0x0B},
    };
    EXPECT_EQ(Bmc()->front().TakeRequests(), sent);
}

// An HX5810F whose transfers can be refused one register at a time.
class RefusingPort : public sim::SmbusDevice {
  public:
    explicit RefusingPort(sim::SmbusDevice* inner) : inner_(inner) {}
    // A refused command stops at the && and never reaches the chip, so its register keeps its
    // value. The default -1 equals no uint8_t, so it refuses nothing.
    bool WriteByteData(uint8_t command, uint8_t value) override {
        return command != refuseWrite && inner_->WriteByteData(command, value);
    }
    bool ReadByteData(uint8_t command, uint8_t* value) override {
        return command != refuseRead && inner_->ReadByteData(command, value);
    }
    int refuseRead = -1;
    int refuseWrite = -1;

  private:
    sim::SmbusDevice* inner_;
};

TEST_F(AsrTest, Hx5810fArmTheChipDoesNotConfirmIsTakenBack) {
    struct Case {
        const char* what;
        int refuseRead;
        int refuseWrite;
        int rc;
    };
    const Case cases[] = {
        {"sequence lost", -1, 0x20, -EIO},
        {"read-back fails", 0x20, -1, -EIO},
        {"bank read fails", 0x4E, -1, 0},  // the bank written is still the one asked for
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetModuleState();
        UseBareBus();
        sim::W8378x hx(sim::W8378xKind::kHX5810F, sim::W8378x::kWinbondVendor, 0x2D);
        hx.AttachWatchdog(&board_->clock());
        sim::MonitorSmbusPort port(&hx);
        // The bus talks to refusing, refusing to port and port to hx, and none of them owns the
        // next.
        RefusingPort refusing(&port);
        refusing.refuseRead = c.refuseRead;
        refusing.refuseWrite = c.refuseWrite;
        board_->smbus().Attach(0, 0x2D, &refusing);
        g_MBConf.WBLM78Connect = kMonitorHX5810F;
        Caps().nASRType = 1;
        timer_ = hx.Watchdog();
        EXPECT_EQ(Arm(5), c.rc);
        // An arm that returns an error has to leave the chip stopped, even after some of its
        // writes went through.
        EXPECT_EQ(timer_->Armed(), c.rc == 0);
        EXPECT_EQ(g_MBConf.ASREnable, c.rc == 0 ? 1 : 0);
        if (c.rc != 0) {
            EXPECT_FALSE(log_.Lines().empty());
        }
        // Bank 0 is back whatever happened.
        EXPECT_EQ(hx.ReadRegister(0x4E) & 0x07, 0);
        // refusing is a local of this pass, while the board is still there, so the bus has to drop
        // its pointer first.
        board_->smbus().Detach(&refusing);
    }
}

// Bank 0 register 0x20 holds the voltage read here, and the watchdog uses the same number in its
// own bank. A read that fell between the bank switch and its return would fetch the wrong
// register, so the arm sequence and the sensor read have to exclude each other.
TEST_F(AsrTest, NoSensorReadFallsInsideTheWatchdogBank) {
    Use(kVariants[3]);
    uint8_t vcore = 0;
    ASSERT_EQ(QARNSMB_I2C_ReadCommand(0, kBoardMonitorRead, 0x20, &vcore), 1);
    std::thread watchdog([&] {
        for (int i = 0; i < 200; ++i) {
            int32_t minutes = 5;
            ASR_Disable();
            g_MBConf.ASRTimeOut = minutes;
            ASR_Enable();
            ASR_ResetTimer();
        }
    });
    int wrong = 0;
    for (int i = 0; i < 400; ++i) {
        uint8_t value = 0;
        QARNSMB_I2C_ReadCommand(0, kBoardMonitorRead, 0x20, &value);
        wrong += value != vcore;
    }
    watchdog.join();
    EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace qarn
