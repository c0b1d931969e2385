// The SMBus multiplexer: each driver's port sequence, the channel the
// simulated pins then select, and a switch only when a transfer's channel
// differs from the last one.
#include <future>
#include <map>

#include "bus_fixture.h"
#include "driver/orlo.h"
#include "driver/smbus.h"

namespace qarn {

using namespace orlo;
namespace {

// Ports that read back what was last written to them (`initial` before), or
// that always read `initial`.
class LatchPorts : public PortBackend {
  public:
    // With latches false each read gives initial again. Writes are still traced, so the bits a
    // driver changes show against a fixed background.
    explicit LatchPorts(uint8_t initial, bool latches = true)
        : initial_(initial), latches_(latches) {}
    uint8_t Inb(uint16_t port) override {
        auto it = latch_.find(port);
        uint8_t v = !latches_ || it == latch_.end() ? initial_ : it->second;
        trace.push_back(Line("in", port, v));
        return v;
    }
    void Outb(uint16_t port, uint8_t value) override {
        latch_[port] = value;
        trace.push_back(Line("out", port, value));
    }
    std::vector<std::string> trace;

  private:
    // Reads carry their value too, as in "in 0xe406 0xff", so the tables below fix what the driver
    // saw as well as what it wrote.
    static std::string Line(const char* dir, uint16_t port, uint8_t v) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%s 0x%04x 0x%02x", dir, port, v);
        return buf;
    }
    uint8_t initial_;
    bool latches_;
    std::map<uint16_t, uint8_t> latch_;
};

using Trace = std::vector<std::string>;

struct SequenceCase {
    void (*driver)(int32_t);
    uint8_t initial;
    int32_t channel;
    Trace expected;
};

TEST_F(BusTest, EachDriverMakesItsPortSequence) {
    SMBusSwitchBaseAddr = 0xE400;    // PC87417: port base + 6
    CPU1FanSwitchPortBase = 0xEC80;  // PC97317: bit 4 of base + 4, then of base
    // On PC87417 bits 4-5 hold the channel: 0 and 3 take one write, while 1 and 2 take two, bit 5
    // before bit 4. On PC97317 the upper channel bit goes to base + 4 and the lower to base, so
    // channel 2 sets the bit at 0xec84 and clears it at 0xec80. Channel 7 ends as 3. Starting
    // values such as 0xFF and 0x0F show that the other bits are kept.
    const SequenceCase cases[] = {
        {SetSMBusSelectPC87417, 0xFF, 0, {"in 0xe406 0xff", "out 0xe406 0xcf"}},
        {SetSMBusSelectPC87417,
         0x00,
         1,
         {"in 0xe406 0x00", "out 0xe406 0x00", "in 0xe406 0x00", "out 0xe406 0x10"}},
        {SetSMBusSelectPC87417,
         0xFF,
         2,
         {"in 0xe406 0xff", "out 0xe406 0xff", "in 0xe406 0xff", "out 0xe406 0xef"}},
        {SetSMBusSelectPC87417, 0x00, 3, {"in 0xe406 0x00", "out 0xe406 0x30"}},
        {SetSMBusSelectPC87417, 0x00, 7, {"in 0xe406 0x00", "out 0xe406 0x30"}},
        {SetSMBusSelectPC97317,
         0xFF,
         0,
         {"in 0xec84 0xff", "out 0xec84 0xef", "in 0xec80 0xff", "out 0xec80 0xef"}},
        {SetSMBusSelectPC97317,
         0x00,
         1,
         {"in 0xec84 0x00", "out 0xec84 0x00", "in 0xec80 0x00", "out 0xec80 0x10"}},
        {SetSMBusSelectPC97317,
         0x00,
         2,
         {"in 0xec84 0x00", "out 0xec84 0x10", "in 0xec80 0x00", "out 0xec80 0x00"}},
        {SetSMBusSelectPC97317,
         0x0F,
         3,
         {"in 0xec84 0x0f", "out 0xec84 0x1f", "in 0xec80 0x0f", "out 0xec80 0x1f"}},
    };
    for (const SequenceCase& c : cases) {
        LatchPorts ports(c.initial);
        SetPortBackend(&ports);
        c.driver(c.channel);
        // The backend is taken out before ports, a local, goes out of scope.
        SetPortBackend(nullptr);
        EXPECT_EQ(ports.trace, c.expected) << "channel " << c.channel;
    }
}

TEST_F(BusTest, KeepChannelAndOtherSuperIoLeaveTheMultiplexer) {
    struct Case {
        int32_t select;
        int32_t channel;
    };
    // A keep request touches no port even with a multiplexer type set, and the other two types
    // touch none even for a real channel.
    for (Case c : {Case{kSelectPC87417, kChannelKeep}, Case{kSelectPC97317, kChannelKeep},
                   Case{kSelectPC87366, 2}, Case{kSelectOther, 3}}) {
        g_MBConf.SMBusSelectType = c.select;
        LatchPorts ports(0);
        SetPortBackend(&ports);
        SetSMBusSelect(c.channel);
        SetPortBackend(nullptr);
        EXPECT_TRUE(ports.trace.empty()) << c.select << " " << c.channel;
    }
}

TEST_F(BusTest, W83627DriverSetsItsGpioPinsInsideTheKey) {
    // Every read of the configuration data port gives 0xFF here: the bits
    // the driver clears and sets show in what it writes.
    struct Case {
        int32_t channel;
        uint8_t data;
    };
    // Channel bit 0 drives data bit 4 and channel bit 1 data bit 3. From 0xFF, channel 1 clears
    // bit 3 and gives 0xF7, channel 2 clears bit 4 and gives 0xEF, and 9 is treated like 3.
    for (Case c : {Case{0, 0xE7}, Case{1, 0xF7}, Case{2, 0xEF}, Case{3, 0xFF}, Case{9, 0xFF}}) {
        // Latching would mislead here, as the one data port 0x2F serves all the registers: the
        // read of 0xF2 would return the 0x08 just written to select the device.
        LatchPorts ports(0xFF, false);
        SetPortBackend(&ports);
        SetSMBusSelect820(c.channel);
        SetPortBackend(nullptr);
        char data[32];
        std::snprintf(data, sizeof data, "out 0x002f 0x%02x", c.data);
        EXPECT_EQ(ports.trace, (Trace{
                                   "out 0x002e 0x87", "out 0x002e 0x87",  // enter
                                   "out 0x002e 0x2b", "in 0x002f 0xff",   // pins to GPIO
                                   "out 0x002e 0x2b", "out 0x002f 0xff",
                                   "out 0x002e 0x07", "out 0x002f 0x08",  // GPIO device
                                   "out 0x002e 0xf2", "in 0x002f 0xff",   // no inversion
                                   "out 0x002e 0xf2", "out 0x002f 0xe7",
                                   "out 0x002e 0xf0", "in 0x002f 0xff",  // outputs
                                   "out 0x002e 0xf0", "out 0x002f 0xe7",
                                   "out 0x002e 0xf1", "in 0x002f 0xff",  // the channel
                                   "out 0x002e 0xf1", data,
                                   "out 0x002e 0xaa",  // exit
                               }))
            << "channel " << c.channel;
    }
}

TEST_F(BusTest, SimulatedPinsFollowEachDriver) {
    struct Case {
        const char* profile;
        void (*driver)(int32_t);
    };
    const Case cases[] = {
        {"halvor", SetSMBusSelect},       // PC97317
        {"qb-41", SetSMBusSelect},        // PC87417
        {"fenrow-m", SetSMBusSelect820},  // W83627 type
    };
    for (const Case& c : cases) {
        // Module settings from the previous board would otherwise carry over to the next one.
        ResetModuleState();
        UseBoard(c.profile);
        smb_main();
        // The list steps up, returns to 0 and goes on to 2, so each call changes the channel.
        for (int32_t channel : {1, 2, 3, 0, 2}) {
            c.driver(channel);
            EXPECT_EQ(board_->smbus().Channel(), channel) << c.profile;
        }
    }
}

TEST_F(BusTest, TransfersSwitchOnlyWhenTheChannelChanges) {
    UseBoard("qb-41");
    smb_main();
    // The checks below depend on both: base + 6 is the port for this type, and the first reads go
    // without a switch only because channel 0 is already the recorded one.
    ASSERT_EQ(g_MBConf.SMBusSelectType, kSelectPC87417);
    ASSERT_EQ(g_MBConf.SMBusChannel, 0);
    RegisterDevice onTwo;
    onTwo.regs[0x08] = 0x42;
    board_->smbus().Attach(2, 0x50, &onTwo);
    char muxPort[16];
    std::snprintf(muxPort, sizeof muxPort, "0x%04x", SMBusSwitchBaseAddr + 6);
    const std::string muxOut = std::string("out ") + muxPort;
    auto muxWrites = [&](const std::vector<std::string>& trace) {
        int n = 0;
        // rfind at position 0 is a prefix test, so each write to the multiplexer port adds 1,
        // whatever its value.
        for (const std::string& line : trace) n += line.rfind(muxOut, 0) == 0;
        return n;
    };
    StartTrace();

    uint8_t value = 0;
    EXPECT_EQ(QARNSMB_I2C_ReadCommand(0, 0x5B, 0x4F, &value), 1);
    EXPECT_EQ(QARNSMB_I2C_ReadCommand(0, 0x5B, 0x58, &value), 1);
    EXPECT_EQ(muxWrites(PortTrace()), 0);

    // Channel 2 after channel 0: the switch comes first, then the transfer.
    EXPECT_EQ(QARNSMB_I2C_ReadCommand(2, 0xA1, 0x08, &value), 1);
    EXPECT_EQ(value, 0x42);
    std::vector<std::string> trace = PortTrace();
    // One write for bit 5 and one for bit 4; the way back to channel 0 below takes a single write.
    EXPECT_EQ(muxWrites(trace), 2);
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.front(), std::string("in ") + muxPort);
    EXPECT_EQ(g_MBConf.SMBusChannel, 2);

