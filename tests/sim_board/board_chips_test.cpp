// The profiles' chips as the driver finds them on the buses: each profile
// line builds its chip at its place, and each physical input reaches the
// register the chip shows it in.
#include <gtest/gtest.h>

#include "sim/board.h"

namespace qarn::sim {
namespace {

constexpr uint16_t kSmbusBase = 0xE800;
constexpr uint16_t kSuperIoIndex = 0x2E;
constexpr uint16_t kIsaIndex = 0x295;
constexpr uint16_t kPc97317Gpio = 0xEC80;

class BoardChips : public ::testing::Test {
  protected:
    void Load(const std::string& name) {
        std::string error;
        board_ = Board::Load(name, Clock::Mode::kVirtual, &error);
        ASSERT_TRUE(board_) << error;
    }
    // One read-byte-data transfer through the host controller, as the bus
    // layer makes it; false when the device does not acknowledge.
    bool SmbusRead(uint8_t address8, uint8_t command, uint8_t* value) {
        PortBus& p = board_->ports();
        p.Outb(kSmbusBase + SmbusHost::HST_STS, 0xFF);
        p.Outb(kSmbusBase + SmbusHost::HST_CMD, command);
        p.Outb(kSmbusBase + SmbusHost::XMIT_SLVA, address8 | 1);
        p.Outb(kSmbusBase + SmbusHost::HST_CNT, SmbusHost::START | SmbusHost::SMB_BYTE_DATA);
        for (int poll = 0; poll < 10; ++poll) {
            board_->clock().Advance(1);
            uint8_t status = p.Inb(kSmbusBase + SmbusHost::HST_STS);
            if ((status & 0x0F) == SmbusHost::INTR) {
                *value = p.Inb(kSmbusBase + SmbusHost::HST_D0);
                return true;
            }
        }
        return false;
    }
    // One receive-byte transfer (the I/O expanders' protocol).
    bool SmbusReceive(uint8_t address8, uint8_t* value) {
        PortBus& p = board_->ports();
        p.Outb(kSmbusBase + SmbusHost::HST_STS, 0xFF);
        p.Outb(kSmbusBase + SmbusHost::XMIT_SLVA, address8 | 1);
        p.Outb(kSmbusBase + SmbusHost::HST_CNT, SmbusHost::START | SmbusHost::SMB_BYTE);
        board_->clock().Advance(1);
        if ((p.Inb(kSmbusBase + SmbusHost::HST_STS) & 0x0F) != SmbusHost::INTR)
            return false;
        *value = p.Inb(kSmbusBase + SmbusHost::HST_D0);
        return true;
    }
    // The PC97317's multiplexer pins: bit 4 of GPIO port base + 4 and of base.
    void SelectChannelPc97317(int channel) {
        PortBus& p = board_->ports();
        const uint16_t a = kPc97317Gpio + 4, b = kPc97317Gpio;
        p.Outb(a, (channel & 2) ? p.Inb(a) | 0x10 : p.Inb(a) & ~0x10);
        p.Outb(b, (channel & 1) ? p.Inb(b) | 0x10 : p.Inb(b) & ~0x10);
    }
    uint8_t SmbusByte(uint8_t address8, uint8_t command) {
        uint8_t v = 0;
        EXPECT_TRUE(SmbusRead(address8, command, &v))
            << std::hex << int(address8) << "/" << int(command);
        return v;
    }
    uint8_t SuperIoId() {
        board_->ports().Outb(kSuperIoIndex, 0x20);
        return board_->ports().Inb(kSuperIoIndex + 1);
    }
    uint8_t IsaRegister(uint8_t reg) {
        board_->ports().Outb(kIsaIndex, reg);
        return board_->ports().Inb(kIsaIndex + 1);
    }
    void Set(const std::string& input, int64_t value) {
        ASSERT_TRUE(board_->inputs().Set(input, value)) << input;
    }

