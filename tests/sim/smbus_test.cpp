/*
 * Checks the simulated SMBus host controller through its I/O ports, and the bus behind it
 * directly. In the host tests a transfer goes from port writes through SmbusHost and Smbus to a
 * recording device, and the result comes back in the status and data registers. A virtual clock
 * moves only when a test advances it, so busy times are exact. The final tests cover channel
 * routing and the transfer trace without the host.
 */
#include "sim/smbus.h"

#include <gtest/gtest.h>

#include <map>

namespace qarn::sim {
namespace {

constexpr uint16_t kBase = SmbusHost::kDefaultBase;
constexpr uint16_t kStatus = kBase + SmbusHost::HST_STS;
constexpr uint16_t kControl = kBase + SmbusHost::HST_CNT;
constexpr uint16_t kCommand = kBase + SmbusHost::HST_CMD;
constexpr uint16_t kAddress = kBase + SmbusHost::XMIT_SLVA;
constexpr uint16_t kData0 = kBase + SmbusHost::HST_D0;
constexpr uint16_t kData1 = kBase + SmbusHost::HST_D1;

// A register file device that remembers what it was sent.
class RegisterDevice : public SmbusDevice {
  public:
    bool SendByte(uint8_t value) override {
        sent.push_back(value);
        return true;
    }
    bool ReceiveByte(uint8_t* value) override {
        *value = receive;
        return true;
    }
    bool WriteByteData(uint8_t command, uint8_t value) override {
        regs[command] = value;
        return true;
    }
    // Refusing leaves the output alone, which lets a test see that the host keeps its old data.
    // For other commands an unset register reads 0, since the map creates it.
    bool ReadByteData(uint8_t command, uint8_t* value) override {
        if (command == kRefused)
            return false;
        *value = regs[command];
        return true;
    }
    // Words are kept apart from bytes, so a word transfer cannot pass by way of two byte writes.
    bool WriteWordData(uint8_t command, uint16_t value) override {
        words[command] = value;
        return true;
    }
    bool ReadWordData(uint8_t command, uint16_t* value) override {
        *value = words[command];
        return true;
    }

    static constexpr uint8_t kRefused = 0xEE;
    std::map<uint8_t, uint8_t> regs;
    std::map<uint8_t, uint16_t> words;
    std::vector<uint8_t> sent;
    uint8_t receive = 0;
};

class SmbusHostTest : public ::testing::Test {
  protected:
    // The host and the bus keep working with these members, and smbus_ and clock_ are declared
    // before host_ so that they exist before it and outlive it. The device sits on channel 0 at
    // 7-bit address 0x2D, which is 0x5A for writing and 0x5B for reading in the 8-bit form.
    SmbusHostTest() : host_(&smbus_, &clock_) {
        ports_.Claim(kBase, SmbusHost::kPortCount, &host_);
        smbus_.Attach(0, 0x2D, &device_);
    }

    // Starts a transfer in the register layout: address (8-bit form with the
    // read bit), command, data 0, then the control byte with START.
    void Start(uint8_t address8, uint8_t command, uint8_t data, uint8_t control) {
        // Clears what an earlier transfer left, since status bits stay until ones are written to
        // them.
        ports_.Outb(kStatus, 0xFF);
        ports_.Outb(kCommand, command);
        ports_.Outb(kAddress, address8);
        ports_.Outb(kData0, data);
        // Must come last: START launches the transfer with whatever the other registers hold at
        // that moment.
        ports_.Outb(kControl, control);
    }
    // The mask leaves out the in-use bit, which a status read sets by itself and which would upset
    // every exact comparison after the first.
    uint8_t Status() { return ports_.Inb(kStatus) & 0x1F; }

