// The pieces of the board configuration on their own: a fan's divisor
// stepping, each layout's divisor sequence with its multiplexer switches, and
// the core voltage conversion.
#include "driver/board_config.h"

#include <sstream>

#include "boardconf_fixture.h"
#include "driver/monitor.h"
#include "driver/orlo.h"
#include "driver/smbus.h"

namespace qarn {

using namespace orlo;
namespace {

constexpr uint8_t kCount = 0x28;
constexpr uint8_t kDivisorReg = 0x47;
constexpr uint8_t kLowField[4] = {0x00, 0x10, 0x20, 0x30};

// A monitor whose fan 1 shows a count only from a given divisor field on;
// it keeps every byte written to the divisor register.
class SlowFanMonitor : public RegisterDevice {
  public:
    bool ReadByteData(uint8_t command, uint8_t* value) override {
        if (command == kCount) {
            *value = (regs[kDivisorReg] & 0x30) >= countsFrom ? 0x90 : 0xFF;
            return true;
        }
        if (command == kDivisorReg && !divisorReadable)
            return false;
        return RegisterDevice::ReadByteData(command, value);
    }
    bool WriteByteData(uint8_t command, uint8_t value) override {
        if (command == kDivisorReg)
            written.push_back(value);
        return RegisterDevice::WriteByteData(command, value);
    }
    int countsFrom = 0;  // field value; 0x40: never
    bool divisorReadable = true;
    std::vector<uint8_t> written;
};

struct StepCase {
    const char* what;
    int countsFrom;
    bool divisorReadable;
    std::vector<uint8_t> written;
    uint8_t final;
};

TEST_F(BoardConfTest, DivisorStepsUntilTheFanShowsACount) {
    // The register's other bits (fan 2's field, bits 0-3) stay as they were.
    constexpr uint8_t kStart = 0x85;
    const StepCase cases[] = {
        {"counts at divisor 1", 0x00, true, {}, 0x85},
        {"counts at divisor 2", 0x10, true, {0x95}, 0x95},
        {"counts only at divisor 8", 0x30, true, {0x95, 0xA5, 0xB5}, 0xB5},
        {"never counts: the start comes back", 0x40, true, {0x95, 0xA5, 0xB5, 0x85}, 0x85},
        {"divisor register unreadable", 0x40, false, {}, 0x85},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        UseBareBoard();
        smb_main();
        SlowFanMonitor monitor;
        monitor.regs[kDivisorReg] = kStart;
        monitor.countsFrom = c.countsFrom;
        monitor.divisorReadable = c.divisorReadable;
        Attach(0, 0x5A, &monitor);
        uint64_t before = Ticks();
        AdjustFanDivisor(0, 0x5A, kCount, kDivisorReg, kLowField);
        EXPECT_EQ(monitor.written, c.written);
        EXPECT_EQ(monitor.regs[kDivisorReg], c.final);
        // Each step lets the new divisor settle before the count is read.
        size_t steps = c.written.size() - (c.countsFrom == 0x40 && !c.written.empty() ? 1 : 0);
        EXPECT_GE(Ticks() - before, 3 * steps);
    }
}

struct LayoutCase {
    int32_t layout;
    const char* sequence;
    uint8_t lastInput;  // where the multiplexer is left
};

// The bus seen as a sequence: "D:RR" is a count read of register RR on the
// device at 8-bit write address D, "=N" a multiplexer switch to input N.
std::string Sequence(const std::vector<sim::SmbusTransfer>& trace) {
    constexpr int kTanselInputs[] = {127, 0, 1, 2};  // by the select value
    std::ostringstream seen;
    for (const sim::SmbusTransfer& t : trace) {
        int address8 = t.address << 1;
        bool monitor = address8 == 0x5A || address8 == 0x50 || address8 == 0xEE;
        if (monitor && t.protocol == sim::SmbusProtocol::kReadByteData && t.command >= 0x28 &&
            t.command <= 0x2A)
            seen << std::hex << std::uppercase << address8 << ":" << int(t.command) << " ";
        bool select = t.protocol == sim::SmbusProtocol::kWriteByteData && t.command == 9;
        if (select && address8 == 0x30)
            seen << "=" << std::dec << int(t.data) << " ";
        if (select && address8 == 0x3E)
            seen << "=" << std::dec << kTanselInputs[t.data & 3] << " ";
    }
    std::string text = seen.str();
    if (!text.empty())
        text.pop_back();
    return text;
}

TEST_F(BoardConfTest, EachLayoutAdjustsItsFansInOrder) {
    const char* kTwelve =
        "=127 50:28 5A:28 5A:29 =0 50:28 5A:28 5A:29 =1 50:28 5A:28 5A:29 =2 50:28 5A:28 5A:29";
    const LayoutCase cases[] = {
        {0, "5A:28 5A:29 5A:2A", 127},
        {1, "5A:28 5A:29 =0 5A:2A =127 5A:2A", 127},
        {2, "5A:28 5A:29 50:28 50:29", 127},
        {3, "EE:28 EE:29", 127},
        {4, "5A:28 5A:29 =1 5A:2A =0 5A:2A =127 5A:2A", 127},
        {5, kTwelve, 2},
        {6, kTwelve, 2},
        {7, "=127 5A:28 5A:29 5A:2A =0 5A:28 5A:29 =1 5A:28 =2 5A:28", 2},
        {8, "5A:28 5A:29 5A:2A 5A:2A", 127},  // its multiplexer is on I/O ports
        {9, "5A:28 5A:29 5A:2A", 127},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.layout);
        TearDown();
        SetUp();
        UseBareBoard();
        smb_main();
        RegisterDevice main, second, hq3, muxQB12, mux;
        for (RegisterDevice* d : {&main, &second, &hq3}) d->regs.fill(0x80);
        Attach(0, 0x5A, &main);
        Attach(0, 0x50, &second);
        Attach(0, 0xEE, &hq3);
        Attach(2, 0x30, &muxQB12);
        Attach(0, 0x3E, &mux);
        Caps().nFanLayout = c.layout;
        StartTrace();
        Service_AdjustFanDivisor();
        EXPECT_EQ(Sequence(SmbusTrace()), c.sequence);
        EXPECT_EQ(ucCurrentChassisFan, c.lastInput);
    }
}

struct VcoreCase {
    int32_t monitor;
    uint8_t raw;
    int32_t cpu1mV;
    int32_t cpu2mV;
};

TEST_F(BoardConfTest, CoreVoltageFollowsTheMonitorType) {
    const VcoreCase cases[] = {
        {kMonitorW8378x, 0x80, 2048, 2048},  {kMonitorHX5810F, 0x80, 2048, 2048},
        {kMonitorHQ3, 0x5E, 1504, 0},  // the HQ3 has no second core voltage
        {kMonitorPC87366, 0x80, 1483, 1483}, {kMonitorPC87366, 0x81, 1495, 1495},
        {kMonitorPC87366, 0xFF, 2955, 2955},
    };
    for (const VcoreCase& c : cases) {
        SCOPED_TRACE(c.monitor * 1000 + c.raw);
        TearDown();
        SetUp();
        UseBareBoard();
        smb_main();
        RegisterDevice monitor;
        monitor.regs[0x20] = c.raw;
        monitor.regs[0x21] = c.raw;
        Attach(0, c.monitor == kMonitorHQ3 ? 0xEE : 0x5A, &monitor);
        g_MBConf.IsaPath = 0;
        g_MBConf.WBLM78Connect = c.monitor;
        EXPECT_EQ(CheckCPU1(), c.cpu1mV);
        EXPECT_EQ(CheckCPU2(), c.cpu2mV);
    }
}

TEST_F(BoardConfTest, UnreadableCoreVoltageCountsAsZero) {
    UseBareBoard();
    smb_main();
    g_MBConf.IsaPath = 0;
    EXPECT_EQ(CheckCPU1(), 0);
    EXPECT_EQ(CheckCPU2(), 0);
}

}  // namespace
}  // namespace qarn
