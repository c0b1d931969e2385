// Fan speed grades, divisors and the intrusion clear against the simulated
// monitors: which PWM register a grade reaches, what lands in it, and when
// nothing is written.
#include "driver/intrusion_fans.h"

#include <sstream>

#include "boardconf_fixture.h"
#include "driver/orlo.h"
#include "driver/smbus.h"
#include "sim/monitor.h"

namespace qarn {
namespace {

using namespace orlo;

// A register file that can refuse writes, as a device that stops answering
// between the read and the write of a read-modify-write.
class FlakyDevice : public RegisterDevice {
  public:
    bool WriteByteData(uint8_t command, uint8_t value) override {
        return !failWrites && RegisterDevice::WriteByteData(command, value);
    }
    bool failWrites = false;
};

class FanGradeTest : public BoardConfTest {
  protected:
    void SetUp() override {
        BoardConfTest::SetUp();
        UseBareBoard();
        smb_main();
        Attach(0, 0x5A, &hx_);
        Attach(0, 0x50, &w82_);
        ResetIntrusionFansState();
    }
    // The byte-data writes since the last look, as "ADDR8/REG=VALUE".
    std::vector<std::string> Writes() {
        std::vector<std::string> out;
        for (const sim::SmbusTransfer& t : SmbusTrace()) {
            if (t.protocol != sim::SmbusProtocol::kWriteByteData || !t.ack)
                continue;
            char text[32];
            std::snprintf(text, sizeof text, "%02X/%02X=%02X", t.address << 1, t.command, t.data);
            out.push_back(text);
        }
        return out;
    }

