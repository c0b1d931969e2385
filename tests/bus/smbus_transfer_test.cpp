// One-byte transfers through the host controller: the register sequence of
// each protocol, the poll schedule of a device that never answers, the
// multiplexer switch that follows the channel, and the management
// controller that takes every transfer.
#include <algorithm>

#include "bus_fixture.h"
#include "driver/ipmi_services.h"
#include "driver/orlo.h"
#include "driver/smbus.h"
#include "sim/pcf8574.h"

namespace qarn {

using namespace orlo;
namespace {

using sim::SmbusProtocol;
using sim::SmbusTransfer;

int Count(const std::vector<std::string>& trace, const std::string& line) {
    return static_cast<int>(std::count(trace.begin(), trace.end(), line));
}

class TransferTest : public BusTest {
  protected:
    void SetUp() override {
        BusTest::SetUp();
        UseBareBus();
        board_->smbus().Attach(0, 0x2D, &monitor_);
        StartTrace();
    }
    RegisterDevice monitor_;
};

TEST_F(TransferTest, ByteDataReadAndWriteDriveTheHostRegisters) {
    monitor_.regs[0x4F] = 0xA3;
    uint8_t value = 0;
    ASSERT_EQ(QARNSMB_I2C_ReadCommand(0, 0x5B, 0x4F, &value), 1);
    EXPECT_EQ(value, 0xA3);
    EXPECT_EQ(PortTrace(), (std::vector<std::string>{
                               "out 0xe800 0xff",  // clear every status bit
                               "out 0xe803 0x4f",  // command
                               "out 0xe804 0x5b",  // address with the read bit
                               "out 0xe802 0x48",  // start, byte data
                               "in 0xe800",        // finished at the first poll
                               "in 0xe805",
                           }));

    // The write clears the read bit whichever form the caller gives.
    for (uint8_t address : {0x5A, 0x5B}) {
        ASSERT_EQ(QARNSMB_I2C_WriteCommand(0, address, 0x46, 0x80), 1);
        EXPECT_EQ(PortTrace(), (std::vector<std::string>{
                                   "out 0xe800 0xff",
                                   "out 0xe803 0x46",
                                   "out 0xe804 0x5a",
                                   "out 0xe805 0x80",
                                   "out 0xe802 0x48",
                                   "in 0xe800",
                               }));
    }
    EXPECT_EQ(monitor_.regs[0x46], 0x80);
}

TEST_F(TransferTest, ExpandersUseReceiveAndSendByte) {
    sim::Pcf8574 expander;
    board_->smbus().Attach(0, 0x27, &expander);  // 0x4E in 8-bit form
    ASSERT_EQ(QARNSMB_I2C_WriteCommand(0, 0x4E, 0x99, 0x5A), 1);
    EXPECT_EQ(PortTrace(), (std::vector<std::string>{
                               "out 0xe800 0xff",
                               "out 0xe804 0x4e",
                               "out 0xe803 0x5a",  // the value is the single byte
                               "out 0xe802 0x44",
                               "in 0xe800",
                           }));
    uint8_t value = 0;
    ASSERT_EQ(QARNSMB_I2C_ReadCommand(0, 0x4F, 0x99, &value), 1);
    // No command byte for a receive: the register is the caller's only.
    EXPECT_EQ(PortTrace(), (std::vector<std::string>{
                               "out 0xe800 0xff",
                               "out 0xe804 0x4f",
                               "out 0xe802 0x44",
                               "in 0xe800",
                               "in 0xe805",
                           }));
    std::vector<SmbusTransfer> bus = SmbusTrace();
    ASSERT_EQ(bus.size(), 2u);
    EXPECT_EQ(bus[0].protocol, SmbusProtocol::kSendByte);
    EXPECT_EQ(bus[0].data, 0x5A);
    EXPECT_EQ(bus[1].protocol, SmbusProtocol::kReceiveByte);
    EXPECT_TRUE(bus[1].ack);
    // A quasi-bidirectional pin written high reads the outside level (high).
    EXPECT_EQ(value & 0x5A, 0x5A);
}

TEST_F(TransferTest, SilentDeviceFailsAfterTenPollsAndNineteenTicks) {
    struct Case {
        const char* what;
        bool read;
    };
    for (Case c : {Case{"read", true}, Case{"write", false}}) {
        uint8_t value = 0xA5;
        uint64_t before = Ticks();
        int32_t rc = c.read ? QARNSMB_I2C_ReadCommand(0, 0x71, 0x00, &value)
                            : QARNSMB_I2C_WriteCommand(0, 0x70, 0x00, 0x12);
        EXPECT_EQ(rc, 0) << c.what;
        EXPECT_EQ(Ticks() - before, 19u) << c.what;
        std::vector<std::string> trace = PortTrace();
        EXPECT_EQ(Count(trace, "in 0xe800"), 10) << c.what;
        EXPECT_EQ(Count(trace, "in 0xe805"), 0) << c.what;
        // The caller's byte is left as it was.
        EXPECT_EQ(value, 0xA5) << c.what;
    }
}

// Status port that reads a fixed value; everything else reads 0x5E.
class StatusPorts : public PortBackend {
  public:
    explicit StatusPorts(uint8_t status) : status_(status) {}
    uint8_t Inb(uint16_t port) override { return port == 0xE800 ? status_ : 0x5E; }
    void Outb(uint16_t, uint8_t) override {}

