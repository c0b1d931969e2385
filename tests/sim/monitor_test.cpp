/*
 * Checks the simulated hardware monitors W8378x and Hq3 through their registers. The tests set
 * physical values such as rpm, degrees and millivolts, then compare the bytes read back with
 * worked ones, which pins down scaling, rounding and clamping. A chip keeps its bank, divisors and
 * latches between accesses, so the order of writes within a test matters. The last test reaches a
 * single chip through both its ISA index and data ports and its SMBus address, to show that both
 * paths share the same registers.
 */
#include "sim/monitor.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "sim/isa_monitor.h"

namespace qarn::sim {
namespace {

using namespace w8378x;

// The vendor id is two bytes behind one register, and bit 7 of the bank register picks which is
// shown. The expected bytes depend on the vendor given to the constructor, while the chip id
// depends on the kind: an HX5810F reads 0x31 under either vendor.
TEST(W8378x, IdentificationRegistersFollowTheBankRegisterHighByteBit) {
    struct Case {
        W8378xKind kind;
        uint16_t vendor;
        uint8_t highByte;  // 0x4F with bit 7 of 0x4E set (power-on)
        uint8_t lowByte;   // 0x4F with it clear
        uint8_t chipId;
    };
    const Case cases[] = {
        {W8378xKind::kW83781D, W8378x::kWinbondVendor, 0x5C, 0xA3, 0x10},
        {W8378xKind::kW83782D, W8378x::kWinbondVendor, 0x5C, 0xA3, 0x30},
        {W8378xKind::kHX5810F, W8378x::kWinbondVendor, 0x5C, 0xA3, 0x31},
        {W8378xKind::kHX5810F, W8378x::kAltVendor, 0x12, 0xC3, 0x31},
    };
    for (const Case& c : cases) {
        // A new chip for each case brings back the power-on bank value, which the first vendor
        // read needs to show the high byte.
        W8378x chip(c.kind, c.vendor, 0x2D);
        SCOPED_TRACE(int(c.chipId));
        EXPECT_EQ(chip.ReadRegister(kVendorId), c.highByte);
        EXPECT_EQ(chip.ReadRegister(kChipId), c.chipId);
        // Writing zero selects bank 0 and also drops bit 7, so the same register now gives the low
        // byte.
        chip.WriteRegister(kBank, 0x00);
        EXPECT_EQ(chip.ReadRegister(kVendorId), c.lowByte);
        // Identification cannot be written.
        chip.WriteRegister(kVendorId, 0x00);
        chip.WriteRegister(kChipId, 0x00);
        EXPECT_EQ(chip.ReadRegister(kVendorId), c.lowByte);
        EXPECT_EQ(chip.ReadRegister(kChipId), c.chipId);
        EXPECT_EQ(chip.ReadRegister(kSerialAddress), 0x2D);
    }
}

// The quotient is cut, not rounded: 5000 rpm with divisor 4 is 67.5 and reads 67. At 2600 rpm,
// divisor 2 would give 259, which does not fit and reads 255, while divisor 4 brings it back into
// range as 129. A stopped fan reads 255 too.
TEST(W8378x, FanCountFollowsRpmAndTheDivisorField) {
    // count = 1,350,000 / (rpm x divisor), held at 255 when too slow.
    struct Case {
        double rpm;
        uint8_t field;  // divisor 1 << field
        uint8_t count;
    };
    const Case cases[] = {
        {5000, 1, 135}, {5000, 0, 255}, {5000, 2, 67}, {2700, 1, 250}, {2600, 1, 255},
        {2600, 2, 129}, {1000, 3, 168}, {600, 3, 255}, {0, 3, 255},    {100000, 0, 13},
    };
    for (const Case& c : cases) {
        W8378x chip(W8378xKind::kW83782D, W8378x::kWinbondVendor, 0x2D);
        // Speeds go in before the divisors are written, so the count has to follow a divisor that
        // changes later.
        for (int fan = 1; fan <= 3; ++fan) chip.SetFanRpm(fan, c.rpm);
        uint8_t f = c.field;
        // Fan 1 has its divisor field in bits 4-5 of this register and fan 2 in bits 6-7. Fan 3
        // uses bits 6-7 of the pin control register, hence the second write.
        chip.WriteRegister(kVidFanDiv, static_cast<uint8_t>(f << 4 | f << 6));
        chip.WriteRegister(kPinControl, static_cast<uint8_t>(f << 6));
        for (int fan = 0; fan < 3; ++fan)
            EXPECT_EQ(chip.ReadRegister(static_cast<uint8_t>(kFan1 + fan)), c.count)
                << c.rpm << " rpm, divisor " << (1 << f) << ", fan " << fan + 1;
    }
}

// With divisor 2 at power-on, 4500 rpm gives 1,350,000 / 9000 = 150 on each fan. Giving the three
// fans the same speed but different divisors shows a mixed-up field at once: divisors 8, 1 and 4
// must read 37, 255 (300 does not fit) and 75.
TEST(W8378x, EachFanHasItsOwnDivisorFieldAndPowerOnDivisorIsTwo) {
    W8378x chip(W8378xKind::kW83781D, W8378x::kWinbondVendor, 0x2D);
    chip.SetFanRpm(1, 4500);
    chip.SetFanRpm(2, 4500);
    chip.SetFanRpm(3, 4500);
    EXPECT_EQ(chip.ReadRegister(kFan1), 150);
    EXPECT_EQ(chip.ReadRegister(kFan1 + 1), 150);
    EXPECT_EQ(chip.ReadRegister(kFan1 + 2), 150);
    chip.WriteRegister(kVidFanDiv, 0x30);   // fan 1 divisor 8, fan 2 divisor 1
    chip.WriteRegister(kPinControl, 0x80);  // fan 3 divisor 4
    EXPECT_EQ(chip.ReadRegister(kFan1), 37);
    EXPECT_EQ(chip.ReadRegister(kFan1 + 1), 255);
    EXPECT_EQ(chip.ReadRegister(kFan1 + 2), 75);
    // The VID nibble of 0x47 is pins, not a latch.
    chip.WriteRegister(kVidFanDiv, 0x3F);
    EXPECT_EQ(chip.ReadRegister(kVidFanDiv), 0x30);
}

TEST(W8378x, MeasuredRegistersIgnoreWrites) {
    W8378x chip(W8378xKind::kW83782D, W8378x::kWinbondVendor, 0x2D);
    chip.SetTemperature(1, 33);
    chip.SetFanRpm(1, 4500);
    chip.WriteRegister(kTemp1, 99);
    chip.WriteRegister(kFan1, 1);
    chip.WriteRegister(kVin0, 1);
    EXPECT_EQ(chip.ReadRegister(kTemp1), 33);
    EXPECT_EQ(chip.ReadRegister(kFan1), 150);
    EXPECT_EQ(chip.ReadRegister(kVin0), 94);  // 1500 mV at 16 mV a count
}

// Degrees are rounded to the nearest whole one and held within -128 to 127. So 45.4 and 45.6 give
// 45 and 46, -40 becomes 256 - 40 = 0xD8, and 200 stops at 127 instead of wrapping to a negative
// byte.
TEST(W8378x, TemperaturesAreTwosComplementDegrees) {
    struct Case {
        double celsius;
        uint8_t byte;
    };
    const Case cases[] = {{0, 0x00},   {25, 25},   {45.4, 45}, {45.6, 46},  {-1, 0xFF},
                          {-40, 0xD8}, {127, 127}, {200, 127}, {-200, 0x80}};
    for (const Case& c : cases) {
        W8378x chip(W8378xKind::kW83781D, W8378x::kWinbondVendor, 0x2D);
        chip.SetTemperature(1, c.celsius);
        EXPECT_EQ(chip.ReadRegister(kTemp1), c.byte) << c.celsius;
    }
}

// In these banks 0x50 holds the whole degrees and bit 7 of 0x51 the half: 51.5 reads as 51 and
// 0x80, and -3 as 0xFD and 0x00.
TEST(W8378x, BanksOneAndTwoShowTemperaturesTwoAndThreeInHalfDegrees) {
    W8378x chip(W8378xKind::kW83782D, W8378x::kWinbondVendor, 0x2D);
    chip.SetTemperature(2, 51.5);
    chip.SetTemperature(3, -3);
    // The bank number sits in the low bits. Keeping kHighByteVendor in the same write matters for
    // the vendor check further down, which expects the high byte 0x5C.
    chip.WriteRegister(kBank, kHighByteVendor | 1);
    EXPECT_EQ(chip.ReadRegister(0x50), 51);
    EXPECT_EQ(chip.ReadRegister(0x51), 0x80);
    chip.WriteRegister(kBank, kHighByteVendor | 2);
    EXPECT_EQ(chip.ReadRegister(0x50), 0xFD);
    EXPECT_EQ(chip.ReadRegister(0x51), 0x00);
    // Registers outside 0x50-0x5F do not depend on the bank.
    EXPECT_EQ(chip.ReadRegister(kVendorId), 0x5C);
    // Bank 0 shows the chip id again, and a bank's other registers keep
    // their own values.
    chip.WriteRegister(0x53, 0x4B);
    chip.WriteRegister(kBank, kHighByteVendor);
    EXPECT_EQ(chip.ReadRegister(kChipId), 0x30);
    EXPECT_EQ(chip.ReadRegister(0x53), 0x00);
    chip.WriteRegister(kBank, kHighByteVendor | 2);
    EXPECT_EQ(chip.ReadRegister(0x53), 0x4B);
}

// Bank 3 of this kind has storage of its own at addresses where bank 0 shows voltages. The values
// written there must neither reach the measured registers nor be lost behind them: 0x20 holds 0x5A
// in bank 3, yet shows 1600 / 16 = 100 in bank 0.
TEST(W8378x, Hx5810fBankThreeIsAPageOfItsOwnBelowTheControlRegisters) {
    W8378x chip(W8378xKind::kHX5810F, W8378x::kWinbondVendor, 0x2D);
    chip.SetVoltage(0, 1600);
    chip.WriteRegister(kBank, kHighByteVendor | 3);
    chip.WriteRegister(0x20, 0x5A);
    chip.WriteRegister(0x02, 0xFF);
    EXPECT_EQ(chip.ReadRegister(0x20), 0x5A);
    EXPECT_EQ(chip.ReadRegister(kVendorId), 0x5C) << "0x40-0x4F are in every bank";
    chip.WriteRegister(kBank, kHighByteVendor);
    EXPECT_EQ(chip.ReadRegister(0x20), 100) << "bank 0 shows Vcore again";
    EXPECT_EQ(chip.ReadRegister(0x02), 156) << "and +2.5 V, at its nominal 2500 mV";
    // The W8378x proper has no such page.
    W8378x plain(W8378xKind::kW83782D, W8378x::kWinbondVendor, 0x2D);
    // The same bank selection on a W83782D leaves Vcore visible at 0x20, so the paging has to
    // depend on the chip kind.
    plain.SetVoltage(0, 1600);
    plain.WriteRegister(kBank, kHighByteVendor | 3);
    EXPECT_EQ(plain.ReadRegister(0x20), 100);
}

// The HX5810F's registers 0x00-0x05 measure six more rails: +5 V standby
// through the +5 V divider, the others at 16 mV a count. Neither the W8378x
// proper nor a write has them.
TEST(W8378x, Hx5810fLowRegistersMeasureTheStandbyAndBatteryRails) {
    struct Case {
        const char* input;
        uint8_t reg;
        double millivolts;
        uint8_t raw;
    };
    const Case cases[] = {
        {"aux0", 0x00, 5002, 186}, {"aux1", 0x01, 3104, 194}, {"aux2", 0x02, 2496, 156},
        {"aux3", 0x03, 1504, 94},  {"aux4", 0x04, 3200, 200}, {"aux5", 0x05, 3296, 206},
        {"aux0", 0x00, 7000, 255}, {"aux3", 0x03, -100, 0},
    };
    // Both vendor variants must measure these rails alike, so the table runs under each. The +5 V
    // divider makes a count worth about 26.9 mV: 5002 mV gives 186, and 7000 mV would pass 255 and
    // is held there.
    for (uint16_t vendor : {W8378x::kWinbondVendor, W8378x::kAltVendor}) {
        W8378x chip(W8378xKind::kHX5810F, vendor, 0x2D);
        // The list is taken once and its setters used for all cases, so each must act on this chip
        // and not on a snapshot of it.
        std::vector<ChipInput> inputs = chip.Inputs();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.input);
            auto in = std::find_if(inputs.begin(), inputs.end(),
                                   [&](const ChipInput& i) { return i.name == c.input; });
            // Stops the test before the iterator is dereferenced if the chip has no input of that
            // name.
            ASSERT_NE(in, inputs.end());
            in->set(c.millivolts);
            EXPECT_EQ(chip.ReadRegister(c.reg), c.raw) << c.millivolts << " mV";
            chip.WriteRegister(c.reg, 0x11);
            EXPECT_EQ(chip.ReadRegister(c.reg), c.raw) << "a measured value";
        }
    }
    W8378x plain(W8378xKind::kW83782D, W8378x::kWinbondVendor, 0x2D);
    // On the other kind 0x01 is ordinary storage, so the written byte comes back.
    plain.WriteRegister(0x01, 0x11);
    EXPECT_EQ(plain.ReadRegister(0x01), 0x11);
    for (const ChipInput& input : plain.Inputs()) EXPECT_FALSE(input.name.starts_with("aux"));
}