    FlakyDevice hx_, w82_;
};

// The PWM output of each fan, transcribed per layout (and divisor scheme
// for the layouts without a row of their own): A59/A5A the HX5810F's
// registers, W5A/W5B the W83782D's, "-" none.
struct GradeRow {
    int32_t layout;
    int32_t scheme;
    const char* fans;
};
// clang-format off
const GradeRow kGradeRows[] = {
    {2, 0, "A59 A5A W5B W5A -   -   -   -   -   -   -   -"},
    {5, 2, "A59 A59 A5A A5A W5B W5B W5B W5B W5A W5A W5A W5A"},
    {6, 5, "A5A A59 A5A A59 W5B W5B W5B W5B W5A W5A W5A W5A"},
    {7, 0, "A59 A59 A59 A59 A59 A59 A5A -   -   -   -   -"},
    {0, 3, "A59 A5A A59 A59 -   -   -   -   -   -   -   -"},
    {1, 4, "A59 A59 A5A A59 -   -   -   -   -   -   -   -"},
    {0, 6, "A59 A59 A5A A59 -   -   -   -   -   -   -   -"},
    {0, 0, "A59 A5A A5A A5A -   -   -   -   -   -   -   -"},
    {4, 1, "A59 A5A A5A A5A -   -   -   -   -   -   -   -"},
    {8, 7, "A59 A5A A5A A5A -   -   -   -   -   -   -   -"},
    {3, 4, "A59 A59 A5A A59 -   -   -   -   -   -   -   -"},
};
// clang-format on

TEST_F(FanGradeTest, EachFanReachesItsLayoutsPwmRegister) {
    for (const GradeRow& row : kGradeRows) {
        Caps().nFanLayout = row.layout;
        Caps().nFanDivisorScheme = row.scheme;
        std::istringstream fans(row.fans);
        std::string pwm;
        for (int fan = 0; fans >> pwm; ++fan) {
            SCOPED_TRACE(::testing::Message()
                         << "layout " << row.layout << " scheme " << row.scheme << " fan " << fan);
            hx_.regs.fill(0);
            w82_.regs.fill(0);
            StartTrace();
            int32_t rc = SetMBFanSpeedGrade(fan, 7);
            std::vector<std::string> writes = Writes();
            if (pwm == "-") {
                EXPECT_EQ(rc, 0);
                EXPECT_TRUE(writes.empty());
                EXPECT_EQ(_SystemFanSpeedGrade[fan], 7);  // stored all the same
                continue;
            }
            EXPECT_EQ(rc, 1);
            const std::string reg = pwm.substr(1);
            // The HX5810F keeps bits 4-6 and sets the enable bit; the
            // W83782D takes the grade as the high nibble of its duty.
            const std::string expected = pwm[0] == 'A' ? "5A/" + reg + "=87" : "50/" + reg + "=7F";
            EXPECT_EQ(writes, std::vector<std::string>{expected});
        }
        ResetIntrusionFansState();
    }
}

TEST_F(FanGradeTest, GradesThatWriteNothing) {
    Caps().nFanLayout = 0;
    StartTrace();
    EXPECT_EQ(SetMBFanSpeedGrade(0, 16), 0);
    EXPECT_EQ(SetMBFanSpeedGrade(12, 3), 0);
    EXPECT_EQ(SetMBFanSpeedGrade(-1, 3), 0);
    EXPECT_EQ(SetMBFanSpeedGrade(0, 10), 1);  // every fan starts at grade 10
    EXPECT_TRUE(SmbusTrace().empty());
    EXPECT_EQ(SetMBFanSpeedGrade(0, 4), 1);
    SmbusTrace();
    EXPECT_EQ(SetMBFanSpeedGrade(0, 4), 1);  // the same grade again
    EXPECT_TRUE(SmbusTrace().empty());
}

TEST_F(FanGradeTest, AFailedWriteIsTriedAgainByTheNextRequest) {
    Caps().nFanLayout = 2;
    // Fan 2 is the W83782D's 0x5B: one write, no read.
    w82_.failWrites = true;
    StartTrace();
    EXPECT_EQ(SetMBFanSpeedGrade(2, 7), 1);
    EXPECT_TRUE(Writes().empty());
    w82_.failWrites = false;
    EXPECT_EQ(SetMBFanSpeedGrade(2, 7), 1);
    EXPECT_EQ(Writes(), std::vector<std::string>{"50/5B=7F"});

    // Fan 0 is the HX5810F's 0x59: a failed read writes nothing (a guessed
    // byte would clear the other settings), and the next request reads again.
    board_->smbus().Detach(&hx_);
    EXPECT_EQ(SetMBFanSpeedGrade(0, 3), 1);
    EXPECT_TRUE(Writes().empty());
    board_->smbus().Attach(0, 0x2D, &hx_);
    hx_.regs[0x59] = 0x3A;
    EXPECT_EQ(SetMBFanSpeedGrade(0, 3), 1);
    EXPECT_EQ(Writes(), std::vector<std::string>{"5A/59=B3"});
}

// The grade on the simulated chips, with their own register behaviour.
class SimFanGradeTest : public BoardConfTest {
  protected:
    void SetUp() override {
        BoardConfTest::SetUp();
        UseProfileText(
            "model Bare\n"
            "dmi board-manufacturer MORVATH\n"
            "chip ich-smbus\n"
            "chip pc97317\n"
            "chip hx5810f smbus=0:0x5A isa=0x295 input.chassis=chassis input.fan1=fan.1\n"
            "chip w83782d smbus=0:0x50 input.fan1=fan.2 tie.fan1=pwm.0x5a.0x59\n"
            "input chassis 0/1 0\n"
            "input fan.1 rpm 4500\n"
            "input fan.2 rpm 9000\n");
        smb_main();
        ResetIntrusionFansState();
        hx_ = Chip<sim::W8378x>();
        for (sim::PlacedChip* placed : board_->chips())
            if (auto* c = dynamic_cast<sim::W8378x*>(placed->chip());
                c && c->kind() == sim::W8378xKind::kW83782D)
                w82_ = c;
    }
    sim::W8378x* hx_ = nullptr;
    sim::W8378x* w82_ = nullptr;
};

TEST_F(SimFanGradeTest, TheGradeLandsInTheLowNibbleAndSlowsTheTiedFan) {
    Caps().nFanLayout = 2;
    const uint8_t full = w82_->ReadRegister(0x28);  // the output is off: full speed
    EXPECT_EQ(full, 75);
    hx_->WriteRegister(0x59, 0x3A);
    EXPECT_EQ(SetMBFanSpeedGrade(0, 5), 1);
    EXPECT_EQ(hx_->ReadRegister(0x59), 0xB5);
    EXPECT_EQ(w82_->ReadRegister(0x28), full * 3);  // a third of the speed
    EXPECT_EQ(SetMBFanSpeedGrade(0, 15), 1);
    EXPECT_EQ(w82_->ReadRegister(0x28), full);
    EXPECT_EQ(SetMBFanSpeedGrade(3, 7), 1);
    EXPECT_EQ(w82_->ReadRegister(0x5A), 0x7F);
}

TEST_F(SimFanGradeTest, DivisorsOnlyOnTheFennocN) {
    struct Case {
        int32_t fan, divisor;
        bool second;  // the W83782D, else the HX5810F
        uint8_t field;
        int shift;
    };
    const Case cases[] = {
        {1, 8, true, 3, 4},
        {2, 1, false, 0, 4},
        {3, 4, false, 2, 6},
        {3, 2, false, 1, 6},
    };
    MODEL_SetModelParameters(23);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fan * 10 + c.divisor);
        sim::W8378x* chip = c.second ? w82_ : hx_;
        SetDivisor(c.fan, c.divisor);
        EXPECT_EQ((chip->ReadRegister(0x47) >> c.shift) & 3, c.field);
    }
    StartTrace();
    SetDivisor(4, 2);
    SetDivisor(1, 3);
    EXPECT_TRUE(SmbusTrace().empty());
    MODEL_SetModelParameters(18);
    SetDivisor(1, 2);
    EXPECT_TRUE(SmbusTrace().empty());
}

