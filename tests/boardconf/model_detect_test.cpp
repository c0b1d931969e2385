// Model detection: the board FRU first, then the DMI table, then the Finch
// backplane probe; the power-cage variant of the Bristan rows; the chipset
// step of the boards whose CPU temperature registers follow the bus speed.
#include "driver/model_detect.h"

#include <cstring>

#include "boardconf_fixture.h"
#include "driver/backplane_frame.h"
#include "driver/orlo.h"
#include "driver/smbus.h"
#include "sim/fru_eeprom.h"

namespace qarn {

using namespace orlo;
namespace {

// A board that names itself in its DMI table and FRU EEPROM as given, with
// the kind-3 power cage's expander answering or not.
std::string Profile(const std::string& dmiSystem, const std::string& dmiBoard,
                    const std::string& fruBoard, const std::string& fruProduct, bool cage) {
    // The text common to all the cases; the arguments add the sources that can name the model.
    std::string text =
        "model Test\n"
        "dmi board-manufacturer MORVATH\n"
        "chip ich-smbus\n"
        "chip pc97317\n";
    // An empty argument leaves its line out, so that source has no name to offer.
    if (!dmiSystem.empty())
        text += "dmi system-product " + dmiSystem + "\n";
    if (!dmiBoard.empty())
        text += "dmi board-product " + dmiBoard + "\n";
    // Either FRU name is enough to place the EEPROM at 0xA0. With both empty there is no chip at
    // all, which is how a case gets a board whose FRU does not answer.
    if (!fruBoard.empty() || !fruProduct.empty()) {
        text += "chip fru-eeprom smbus=0:0xA0";
        if (!fruBoard.empty())
            text += " board-product=" + fruBoard;
        if (!fruProduct.empty())
            text += " product=" + fruProduct;
        text += "\n";
    }
    if (cage)
        text += "chip pcf8574 smbus=2:0x40\n";
    return text;
}

// One board and the model row its load must select; the text in what labels a failure.
struct SourceCase {
    const char* what;
    std::string profile;
    int32_t model;
};

TEST_F(BoardConfTest, SourcesAreAskedInOrder) {
    // The sources disagree on purpose, so the row shows which one won. In the first case the DMI
    // system name Dorvan would give row 6, while the FRU product Kelmo gives 7. The cage step
    // moves Bristan-N from row 21 to 22, so 21 with the cage present means that the step was not
    // taken.
    const SourceCase cases[] = {
        {"FRU product name wins over DMI", Profile("Dorvan", "QB-62", "QB-62", "Kelmo", false), 7},
        {"FRU board name when the product is unknown",
         Profile("Dorvan", "QB-62", "Kelmo", "Nothing", false), 7},
        {"FRU product gets the power-cage step", Profile("", "QB-62", "QB-62", "Bristan-N", true),
         22},
        {"FRU product without the cage", Profile("", "QB-62", "QB-62", "Bristan-N", false), 21},
        {"FRU board name takes no power-cage step",
         Profile("", "QB-62", "Bristan-N", "Nothing", true), 21},
        {"DMI system name gets the power-cage step", Profile("Bristan", "QB-90", "", "", true), 20},
        {"DMI board name takes no power-cage step", Profile("Server", "Bristan-N", "", "", true),
         21},
        {"board not in the FRU table: DMI decides", Profile("Clevan", "QB-90", "", "", false), 13},
        {"FRU row but no EEPROM: DMI decides", Profile("Clevan", "QB-62", "", "", false), 13},
        {"nothing anywhere: row 0", Profile("Server", "QB-90", "", "", false), 0},
    };
    for (const SourceCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The framework runs SetUp() once per test, not per case, so the pair is called by hand to
        // keep one load's globals out of the next.
        TearDown();
        SetUp();
        UseProfileText(c.profile);
        ASSERT_TRUE(Load());
        // The selected row is kept in three places, which must agree after a load.
        EXPECT_EQ(g_MBConf.SystemModel, c.model);
        EXPECT_EQ(pBP->DetectedModel, c.model);
        EXPECT_EQ(g_nSysModelIndex, c.model);
    }
}

TEST_F(BoardConfTest, FruPathRecordsTheBoardRowAndDecodedRecord) {
    UseBoard("default");
    ASSERT_TRUE(Load());
    EXPECT_EQ(MBFruIndex, 4);  // QB-62
    EXPECT_STREQ(pFruInfo->ProductName, "Bristan-N");
    EXPECT_STREQ(pFruInfo->BoardProductName, "QB-62");
}

TEST_F(BoardConfTest, DamagedFruImageEndsTheFruPath) {
    // The two sources name different models: row 7 for Kelmo in the FRU and row 13 for Clevan in
    // the DMI table. Ending at 13 therefore shows that the damaged record was turned down.
    UseProfileText(Profile("Clevan", "QB-62", "QB-62", "Kelmo", false));
    auto* eeprom = Chip<sim::FruEeprom>();
    ASSERT_NE(eeprom, nullptr);
    sim::FruImage image = eeprom->Image();
    // Byte 4 of the FRU header holds the offset of the product area in units of 8 bytes, so a
    // value of 10 would put the change at byte 85. Flipping one bit there without adjusting the
    // checksum means the area no longer sums to zero.
    image[image[4] * 8 + 5] ^= 0x01;  // a byte inside the product area
    eeprom->SetImage(image);
    ASSERT_TRUE(Load());
    EXPECT_EQ(g_MBConf.SystemModel, 13);
    // The board's row in the FRU table stays recorded even though the record itself was rejected.
    EXPECT_EQ(MBFruIndex, 4);
}

// An EEPROM that fails the first `failures` reads of each byte.
class FlakyEeprom : public sim::FruEeprom {
  public:
    FlakyEeprom(const sim::FruImage& image, int failures) : FruEeprom(image), failures_(failures) {}
    bool ReadByteData(uint8_t command, uint8_t* value) override {
        // Counted separately for each byte. With failures_ at 1 the first read compares 0 < 1 and
        // fails, and the second compares 1 < 1 and goes through to the real image.
        if (tries_[command]++ < failures_)
            return false;
        return FruEeprom::ReadByteData(command, value);
    }

