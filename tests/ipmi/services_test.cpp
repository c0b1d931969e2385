// The controller's services: which request each byte access becomes, what
// each answer gives back, the event log through its ioctl commands, and the
// model's log behaving as the peer's does.
#include <map>

#include "abi/orlo_ioctl.h"
#include "driver/ipmi_services.h"
#include "driver/orlo.h"
#include "driver/smbus.h"
#include "ipmi_fixture.h"
#include "kernel/uaccess.h"

namespace qarn {
namespace {

using namespace qarn::orlo;
using sim::IpmiMessage;

// A back end that answers from a script: one canned reply per request
// (a request it does not know gets no answer).
class ScriptedBmc : public sim::BmcBackEnd {
  public:
    IpmiMessage Exchange(const IpmiMessage& request) override {
        auto it = replies.find(request);
        return it == replies.end() ? IpmiMessage{} : it->second;
    }
    std::map<IpmiMessage, IpmiMessage> replies;
};

class ServicesTest : public IpmiTest {
  protected:
    void SetUp() override {
        IpmiTest::SetUp();
        UseBmcBoard("kcs");
        ASSERT_EQ(QARNSMB_IPMI_CheckIPMIExist(), 1);
        g_nIsIPMICardExist = g_IsIpmiCardExist;
    }
    void Script() { Bmc()->front().SetBackEnd(&script_); }
    template <typename T>
    static int Call(uint32_t cmd, T* arg) {
        UserSpaceScope scope(arg, arg ? sizeof *arg : 0);
        return orlo_ioctl(nullptr, nullptr, cmd, reinterpret_cast<unsigned long>(arg));
    }
    std::vector<IpmiMessage> Sent() { return Bmc()->front().TakeRequests(); }
    ScriptedBmc script_;
};

TEST_F(ServicesTest, ByteAccessesBecomeSensorReadingsOrI2cRequests) {
    struct Case {
        uint8_t channel, address, reg;
        IpmiMessage request;  // what the controller is asked
        IpmiMessage reply;    // sensor readings; the front answers I2C from the bus
        int32_t result;
        uint8_t value;
        int lengthChange = 0;
        bool wrongNetFn = false;
    };
    // clang-format off
    const Case cases[] = {
        // The address is masked: 0x5B register 0x20 is sensor 0x34.
        {0, 0x5B, 0x20, {0x10, 0x2D, 0x34}, {0x14, 0x2D, 0x00, 0x77, 0xC0, 0x00}, 1, 0x77},
        {0, 0x5A, 0x42, {0x10, 0x2D, 0x42}, {0x14, 0x2D, 0x00, 0x99, 0xC0, 0x00}, 1, 0x99},
        {0, 0x50, 0x29, {0x10, 0x2D, 0x44}, {0x14, 0x2D, 0x00, 0x80, 0xC0, 0x00}, 1, 0x80},
        // A temperature above 122 is refused.
        {0, 0x92, 0x00, {0x10, 0x2D, 0x31}, {0x14, 0x2D, 0x00, 122, 0xC0, 0x00}, 1, 122},
        {0, 0x92, 0x00, {0x10, 0x2D, 0x31}, {0x14, 0x2D, 0x00, 123, 0xC0, 0x00}, 0, 0},
        // A completion code, or a reading cut short, fails.
        {0, 0x5B, 0x20, {0x10, 0x2D, 0x34}, {0x14, 0x2D, 0xCB}, 0, 0xFF},
        {0, 0x5B, 0x20, {0x10, 0x2D, 0x34}, {0x14, 0x2D, 0x00}, 0, 0xFF},
        // The FRU EEPROMs match by address alone and go as OEM I2C.
        {0, 0xA1, 0x17, {0xC0, 0x03, 0x01, 0xA1, 0x17}, {}, 1, 0x42},
        // Channels 1-3 have no map: always OEM I2C, bus id 2n+1.
        {2, 0x5A, 0x28, {0xC0, 0x03, 0x05, 0x5B, 0x28}, {}, 1, 0x11},
        {3, 0x40, 0x00, {0xC0, 0x03, 0x07, 0x41, 0x00}, {}, 0, 0xFF},  // cc 0x83: nobody there
        // "C4 03 00" without the byte read is no answer.
        {2, 0x5A, 0x28, {0xC0, 0x03, 0x05, 0x5B, 0x28}, {}, 0, 0xFF, -1},
        // A reply that is not the request's NetFn + 1.
        {2, 0x5A, 0x28, {0xC0, 0x03, 0x05, 0x5B, 0x28}, {}, 0, 0xFF, 0, true},
    };
    // clang-format on
    RegisterDevice fru, monitor2;
    fru.regs[0x17] = 0x42;
    monitor2.regs[0x28] = 0x11;
    board_->smbus().Attach(0, 0x50, &fru);
    board_->smbus().Attach(2, 0x2D, &monitor2);
    Script();
    for (const Case& c : cases) {
        SCOPED_TRACE(Hex(c.request) + " -> " + Hex(c.reply));
        script_.replies = {{c.request, c.reply}};
        Knobs().lengthChange = c.lengthChange;
        Knobs().wrongNetFn = c.wrongNetFn;
        uint8_t value = 0x5C;
        EXPECT_EQ(QARNSMB_I2C_ReadCommand(c.channel, c.address, c.reg, &value), c.result);
        EXPECT_EQ(value, c.value);
        std::vector<IpmiMessage> sent = Sent();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent[0], c.request);
    }
    board_->smbus().Detach(&fru);
    board_->smbus().Detach(&monitor2);
}

TEST_F(ServicesTest, WritesGoAsI2cEvenToAMappedSensor) {
    Script();
    script_.replies = {{{0xC0, 0x03, 0x01, 0x5A, 0x20, 0x33}, {0xC4, 0x03, 0x00}}};
    EXPECT_EQ(QARNSMB_I2C_WriteCommand(0, 0x5B, 0x20, 0x33), 1);
    EXPECT_EQ(Sent(), (std::vector<IpmiMessage>{{0xC0, 0x03, 0x01, 0x5A, 0x20, 0x33}}));
}

TEST_F(ServicesTest, TheModelReadsTheBoardThroughItsSensorsAndBridge) {
    uint8_t value = 0;
    ASSERT_EQ(QARNSMB_I2C_ReadCommand(0, 0x93, 0x00, &value), 1);  // the CPU sensor
    EXPECT_EQ(value, 45);
    ASSERT_TRUE(board_->inputs().Set("temp.cpu1", 123));
    EXPECT_EQ(QARNSMB_I2C_ReadCommand(0, 0x93, 0x00, &value), 0);
    EXPECT_EQ(value, 0);
    // The monitor's vendor byte is no sensor: read through the bridge.
    ASSERT_EQ(QARNSMB_I2C_ReadCommand(0, 0x5B, 0x4F, &value), 1);
    EXPECT_EQ(value, 0x5C);
    EXPECT_EQ(QARNSMB_I2C_ReadCommand(1, 0x5B, 0x4F, &value), 0) << "nothing on channel 1";
}

TEST_F(ServicesTest, EventLogUsageAndItsEdge) {
    struct Case {
        IpmiMessage reply;
        int rc;
        int32_t usage;
    };
    const IpmiMessage info = {0x28, 0x40};
    // clang-format off
    const Case cases[] = {
        {{0x2C, 0x40, 0x00, 0x51, 3, 0, 0xC6, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 5},
        {{0x2C, 0x40, 0x00, 0x51, 0, 0, 0, 0,       0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0},
        {{0x2C, 0x40, 0x00, 0x51, 3, 0, 0xC6},                                  -EAGAIN, kNoValue},
        {{0x2C, 0x40, 0xC0},                                                    -EAGAIN, kNoValue},
    };
    // clang-format on
    Script();
    for (const Case& c : cases) {
        SCOPED_TRACE(Hex(c.reply));
        script_.replies = {{info, c.reply}};
        int32_t usage = -1;
        EXPECT_EQ(Call(IPMI_GETUSAGE, &usage), c.rc);
        EXPECT_EQ(usage, c.usage);
    }
}

TEST_F(ServicesTest, EventLogCommandsOnTheModel) {
    SelEntryRequest req{};
    for (int i = 0; i < 3; ++i) {
        req.Record[2] = 0x02;
        req.Record[10] = static_cast<uint8_t>(i);
        ASSERT_EQ(Call(IPMI_ADDSELENTRY, &req), 0);
    }
    int32_t usage = 0;
    ASSERT_EQ(Call(IPMI_GETUSAGE, &usage), 0);
    EXPECT_EQ(usage, 1800 * 3 / (18 * 3 + 61 * 16));

    // Walk: 0 is the first entry, 0xFFFF follows the last.
    std::vector<int> ids, marks;
    int32_t id = 0;
    for (int n = 0; n < 5 && id != 0xFFFF; ++n) {
        req = {};
        req.RecordId = id;
        ASSERT_EQ(Call(IPMI_GETSELENTRY, &req), 0);
        ids.push_back(req.Record[0] | req.Record[1] << 8);
        marks.push_back(req.Record[10]);
        id = req.NextId;
    }
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(marks, (std::vector<int>{0, 1, 2}));

    ASSERT_EQ(Call<int32_t>(IPMI_DELETEFIRSTSEL, nullptr), 0);
    EXPECT_EQ(Bmc()->model().SelCount(), 2u);
    // A lost reservation (C5) and an absent record (CB) are hardware failures.
    Knobs().lostReservation = true;
    EXPECT_EQ(Call<int32_t>(IPMI_ERASESEL, nullptr), -EAGAIN);
    EXPECT_EQ(Bmc()->model().SelCount(), 2u);
    req = {};
    req.RecordId = 0x0123;
    EXPECT_EQ(Call(IPMI_GETSELENTRY, &req), -EAGAIN);
    ASSERT_EQ(Call<int32_t>(IPMI_ERASESEL, nullptr), 0);
    EXPECT_EQ(Bmc()->model().SelCount(), 0u);
    req.RecordId = 0;
    EXPECT_EQ(Call(IPMI_GETSELENTRY, &req), -EAGAIN);

    // A full log refuses the entry (C4).
    Bmc()->model().FillSel();
    EXPECT_EQ(Call(IPMI_ADDSELENTRY, &req), -EAGAIN);
    ASSERT_EQ(Call(IPMI_GETUSAGE, &usage), 0);
    EXPECT_EQ(usage, 100);
}

TEST_F(ServicesTest, RecordIdGoesLowByteFirst) {
    Script();
    SelEntryRequest req{};
    req.RecordId = 0x0123;
    Call(IPMI_GETSELENTRY, &req);
    EXPECT_EQ(Sent(), (std::vector<IpmiMessage>{{0x28, 0x43, 0x00, 0x00, 0x23, 0x01, 0x00, 0xFF}}));
}

TEST_F(ServicesTest, WithoutAControllerNothingIsAsked) {
    ResetModuleState();
    UseBareBus();
    ASSERT_EQ(QARNSMB_IPMI_CheckIPMIExist(), 0);
    StartTrace();
    int32_t usage = 0;
    EXPECT_EQ(Call(IPMI_GETUSAGE, &usage), -EAGAIN);
    EXPECT_EQ(usage, kNoValue);
    EXPECT_EQ(QARNSMB_IPMI_ASR_Reset(), 0);
    EXPECT_TRUE(PortTrace().empty());
}

}  // namespace
}  // namespace qarn
