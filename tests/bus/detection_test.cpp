// Detection at load: the Super-I/O kind and its bases, the board monitor
// type, and the two lines of a board without a monitor.
#include "bus_fixture.h"
#include "driver/monitor.h"
#include "driver/orlo.h"
#include "driver/smbus.h"
#include "sim/pc87366.h"
#include "sim/superio.h"

namespace qarn {

using namespace orlo;
namespace {

TEST_F(BusTest, ProfilesDetectTheirSuperIoAndMonitor) {
    struct Case {
        const char* profile;
        int32_t select;
        int32_t monitor;
    };
    // Each profile pins both results of one smb_main() run, so a change to either detection shows
    // up against a named board.
    const Case cases[] = {
        {"halvor", kSelectPC97317, kMonitorHX5810F},    // vendor 0x5CA3, chip id 0x31
        {"qb-41", kSelectPC87417, kMonitorHX5810F},     //
        {"qb-24", kSelectPC87417, kMonitorHX5810FAlt},  // vendor 0x12C3
        {"qb-51", kSelectPC97317, kMonitorW8378x},      // W83782D
        {"clevan", kSelectPC87366, kMonitorPC87366},    // emulated, answers 0xE9
        {"fenrow-m", kSelectOther, kMonitorHQ3},        // W83627 type: no key, no id
        {"fenrow-m2", kSelectOther, kMonitorHQ3},       //
        {"fincha", kSelectPC97317, kMonitorHX5810F},    // also on the ISA ports
    };
    for (const Case& c : cases) {
        // SetUp() runs once for the whole test, while detection leaves its results in globals.
        // Without this reset a case could pass on what the previous board left there.
        ResetModuleState();
        UseBoard(c.profile);
        // Cleared after the board is up, so the check for an empty log covers smb_main() alone.
        log_.Clear();
        smb_main();
        EXPECT_EQ(g_MBConf.SMBusSelectType, c.select) << c.profile;
        EXPECT_EQ(g_MBConf.WBLM78Connect, c.monitor) << c.profile;
        EXPECT_EQ(g_MBConf.SMBusChannel, 0) << c.profile;
        EXPECT_TRUE(log_.Text().empty()) << c.profile << ": " << log_.Text();
    }
}

TEST_F(BusTest, SuperIoBasesComeFromTheConfigurationSpace) {
    struct Case {
        const char* chip;
        int32_t select;
        int32_t cpu1Fan;
        int32_t switchBase;
    };
    // The same configured GPIO base serves as the CPU1 fan port on both chips, but as the SMBus
    // switch base on the PC87417 only; for the PC97317 that word stays 0.
    const Case cases[] = {
        {"pc97317 gpio=0xE420", kSelectPC97317, 0xE420, 0},
        {"pc87417 gpio=0xE440", kSelectPC87417, 0xE440, 0xE440},
    };
    for (const Case& c : cases) {
        ResetModuleState();
        UseProfileText(std::string("model T\nchip ich-smbus\nchip ") + c.chip + "\n");
        smb_main();
        EXPECT_EQ(g_MBConf.SMBusSelectType, c.select) << c.chip;
        EXPECT_EQ(CPU1FanSwitchPortBase, c.cpu1Fan) << c.chip;
        EXPECT_EQ(SMBusSwitchBaseAddr, c.switchBase) << c.chip;
    }

    // The PC87366 is checked apart from the table because it has two bases, one for the fans and
    // one for the voltages. Different values show that they are not swapped.
    ResetModuleState();
    UseProfileText("model T\nchip ich-smbus\nchip pc87366 fan=0x0D00 vlm=0x0D40\n");
    smb_main();
    EXPECT_EQ(PC87366FanBase, 0x0D00);
    EXPECT_EQ(PC87366VLMBase, 0x0D40);
}

TEST_F(BusTest, MonitorDetectionByIdentificationRegisters) {
    // Vendor id of device 0x5B, its chip id, then vendor and chip id of the
    // HQ3 at 0xEF (absent when 0).
    struct Case {
        uint8_t vendor;
        uint8_t chip;
        uint8_t hq3Vendor;
        uint8_t hq3Chip;
        int32_t type;
    };
    // The vendor matches on either byte of its word: 0xA3 or 0x5C of 0x5CA3, and 0x12 or 0xC3 of
    // 0x12C3. For the first vendor a chip id other than 0x31 means the W8378x, while for the
    // second it means no monitor, even with a valid HQ3 on the bus. The HQ3 is reached only when
    // 0x5B is silent, and needs both a known vendor byte and a known chip id.
    const Case cases[] = {
        {0xA3, 0x31, 0, 0, kMonitorHX5810F},    {0x5C, 0x31, 0, 0, kMonitorHX5810F},
        {0xA3, 0x30, 0, 0, kMonitorW8378x},     {0x5C, 0x10, 0, 0, kMonitorW8378x},
        {0x12, 0x31, 0, 0, kMonitorHX5810FAlt}, {0xC3, 0x31, 0, 0, kMonitorHX5810FAlt},
        {0x12, 0x30, 0x94, 0x56, kMonitorNone},  // second vendor, not the HX5810F
        {0x00, 0x00, 0x94, 0x56, kMonitorHQ3},  {0x00, 0x00, 0x5C, 0x10, kMonitorHQ3},
        {0x00, 0x00, 0x94, 0x10, kMonitorHQ3},  {0x00, 0x00, 0x94, 0x57, kMonitorNone},
        {0x00, 0x00, 0x00, 0x56, kMonitorNone},
    };
    for (const Case& c : cases) {
        ResetModuleState();
        UseBareBus();
        RegisterDevice monitor;
        // The two devices keep the vendor id in different registers, 0x4F here and 0x4E on the
        // HQ3; the chip id is at 0x58 on both.
        monitor.regs[0x4F] = c.vendor;
        monitor.regs[0x58] = c.chip;
        RegisterDevice hq3;
        hq3.regs[0x4E] = c.hq3Vendor;
        hq3.regs[0x58] = c.hq3Chip;
        // A vendor of 0 leaves the device off the bus, so its reads go unanswered instead of
        // returning zeros. Attach takes the address without the read/write bit: 0x5B >> 1 = 0x2D,
        // and likewise 0xEF >> 1 = 0x77.
        if (c.vendor != 0)
            board_->smbus().Attach(0, 0x2D, &monitor);
        if (c.hq3Vendor != 0)
            board_->smbus().Attach(0, 0x77, &hq3);
        log_.Clear();
        DetectMonitorIC();
        EXPECT_EQ(g_MBConf.WBLM78Connect, c.type)
            << std::hex << int(c.vendor) << "/" << int(c.chip) << " " << int(c.hq3Vendor) << "/"
            << int(c.hq3Chip);
        // Compares two truth values: the log must be empty when a monitor was found and must hold
        // something when none was.
        EXPECT_EQ(log_.Text().empty(), c.type != kMonitorNone);
        board_.reset();  // before the devices go
    }
}

TEST_F(BusTest, EveryProfileHasAMonitorTheDriverFinds) {
    // Runs over the list of profiles itself, so a newly added board is checked without touching
    // this test.
    for (const std::string& name : sim::ProfileNames()) {
        ResetModuleState();
        UseBoard(name);
        log_.Clear();
        smb_main();
        EXPECT_NE(g_MBConf.WBLM78Connect, kMonitorNone) << name;
        EXPECT_TRUE(log_.Text().empty()) << name << ": " << log_.Text();
        // The monitor's temperature reads on its path.
        g_MBConf.IsaPath = 0;
        uint8_t value = 0;
        // The HQ3 is asked for the CPU temperature at 0x50; the other kinds have the system
        // temperature at 0x27.
        int32_t reg = g_MBConf.WBLM78Connect == kMonitorHQ3 ? 0x50 : 0x27;
        EXPECT_EQ(HW_IOR(reg, &value), 1) << name;
    }
}

TEST_F(BusTest, EveryMonitoredRailFollowsItsBoardInput) {
    // Register, board input and two values, per monitor kind.
    struct Rail {
        int32_t reg;
        const char* input;
        int64_t a;
        int64_t b;
    };
    struct Case {
        const char* profile;
        std::vector<Rail> rails;
    };
    // Shared by the qb-51 and halvor boards, which must answer on the same register numbers
    // although their monitor types differ.
    const std::vector<Rail> w8378x = {
        {0x20, "volt.vcore1", 1500, 1700}, {0x21, "volt.vcore2", 1500, 1300},
        {0x22, "volt.3v3", 3300, 3000},    {0x23, "volt.5v", 5000, 4500},
        {0x24, "volt.12v", 12000, 11000},  {0x25, "volt.n12v", -12000, -11000},
        {0x26, "volt.n5v", -5000, -4600},  {0x27, "temp.system", 30, 45},
        {0x50, "temp.cpu1", 40, 60},       {0x51, "temp.cpu2", 41, 61},
    };
    // A profile lists only the rails checked on it. On clevan the standby voltages sit at
    // registers 0x00 and 0x05, away from the block that starts at 0x20.
    const Case cases[] = {
        {"qb-51", w8378x},
        {"halvor", w8378x},
        {"qb-44", {{0x25, "volt.n12v", -12000, -11000}, {0x26, "volt.n5v", -5000, -4600}}},
        {"clevan",
         {{0x20, "volt.vcore1", 1500, 1700},
          {0x22, "volt.3v3", 3300, 3000},
          {0x23, "volt.5v", 5000, 4500},
          {0x24, "volt.12v", 12000, 11000},
          {0x27, "temp.system", 30, 45},
          {0x50, "temp.cpu1", 40, 60},
          {0x00, "volt.5vsb", 5000, 4600},
          {0x05, "volt.3vsb", 3300, 3000}}},
        {"fenrow-m",
         {{0x20, "volt.vcore1", 1500, 1700},
          {0x22, "volt.3v3", 3300, 3000},
          {0x23, "volt.5v", 5000, 4500},
          {0x24, "volt.12v", 12000, 11000},
          {0x50, "temp.cpu1", 40, 60}}},
    };
    for (const Case& c : cases) {
        ResetModuleState();
        UseBoard(c.profile);
        smb_main();
        // Set after smb_main(), so that the reads go over the SMBus whatever the load decided; the
        // fincha board, for one, also answers on the ISA ports.
        g_MBConf.IsaPath = 0;
        for (const Rail& r : c.rails) {
            uint8_t first = 0;
            uint8_t second = 0;
            // Each register is read at two settings of its input, and the raw bytes need only
            // differ. For 0x22 that is 3300 mV and then 3000 mV. This ties the register to the
            // right input but says nothing about the scaling of the value.
            ASSERT_TRUE(board_->inputs().Set(r.input, r.a)) << c.profile << " " << r.input;
            EXPECT_EQ(HW_IOR(r.reg, &first), 1) << c.profile << " " << r.input;
            ASSERT_TRUE(board_->inputs().Set(r.input, r.b));
            EXPECT_EQ(HW_IOR(r.reg, &second), 1) << c.profile << " " << r.input;
            EXPECT_NE(first, second) << c.profile << " " << r.input;
        }
    }
}

TEST_F(BusTest, BoardWithoutMonitorSaysSoAndGoesOn) {
    UseBareBus();
    smb_main();
    // With no Super-I/O chip to identify, the select type falls back to kSelectOther, the same
    // value the W83627 boards get.
    EXPECT_EQ(g_MBConf.SMBusSelectType, kSelectOther);
    EXPECT_EQ(g_MBConf.WBLM78Connect, kMonitorNone);
    // The whole log is compared, so the order, the level prefix, the trailing blanks and the
    // absence of further lines all count.
    EXPECT_EQ(log_.Lines(), (std::vector<std::string>{
                                "<1>Error(orlo): Can't load orlo driver! ",
                                "<1>The mother board doesn't have monitoring chip. ",
                            }));
}

TEST_F(BusTest, DetectionWritesNothingToTheMonitors) {
    UseBoard("qb-41");
    // Started after the board is built, so the trace holds the transfers of detection alone.
    // Byte-data reads are the one kind accepted, which rules out the other protocols as well as
    // writes.
    StartTrace();
    smb_main();
    for (const sim::SmbusTransfer& t : SmbusTrace())
        EXPECT_EQ(t.protocol, sim::SmbusProtocol::kReadByteData) << int(t.address);
}

}  // namespace
}  // namespace qarn
