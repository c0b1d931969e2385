// Monitor register access: which device and register each monitor register
// reaches on each board, the fan layouts with their shared-input cache, the
// divisor fields, the HQ3 translation, the ISA path and the intrusion filter.
// The expected tables are transcribed here apart from the driver's own.
#include "bus_fixture.h"
#include "driver/model_detect.h"
#include "driver/monitor.h"
#include "driver/orlo.h"
#include "driver/smbus.h"

namespace qarn {

using namespace orlo;
namespace {

using sim::SmbusProtocol;
using sim::SmbusTransfer;

constexpr int kDirect = -1;

// Every device the monitor access may read, by 8-bit read address.
constexpr uint8_t kDevices[] = {0x5B, 0x51, 0x31, 0x33, 0x91, 0x93, 0x9C, 0xEF};

// Puts eight register devices on channel 0 of a bare bus. A test sets the board options, reads a
// register through HW_IOR, then checks the byte against the expected device's array and the trace
// against the one transfer expected.
class MonitorTest : public BusTest {
  protected:
    void SetUp() override {
        BusTest::SetUp();
        UseBareBus();
        for (int i = 0; i < static_cast<int>(std::size(kDevices)); ++i) {
            // The device index flips the top three bits, so one register number holds a different
            // byte in each device: 0x28 holds 0x28 in the first (0x5B) and 0x08 in the second
            // (0x51). A read of the wrong device shows in the value as well as in the trace.
            for (int r = 0; r < 256; ++r) devices_[i].regs[r] = static_cast<uint8_t>(r ^ (i << 5));
            board_->smbus().Attach(0, kDevices[i] >> 1, &devices_[i]);
        }
        // Defaults for the tests: the SMBus path, a monitor present and the intrusion filter off,
        // so that 0x42 and 0x46 go to the chip like other registers.
        g_MBConf.IsaPath = 0;
        g_MBConf.WBLM78Connect = kMonitorHX5810F;
        g_MBConf.LM78ChassisIntrusionExist = 0;
        StartTrace();
    }
    void TearDown() override {
        // The bus holds pointers to devices_, and members of this class are destroyed before those
        // of its base. Dropping the board here ends that use while the devices still exist.
        board_.reset();
        BusTest::TearDown();
    }
    // Takes the address as written in kDevices, not its 7-bit form. An address outside the table
    // falls through to the first device, so add a new one there before using it.
    RegisterDevice& Device(uint8_t read8) {
        for (int i = 0; i < static_cast<int>(std::size(kDevices)); ++i) {
            if (kDevices[i] == read8)
                return devices_[i];
        }
        return devices_[0];
    }
    void Detach(uint8_t read8) { board_->smbus().Detach(&Device(read8)); }
    // The one byte read the last access made, or nothing.
    ::testing::AssertionResult ReadOnce(uint8_t read8, uint8_t reg) {
        // The loops below rely on each call returning what was traced since the last one: an
        // access left uncollected would be counted with the next and make the size 2.
        std::vector<SmbusTransfer> t = SmbusTrace();
        if (t.size() != 1)
            return ::testing::AssertionFailure() << t.size() << " transfers";
        if (t[0].channel != 0 || t[0].address != (read8 >> 1) ||
            t[0].protocol != SmbusProtocol::kReadByteData || t[0].command != reg)
            return ::testing::AssertionFailure()
                   << "read " << std::hex << int(t[0].address << 1 | 1) << "/" << int(t[0].command)
                   << " on channel " << t[0].channel;
        return ::testing::AssertionSuccess();
    }
    RegisterDevice devices_[std::size(kDevices)];
};

// --- fan counts ---

struct FanCase {
    int layout;
    // The register asked of HW_IOR, whereas devReg is the one read in the chip: {5, 0x2C, 0x5B,
    // 0x28, 1, 4} means that under layout 5 register 0x2C is register 0x28 of device 0x5B while
    // input 1 is selected.
    uint8_t reg;
    uint8_t device;
    uint8_t devReg;
    int input;  // kDirect, or the multiplexer input it counts at
    // Index into ucChassisFanSpeed, which keeps the count while another input is selected. Direct
    // fans hold 0 here and the tests do not look at it.
    int slot;
};

// The fans' wiring by layout; the shared inputs are those the fan switches
// select (the moved ones are listed in FansMovedFromTheOlderReadMap).
const FanCase kFanCases[] = {
    {0, 0x28, 0x5B, 0x28, kDirect, 0}, {0, 0x29, 0x5B, 0x29, kDirect, 0},
    {0, 0x2A, 0x5B, 0x2A, kDirect, 0}, {0, 0x2B, 0x5B, 0x2A, kDirect, 0},
    {1, 0x28, 0x5B, 0x28, kDirect, 0}, {1, 0x29, 0x5B, 0x29, kDirect, 0},
    {1, 0x2A, 0x5B, 0x2A, 0x7F, 0},    {1, 0x2B, 0x5B, 0x2A, 0, 3},
    {2, 0x28, 0x5B, 0x28, kDirect, 0}, {2, 0x29, 0x5B, 0x29, kDirect, 0},
    {2, 0x2A, 0x51, 0x28, kDirect, 0}, {2, 0x2B, 0x51, 0x29, kDirect, 0},
    {4, 0x28, 0x5B, 0x28, kDirect, 0}, {4, 0x29, 0x5B, 0x29, kDirect, 0},
    {4, 0x2A, 0x5B, 0x2A, 0x7F, 0},    {4, 0x2B, 0x5B, 0x2A, 0, 3},
    {4, 0x2C, 0x5B, 0x2A, 1, 4},       {5, 0x28, 0x51, 0x28, 0x7F, 0},
    {5, 0x29, 0x51, 0x28, 0, 1},       {5, 0x2A, 0x51, 0x28, 2, 2},
    {5, 0x2B, 0x51, 0x28, 1, 3},       {5, 0x2C, 0x5B, 0x28, 1, 4},
    {5, 0x2D, 0x5B, 0x28, 2, 5},       {5, 0x2E, 0x5B, 0x28, 0x7F, 6},
    {5, 0x2F, 0x5B, 0x28, 0, 7},       {5, 0x30, 0x5B, 0x29, 1, 8},
    {5, 0x31, 0x5B, 0x29, 2, 9},       {5, 0x32, 0x5B, 0x29, 0x7F, 10},
    {5, 0x33, 0x5B, 0x29, 0, 11},      {6, 0x28, 0x51, 0x28, 0x7F, 0},
    {6, 0x29, 0x51, 0x28, 0, 1},       {6, 0x2A, 0x51, 0x28, 1, 2},
    {6, 0x2B, 0x51, 0x28, 2, 3},       {6, 0x2C, 0x5B, 0x28, 1, 4},
    {6, 0x2D, 0x5B, 0x28, 2, 5},       {6, 0x2E, 0x5B, 0x28, 0x7F, 6},
    {6, 0x2F, 0x5B, 0x28, 0, 7},       {6, 0x30, 0x5B, 0x29, 1, 8},
    {6, 0x31, 0x5B, 0x29, 2, 9},       {6, 0x32, 0x5B, 0x29, 0x7F, 10},
    {6, 0x33, 0x5B, 0x29, 0, 11},      {7, 0x28, 0x5B, 0x28, 0x7F, 0},
    {7, 0x29, 0x5B, 0x28, 0, 1},       {7, 0x2A, 0x5B, 0x28, 1, 2},
    {7, 0x2B, 0x5B, 0x29, 0x7F, 3},    {7, 0x2C, 0x5B, 0x29, 0, 4},
    {7, 0x2D, 0x5B, 0x2A, kDirect, 0}, {7, 0x2E, 0x5B, 0x28, 2, 6},
};

// The fans the older read map put at another input (layout, register, input
// there, input now): as read there they showed another fan's count.
struct MovedFan {
    int layout;
    uint8_t reg;
    int older;
    int now;
};
const MovedFan kMovedFans[] = {
    {5, 0x2C, 0x7F, 1}, {5, 0x2D, 0, 2},    {5, 0x2E, 1, 0x7F}, {5, 0x2F, 2, 0},
    {5, 0x30, 0x7F, 1}, {5, 0x31, 0, 2},    {5, 0x32, 1, 0x7F}, {5, 0x33, 2, 0},
    {6, 0x2C, 0x7F, 1}, {6, 0x2D, 0, 2},    {6, 0x2E, 1, 0x7F}, {6, 0x2F, 2, 0},
    {6, 0x30, 0x7F, 1}, {6, 0x31, 0, 2},    {6, 0x32, 1, 0x7F}, {6, 0x33, 2, 0},
    {7, 0x29, 0x7F, 0}, {7, 0x2A, 0x7F, 1}, {7, 0x2B, 0, 0x7F}, {7, 0x2E, 0x7F, 2},
};

// Layouts that share another's table.
int FanTableOf(int layout) {
    // Layouts 3, 9 and 12 expect the fans of layout 0, and 8 those of layout 1, so editing those
    // rows of kFanCases changes these expectations too.
    switch (layout) {
        case 3:
        case 9:
        case 12:
            return 0;
        case 8:
            return 1;
        default:
            return layout;
    }
}

// A null result is an expectation of its own: the layout has no fan at that register, as with
// layout 0 and 0x2C.
const FanCase* FindFan(int layout, uint8_t reg) {
    for (const FanCase& c : kFanCases) {
        if (c.layout == FanTableOf(layout) && c.reg == reg)
            return &c;
    }
    return nullptr;
}

TEST_F(MonitorTest, FanLayoutsByRegisterAndMultiplexerInput) {
    for (int layout : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12}) {
        Caps().nFanLayout = layout;
        for (int reg = 0x28; reg <= 0x33; ++reg) {
            const FanCase* c = FindFan(layout, static_cast<uint8_t>(reg));
            for (int input : {0x7F, 0, 1, 2}) {
                SCOPED_TRACE(::testing::Message() << "layout " << layout << " reg 0x" << std::hex
                                                  << reg << " input 0x" << input);
                ucCurrentChassisFan = static_cast<uint8_t>(input);
                // Each slot gets its own mark, so a cached answer tells where it came from: 0xC4
                // is slot 4. The marks are written again on each pass because a successful read
                // replaces the one in its slot.
                for (int s = 0; s < kChassisFans; ++s)
                    ucChassisFanSpeed[s] = static_cast<uint8_t>(0xC0 + s);
                uint8_t value = 0xEE;
                int32_t rc = HW_IOR(reg, &value);
                if (!c) {
                    // A register without a fan counts as a failure, yet the byte is still set to 0
                    // and the bus is left alone.
                    EXPECT_EQ(rc, 0);
                    EXPECT_EQ(value, 0);
                    EXPECT_TRUE(SmbusTrace().empty());
                    continue;
                }
                EXPECT_EQ(rc, 1);
                // A shared input can be counted only while the multiplexer selects it. Layout 5
                // register 0x2C reads the chip at input 1; at 0x7F, 0 and 2 it gives the count in
                // slot 4.
                if (c->input == kDirect || c->input == input) {
                    EXPECT_TRUE(ReadOnce(c->device, c->devReg));
                    EXPECT_EQ(value, Device(c->device).regs[c->devReg]);
                    if (c->input != kDirect) {
                        EXPECT_EQ(ucChassisFanSpeed[c->slot], value);
                    }
                } else {
                    EXPECT_TRUE(SmbusTrace().empty());
                    EXPECT_EQ(value, 0xC0 + c->slot);
                }
            }
        }
    }
}

TEST_F(MonitorTest, FansMovedFromTheOlderReadMap) {
    for (const MovedFan& m : kMovedFans) {
        SCOPED_TRACE(::testing::Message()
                     << "layout " << m.layout << " reg 0x" << std::hex << int(m.reg));
        const FanCase* c = FindFan(m.layout, m.reg);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->input, m.now);
        Caps().nFanLayout = m.layout;
        ucCurrentChassisFan = static_cast<uint8_t>(m.older);
        ucChassisFanSpeed[c->slot] = 0xC7;
        uint8_t value = 0;
        EXPECT_EQ(HW_IOR(m.reg, &value), 1);
        EXPECT_EQ(value, 0xC7);  // at its older input the register counts another fan
        EXPECT_TRUE(SmbusTrace().empty());
    }
}