    Clock clock_{Clock::Mode::kVirtual};
    PortBus ports_;
    Smbus smbus_;
    SmbusHost host_;
    RegisterDevice device_;
};

TEST_F(SmbusHostTest, ByteDataAndByteProtocolsReachTheDevice) {
    device_.regs[0x4F] = 0xA3;
    Start(0x5B, 0x4F, 0, SmbusHost::START | SmbusHost::SMB_BYTE_DATA);
    EXPECT_EQ(Status(), SmbusHost::INTR);
    EXPECT_EQ(ports_.Inb(kData0), 0xA3);

    Start(0x5A, 0x46, 0x80, SmbusHost::START | SmbusHost::SMB_BYTE_DATA);
    EXPECT_EQ(Status(), SmbusHost::INTR);
    EXPECT_EQ(device_.regs[0x46], 0x80);

    // The byte protocol sends the command register as the data byte, and
    // receives into data 0 without a command.
    Start(0x5A, 0x7E, 0x11, SmbusHost::START | SmbusHost::SMB_BYTE);
    // The byte sent is 0x7E from the command register, not 0x11 from data 0.
    EXPECT_EQ(device_.sent, std::vector<uint8_t>{0x7E});
    device_.receive = 0x3C;
    Start(0x5B, 0x99, 0, SmbusHost::START | SmbusHost::SMB_BYTE);
    EXPECT_EQ(Status(), SmbusHost::INTR);
    EXPECT_EQ(ports_.Inb(kData0), 0x3C);
}

TEST_F(SmbusHostTest, WordDataUsesBothDataRegistersLowByteFirst) {
    // Start() does not touch data 1, so the high byte has to be in place beforehand. With 0x34 in
    // data 0 the device receives 0x1234.
    ports_.Outb(kData1, 0x12);
    Start(0x5A, 0x05, 0x34, SmbusHost::START | SmbusHost::SMB_WORD_DATA);
    EXPECT_EQ(device_.words[0x05], 0x1234);
    device_.words[0x06] = 0xBEEF;
    Start(0x5B, 0x06, 0, SmbusHost::START | SmbusHost::SMB_WORD_DATA);
    EXPECT_EQ(ports_.Inb(kData0), 0xEF);
    EXPECT_EQ(ports_.Inb(kData1), 0xBE);
}

TEST_F(SmbusHostTest, AbsentOrRefusingDeviceSetsDeviceErrorAndLeavesData) {
    struct Case {
        const char* what;
        uint8_t address8;
        uint8_t command;
        uint8_t control;
    };
    const Case cases[] = {
        {"no device at the address", 0x91, 0x00, SmbusHost::SMB_BYTE_DATA},
        {"device refuses the register", 0x5B, RegisterDevice::kRefused, SmbusHost::SMB_BYTE_DATA},
        {"protocol the device lacks", 0x5B, 0x00, SmbusHost::SMB_QUICK + 0x14},  // block
    };
    // The three failures must look the same to a driver: the device error alone, without INTR, and
    // data 0 still at 0x5D.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ports_.Outb(kData0, 0x5D);
        Start(c.address8, c.command, 0x5D, SmbusHost::START | c.control);
        EXPECT_EQ(Status(), SmbusHost::DEV_ERR);
        EXPECT_EQ(ports_.Inb(kData0), 0x5D);
    }
}

TEST_F(SmbusHostTest, StatusBitsClearOnlyWhereOnesAreWritten) {
    // A failed transfer, then a good one without clearing in between.
    Start(0x91, 0, 0, SmbusHost::START | SmbusHost::SMB_BYTE_DATA);
    // Starts the second transfer by hand because Start() would clear the status first. The error
    // must survive a later success, which leaves both bits set.
    ports_.Outb(kAddress, 0x5B);
    ports_.Outb(kControl, SmbusHost::START | SmbusHost::SMB_BYTE_DATA);
    ASSERT_EQ(Status(), SmbusHost::INTR | SmbusHost::DEV_ERR);

    struct Case {
        uint8_t written;
        uint8_t left;
    };
    // The rows run in sequence on one status register, each starting from what the last one left.
    // Writing the busy bit clears nothing; the error and then INTR go one at a time.
    const Case cases[] = {
        {0x00, SmbusHost::INTR | SmbusHost::DEV_ERR},
        {SmbusHost::HOST_BUSY, SmbusHost::INTR | SmbusHost::DEV_ERR},
        {SmbusHost::DEV_ERR, SmbusHost::INTR},
        {SmbusHost::INTR, 0},
    };
    for (const Case& c : cases) {
        ports_.Outb(kStatus, c.written);
        EXPECT_EQ(Status(), c.left) << "after writing " << int(c.written);
    }
}

// Works as a semaphore: the read that finds the bit clear also sets it, so the first reader gets 0
// and later ones see it taken until it is released.
TEST_F(SmbusHostTest, InUseIsSetByAReadAndClearedByWritingOne) {
    EXPECT_EQ(ports_.Inb(kStatus) & SmbusHost::INUSE_STS, 0);
    EXPECT_NE(ports_.Inb(kStatus) & SmbusHost::INUSE_STS, 0);
    ports_.Outb(kStatus, SmbusHost::INUSE_STS);
    EXPECT_EQ(ports_.Inb(kStatus) & SmbusHost::INUSE_STS, 0);
}

TEST_F(SmbusHostTest, BusyLastsTheSetTicksOnTheClock) {
    host_.SetBusyTicks(3);
    device_.regs[0x27] = 41;
    ports_.Outb(kData0, 0);
    Start(0x5B, 0x27, 0, SmbusHost::START | SmbusHost::SMB_BYTE_DATA);
    // The clock advances after the checks, so busy is seen at ticks 0, 1 and 2 and the result at
    // 3.
    for (int tick = 0; tick < 3; ++tick) {
        EXPECT_EQ(Status(), SmbusHost::HOST_BUSY) << "tick " << tick;
        EXPECT_EQ(ports_.Inb(kData0), 0) << "data shows before the transfer ends";
        clock_.Advance(1);
    }
    EXPECT_EQ(Status(), SmbusHost::INTR);
    EXPECT_EQ(ports_.Inb(kData0), 41);
}

TEST_F(SmbusHostTest, StartWhileBusyIsIgnoredAndKillEndsWithFailed) {
    host_.SetBusyTicks(5);
    Start(0x5A, 0x10, 0x01, SmbusHost::START | SmbusHost::SMB_BYTE_DATA);
    ports_.Outb(kData0, 0x02);
    ports_.Outb(kControl, SmbusHost::START | SmbusHost::SMB_BYTE_DATA);
    // The first write has reached the device although the clock has not moved, so the busy time
    // delays only what the host shows. A second START taken here would have stored 0x02.
    EXPECT_EQ(device_.regs[0x10], 0x01);
    ports_.Outb(kControl, SmbusHost::KILL);
    EXPECT_EQ(Status(), SmbusHost::FAILED);
    // Ten ticks go past the five of the transfer, so a completion still pending would show up as
    // INTR.
    clock_.Advance(10);
    EXPECT_EQ(Status(), SmbusHost::FAILED) << "a killed transfer never completes";
}

TEST_F(SmbusHostTest, ControlReadsBackWithoutStart) {
    ports_.Outb(kControl, SmbusHost::START | SmbusHost::SMB_BYTE_DATA);
    EXPECT_EQ(ports_.Inb(kControl), SmbusHost::SMB_BYTE_DATA);
}

// The bus asks the source for the channel at each transfer, so changing the captured variable
// reroutes the next one. Two devices can share address 0x50 because they sit on different
// channels, and channel 1 has neither.
TEST(Smbus, ChannelSourceRoutesTransfersAndTrunkAnswersEverywhere) {
    Smbus bus;
    RegisterDevice onZero, onTwo, trunk;
    onZero.regs[0] = 0xA0;
    onTwo.regs[0] = 0xA2;
    trunk.regs[0] = 0x77;
    bus.Attach(0, 0x50, &onZero);
    bus.Attach(2, 0x50, &onTwo);
    bus.Attach(kSmbusTrunk, 0x18, &trunk);
    int channel = 0;
    bus.SetChannelSource([&channel] { return channel; });

    struct Case {
        int channel;
        uint8_t address7;
        bool ack;
        uint8_t value;
    };
    const Case cases[] = {
        {0, 0x50, true, 0xA0}, {2, 0x50, true, 0xA2}, {1, 0x50, false, 0},
        {3, 0x18, true, 0x77}, {0, 0x18, true, 0x77}, {0, 0x51, false, 0},
    };
    for (const Case& c : cases) {
        channel = c.channel;
        uint8_t value = 0;
        EXPECT_EQ(bus.ReadByteData(c.address7, 0, &value), c.ack)
            << "channel " << c.channel << " address " << int(c.address7);
        EXPECT_EQ(value, c.value);
    }

    bus.Detach(&onTwo);
    channel = 2;
    uint8_t value = 0;
    EXPECT_FALSE(bus.ReadByteData(0x50, 0, &value));
    // Without a source the bus falls back to channel 0, even though the variable still holds 2.
    bus.SetChannelSource(nullptr);
    EXPECT_EQ(bus.Channel(), 0);
}

// A transfer that no device answers is recorded too, with data 0 and no acknowledge. The channel
// is the one in force at the time of the transfer, and taking the trace empties it.
TEST(Smbus, TraceRecordsEveryTransferWithItsChannel) {
    Smbus bus;
    RegisterDevice device;
    device.regs[0x58] = 0x31;
    bus.Attach(1, 0x2D, &device);
    int channel = 1;
    bus.SetChannelSource([&channel] { return channel; });
    bus.SetTrace(true);
    uint8_t value = 0;
    bus.ReadByteData(0x2D, 0x58, &value);
    bus.WriteByteData(0x2D, 0x4E, 0x80);
    channel = 0;
    bus.ReadByteData(0x2D, 0x58, &value);
    std::vector<SmbusTransfer> expected = {
        {1, 0x2D, SmbusProtocol::kReadByteData, 0x58, 0x31, true},
        {1, 0x2D, SmbusProtocol::kWriteByteData, 0x4E, 0x80, true},
        {0, 0x2D, SmbusProtocol::kReadByteData, 0x58, 0, false},
    };
    EXPECT_EQ(bus.TakeTrace(), expected);
    EXPECT_TRUE(bus.TakeTrace().empty());
}

}  // namespace
}  // namespace qarn::sim
