// The message and locator LEDs per LED type against their simulated
// devices: what each command writes and what the LED then shows.
#include "driver/leds.h"

#include <thread>

#include "boardconf_fixture.h"
#include "driver/orlo.h"
#include "driver/smbus.h"
#include "sim/bp_crane.h"
#include "sim/cpu_temp.h"
#include "sim/locator.h"
#include "sim/superio.h"

namespace qarn {
namespace {

using namespace orlo;

// Each board in these tests is this text with its own chip lines appended, so it has to end in a
// newline.
constexpr char kHead[] =
    "model Bare\n"
    "dmi board-manufacturer MORVATH\n"
    "chip ich-smbus\n";

class LedTest : public BoardConfTest {
  protected:
    // The order matters: the board must be connected before smb_main() runs its detection against
    // it, and the LED type is set last, straight into the selected model row, so it holds whatever
    // that row had before.
    void Board(int32_t type, const std::string& chips) {
        UseProfileText(std::string(kHead) + chips);
        smb_main();
        Caps().nMsgLEDType = type;
    }
    // Reads the simulated LED as it stands now. An output the board does not have gives "none",
    // which then fails the comparison with a readable value.
    std::string Output(const std::string& name) {
        for (const sim::ChipOutput& o : board_->Outputs())
            if (o.name == name)
                return o.read();
        return "none";
    }
    // Taking the trace empties it, so each call covers the transfers since the previous one. The
    // reads taken along with the writes are dropped.
    std::vector<sim::SmbusTransfer> Writes() {
        std::vector<sim::SmbusTransfer> out;
        for (const sim::SmbusTransfer& t : SmbusTrace())
            if (t.protocol == sim::SmbusProtocol::kWriteByteData)
                out.push_back(t);
        return out;
    }
};

struct PatternCase {
    int32_t type;
    const char* chips;
    const char* shown[5];  // after commands 0-4
};

TEST_F(LedTest, EachTypeShowsThePatternsItKnows) {
    // The five commands run in order on one board, so an ignored command shows what the one before
    // it left. That is why types 1 to 3 expect "blink" after 3 and 4: the LED is still flashing
    // from command 2.
    const PatternCase cases[] = {
        {1,
         "chip pc97317\nchip cpu-temp smbus=0:0x90 led=1\n",
         {"off", "on", "blink", "blink", "blink"}},
        {2, "chip pc87366 led=1\n", {"off", "on", "blink", "blink", "blink"}},
        {3, "chip w83627 led=1\n", {"off", "on", "blink", "blink", "blink"}},
        {4,
         "chip pc87417\nchip backplane-egret position=0 bays=4\ninput bp0.present 0/1 1\n",
         {"off", "pattern-0xd", "pattern-0xd", "pattern-0x7", "pattern-0xd"}},
    };
    for (const PatternCase& c : cases) {
        SCOPED_TRACE(c.type);
        Board(c.type, c.chips);
        for (int32_t command = 0; command <= 4; ++command) {
            // Restarted for each command, so the checks for empty traces below see that command's
            // accesses alone.
            StartTrace();
            EXPECT_EQ(MessageLedControl(command), 1);
            EXPECT_EQ(Output("led.message"), c.shown[command]) << "command " << command;
            // Types 1-3 know off, on and flash only: nothing at all for 3 and 4.
            if (c.type <= 3 && command >= 3) {
                EXPECT_TRUE(SmbusTrace().empty());
                EXPECT_TRUE(PortTrace().empty());
            }
        }
    }
}

// The LED type is changed on the same board without restarting the trace, so the two checks at the
// end cover type 0 with all nine commands and types 1 to 3 together. Commands 0 to 2 are left out
// of the second loop because they do drive the LED there.
TEST_F(LedTest, TypeZeroAndTheLocatorCommandsOfTypesOneToThreeTouchNothing) {
    Board(0, "chip pc97317\nchip cpu-temp smbus=0:0x90 led=1\n");
    StartTrace();
    for (int32_t command = -1; command <= 7; ++command) MessageLedControl(command);
    for (int32_t type = 1; type <= 3; ++type) {
        Caps().nMsgLEDType = type;
        for (int32_t command : {3, 4, 5, 6, 7, -1}) MessageLedControl(command);
    }
    EXPECT_TRUE(SmbusTrace().empty());
    EXPECT_TRUE(PortTrace().empty());
}

TEST_F(LedTest, TypeOneWritesTheForceOffFirstAndNothingAfterAFailedRead) {
    Board(1, "chip pc97317\nchip cpu-temp smbus=0:0x90 led=1\n");
    StartTrace();
    MessageLedControl(MESSAGE_LED_OFF);
    std::vector<sim::SmbusTransfer> trace = SmbusTrace();
    ASSERT_EQ(trace.size(), 2u);  // 0x83 read and written, 0x81 left alone
    EXPECT_EQ(trace[1].command, 0x83);
    EXPECT_EQ(trace[1].data, 0x08);
    // The trace was emptied above, so it now holds this command alone. Register 0x83 goes from the
    // 0x08 that off wrote back to 0x00 before 0x81 receives the flash setting.
    MessageLedControl(MESSAGE_LED_FLASH);
    trace = Writes();
    ASSERT_EQ(trace.size(), 2u);
    EXPECT_EQ(trace[0].command, 0x83);
    EXPECT_EQ(trace[0].data, 0x00);
    EXPECT_EQ(trace[1].command, 0x81);
    EXPECT_EQ(trace[1].data, 0x02);

    // The profile gives the device as 0x90, the address with the read/write bit; the bus wants it
    // without, 0x90 >> 1 = 0x48. With the device gone its reads fail, and the command must then
    // give up before writing.
    board_->smbus().Detach(board_->smbus().DeviceAt(0, 0x48));
    MessageLedControl(MESSAGE_LED_ON);
    EXPECT_TRUE(Writes().empty());
}

TEST_F(LedTest, TypeTwoFlashFromAllOnesWritesDF) {
    Board(2, "chip pc87366 led=1\n");
    auto* sio = Chip<sim::SuperIo>();
    ASSERT_NE(sio, nullptr);
    // Starting from all ones shows which bits the command clears: 0xFF to 0xDF is bit 5 and no
    // other, so the rest of the register is carried over.
    sio->SetRegister(0, 0x2C, 0xFF);
    MessageLedControl(MESSAGE_LED_FLASH);
    EXPECT_EQ(sio->Register(0, 0x2C), 0xDF);
}

TEST_F(LedTest, TypeThreeIsOneSequenceEvenBesideTheBusLayersSuperIoAccess) {
    Board(3, "chip w83627 led=1\n");
    StartTrace();
    MessageLedControl(MESSAGE_LED_ON);
    // The doubled 0x87 is the Winbond key that opens the configuration registers. Three index/data
    // pairs follow: 0x07 gets 0x09, 0xf3 gets 0x40 and 0x02 gets 0x02. There is no "in" line, so
    // nothing is read back on the way.
    const std::vector<std::string> sequence = {
        "out 0x002e 0x87", "out 0x002e 0x87", "out 0x002e 0x07", "out 0x002f 0x09",
        "out 0x002e 0xf3", "out 0x002f 0x40", "out 0x002e 0x02", "out 0x002f 0x02",
    };
    EXPECT_EQ(PortTrace(), sequence);

    // The bus layer's own index/data accesses in a second thread never land
    // inside an LED sequence.
    std::thread bus([] {
        for (int i = 0; i < 200; ++i) {
            SemaphoreHold hold(LM78_Semaphore);
            ReadW627Reg(0x20);
        }
    });
    // The test takes no lock here, while the other thread holds LM78_Semaphore around its reads.
    // Keeping the two apart is left to MessageLedControl() itself.
    for (int i = 0; i < 200; ++i) MessageLedControl(MESSAGE_LED_ON);
    // Joined before the trace is taken, so no access is still being added to it.
    bus.join();
    std::vector<std::string> trace = PortTrace();
    int sequences = 0;
    // A doubled key marks the start of a sequence, and the eight entries from there must match
    // exactly. After a match i moves on by 7 and the loop adds 1. A foreign access inside a
    // sequence fails the comparison, and one between the two key writes leaves the count short of
    // 200.
    for (size_t i = 0; i + sequence.size() <= trace.size(); ++i) {
        if (trace[i] != sequence[0] || trace[i + 1] != sequence[1])
            continue;
        EXPECT_EQ(std::vector<std::string>(trace.begin() + i, trace.begin() + i + sequence.size()),
                  sequence);
        ++sequences;
        i += sequence.size() - 1;
    }
    EXPECT_EQ(sequences, 200);
}

// The locator of type 4 on the Egret monitor: ready at the first poll, at
// the 20th, or never.
TEST_F(LedTest, TypeFourLocatorTogglesOnlyWhenItMustChange) {
    Board(4, "chip pc87417\nchip backplane-egret position=0 bays=4\ninput bp0.present 0/1 1\n");
    auto* egret = Chip<sim::LsBackplane>();
    ASSERT_NE(egret, nullptr);
    StartTrace();
    MessageLedControl(LOCATOR_LED_ON);
    EXPECT_EQ(Output("led.locator"), "on");
    EXPECT_EQ(Writes().size(), 3u);     // 0x4A, then the pulse 2, 3
    // The second call selects register 0x4A and finds the LED lit, so the pulse is left out;
    // another pulse would have switched it off.
    MessageLedControl(LOCATOR_LED_ON);  // already on
    std::vector<sim::SmbusTransfer> writes = Writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].command, 0x4A);