// Under layout 1 registers 0x2A and 0x2B both count at chip register 0x2A, at inputs 0x7F and 0.
// The zero expected for 0x2B before input 0 is selected holds only if the cache is clear when the
// test starts.
TEST_F(MonitorTest, SharedInputCacheStartsAtZeroAndForgetsAFailedRead) {
    Caps().nFanLayout = 1;
    Device(0x5B).regs[0x2A] = 0x61;
    ucCurrentChassisFan = 0x7F;
    uint8_t value = 0xEE;
    EXPECT_EQ(HW_IOR(0x2A, &value), 1);  // fan 3 read and cached
    EXPECT_EQ(value, 0x61);
    EXPECT_EQ(HW_IOR(0x2B, &value), 1);  // fan 4 never seen at input 0
    EXPECT_EQ(value, 0);
    ucCurrentChassisFan = 0;
    Device(0x5B).regs[0x2A] = 0x75;
    EXPECT_EQ(HW_IOR(0x2B, &value), 1);
    EXPECT_EQ(value, 0x75);
    ucCurrentChassisFan = 0x7F;
    EXPECT_EQ(HW_IOR(0x2B, &value), 1);  // the cache answers at the other input
    EXPECT_EQ(value, 0x75);

    Detach(0x5B);
    ucCurrentChassisFan = 0;
    EXPECT_EQ(HW_IOR(0x2B, &value), 0);
    EXPECT_EQ(value, 0);
    // The old 0x75 must be gone, or a read at another input would return it as a current count.
    EXPECT_EQ(ucChassisFanSpeed[3], 0);
}