    std::unique_ptr<Board> board_;
};

// Which monitor and Super-I/O each kind of board shows the detection.
TEST_F(BoardChips, ProfilesShowTheirMonitorAndSuperIo) {
    struct Case {
        const char* profile;
        uint8_t superIoId;  // configuration register 0x20
        int vendor;         // register 0x4F of device 0x5B (the id's high byte at power-on),
                            // -1: no answer
        int chipId;         // register 0x58 of device 0x5B
        bool isa;           // the ISA monitor ports answer
    } cases[] = {
        {"default", 0xDF, 0x5C, 0x31, false},  // HX5810F, PC97317
        {"qb-45", 0xEE, 0x12, 0x31, false},    // HX5810F second vendor id, PC87417
        {"dorvan", 0xDF, 0x5C, 0x31, true},    // on the ISA ports too
        {"qb-51", 0xDF, 0x5C, 0x30, false},    // W83782D
        {"clevan", 0xE9, -1, 0, false},        // PC87366: its monitor is no SMBus device
        {"fenrow-m", 0xFF, -1, 0, false},      // HQ3 at 0xEE; W83627 locked
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        Load(c.profile);
        EXPECT_EQ(SuperIoId(), c.superIoId);
        uint8_t v = 0;
        EXPECT_EQ(SmbusRead(0x5B, 0x4F, &v), c.vendor >= 0);
        if (c.vendor >= 0) {
            EXPECT_EQ(v, c.vendor);
            EXPECT_EQ(SmbusByte(0x5B, 0x58), c.chipId);
        }
        EXPECT_EQ(IsaRegister(0x4F) != 0xFF, c.isa);
    }
}

TEST_F(BoardChips, InputsReachTheirRegisters) {
    Load("default");
    Set("temp.system", 41);
    EXPECT_EQ(SmbusByte(0x5B, 0x27), 41);
    Set("temp.cpu1", 77);
    EXPECT_EQ(SmbusByte(0x93, 0x00), 77);
    Set("temp.cpu2", 52);
    EXPECT_EQ(SmbusByte(0x91, 0x00), 52);

    // fan.1 is the second monitor's first fan: its count follows the rpm.
    Set("fan.1", 3000);
    uint8_t slow = SmbusByte(0x51, 0x28);
    Set("fan.1", 6000);
    uint8_t fast = SmbusByte(0x51, 0x28);
    EXPECT_LT(fast, slow);
    EXPECT_NEAR(slow, 2 * fast, 2);
    Set("fan.1", 0);
    EXPECT_EQ(SmbusByte(0x51, 0x28), 0xFF);

    Set("chassis", 1);
    EXPECT_EQ(SmbusByte(0x5B, 0x42) & 0x10, 0x10);
}

TEST_F(BoardChips, HqThreeTakesItsInputs) {
    Load("fenrow-m");
    Set("temp.cpu1", 66);
    EXPECT_EQ(SmbusByte(0xEF, 0x27), 66);
    Set("fan.1", 0);  // the HQ3's second fan
    EXPECT_EQ(SmbusByte(0xEF, 0x29), 0xFF);
    EXPECT_NE(SmbusByte(0xEF, 0x28), 0xFF);
}

// The type-3 power cage's expander on channel 2 is what turns a Bristan into
// the row of its power-cage variant; its pins follow the supplies.
TEST_F(BoardChips, PowerCageExpanderFollowsTheSupplies) {
    Load("bristan-cage3");
    uint8_t v = 0;
    EXPECT_FALSE(SmbusReceive(0x41, &v));  // channel 0
    SelectChannelPc97317(2);
    ASSERT_TRUE(SmbusReceive(0x41, &v));
    EXPECT_EQ(v & 0xF0, 0x30);  // both plugged (bits 7, 6 low), both DC good
    Set("power.2", 0);
    Set("power.1.dc", 0);
    ASSERT_TRUE(SmbusReceive(0x41, &v));
    EXPECT_EQ(v & 0xF0, 0x50);

    Load("bristan");  // kind 2: nothing answers there
    SelectChannelPc97317(2);
    EXPECT_FALSE(SmbusReceive(0x41, &v));
}

TEST_F(BoardChips, TraceShowsSmbusTransfersAfterPortAccesses) {
    Load("default");
    board_->SetTrace(true);
    uint8_t v = 0;
    ASSERT_TRUE(SmbusRead(0x5B, 0x4F, &v));
    EXPECT_FALSE(SmbusRead(0x7D, 0x00, &v));
    std::vector<std::string> trace = board_->TakeTrace();
    ASSERT_GE(trace.size(), 2u);
    EXPECT_EQ(trace[0], "out 0xe800 0xff");
    EXPECT_EQ(trace[trace.size() - 2], "smbus 0 0x2d read-byte-data 0x4f 0x5c ack");
    EXPECT_EQ(trace.back().rfind("smbus 0 0x3e read-byte-data 0x00 ", 0), 0u) << trace.back();
    EXPECT_TRUE(trace.back().ends_with(" nak")) << trace.back();
}

}  // namespace
}  // namespace qarn::sim