// The status bit records that the cover was opened, not how it is now. Clearing takes a write with
// bit 7 set while the cover is closed; the other bits of the clear register are simply stored.
TEST(W8378x, ChassisIntrusionLatchesUntilClearedWithTheCoverClosed) {
    W8378x chip(W8378xKind::kHX5810F, W8378x::kAltVendor, 0x2D);
    EXPECT_EQ(chip.ReadRegister(kIntStatus2), 0x00);
    chip.SetChassisOpen(true);
    chip.SetChassisOpen(false);
    EXPECT_EQ(chip.ReadRegister(kIntStatus2), kChassisBit) << "a brief opening is kept";
    EXPECT_EQ(chip.ReadRegister(kIntStatus2), kChassisBit) << "reading does not clear";
    chip.WriteRegister(kChassisClear, 0x40);
    EXPECT_EQ(chip.ReadRegister(kIntStatus2), kChassisBit) << "only bit 7 clears";
    chip.WriteRegister(kChassisClear, 0xC0);
    EXPECT_EQ(chip.ReadRegister(kIntStatus2), 0x00);
    EXPECT_EQ(chip.ReadRegister(kChassisClear), 0x40) << "the clear bit reads back 0";

    chip.SetChassisOpen(true);
    chip.WriteRegister(kChassisClear, kChassisClearBit);
    EXPECT_EQ(chip.ReadRegister(kIntStatus2), kChassisBit) << "an open cover latches again";
    // A reset of the registers keeps the battery-backed latch.
    chip.WriteRegister(kConfig, kConfigInit);
    EXPECT_EQ(chip.ReadRegister(kIntStatus2), kChassisBit);
}