// --- divisors ---

struct DivisorField {
    uint8_t device;  // 0: not listed
    uint8_t reg;
    int shift;
};
// In the names below, A is register 0x47 and B register 0x4B of device 0x5B, S is register 0x47 of
// device 0x51, and the digit is the shift. N has no field and reads as a divisor of 2.
constexpr DivisorField N{0, 0, 0};
constexpr DivisorField A4{0x5B, 0x47, 4};
constexpr DivisorField A6{0x5B, 0x47, 6};
constexpr DivisorField B6{0x5B, 0x4B, 6};
constexpr DivisorField S4{0x51, 0x47, 4};
constexpr DivisorField S6{0x51, 0x47, 6};

struct DivisorCase {
    int layout;
    int scheme;
    DivisorField fields[9];  // F1-F8, then F9-FC
};
// Layout 0 appears with three schemes: 0 is the plain order, 3 moves the first three divisors to
// A6, B6 and A4, and 6 swaps the first two. In layouts 4 to 7 several registers share one field.
const DivisorCase kDivisorCases[] = {
    {0, 0, {A4, A6, B6, B6, N, N, N, N, N}},      {1, 1, {A4, A6, B6, B6, N, N, N, N, N}},
    {3, 4, {A4, A6, B6, B6, N, N, N, N, N}},      {8, 7, {A4, A6, B6, B6, N, N, N, N, N}},
    {0, 3, {A6, B6, A4, B6, N, N, N, N, N}},      {0, 6, {A6, A4, B6, B6, N, N, N, N, N}},
    {2, 0, {A4, A6, S4, S6, N, N, N, N, N}},      {4, 0, {A4, A6, B6, B6, B6, N, N, N, N}},
    {5, 0, {S4, S4, S4, S4, A4, A4, A4, A4, A6}}, {6, 0, {S4, S4, S4, S4, A4, A4, A4, A4, A6}},
    {7, 0, {A4, A4, S4, A6, A6, B6, A4, N, N}},
};

