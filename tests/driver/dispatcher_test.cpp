/*
 * Sends commands to the driver's dispatcher through the fixture's Call and CallNull, and checks
 * three things: the returned code, which bytes of the caller's record changed, and the driver's
 * own state. That state is global (g_MBConf, the disable flag, the module's use count, the bus
 * lock and the watchdog bits), so a test sets the words it depends on before it calls. Records are
 * often filled with a pattern first, so that a byte the driver left alone can be told from one it
 * wrote. Most tests run without answering hardware and pin down how the failure is reported.
 */
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <thread>

#include "driver/backplane_frame.h"
#include "driver/model_detect.h"
#include "driver_fixture.h"
#include "kernel/port_io.h"

namespace qarn {
namespace {

using DispatcherTest = DriverTest;

// A type letter that is not the driver's own.
constexpr uint32_t kLType = 'l';

// Results before and after the driver-disable command.
struct CheckOrderCase {
    const char* what;
    uint32_t cmd;
    int enabled;
    int disabled;
};

// The two columns together reveal the order of the checks. A code that stays -EINVAL after the
// disable was refused before the disable flag was looked at, as with number 100. One that turns
// from -EINVAL to -1, as with unused number 5, passed the type and number checks and is matched
// against the known commands only after the flag.
TEST_F(DispatcherTest, ChecksTypeThenNumberThenDisableThenValue) {
    const CheckOrderCase cases[] = {
        {"foreign type", IocEncode(kIocNone, kLType, 0x01, 0), -EINVAL, -EINVAL},
        {"number 100", OrloIo(100), -EINVAL, -EINVAL},
        {"number 255 with a size", OrloIowr(255, 4), -EINVAL, -EINVAL},
        {"unused number 5", OrloIo(0x05), -EINVAL, -1},
        {"number 4, other size", OrloIor(0x04, 683), -EINVAL, -1},
        {"number 4, other direction", OrloIowr(0x04, sizeof(LM78Attr)), -EINVAL, -1},
        {"number 98 without its record", OrloIo(98), -EINVAL, -1},
        {"known command", HardReset, 0, -1},
    };
    for (const CheckOrderCase& c : cases) EXPECT_EQ(CallNull(c.cmd), c.enabled) << c.what;
    // Nothing here takes the disable back, so the whole enabled column has to be checked before
    // it.
    ASSERT_EQ(CallNull(DriverDisableIoctl), 0);
    for (const CheckOrderCase& c : cases)
        EXPECT_EQ(CallNull(c.cmd), c.disabled) << c.what << " after disable";
}

TEST_F(DispatcherTest, DriverDisableDisarmsThenRefusesEveryCommand) {
    ASSERT_EQ(CallNull(DriverDisableIoctl), 0);
    EXPECT_EQ(DriverDisable, 1);
    unsigned char buf[1024] = {};
    for (const OrloCommandInfo& c : kOrloCommands)
        EXPECT_EQ(Call(c.cmd, buf, sizeof buf), -1) << c.name;
    // A refused command does nothing: the buffer is untouched.
    EXPECT_TRUE(
        std::all_of(std::begin(buf), std::end(buf), [](unsigned char b) { return b == 0; }));
}

// Every copy rule faults on a null argument.
TEST_F(DispatcherTest, NullArgumentFaultsOnEveryCopyingCommand) {
    const uint32_t copying[] = {
        // whole record in and out
        CtlBackPlaneFromSCSIIDIoctl, CtlBackPlaneFromIDSELIoctl, GetBackPlaneStatusFromIDSELIoctl,
        CtlHX810FromCPUIDIoctl, CtlHeronFromIDSELIoctl,
        // whole record out only
        GetMBFruIoctl, GetBackplane1FruIoctl, GetRiserFruIoctl, GetBackplane2FruIoctl,
        GetPowerPanelFruIoctl, GetPower1FruIoctl, GetPower2FruIoctl,
        // single values in
        LM78_GetValue, LM78_GetOne, ORLO_ASR_Enable, PassChassisConfIoctl, PassASRTimeOutIoctl,
        LightMessageLED, IPMI_SETTIME, IPMI_GETSELENTRY, IPMI_ADDSELENTRY, SET_FAN_DIVISOR,
        // single values out
        CheckMBConfIoctl, CheckVCOREConfIoctl, PassSysModelIoctl, IPMI_GETUSAGE,
        GET_LOCATOR_LED_STATUS};
    // The fault takes precedence over a device that fails. IPMI_GETUSAGE and the FRU commands
    // return -EAGAIN when they have a buffer and nothing answers, yet -EFAULT here, because the
    // result is copied out even after a failed read.
    for (uint32_t cmd : copying) EXPECT_EQ(CallNull(cmd), -EFAULT) << std::hex << cmd;
}

TEST_F(DispatcherTest, CommandsWithoutRecordIgnoreTheirArgument) {
    const uint32_t plain[] = {HardReset,
                              CheckQarnMBIoctl,
                              ClearChassisIntrusionIoctl,
                              IncUseCountIoctl,
                              ASR_ResetTimerIoctl,
                              SetSMBusSelectPC97317Ioctl,
                              SetSMBusSelect820Ioctl,
                              SwitchChassisFanIoctl,
                              SetQTASRIoctl,
                              ORLO_ASR_Disable};
    for (uint32_t cmd : plain) EXPECT_EQ(CallNull(cmd), 0) << std::hex << cmd;
}

// Each word holds 100 plus its index, so a word copied to the wrong place shows up by its value.
MBConfData FilledDriverConf() {
    MBConfData conf{};
    for (int w = 0; w < kMBConfWords; ++w) SetMBConfWord(conf, w, 100 + w);
    conf.Reserved25 = 0;  // never set in the driver
    return conf;
}

TEST_F(DispatcherTest, CheckMBConfWritesOnlyItsWords) {
    g_MBConf = FilledDriverConf();
    MBConfData user;
    // All bits set makes every word -1, which differs from the copied values and also from the 0
    // of the reserved word.
    std::memset(&user, 0xFF, sizeof user);
    ASSERT_EQ(Call(CheckMBConfIoctl, &user), 0);
    for (int w = 0; w < kMBConfWords; ++w) {
        // Words 1, 19, 22 to 24 and everything from 26 on are not part of the copy. Word 25 is: it
        // arrives as 0, the value the driver holds.
        bool untouched = w == 1 || w == 19 || (w >= 22 && w <= 24) || w >= 26;
        int32_t expected = untouched ? -1 : (w == kReserved25 ? 0 : 100 + w);
        EXPECT_EQ(GetMBConfWord(user, w), expected) << "word " << w;
    }
}

TEST_F(DispatcherTest, CheckMBConfFaultKeepsEarlierWords) {
    g_MBConf = FilledDriverConf();
    MBConfData user;
    std::memset(&user, 0xFF, sizeof user);
    // The caller's memory ends inside word 2: word 0 is written, word 2 faults.
    EXPECT_EQ(Call(CheckMBConfIoctl, &user, 10), -EFAULT);
    // With words of four bytes, ten bytes hold words 0 and 1 and half of word 2, which spans bytes
    // 8 to 11. The copy goes word by word and is not rolled back, so after -EFAULT the caller's
    // record may be partly new. The word that faulted is not written in part.
    EXPECT_EQ(user.WBLM78Connect, 100);
    EXPECT_EQ(user.CPU1Vcore, -1);
}

TEST_F(DispatcherTest, SingleWordCommandsMoveOnlyTheirWord) {
    g_MBConf = FilledDriverConf();
    MBConfData user;
    std::memset(&user, 0xFF, sizeof user);
    ASSERT_EQ(Call(CheckVCOREConfIoctl, &user), 0);
    ASSERT_EQ(Call(PassSysModelIoctl, &user), 0);
    for (int w = 0; w < kMBConfWords; ++w) {
        bool written = w == kCPU1Vcore || w == kCPU2Vcore || w == kSystemModel;
        EXPECT_EQ(GetMBConfWord(user, w), written ? 100 + w : -1) << "word " << w;
    }

    // All three fields are filled, although each command may take only its own. The time-out of 42
    // must be ignored by the first command and accepted by the second, and model 7 by neither.
    MBConfData in{};
    in.LM78ChassisIntrusionExist = 1;
    in.ASRTimeOut = 42;
    in.SystemModel = 7;
    ASSERT_EQ(Call(PassChassisConfIoctl, &in), 0);
    EXPECT_EQ(g_MBConf.LM78ChassisIntrusionExist, 1);
    EXPECT_EQ(g_MBConf.ASRTimeOut, 100 + kASRTimeOut);
    ASSERT_EQ(Call(PassASRTimeOutIoctl, &in), 0);
    EXPECT_EQ(g_MBConf.ASRTimeOut, 42);
    EXPECT_EQ(g_MBConf.SystemModel, 100 + kSystemModel);
}

// The intrusion word is written by its command while every chassis read
// looks at it without the bus lock; under ThreadSanitizer a plain word is a
// reported race. Both sides must also stay correct: each read ends, and the
// word holds the last value written.
TEST_F(DispatcherTest, IntrusionWordWritesRaceNoChassisRead) {
    g_MBConf.IsaPath = 0;
    g_MBConf.WBLM78Connect = 1;
    constexpr int kRounds = 200;
    constexpr int32_t kChassisCode = 0x42;
    std::thread writer([] {
        for (int i = 0; i < kRounds; ++i) {
            MBConfData in{};
            in.LM78ChassisIntrusionExist = i % 2;
            ASSERT_EQ(Call(PassChassisConfIoctl, &in), 0);
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        LM78Attr attr{};
        attr.Code = kChassisCode;
        // The result is not checked: what matters is that the read looks at the intrusion word
        // while the other thread writes it, and that it returns.
        Call(LM78_GetValue, &attr);
        MBConfData out{};
        ASSERT_EQ(Call(CheckMBConfIoctl, &out), 0);
    }
    writer.join();
    // Checked only after the join, when no write can follow. The last round is i = 199, and 199 %
    // 2 = 1.
    EXPECT_EQ(g_MBConf.LM78ChassisIntrusionExist, (kRounds - 1) % 2);
}

TEST_F(DispatcherTest, MonitorReadWritesOnlyTheLowByteOfRaw) {
    g_MBConf.IsaPath = 0;
    for (uint32_t cmd : {LM78_GetValue, LM78_GetOne}) {
        LM78Attr attr{};
        attr.Code = 39;
        attr.Raw = 0x11223344;
        // No monitor answers: the read fails, its byte (0) still lands in Raw.
        EXPECT_EQ(Call(cmd, &attr), -EAGAIN);
        // The three upper bytes stay as the caller left them, even on success of the copy, so a
        // caller that reads Raw as a whole number must clear it beforehand.
        EXPECT_EQ(attr.Raw, 0x11223300);
        EXPECT_EQ(attr.Code, 39);
    }
}

TEST_F(DispatcherTest, BackplaneCommandsWithoutBackplaneFault) {
    BPConf conf{};
    conf.ScsiId = 3;
    EXPECT_EQ(Call(CtlBackPlaneFromSCSIIDIoctl, &conf), -EFAULT);
    ASSERT_EQ(log_.Lines().size(), 1u);
    EXPECT_EQ(log_.Lines()[0],
              "<1>[CtlBackPlaneFromSCSIIDIoctl] Can not find any BackPlane exist!");
    // Emptied so that the silence of the next three commands can be checked: an unknown select
    // code fails with the same -EFAULT but logs nothing.
    log_.Clear();
    // A select code that no position holds.
    conf.IDSEL1 = 1;
    conf.IDSEL0 = 2;
    EXPECT_EQ(Call(CtlBackPlaneFromIDSELIoctl, &conf), -EFAULT);
    EXPECT_EQ(Call(CtlHeronFromIDSELIoctl, &conf), -EFAULT);
    LM78Attr attr{};
    attr.IDSEL1 = 2;
    EXPECT_EQ(Call(GetBackPlaneStatusFromIDSELIoctl, &attr), -EFAULT);
    EXPECT_TRUE(log_.Text().empty());
}

TEST_F(DispatcherTest, AbsentBackplanePositionAnswersWithTheRecordUnchanged) {
    // Every position's select code is found; the null family then reports
    // the probe done and the caller's words (nothing connected) stay.
    InitBackPlaneCompAddress();  // the select codes, as the load sets them
    // Position p has the select code p / 2, p % 2, so the four rounds use 0,0 then 0,1 then 1,0
    // and 1,1. This is why a code containing 2 matches no position.
    for (int32_t p = 0; p < 4; ++p) {
        BPConf conf{};
        conf.Command = BACKPLANE_RECONFIGURE;
        conf.IDSEL1 = p / 2;
        conf.IDSEL0 = p % 2;
        EXPECT_EQ(Call(CtlBackPlaneFromIDSELIoctl, &conf), 0) << p;
        EXPECT_EQ(conf.Connect, 0) << p;
        EXPECT_EQ(conf.Command, BACKPLANE_RECONFIGURE) << p;
    }
}

TEST_F(DispatcherTest, FanGradeChecksSelectorAndModelWord) {
    FanGradeRequest req{1, 0, 5};
    // The selector is checked before the model: this model takes no grades and would otherwise
    // answer 0, as the next call does.
    EXPECT_EQ(Call(CtlHX810FromCPUIDIoctl, &req), -EINVAL);
    req.Selector = SYSTEM_FAN_ADJUST;
    // The model takes no grades: nothing is done, and the answer is 0.
    EXPECT_EQ(Call(CtlHX810FromCPUIDIoctl, &req), 0);
    // A model whose CPU fans take grades.
    ASSERT_EQ(MODEL_SetModelParameters(0), 1);
    // A precondition for the call below. Without grades in the model that call would also return
    // 0, and would prove nothing about the grade path.
    ASSERT_EQ(g_SysModel[g_nSysModelIndex].SysModelCaps.bMBFanSpeedGrade, 1);
    EXPECT_EQ(Call(CtlHX810FromCPUIDIoctl, &req), 0);

    FanGradeRequest divisor{77, 2, 4};  // the selector is ignored
    EXPECT_EQ(Call(SET_FAN_DIVISOR, &divisor), 0);
}

TEST_F(DispatcherTest, FruCommandsWithoutDeviceZeroTheRecordAndFail) {
    const uint32_t fru[] = {GetMBFruIoctl,         GetBackplane1FruIoctl, GetRiserFruIoctl,
                            GetBackplane2FruIoctl, GetPowerPanelFruIoctl, GetPower1FruIoctl,
                            GetPower2FruIoctl};
    for (uint32_t cmd : fru) {
        FruInfoRecord rec;
        // The pattern shows that the zeros are written by the driver. A failed FRU read still
        // overwrites the whole record, so a caller loses whatever it held before.
        std::memset(&rec, 0xAA, sizeof rec);
        EXPECT_EQ(Call(cmd, &rec), -EAGAIN) << std::hex << cmd;
        const auto* bytes = reinterpret_cast<const unsigned char*>(&rec);
        EXPECT_TRUE(std::all_of(bytes, bytes + sizeof rec, [](unsigned char b) { return b == 0; }))
            << std::hex << cmd;
    }
    MBFruIndex = 0;
    FruInfoRecord rec{};
    EXPECT_EQ(Call(GetMBFruIoctl, &rec), -EAGAIN);
}

TEST_F(DispatcherTest, SelCommandsReportAFailedController) {
    SelEntryRequest req;
    // This fill tells the fields the driver copies out from the reserved bytes, which must keep
    // 0x55.
    std::memset(&req, 0x55, sizeof req);
    req.RecordId = 0x12345;
    EXPECT_EQ(Call(IPMI_GETSELENTRY, &req), -EAGAIN);
    // On failure the driver still hands back a next id of 9999 and an empty record, so the return
    // code has to be looked at before these fields.
    EXPECT_EQ(req.NextId, 9999);
    for (uint8_t b : req.Record) EXPECT_EQ(b, 0);
    for (uint8_t b : req.Reserved1) EXPECT_EQ(b, 0x55);
    EXPECT_EQ(req.Reserved2[0], 0x55);

    EXPECT_EQ(Call(IPMI_ADDSELENTRY, &req), -EAGAIN);
    int32_t seconds = 1000;
    EXPECT_EQ(Call(IPMI_SETTIME, &seconds), -EAGAIN);
    EXPECT_EQ(CallNull(IPMI_ERASESEL), -EAGAIN);
    EXPECT_EQ(CallNull(IPMI_DELETEFIRSTSEL), -EAGAIN);
    int32_t usage = 0;
    EXPECT_EQ(Call(IPMI_GETUSAGE, &usage), -EAGAIN);
    // As with the SEL entry, the failed usage query writes 9999 instead of leaving the caller's 0.
    EXPECT_EQ(usage, 9999);
}

TEST_F(DispatcherTest, SmallCommandsChangeTheirState) {
    // A start value the driver would not return, so the 0 below must have been written.
    int32_t led = -5;
    EXPECT_EQ(Call(GET_LOCATOR_LED_STATUS, &led), 0);
    EXPECT_EQ(led, 0);
    int32_t command = 2;
    EXPECT_EQ(Call(LightMessageLED, &command), 0);
    EXPECT_EQ(CallNull(SetQTASRIoctl), 0);
    EXPECT_EQ(QTASR, 1);
    EXPECT_EQ(CallNull(IncUseCountIoctl), 0);
    EXPECT_EQ(mod_use_count(&orlo_module), 1);
    EXPECT_TRUE(orlo_module.used.load());
}

// The count is set, not stepped: a negative count, zero and 7 all end at 1, which a plain
// increment or decrement could not do.
TEST_F(DispatcherTest, HardResetForcesTheUseCountToOne) {
    for (int start : {-3, 0, 1, 2, 7}) {
        orlo_module.useCount = start;
        EXPECT_EQ(CallNull(HardReset), 0);
        EXPECT_EQ(mod_use_count(&orlo_module), 1) << "from " << start;
    }
}

// Notes whether the bus lock was held at every port access.
class LockWatchingPorts : public PortBackend {
  public:
    uint8_t Inb(uint16_t) override {
        Note();
        // Reads as all ones and writes are dropped, so no device seems to answer.
        return 0xFF;
    }
    void Outb(uint16_t, uint8_t) override { Note(); }
    int accesses = 0;
    int unlocked = 0;

  private:
    void Note() {
        ++accesses;
        // down_trylock returns 0 when it obtains the semaphore, which means that nobody held it
        // during this port access. It is then given back at once, so the command under test does
        // not block on it. A semaphore has no owner, so the attempt works even from the thread
        // that holds it.
        if (down_trylock(&LM78_Semaphore) == 0) {
            ++unlocked;
            up(&LM78_Semaphore);
        }
    }
};

TEST_F(DispatcherTest, MultiplexerCommandsRunUnderTheBusLock) {
    LockWatchingPorts ports;
    SetPortBackend(&ports);
    for (uint32_t cmd : {SetSMBusSelectPC97317Ioctl, SetSMBusSelect820Ioctl}) {
        // Starts at a value other than 0 in each round, so the 0 checked below is the work of this
        // command and not of the previous one.
        g_MBConf.SMBusChannel = 3;
        ports.accesses = ports.unlocked = 0;
        EXPECT_EQ(CallNull(cmd), 0);
        // Without this check, a command that touched no port at all would pass the unlocked count
        // below.
        EXPECT_GT(ports.accesses, 0) << std::hex << cmd;
        EXPECT_EQ(ports.unlocked, 0) << std::hex << cmd;
        EXPECT_EQ(g_MBConf.SMBusChannel, 0);
    }
    // The backend is a local object, so the driver must let go of it before the function ends.
    SetPortBackend(nullptr);
    // Released afterwards.
    EXPECT_EQ(down_trylock(&LM78_Semaphore), 0);
    up(&LM78_Semaphore);
}

TEST_F(DispatcherTest, ArmFaultLeavesWatchdogDisarmedAndFreesTheLock) {
    EXPECT_EQ(CallNull(ORLO_ASR_Enable), -EFAULT);
    // The bit is the arm command's try-lock. If the fault path left it set, the second arm below
    // would be refused with -EBUSY, and so would every later one.
    EXPECT_EQ(test_bit(kAsrEnablingBit, &CommonSemaphore), 0);
    int32_t timeout = 30;
    EXPECT_EQ(Call(ORLO_ASR_Enable, &timeout), 0);
    EXPECT_EQ(g_MBConf.ASRTimeOut, 30);
}

// A watchdog command in progress holds its own try-lock bit: a second
// command of the same kind is refused, the other kind is not (the two bits
// are independent), and the refused arm leaves the time-out alone.
TEST_F(DispatcherTest, WatchdogCommandInProgressRefusesOnlyItsOwnKind) {
    g_MBConf.ASRTimeOut = 10;
    // Setting the bit by hand stands for a command that is still running, so no second thread is
    // needed.
    set_bit(kAsrEnablingBit, &CommonSemaphore);
    int32_t other = 20;
    EXPECT_EQ(Call(ORLO_ASR_Enable, &other), -EBUSY);
    EXPECT_EQ(CallNull(ORLO_ASR_Disable), 0);
    // The refused arm passed 20; the old 10 shows that it gave up before storing its argument.
    EXPECT_EQ(g_MBConf.ASRTimeOut, 10);
    clear_bit(kAsrEnablingBit, &CommonSemaphore);

    set_bit(kAsrDisablingBit, &CommonSemaphore);
    EXPECT_EQ(CallNull(ORLO_ASR_Disable), -EBUSY);
    // The same request for 20 now succeeds, because only the disarm bit is held.
    EXPECT_EQ(Call(ORLO_ASR_Enable, &other), 0);
    EXPECT_EQ(g_MBConf.ASRTimeOut, 20);
    clear_bit(kAsrDisablingBit, &CommonSemaphore);
    // Once the bit is clear the disarm works again, so the earlier -EBUSY left nothing behind.
    EXPECT_EQ(CallNull(ORLO_ASR_Disable), 0);
}

}  // namespace
}  // namespace qarn