// Initialisation undoes register writes but not what the constructor was given: the serial address
// stays 0x28. The value 0x50 puts field 1, divisor 2, back for fans 1 and 2, and 0x80 is bank 0
// with the vendor high byte selected.
TEST(W8378x, ConfigInitRestoresPowerOnRegisters) {
    W8378x chip(W8378xKind::kW83782D, W8378x::kWinbondVendor, 0x28);
    chip.WriteRegister(kVidFanDiv, 0xF0);
    chip.WriteRegister(kBank, 0x02);
    chip.WriteRegister(0x2B, 0x77);
    chip.WriteRegister(kConfig, kConfigInit | 0x01);
    EXPECT_EQ(chip.ReadRegister(kVidFanDiv), 0x50);
    EXPECT_EQ(chip.ReadRegister(kBank), 0x80);
    EXPECT_EQ(chip.ReadRegister(0x2B), 0x00);
    EXPECT_EQ(chip.ReadRegister(kConfig) & kConfigInit, 0) << "init clears itself";
    EXPECT_EQ(chip.ReadRegister(kSerialAddress), 0x28);
}

// Each chip's input network, checked with the rails a board reports in mV:
// raw bytes that the maker's published conversions turn back into the rail.
TEST(W8378x, VoltageInputNetworksGiveTheRawBytesOfTheRails) {
    struct Case {
        W8378xKind kind;
        uint16_t vendor;
        int channel;
        double millivolts;
        uint8_t raw;
    };
    // Channels 5 and 6 take negative rails but still give an unsigned byte. The kind matters:
    // about -5 V on channel 6 reads 208 on the W83782D and 53 on the HX5810F. The last two rows
    // are the limits, where 20,000 mV holds at 255 and a negative value on a positive input at 0.
    const Case cases[] = {
        {W8378xKind::kW83782D, W8378x::kWinbondVendor, 0, 1504, 94},
        {W8378xKind::kW83782D, W8378x::kWinbondVendor, 2, 3312, 207},
        {W8378xKind::kW83782D, W8378x::kWinbondVendor, 3, 5002, 186},
        {W8378xKind::kW83782D, W8378x::kWinbondVendor, 4, 12038, 198},
        {W8378xKind::kW83782D, W8378x::kWinbondVendor, 5, -11125, 200},
        {W8378xKind::kW83782D, W8378x::kWinbondVendor, 6, -5008, 208},
        {W8378xKind::kHX5810F, W8378x::kWinbondVendor, 5, -6685, 100},
        {W8378xKind::kHX5810F, W8378x::kWinbondVendor, 6, -5047, 53},
        {W8378xKind::kHX5810F, W8378x::kAltVendor, 5, -12015, 189},
        {W8378xKind::kHX5810F, W8378x::kAltVendor, 4, 12038, 198},
        {W8378xKind::kW83781D, W8378x::kWinbondVendor, 4, 20000, 255},
        {W8378xKind::kW83781D, W8378x::kWinbondVendor, 0, -50, 0},
    };
    for (const Case& c : cases) {
        W8378x chip(c.kind, c.vendor, 0x2D);
        chip.SetVoltage(c.channel, c.millivolts);
        EXPECT_EQ(chip.ReadRegister(static_cast<uint8_t>(kVin0 + c.channel)), c.raw)
            << "channel " << c.channel << " at " << c.millivolts << " mV";
    }
}