TEST_F(MonitorTest, DivisorFieldsByLayoutAndScheme) {
    // Bits 4-5 and 6-7 of each register hold different divisors.
    for (uint8_t dev : {0x5B, 0x51}) {
        // 0xD0 has 01 in bits 4-5 and 11 in bits 6-7; 0x60 has 10 and 01. Some divisors still
        // coincide, 2 in both devices for example, so ReadOnce is needed to prove the device and
        // register.
        Device(dev).regs[0x47] = dev == 0x5B ? 0xD0 : 0x60;  // 2 and 8 / 4 and 2
        Device(dev).regs[0x4B] = 0x80;                       // bits 6-7: 4
    }
    for (const DivisorCase& c : kDivisorCases) {
        Caps().nFanLayout = c.layout;
        Caps().nFanDivisorScheme = c.scheme;
        for (int reg = 0xF1; reg <= 0xFC; ++reg) {
            SCOPED_TRACE(::testing::Message() << "layout " << c.layout << " scheme " << c.scheme
                                              << " reg 0x" << std::hex << reg);
            // F9 to FC share the last entry: 0xFC gives min(11, 8) = 8.
            const DivisorField& f = c.fields[std::min(reg - 0xF1, 8)];
            uint8_t value = 0xEE;
            EXPECT_EQ(HW_IOR(reg, &value), 1);
            if (f.device == 0) {
                // A divisor with no field succeeds with 2 and no transfer, unlike a fan the layout
                // lacks, which returns 0.
                EXPECT_EQ(value, 2);
                EXPECT_TRUE(SmbusTrace().empty());
            } else {
                EXPECT_TRUE(ReadOnce(f.device, f.reg));
                EXPECT_EQ(value, 1 << ((Device(f.device).regs[f.reg] >> f.shift) & 3));
            }
        }
    }
}