  private:
    uint8_t status_;
};

TEST_F(BusTest, TransferStepsNameTheirDelaysAndTouchNoClock) {
    struct Case {
        uint8_t status;
        std::vector<int32_t> delays;
        SmbStep end;
        SmbState state;
    };
    const Case cases[] = {
        {0x02, {1, 1}, SmbStep::kDone, SmbState::kDone},
        {0x42, {1, 1}, SmbStep::kDone, SmbState::kDone},  // in-use bit above the low four
        {0x03, {1, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3}, SmbStep::kFailed, SmbState::kFailed},  // busy
        {0x06, {1, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3}, SmbStep::kFailed, SmbState::kFailed},  // error
        {0x00, {1, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3}, SmbStep::kFailed, SmbState::kFailed},
    };
    for (const Case& c : cases) {
        StatusPorts ports(c.status);
        SetPortBackend(&ports);
        SmbTransfer t = SmbReadTransfer(0x5B, 0x27);
        std::vector<int32_t> delays;
        SmbStep step;
        while ((step = SmbTransferStep(&t)) == SmbStep::kCallAfterDelay) delays.push_back(t.delay);
        SetPortBackend(nullptr);
        EXPECT_EQ(delays, c.delays) << int(c.status);
        EXPECT_EQ(step, c.end) << int(c.status);
        EXPECT_EQ(t.state, c.state) << int(c.status);
        if (c.end == SmbStep::kDone) {
            EXPECT_EQ(t.data, 0x5E);
        }
    }
}

TEST_F(TransferTest, PollScheduleFollowsABusyController) {
    // The controller shows the transfer finished after this many ticks from
    // its start; the polls sleep 1,1,1,1,2,2,2,2,3,3 ticks before each look.
    struct Case {
        long busy;
        int polls;
        int32_t rc;
    };
    const Case cases[] = {{0, 1, 1},  {1, 1, 1},  {4, 4, 1},   {5, 5, 1},  {6, 5, 1},
                          {12, 8, 1}, {15, 9, 1}, {18, 10, 1}, {19, 10, 0}};
    for (const Case& c : cases) {
        Chip<sim::SmbusHost>()->SetBusyTicks(c.busy);
        monitor_.regs[0x27] = 0x21;
        uint8_t value = 0;
        EXPECT_EQ(QARNSMB_I2C_ReadCommand(0, 0x5B, 0x27, &value), c.rc) << c.busy;
        EXPECT_EQ(Count(PortTrace(), "in 0xe800"), c.polls) << c.busy;
        if (c.rc == 1) {
            EXPECT_EQ(value, 0x21) << c.busy;
        }
        Chip<sim::SmbusHost>()->SetBusyTicks(0);
        block_sleep_tick(20);  // let a late finish pass before the next case
    }
}

TEST_F(TransferTest, HeldFormsNeedTheCallerToHoldTheLock) {
    monitor_.regs[0x4F] = 0x5C;
    {
        SemaphoreHold bus(LM78_Semaphore);
        uint8_t value = 0;
        EXPECT_EQ(QARNSMB_I2C_ReadCommandHeld(0, 0x5B, 0x4F, &value), 1);
        EXPECT_EQ(value, 0x5C);
        EXPECT_EQ(QARNSMB_I2C_WriteCommandHeld(0, 0x5A, 0x4E, 0x80), 1);
    }
    EXPECT_EQ(monitor_.regs[0x4E], 0x80);
    // The plain forms take and give back the lock themselves.
    uint8_t value = 0;
    EXPECT_EQ(QARNSMB_I2C_ReadCommand(0, 0x5B, 0x4F, &value), 1);
    EXPECT_EQ(down_trylock(&LM78_Semaphore), 0);
    up(&LM78_Semaphore);
}

TEST_F(TransferTest, ManagementControllerTakesEveryTransfer) {
    g_nIsIPMICardExist = 1;
    g_MBConf.SMBusSelectType = kSelectPC97317;
    uint8_t value = 0x33;
    EXPECT_EQ(QARNSMB_I2C_ReadCommand(2, 0x5B, 0x27, &value), 0);
    EXPECT_EQ(QARNSMB_I2C_WriteCommand(2, 0x5A, 0x27, 1), 0);
    SetSMBusSelect(3);
    EXPECT_TRUE(PortTrace().empty());
    // No controller answered at load: its failed read gives 0xFF.
    EXPECT_EQ(value, 0xFF);
    EXPECT_EQ(g_MBConf.SMBusChannel, 0);
}

}  // namespace
}  // namespace qarn