    egret->monitor().SetLocatorNotReady(19);  // ready at the 20th poll
    uint64_t before = Ticks();
    MessageLedControl(LOCATOR_LED_OFF);
    EXPECT_EQ(Output("led.locator"), "off");
    // Twenty polls and five further ticks, 25 in all, counted on the board's virtual clock.
    EXPECT_GE(Ticks() - before, 20u + 5u);

    // Never ready: the value counts as 3 (the LED on), so off toggles and on
    // does nothing.
    egret->monitor().SetLocatorNotReady(-1);
    // Throws away the transfers of the off command above, so the count below is for the next
    // command alone.
    SmbusTrace();
    MessageLedControl(LOCATOR_LED_ON);
    writes = Writes();
    ASSERT_EQ(writes.size(), 2u);  // 0x4A, and 0x4B forced to 3
    EXPECT_EQ(writes[1].command, 0x4B);
    EXPECT_EQ(writes[1].data, 3);
    EXPECT_EQ(Output("led.locator"), "off");
    MessageLedControl(LOCATOR_LED_OFF);
    EXPECT_EQ(Output("led.locator"), "on");
}

TEST_F(LedTest, TypeFiveLocatorOnTheExpander) {
    Board(5, "chip pc87417\nchip locator-expander smbus=1:0x4A\n");
    RegisterDevice monitor;
    Attach(1, 0x5A, &monitor);
    auto* expander = Chip<sim::LocatorExpander>();
    ASSERT_NE(expander, nullptr);
    MessageLedControl(MESSAGE_LED_PATTERN3);
    // The monitor is a plain register file, so this checks the final values and not the order in
    // which they were written.
    EXPECT_EQ(monitor.regs[0x4A], 0x0C);
    EXPECT_EQ(monitor.regs[0x48], 0x70);
    MessageLedControl(LOCATOR_LED_ON);
    EXPECT_EQ(Output("led.locator"), "on");
    // Repeating a command must leave the LED as it is; a driver that toggled without looking at
    // the state would turn it off here.
    MessageLedControl(LOCATOR_LED_ON);
    EXPECT_EQ(Output("led.locator"), "on");
    MessageLedControl(LOCATOR_LED_OFF);
    EXPECT_EQ(Output("led.locator"), "off");
    MessageLedControl(LOCATOR_LED_OFF);
    EXPECT_EQ(Output("led.locator"), "off");
    // Not ready for 19 polls, so the state can first be read at the 20th and the command still has
    // to take effect.
    expander->SetNotReady(19);
    MessageLedControl(LOCATOR_LED_ON);
    EXPECT_EQ(Output("led.locator"), "on");
}

}  // namespace
}  // namespace qarn