TEST_F(MonitorTest, FailedDivisorReadGivesTwo) {
    Caps().nFanLayout = 0;
    Detach(0x5B);
    uint8_t value = 0xEE;
    // The call reports the failure but still leaves 2 in the byte, so it does not hand out a
    // divisor of 0.
    EXPECT_EQ(HW_IOR(0xF1, &value), 0);
    EXPECT_EQ(value, 2);
    // Divisors 1, 2, 4 and 8 from the four field values.
    board_->smbus().Attach(0, 0x2D, &Device(0x5B));
    // Under layout 0 register 0xF1 is bits 4-5 of chip register 0x47, so field 3 is stored as 0x30
    // and reads back as 1 << 3 = 8.
    for (int field = 0; field < 4; ++field) {
        Device(0x5B).regs[0x47] = static_cast<uint8_t>(field << 4);
        EXPECT_EQ(HW_IOR(0xF1, &value), 1);
        EXPECT_EQ(value, 1 << field);
    }
}

// --- registers that go elsewhere ---

TEST_F(MonitorTest, VcoreAndCpuTemperatureRemaps) {
    struct Case {
        int reg;
        int vcore2AsVcore1;
        int sensor;
        int xeon533;
        uint8_t device;
        uint8_t devReg;
    };
    // Sensor 0 reads 0x93 and 0x91, sensor 1 reads 0x31 and 0x33, each with either xeon533 value.
    // For sensor 2 it matters: 0x31 and 0x9C without it, 0x93 and 0x91 with it. The last rows
    // check that other registers stay on the board monitor.
    const Case cases[] = {
        {0x21, 0, 0, 0, 0x5B, 0x21}, {0x21, 1, 0, 0, 0x5B, 0x20}, {0x20, 1, 0, 0, 0x5B, 0x20},
        {0x50, 0, 0, 0, 0x93, 0x00}, {0x50, 0, 0, 1, 0x93, 0x00}, {0x50, 0, 1, 0, 0x31, 0x00},
        {0x50, 0, 1, 1, 0x31, 0x00}, {0x50, 0, 2, 0, 0x31, 0x00}, {0x50, 0, 2, 1, 0x93, 0x00},
        {0x51, 0, 0, 0, 0x91, 0x00}, {0x51, 0, 0, 1, 0x91, 0x00}, {0x51, 0, 1, 0, 0x33, 0x00},
        {0x51, 0, 1, 1, 0x33, 0x00}, {0x51, 0, 2, 0, 0x9C, 0x00}, {0x51, 0, 2, 1, 0x91, 0x00},
        {0x27, 1, 2, 1, 0x5B, 0x27}, {0x42, 0, 0, 0, 0x5B, 0x42}, {0x46, 0, 0, 0, 0x5B, 0x46},
        {0x4B, 0, 0, 0, 0x5B, 0x4B}, {0x58, 0, 0, 0, 0x5B, 0x58},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << std::hex << "reg 0x" << c.reg << " vcore2 " << c.vcore2AsVcore1
                     << " sensor " << c.sensor << " xeon533 " << c.xeon533);
        Caps().bVcore2AsVcore1 = c.vcore2AsVcore1;
        Caps().nCPUTempSensor = c.sensor;
        XEON_533 = c.xeon533;
        uint8_t value = 0;
        EXPECT_EQ(HW_IOR(c.reg, &value), 1);
        EXPECT_TRUE(ReadOnce(c.device, c.devReg));
        EXPECT_EQ(value, Device(c.device).regs[c.devReg]);
    }
}