TEST_F(SimFanGradeTest, AFailedDivisorReadWritesNothing) {
    MODEL_SetModelParameters(23);
    board_->smbus().Detach(board_->smbus().DeviceAt(0, 0x28));  // the W83782D
    StartTrace();
    SetDivisor(1, 8);
    for (const sim::SmbusTransfer& t : SmbusTrace())
        EXPECT_NE(t.protocol, sim::SmbusProtocol::kWriteByteData);
}

TEST_F(SimFanGradeTest, IntrusionClearOnTheIsaPath) {
    g_MBConf.IsaPath = 1;
    hx_->WriteRegister(0x46, 0x01);
    StartTrace();
    ClearChassisIntrusion();
    EXPECT_EQ(PortTrace(), (std::vector<std::string>{"out 0x0295 0x46", "in 0x0296",
                                                     "out 0x0295 0x46", "out 0x0296 0x81"}));
    EXPECT_TRUE(SmbusTrace().empty());
}

TEST_F(SimFanGradeTest, IntrusionClearOnTheSmbusClearsTheLatchOnlyWhileClosed) {
    g_MBConf.IsaPath = 0;
    board_->inputs().Set("chassis", 1);
    board_->inputs().Set("chassis", 0);
    EXPECT_EQ(hx_->ReadRegister(0x42) & 0x10, 0x10);  // latched while it was open
    ClearChassisIntrusion();
    EXPECT_EQ(hx_->ReadRegister(0x42) & 0x10, 0);
    board_->inputs().Set("chassis", 1);
    ClearChassisIntrusion();
    EXPECT_EQ(hx_->ReadRegister(0x42) & 0x10, 0x10);  // still open: latched again

    // Without the monitor's answer the clear bit alone is written.
    auto* monitor = board_->smbus().DeviceAt(0, 0x2D);
    board_->smbus().Detach(monitor);
    StartTrace();
    ClearChassisIntrusion();
    std::vector<sim::SmbusTransfer> trace = SmbusTrace();
    ASSERT_EQ(trace.size(), 2u);
    EXPECT_EQ(trace[1].command, 0x46);
    EXPECT_EQ(trace[1].data, 0x80);
}

}  // namespace
}  // namespace qarn