// Sets the chip by input name only, then checks the registers. An input is a handle on the chip,
// so setting it through a temporary list must still change the readings. Adding or removing an
// input of this kind changes the expected total of 14.
TEST(W8378x, InputsAreNamedPerChipAndSetTheReadings) {
    W8378x chip(W8378xKind::kW83782D, W8378x::kWinbondVendor, 0x2D);
    for (ChipInput& input : chip.Inputs()) {
        if (input.name == "temp1")
            input.set(61);
        else if (input.name == "fan3")
            input.set(4500);
        else if (input.name == "chassis")
            input.set(1);
        else if (input.name == "in3")
            input.set(5002);
    }
    EXPECT_EQ(chip.ReadRegister(kTemp1), 61);
    EXPECT_EQ(chip.ReadRegister(kFan1 + 2), 150);
    EXPECT_EQ(chip.ReadRegister(kIntStatus2), kChassisBit);
    EXPECT_EQ(chip.ReadRegister(kVin0 + 3), 186);
    EXPECT_EQ(chip.Inputs().size(), 14u);
}

// The constructor takes the vendor and chip ids, so two variants can share the class. The register
// constants also select the channel in the setters. A count is 64 mV on the +12 V input, so 12,032
// mV reads 188. Writes to measured registers are ignored.
TEST(Hq3, IdentificationRegistersAndTheRegisterMap) {
    Hq3 chip(0x94, 0x56);
    EXPECT_EQ(chip.ReadRegister(hq3::kVendorId), 0x94);
    EXPECT_EQ(chip.ReadRegister(hq3::kChipId), 0x56);
    Hq3 other(0x5C, 0x10);
    EXPECT_EQ(other.ReadRegister(hq3::kVendorId), 0x5C);
    EXPECT_EQ(other.ReadRegister(hq3::kChipId), 0x10);

    chip.SetTemperature(hq3::kTempSystem, 36);
    chip.SetTemperature(hq3::kTempCpu, 58);
    chip.SetVoltage(hq3::kV12, 12032);
    chip.SetVoltage(hq3::kV5, 5002);
    EXPECT_EQ(chip.ReadRegister(hq3::kTempSystem), 36);
    EXPECT_EQ(chip.ReadRegister(hq3::kTempCpu), 58);
    EXPECT_EQ(chip.ReadRegister(hq3::kV12), 188);
    EXPECT_EQ(chip.ReadRegister(hq3::kV5), 186);
    // Registers 0 and 1: +5 V standby through the +5 V divider, the battery
    // at 16 mV a count.
    chip.SetVoltage(hq3::k5VSB, 5002);
    chip.SetVoltage(hq3::kBattery, 3104);
    EXPECT_EQ(chip.ReadRegister(hq3::k5VSB), 186);
    EXPECT_EQ(chip.ReadRegister(hq3::kBattery), 194);
    chip.WriteRegister(hq3::kBattery, 1);
    EXPECT_EQ(chip.ReadRegister(hq3::kBattery), 194);
    // Registers outside the map are plain storage, e.g. the watchdog's.
    chip.WriteRegister(0xB2, 30);
    EXPECT_EQ(chip.ReadRegister(0xB2), 30);
    chip.WriteRegister(hq3::kTempCpu, 1);
    EXPECT_EQ(chip.ReadRegister(hq3::kTempCpu), 58);
}