TEST_F(MonitorTest, HQ3RegistersAreTranslated) {
    g_MBConf.WBLM78Connect = kMonitorHQ3;
    Device(0xEF).regs[0xA1] = 0x9C;  // bits 4-5: 1 (divisor 2), bits 6-7: 2 (divisor 4)
    struct Case {
        int model;
        int reg;
        int hq3Reg;  // -1: not supported, reads 0
        uint8_t expected;
    };
    const uint8_t* hq3 = Device(0xEF).regs.data();
    // The model decides 0x27, which is chip register 0x13 on model 30 and not supported on 15;
    // 0x50 is register 0x27 on both. 0xF1 and 0xF2 share register 0xA1 and take bits 4-5 and 6-7,
    // so 0x9C gives 2 and 4.
    const Case cases[] = {
        {15, 0x00, 0x00, hq3[0x00]}, {15, 0x01, 0x01, hq3[0x01]}, {15, 0x20, 0x20, hq3[0x20]},
        {15, 0x22, 0x22, hq3[0x22]}, {15, 0x23, 0x23, hq3[0x23]}, {15, 0x24, 0x24, hq3[0x24]},
        {15, 0x28, 0x28, hq3[0x28]}, {15, 0x29, 0x29, hq3[0x29]}, {15, 0x50, 0x27, hq3[0x27]},
        {30, 0x50, 0x27, hq3[0x27]}, {30, 0x27, 0x13, hq3[0x13]}, {15, 0x27, -1, 0},
        {15, 0xF1, 0xA1, 2},         {15, 0xF2, 0xA1, 4},         {15, 0x21, -1, 0},
        {15, 0x2A, -1, 0},           {15, 0x51, -1, 0},           {15, 0xF3, -1, 0},
        {15, 0x42, -1, 0},           {15, 0x26, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "model " << c.model << " reg 0x" << std::hex << c.reg);
        g_nSysModelIndex = c.model;
        uint8_t value = 0xEE;
        // An unsupported register still succeeds here, with 0 in the byte, while a fan missing
        // from a layout makes the call return 0.
        EXPECT_EQ(HW_IOR(c.reg, &value), 1);
        EXPECT_EQ(value, c.expected);
        if (c.hq3Reg < 0) {
            EXPECT_TRUE(SmbusTrace().empty());
        } else {
            EXPECT_TRUE(ReadOnce(0xEF, static_cast<uint8_t>(c.hq3Reg)));
        }
    }
    // A failed HQ3 read is reported, and its byte is not translated.
    Detach(0xEF);
    uint8_t value = 0;
    // The model is still 15 from the last row. Converting a zero byte would give 1 << 0 = 1, so a
    // result of 0 shows that the divisor step was skipped.
    EXPECT_EQ(HW_IOR(0xF1, &value), 0);
    EXPECT_EQ(value, 0);
}

// The board monitor's ISA index/data ports.
class IsaMonitor : public sim::PortDevice {
  public:
    // Offset 0 is the index and offset 1 the data, so reading a register takes two accesses: write
    // its number to 0x295, then read 0x296.
    uint8_t Read(uint16_t offset) override { return offset == 1 ? regs[index] : index; }
    void Write(uint16_t offset, uint8_t value) override {
        if (offset == 0)
            index = value;
        else
            regs[index] = value;
    }
    uint8_t index = 0;
    std::array<uint8_t, 256> regs{};
};

