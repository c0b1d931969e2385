// The board monitor as a PC87366 board emulates it: which port of which
// logical device answers each monitor register, the fan flag clearing, the
// conversions under the bus lock, and a register it does not have.
#include <algorithm>
#include <future>

#include "bus_fixture.h"
#include "driver/monitor.h"
#include "driver/orlo.h"
#include "driver/smbus.h"
#include "sim/pc87366.h"

namespace qarn {

using namespace orlo;
namespace {

// Setup loads the driver on a simulated board and stops the test if that board does not select the
// PC87366 monitor. The trace starts last, so port traffic from smb_main is not in what the tests
// compare.
class Pc87366Test : public BusTest {
  protected:
    void SetUp() override {
        BusTest::SetUp();
        UseBoard("clevan");
        smb_main();
        chip_ = Chip<sim::Pc87366>();
        ASSERT_NE(chip_, nullptr);
        ASSERT_EQ(g_MBConf.WBLM78Connect, kMonitorPC87366);
        StartTrace();
    }
    sim::Pc87366* chip_ = nullptr;
};

// Each channel holds its own raw value, so the byte read back tells which channel answered:
// register 0x22 must give 0x80 + 10 = 0x8A.
TEST_F(Pc87366Test, VoltageAndTemperatureRegistersMapToChannels) {
    for (int ch = 0; ch < sim::pc87366::kVlmChannels; ++ch)
        chip_->vlm().SetChannelRaw(ch, static_cast<uint8_t>(0x80 + ch));
    struct Case {
        uint8_t device;
        uint8_t reg;
        int channel;
    };
    // Device addresses are in 8-bit form. Both forms of an address answer alike, as 0x5A and 0x5B
    // do for register 0, and 0x91 and 0x90 reach channels that 0x5B reaches too.
    const Case cases[] = {
        {0x5B, 0x20, 2},  {0x5B, 0x22, 10}, {0x5B, 0x23, 1}, {0x5B, 0x24, 5},
        {0x5B, 0x27, 12}, {0x5B, 0x05, 7},  {0x5B, 0x00, 6}, {0x5A, 0x00, 6},
        {0x93, 0x00, 11}, {0x92, 0x00, 11}, {0x91, 0x20, 2}, {0x90, 0x27, 12},
    };
    for (const Case& c : cases) {
        uint8_t value = 0;
        EXPECT_EQ(QARNSMB_I2C_ReadCommand(0, c.device, c.reg, &value), 1)
            << std::hex << int(c.device) << "/" << int(c.reg);
        EXPECT_EQ(value, 0x80 + c.channel) << std::hex << int(c.device) << "/" << int(c.reg);
    }
    // Nothing of it goes over the SMBus.
    EXPECT_TRUE(SmbusTrace().empty());
}

TEST_F(Pc87366Test, OneConversionIsChannelSelectStartAndPoll) {
    chip_->vlm().SetChannelRaw(10, 0x9A);
    uint8_t value = 0;
    ASSERT_EQ(QARNSMB_I2C_ReadCommand(0, 0x5B, 0x22, &value), 1);
    EXPECT_EQ(value, 0x9A);
    char v[8][32];
    auto port = [&](int i, const char* dir, int offset, const char* rest) {
        std::snprintf(v[i], sizeof v[i], "%s 0x%04x%s", dir, PC87366VLMBase + offset, rest);
        return std::string(v[i]);
    };
    std::vector<std::string> trace = PortTrace();
    // The number of status polls is left open, so the data read is looked for at the end of the
    // trace and not at a fixed index. For the start write only the port is compared, not the
    // value.
    ASSERT_GE(trace.size(), 5u);
    EXPECT_EQ(trace[0], port(0, "out", 9, " 0x0a"));  // channel 10
    EXPECT_EQ(trace[1], port(1, "in", 10, ""));
    EXPECT_EQ(trace[2].rfind(port(2, "out", 10, ""), 0), 0u) << trace[2];
    EXPECT_EQ(trace.back(), port(3, "in", 11, ""));
}

TEST_F(Pc87366Test, FanCountsAndOtherRegisters) {
    chip_->fans().SetRpm(1, 960);   // 122,880 / (960 x 2) = 64
    chip_->fans().SetRpm(2, 1920);  // 32
    chip_->fans().SetRpm(3, 0);     // stopped
    struct Case {
        uint8_t reg;
        uint8_t expected;
    };
    // Register 0x2A comes twice because the first reading clears the stopped fan's flag, and the
    // next one must still give 255.
    for (Case c : {Case{0x28, 64}, Case{0x29, 32}, Case{0x2A, 255}, Case{0x2A, 255}}) {
        uint8_t value = 0;
        EXPECT_EQ(QARNSMB_I2C_ReadCommand(0, 0x5B, c.reg, &value), 1) << std::hex << int(c.reg);
        EXPECT_EQ(value, c.expected) << std::hex << int(c.reg);
    }
    // The stopped fan's latched overflow flag was written back to clear it.
    bool cleared = false;
    char status[32];
    // Fan status ports lie three apart from offset 8, so the third fan's is 8 + 2 x 3 = 14.
    std::snprintf(status, sizeof status, "out 0x%04x", PC87366FanBase + 6 + 8);
    for (const std::string& line : PortTrace()) cleared |= line.rfind(status, 0) == 0;
    EXPECT_TRUE(cleared);

    // Fan device ports and the Super-I/O chassis register.
    for (int i = 0; i < 6; ++i) board_->ports().Outb(PC87366FanBase + i, 0x10 + i);
    chip_->SetChassisOpen(true);
    // Ports 0 to 5 were loaded with 0x10 to 0x15, so the value names the port: 0x13 for register
    // 0x5A means offset 3. Registers 0x4B and 0x5B both read offset 5.
    const Case others[] = {{0x4B, 0x15}, {0x59, 0x11}, {0x5A, 0x13}, {0x5B, 0x15}, {0x4F, 0xE9}};
    for (const Case& c : others) {
        uint8_t value = 0;
        EXPECT_EQ(QARNSMB_I2C_ReadCommand(0, 0x5B, c.reg, &value), 1) << std::hex << int(c.reg);
        EXPECT_EQ(value, c.expected) << std::hex << int(c.reg);
    }
    uint8_t chassis = 0;
    EXPECT_EQ(QARNSMB_I2C_ReadCommand(0, 0x5B, 0x42, &chassis), 1);
    EXPECT_EQ(chassis & 0x10, 0x10);
}

TEST_F(Pc87366Test, FanThatNeverGetsReadyIsReadAfterTheLastPoll) {
    board_->ports().Outb(PC87366FanBase + 8, 0x00);  // fan 1 disabled: never ready
    // Taking the trace also empties it, which leaves only the reading's own accesses for the
    // checks below.
    PortTrace();
    uint8_t value = 0xEE;
    EXPECT_EQ(QARNSMB_I2C_ReadCommand(0, 0x5B, 0x28, &value), 1);
    EXPECT_EQ(value, 0);  // what the count port shows for a disabled fan
    char status[32];
    std::snprintf(status, sizeof status, "in 0x%04x", PC87366FanBase + 8);
    char count[32];
    std::snprintf(count, sizeof count, "in 0x%04x", PC87366FanBase + 7);
    std::vector<std::string> trace = PortTrace();
    // The wait is bounded: after 2049 status reads the count port is read anyway, and the call
    // still reports success.
    EXPECT_EQ(std::count(trace.begin(), trace.end(), std::string(status)), 1 + 2048);
    EXPECT_EQ(trace.back(), count);
}

TEST_F(Pc87366Test, VendorIdNeedsNoPortAndUnknownRegistersLeaveTheByte) {
    uint8_t value = 0;
    ASSERT_EQ(QARNSMB_I2C_ReadCommand(0, 0x5B, 0x4F, &value), 1);
    EXPECT_EQ(value, 0xE9);
    // This has to come before other readings, as it shows that the vendor id was answered without
    // touching the chip.
    EXPECT_TRUE(PortTrace().empty());

    struct Case {
        uint8_t device;
        uint8_t reg;
    };
    for (Case c : {Case{0x5B, 0x21}, Case{0x5B, 0x26}, Case{0x91, 0x00}, Case{0x90, 0x00}}) {
        // The byte is preset in each round so that a failed read which stored anything would show.
        value = 0xC4;
        EXPECT_EQ(QARNSMB_I2C_ReadCommand(0, c.device, c.reg, &value), 0)
            << std::hex << int(c.device) << "/" << int(c.reg);
        EXPECT_EQ(value, 0xC4) << std::hex << int(c.device) << "/" << int(c.reg);
    }
    EXPECT_TRUE(PortTrace().empty());
    // Through the monitor access as well.
    g_MBConf.IsaPath = 0;
    value = 0x77;
    EXPECT_EQ(HW_IOR(0x26, &value), 0);
    EXPECT_EQ(value, 0x77);
}

TEST_F(Pc87366Test, OtherChannelsAndDevicesStillUseTheBus) {
    RegisterDevice other;
    other.regs[0x21] = 0x5D;
    // The bus takes the 7-bit address: 0x4C shifted left is 0x98, and 0x99 with the read bit.
    board_->smbus().Attach(0, 0x4C, &other);  // 0x98: not emulated
    uint8_t value = 0;
    EXPECT_EQ(QARNSMB_I2C_ReadCommand(0, 0x99, 0x21, &value), 1);
    EXPECT_EQ(value, 0x5D);
    EXPECT_EQ(SmbusTrace().size(), 1u);
    // The board was given the address of a device in this function's frame, so it is destroyed
    // while that device still exists.
    board_.reset();
}

// Notes, at every port access, whether the bus lock was held.
class LockCheckingPorts : public BoardPortBackend {
  public:
    using BoardPortBackend::BoardPortBackend;
    uint8_t Inb(uint16_t port) override {
        Note();
        return BoardPortBackend::Inb(port);
    }
    void Outb(uint16_t port, uint8_t value) override {
        Note();
        BoardPortBackend::Outb(port, value);
    }
    int accesses = 0;
    int unlocked = 0;