// At 3000 rpm the power-on divisor 2 gives 1,350,000 / 6000 = 225. In 0xC0 the top two bits hold
// 3, which is divisor 8 for fan 2 and a count of 56, while fan 1 at divisor 1 would need 450 and
// reads 255.
TEST(Hq3, FanDivisorsSitInOneRegister) {
    Hq3 chip(0x94, 0x56);
    chip.SetFanRpm(1, 3000);
    chip.SetFanRpm(2, 3000);
    EXPECT_EQ(chip.ReadRegister(hq3::kFan1), 225);
    EXPECT_EQ(chip.ReadRegister(hq3::kFan2), 225);
    chip.WriteRegister(hq3::kFanDivisor, 0xC0);  // fan 1 divisor 1, fan 2 divisor 8
    EXPECT_EQ(chip.ReadRegister(hq3::kFan1), 255);
    EXPECT_EQ(chip.ReadRegister(hq3::kFan2), 56);
}

// Both adapters hold a pointer to one chip, so a value written through the ports has to be seen on
// the bus. The chip is declared first and therefore outlives them.
TEST(MonitorInterfaces, IsaPortsAndSmbusReachTheSameRegisters) {
    W8378x chip(W8378xKind::kW83781D, W8378x::kWinbondVendor, 0x2D);
    chip.SetTemperature(1, 44);
    PortBus ports;
    IsaMonitorPort isa(&chip);
    ports.Claim(IsaMonitorPort::kDefaultIndexPort, IsaMonitorPort::kPortCount, &isa);
    Smbus smbus;
    MonitorSmbusPort smbusPort(&chip);
    smbus.Attach(0, 0x2D, &smbusPort);

    // The index port must be written before the data port is used. It keeps its value, so several
    // data accesses can follow one selection.
    ports.Outb(0x295, kTemp1);
    EXPECT_EQ(ports.Inb(0x296), 44);
    EXPECT_EQ(ports.Inb(0x295), kTemp1);
    // The index is seven bits wide: 0xA7 selects 0x27.
    ports.Outb(0x295, 0x80 | kTemp1);
    EXPECT_EQ(ports.Inb(0x296), 44);

    ports.Outb(0x295, kChassisClear);
    // Bit 7 is clear in 0x21, so this does not trigger the chassis clear and the whole byte reads
    // back.
    ports.Outb(0x296, 0x21);
    uint8_t value = 0;
    ASSERT_TRUE(smbus.ReadByteData(0x2D, kChassisClear, &value));
    EXPECT_EQ(value, 0x21);
    // Receive byte reads the register last addressed.
    ASSERT_TRUE(smbus.SendByte(0x2D, kTemp1));
    ASSERT_TRUE(smbus.ReceiveByte(0x2D, &value));
    EXPECT_EQ(value, 44);
}

}  // namespace
}  // namespace qarn::sim