TEST_F(MonitorTest, IsaPathSendsEveryRegisterButTheCpuTemperatures) {
    IsaMonitor isa;
    // 0xFF - r flips every bit of r, so it differs from register r of device 0x5B, which holds r
    // itself.
    for (int r = 0; r < 256; ++r) isa.regs[r] = static_cast<uint8_t>(0xFF - r);
    board_->ports().Claim(0x295, 2, &isa);
    g_MBConf.IsaPath = 1;
    Caps().nFanLayout = 5;  // would send fans elsewhere on the SMBus path
    Caps().bVcore2AsVcore1 = 1;
    // Fan and divisor numbers are not mapped on this path and go to the chip as they are: 0xF1
    // gives 0xFF - 0xF1 = 0x0E, not a divisor.
    for (int reg : {0x20, 0x21, 0x27, 0x28, 0x33, 0xF1, 0xFC, 0x42}) {
        uint8_t value = 0;
        EXPECT_EQ(HW_IOR(reg, &value), 1) << reg;
        EXPECT_EQ(value, 0xFF - reg) << reg;
        char index[32];
        std::snprintf(index, sizeof index, "out 0x0295 0x%02x", reg);
        EXPECT_EQ(PortTrace(), (std::vector<std::string>{index, "in 0x0296"})) << reg;
        EXPECT_TRUE(SmbusTrace().empty()) << reg;
    }
    // The two CPU temperatures still use the SMBus, at the devices expected for sensor setting 0.
    for (int reg : {0x50, 0x51}) {
        uint8_t value = 0;
        EXPECT_EQ(HW_IOR(reg, &value), 1) << reg;
        EXPECT_TRUE(ReadOnce(reg == 0x50 ? 0x93 : 0x91, 0)) << reg;
    }
    // isa is local and the board outlives it, so the claim must end here. A fatal ASSERT after the
    // claim would return early and skip this line; keep the checks as EXPECTs.
    board_->ports().Release(&isa);
}

TEST_F(MonitorTest, IsaPathProbeAndModuleParameter) {
    IsaMonitor isa;
    isa.regs[0x27] = 0x1E;
    struct Case {
        bool answers;
        // -1 leaves the decision to the probe. 0 switches the path off and 1 or 7 switches it on,
        // whatever answers at the ports; 7 is stored as 1.
        int32_t param;
        int32_t expected;
    };
    for (Case c : {Case{true, -1, 1}, Case{false, -1, 0}, Case{true, 0, 0}, Case{false, 1, 1},
                   Case{true, 1, 1}, Case{false, 0, 0}, Case{true, 7, 1}}) {
        if (c.answers)
            board_->ports().Claim(0x295, 2, &isa);
        isapath = c.param;
        // Not an expected result, so the check fails if HaveISAPath leaves the setting as it was.
        g_MBConf.IsaPath = 5;
        HaveISAPath();
        EXPECT_EQ(g_MBConf.IsaPath, c.expected) << c.answers << " " << c.param;
        board_->ports().Release(&isa);
    }
}

// --- intrusion ---

class IntrusionTest : public MonitorTest {
  protected:
    void SetUp() override {
        MonitorTest::SetUp();
        // Has to follow the base SetUp, which turns this off.
        g_MBConf.LM78ChassisIntrusionExist = 1;
    }
    uint8_t Read42(uint8_t raw, int32_t* rc = nullptr) {
        Device(0x5B).regs[0x42] = raw;
        uint8_t value = 0xEE;
        int32_t r = HW_IOR(0x42, &value);
        if (rc)
            *rc = r;
        return value;
    }
    // Moves time on so that the next read (two ticks of transfer) sees `at`.
    void ReadAt(uint64_t at) { board_->clock().Advance(static_cast<long>(at - Ticks() - 2)); }
};

TEST_F(IntrusionTest, ClearRegisterAnswersWithoutTheBus) {
    uint8_t value = 0;
    EXPECT_EQ(HW_IOR(0x46, &value), 1);
    EXPECT_EQ(value, 0x46);
    // The value alone proves little, since the chip's register 0x46 also holds 0x46 in this
    // fixture. The empty traces show that the answer did not come from there.
    EXPECT_TRUE(SmbusTrace().empty());
    EXPECT_TRUE(PortTrace().empty());
}