    // A second transfer on channel 2 keeps it.
    EXPECT_EQ(QARNSMB_I2C_WriteCommand(2, 0xA0, 0x09, 0x17), 1);
    EXPECT_EQ(muxWrites(PortTrace()), 0);
    EXPECT_EQ(onTwo.regs[0x09], 0x17);

    // Back on channel 0 the board monitor answers again.
    EXPECT_EQ(QARNSMB_I2C_ReadCommand(0, 0x5B, 0x58, &value), 1);
    EXPECT_EQ(value, 0x31);
    EXPECT_EQ(muxWrites(PortTrace()), 1);
}

TEST_F(BusTest, ConcurrentCallersEachGetTheirChannel) {
    // The switch and the transfer after it are one unit under the bus lock:
    // a caller on another channel cannot slip its switch in between.
    UseBoard("qb-41");
    smb_main();
    RegisterDevice one;
    RegisterDevice two;
    // Both devices sit at the same address and register, so a read on the wrong channel would
    // succeed and only the value gives it away.
    one.regs[0x10] = 0x11;
    two.regs[0x10] = 0x22;
    board_->smbus().Attach(1, 0x50, &one);
    board_->smbus().Attach(2, 0x50, &two);
    auto reader = [](uint8_t channel, uint8_t expected) {
        int wrong = 0;
        for (int i = 0; i < 1000; ++i) {
            uint8_t value = 0;
            if (QARNSMB_I2C_ReadCommand(channel, 0xA1, 0x10, &value) != 1 || value != expected)
                ++wrong;
        }
        return wrong;
    };
    // std::launch::async makes both readers run on threads of their own; the default policy could
    // put each off until get() and run them in turn.
    auto a = std::async(std::launch::async, reader, 1, 0x11);
    auto b = std::async(std::launch::async, reader, 2, 0x22);
    EXPECT_EQ(a.get(), 0);
    EXPECT_EQ(b.get(), 0);
    // The bus points to one and two, so the board goes before them, and after both threads have
    // ended.
    board_.reset();
}

TEST_F(BusTest, UnloadLeavesTheMultiplexerOnChannelZero) {
    UseBoard("qb-41");
    smb_main();
    uint8_t value = 0;
    // The result is not checked: the call is there for the switch to channel 3, which the next
    // line confirms.
    QARNSMB_I2C_ReadCommand(3, 0xA1, 0, &value);
    ASSERT_EQ(board_->smbus().Channel(), 3);
    cleanup_module();
    EXPECT_EQ(board_->smbus().Channel(), 0);
}

}  // namespace
}  // namespace qarn