  private:
    int failures_;
    std::array<int, 256> tries_{};
};

TEST_F(BoardConfTest, FruByteIsReadASecondTimeButNotAThird) {
    // One failure is made good by the second read, so the FRU decides. Two failures use up both
    // attempts, and the load falls back to the DMI table.
    const struct {
        int failures;
        int32_t model;
    } cases[] = {{1, 7}, {2, 13}};  // the FRU names Kelmo, the DMI table Clevan
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failures);
        TearDown();
        SetUp();
        // The FRU names are left empty so that the profile places no EEPROM of its own at 0xA0,
        // where the flaky one is attached.
        UseProfileText(Profile("Clevan", "QB-62", "", "", false));
        FlakyEeprom eeprom(sim::BuildBoardFruImage("QB-62", "Kelmo"), c.failures);
        Attach(0, 0xA0, &eeprom);
        ASSERT_TRUE(Load());
        EXPECT_EQ(g_MBConf.SystemModel, c.model);
    }
}

TEST_F(BoardConfTest, NoSourceLeavesRowZeroSelected) {
    UseBareBoard();
    ASSERT_EQ(g_nSysModelIndex, kInitialModelIndex);
    ASSERT_TRUE(Load());
    EXPECT_EQ(g_MBConf.SystemModel, 0);
    EXPECT_EQ(pBP->DetectedModel, 0);
    EXPECT_EQ(g_nSysModelIndex, 0);
    // Row 0 is a real row used as the fallback; that no FRU row was matched shows in this index
    // only.
    EXPECT_EQ(MBFruIndex, kNoModel);
}

// A Finch backplane: its monitor, and the remote sensor behind it.
struct FinchCase {
    // Index into the three address tables of the test below.
    int position;
    bool sensor;
    uint8_t sensorValue;
    int32_t result;
};