TEST_F(IntrusionTest, OpeningShowsAtOnceClosingAfterTheDebounce) {
    EXPECT_EQ(Read42(0xEF), 0x00);  // only bit 4 counts
    EXPECT_EQ(Read42(0x10), 0x10);
    EXPECT_EQ(Read42(0xFF), 0x10);
    EXPECT_EQ(Read42(0x00), 0x10);  // closed: the debounce starts
    ASSERT_EQ(ChassisStatus.debouncing, 1);
    EXPECT_EQ(ChassisStatus.deadline - ChassisStatus.start, 200);
    auto deadline = static_cast<uint64_t>(ChassisStatus.deadline);
    // With D as the deadline, the clock moves to D - 4, the first read ends at D - 2 and still
    // reports open, and the next ends at D. Closed is thus reported from the deadline on, not a
    // tick later.
    ReadAt(deadline - 2);
    EXPECT_EQ(Read42(0x00), 0x10);
    ASSERT_EQ(Ticks(), deadline - 2);
    EXPECT_EQ(Read42(0x00), 0x00);  // read at the deadline itself
    ASSERT_EQ(Ticks(), deadline);
    EXPECT_EQ(ChassisStatus.debouncing, 0);
}

TEST_F(IntrusionTest, ReopeningDuringTheDebounceStartsItAgain) {
    EXPECT_EQ(Read42(0x10), 0x10);
    EXPECT_EQ(Read42(0x00), 0x10);
    auto firstDeadline = static_cast<uint64_t>(ChassisStatus.deadline);
    EXPECT_EQ(Read42(0x10), 0x10);
    EXPECT_EQ(ChassisStatus.debouncing, 0);
    // Fifty ticks past the first deadline: had it survived the reopening, the closed reading below
    // would be reported at once.
    ReadAt(firstDeadline + 50);
    EXPECT_EQ(Read42(0x00), 0x10);  // a fresh debounce, not the old deadline
    EXPECT_EQ(ChassisStatus.debouncing, 1);
    EXPECT_GT(static_cast<uint64_t>(ChassisStatus.deadline), firstDeadline + 50);
}

TEST_F(IntrusionTest, FailedReadKeepsTheReportedState) {
    EXPECT_EQ(Read42(0x10), 0x10);
    Detach(0x5B);
    for (int i = 0; i < 3; ++i) {
        int32_t rc = 1;
        EXPECT_EQ(Read42(0x00, &rc), 0x10);
        EXPECT_EQ(rc, 0);
        // 300 ticks exceed the 200 of the debounce. If a failed read counted as closed, the second
        // pass would already report 0x00.
        board_->clock().Advance(300);
    }
    EXPECT_EQ(ChassisStatus.state, 1);
    EXPECT_EQ(ChassisStatus.debouncing, 0);
}

TEST_F(IntrusionTest, FilterNeedsAMonitorAndTheIntrusionInput) {
    struct Case {
        int32_t monitor;
        int32_t intrusion;
    };
    for (Case c : {Case{kMonitorHX5810F, 0}, Case{kMonitorNone, 1}}) {
        g_MBConf.WBLM78Connect = c.monitor;
        g_MBConf.LM78ChassisIntrusionExist = c.intrusion;
        // Without the filter the raw byte comes through with all its bits; the filter would turn
        // 0xEF into 0x00.
        EXPECT_EQ(Read42(0xEF), 0xEF);
        uint8_t value = 0;
        EXPECT_EQ(HW_IOR(0x46, &value), 1);
        EXPECT_EQ(value, Device(0x5B).regs[0x46]);
        SmbusTrace();
    }
    EXPECT_EQ(ChassisStatus.state, 0);
}

TEST_F(IntrusionTest, IsaPathIsFilteredToo) {
    IsaMonitor isa;
    isa.regs[0x42] = 0x10;
    board_->ports().Claim(0x295, 2, &isa);
    g_MBConf.IsaPath = 1;
    uint8_t value = 0;
    EXPECT_EQ(HW_IOR(0x42, &value), 1);
    EXPECT_EQ(value, 0x10);
    isa.regs[0x42] = 0xEF;
    EXPECT_EQ(HW_IOR(0x42, &value), 1);
    EXPECT_EQ(value, 0x10);  // still debouncing
    // Empties the port trace, so that the check after the next read covers 0x46 alone.
    PortTrace();
    EXPECT_EQ(HW_IOR(0x46, &value), 1);
    EXPECT_EQ(value, 0x46);
    EXPECT_TRUE(PortTrace().empty());
    board_->ports().Release(&isa);
}

}  // namespace
}  // namespace qarn