  private:
    // A down_trylock that returns 0 found the lock free, so the access ran without it. The lock
    // taken by that probe is given back at once, or the next reading would block.
    void Note() {
        ++accesses;
        if (down_trylock(&LM78_Semaphore) == 0) {
            ++unlocked;
            up(&LM78_Semaphore);
        }
    }
};

TEST_F(Pc87366Test, DialoguesRunUnderTheBusLock) {
    LockCheckingPorts ports(board_->ports());
    SetPortBackend(&ports);
    for (uint8_t reg : {0x20, 0x22, 0x28, 0x2A, 0x42, 0x4B, 0x59}) {
        uint8_t value = 0;
        EXPECT_EQ(QARNSMB_I2C_ReadCommand(0, 0x5B, reg, &value), 1);
    }
    // The checking backend is local to this test, so the fixture's own is put back before it goes
    // away.
    SetPortBackend(ports_.get());
    // Without this check the next one would also pass if no access had gone through the checking
    // backend.
    EXPECT_GT(ports.accesses, 0);
    EXPECT_EQ(ports.unlocked, 0);
    // The last reading must have released the lock too.
    EXPECT_EQ(down_trylock(&LM78_Semaphore), 0);
    up(&LM78_Semaphore);
}

// Both readers share one channel select, so without a lock around the whole dialogue the reader of
// 0x22 could get 0x62, which belongs to channel 2.
TEST_F(Pc87366Test, ConcurrentReadingsKeepTheirChannels) {
    chip_->vlm().SetChannelRaw(2, 0x62);
    chip_->vlm().SetChannelRaw(10, 0xA0);
    auto reader = [](uint8_t reg, uint8_t expected) {
        int wrong = 0;
        for (int i = 0; i < 2000; ++i) {
            uint8_t value = 0;
            if (QARNSMB_I2C_ReadCommand(0, 0x5B, reg, &value) != 1 || value != expected)
                ++wrong;
        }
        return wrong;
    };
    // The async policy forces two threads; the default one may defer both readers to get() and run
    // them one after the other.
    auto a = std::async(std::launch::async, reader, 0x20, 0x62);
    auto b = std::async(std::launch::async, reader, 0x22, 0xA0);
    EXPECT_EQ(a.get(), 0);
    EXPECT_EQ(b.get(), 0);
}

}  // namespace
}  // namespace qarn