TEST_F(BoardConfTest, FinchProbeMatchesOnlyTheSensorRange) {
    // The three tables run in parallel: position 2 means the monitor at 0x59, the sensor at 0x99
    // and the sub-address 0x4F.
    constexpr uint8_t kMonitors[] = {0x51, 0x55, 0x59, 0x5D};
    constexpr uint8_t kSensors[] = {0x95, 0x97, 0x99, 0x9B};
    constexpr uint8_t kSubAddr[] = {0x2F, 0x3F, 0x4F, 0x5F};
    // The accepted readings run from 0xC0 to 0xDF, both included; 0xBF and 0xE0 lie just outside.
    // In the last case the monitor answers but no sensor is attached behind it.
    const FinchCase cases[] = {
        {0, true, 0xC0, 3},        {0, true, 0xDF, 3},        {3, true, 0xC7, 3},
        {0, true, 0xBF, kNoModel}, {0, true, 0xE0, kNoModel}, {2, false, 0, kNoModel},
    };
    for (const FinchCase& c : cases) {
        // Packs the case into one number for the failure message: position 3 with 0xC7 (199)
        // prints as 3199.
        SCOPED_TRACE(c.position * 1000 + c.sensorValue);
        TearDown();
        SetUp();
        UseBareBoard();
        RegisterDevice monitor, sensor;
        sensor.regs[0] = c.sensorValue;
        Attach(3, kMonitors[c.position], &monitor);
        if (c.sensor)
            Attach(3, kSensors[c.position], &sensor);
        smb_main();  // finds the multiplexer that reaches channel 3
        InitBackPlaneCompAddress();
        EXPECT_EQ(DetectFinch(), c.result);
        // The probe leaves its sub-address in every monitor that answered.
        EXPECT_EQ(monitor.regs[0x4A], kSubAddr[c.position]);
    }
}

TEST_F(BoardConfTest, FinchBackplaneAloneSelectsTheFinchCRow) {
    UseBareBoard();
    RegisterDevice monitor, sensor;
    // These are the addresses of position 2, with a reading inside the accepted range. The same
    // bare board without the two devices ends at row 0, so row 3 can only come from the probe.
    sensor.regs[0] = 0xD0;
    Attach(3, 0x59, &monitor);
    Attach(3, 0x99, &sensor);
    ASSERT_TRUE(Load());
    EXPECT_EQ(g_MBConf.SystemModel, 3);
    EXPECT_EQ(g_nSysModelIndex, 3);
}

// The chipset's power-management index/data pair.
class PmPorts : public sim::PortDevice {
  public:
    // Offset 0 holds the index and offset 1 reaches the register it selects. The index is one
    // byte, so it cannot run past the 256 registers.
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

struct StrapCase {
    int32_t sensorScheme;
    uint8_t strap;
    int32_t xeon533;
    uint8_t misc;  // register 0x34 afterwards
};

TEST_F(BoardConfTest, ChipsetStepReadsTheBusSpeedOnlyWhereTheModelNeedsIt) {
    // 0xFB has every bit set except bit 2, and 0x04 has bit 2 alone, so together they show that no
    // other bit of register 0x42 counts. In register 0x34, going from 0xFF to 0xCF clears bits 4
    // and 5.
    const StrapCase cases[] = {
        {2, 0x00, 1, 0xCF},  // bit 2 clear: the 533 MHz bus
        {2, 0xFB, 1, 0xCF},
        {2, 0x04, 0, 0xCF},
        {0, 0x00, 0, 0xFF},  // another scheme touches no port
    };
    for (const StrapCase& c : cases) {
        SCOPED_TRACE(c.sensorScheme * 1000 + c.strap);
        TearDown();
        SetUp();
        UseBareBoard();
        PmPorts pm;
        pm.regs[0x34] = 0xFF;
        pm.regs[0x42] = c.strap;
        board_->ports().Claim(0xCD6, 2, &pm);
        // Neither 0 nor 1, so the result checked below must have been written by the step, also
        // for the scheme that leaves the ports alone.
        XEON_533 = 7;
        Caps().nCPUTempSensor = c.sensorScheme;
        StartTrace();
        ModelDependentInit();
        EXPECT_EQ(XEON_533, c.xeon533);
        EXPECT_EQ(pm.regs[0x34], c.misc);
        if (c.sensorScheme != 2) {
            EXPECT_TRUE(board_->ports().TakeTrace().empty());
        }
        // The device is local to this pass of the loop while the board lives on, so its ports are
        // given back before it goes out of scope.
        board_->ports().Release(&pm);
    }
}

}  // namespace
}  // namespace qarn
