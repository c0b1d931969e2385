/*
 * Checks the Super-I/O chip models the way configuration software meets them: an index goes to
 * 0x2E, data moves through 0x2F, and a simulated port bus carries both. Results are compared with
 * what the chip objects report directly through calls such as Register and MuxChannel, which
 * answer even while the W83627 is locked. The GPIO tests turn latch, direction and outside pin
 * levels into a multiplexer channel from 0 to 3. Each test builds its own objects, but inside a
 * test the steps often depend on the state left by earlier ones.
 */
#include "sim/superio.h"

#include <gtest/gtest.h>

#include <memory>

#include "sim/pc87366.h"

namespace qarn::sim {
namespace {

using namespace superio;

// The configuration space as software sees it through 0x2E/0x2F.
struct ConfigPorts {
    PortBus& ports;
    // Writes the index before each access, so no call relies on an index left over from the last
    // one. On a W83627 this byte goes to the same port as the key bytes.
    uint8_t Get(uint8_t reg) {
        ports.Outb(kIndexPort, reg);
        return ports.Inb(kIndexPort + 1);
    }
    void Set(uint8_t reg, uint8_t value) {
        ports.Outb(kIndexPort, reg);
        ports.Outb(kIndexPort + 1, value);
    }
};

TEST(SuperIo, DeviceIdsAnswerAtOnceOnTheNationalPartsOnly) {
    struct Case {
        const char* name;
        std::unique_ptr<SuperIo> chip;
        // The id read through the ports before any key is sent; 0xFF stands for a chip that is
        // locked and does not answer.
        uint8_t idWithoutKey;
    };
    Case cases[] = {
        {"pc97317", std::make_unique<Pc97317>(), 0xDF},
        {"pc87417", std::make_unique<Pc87417>(), 0xEE},
        {"pc87366", std::make_unique<Pc87366>(), 0xE9},
        {"w83627", std::make_unique<W83627>(), 0xFF},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        PortBus ports;
        // The bus gets a plain pointer while the case keeps ownership. A fresh bus per pass lets
        // every chip claim the same ports.
        ports.Claim(kIndexPort, SuperIo::kPortCount, c.chip.get());
        ConfigPorts config{ports};
        EXPECT_EQ(config.Get(kDeviceId), c.idWithoutKey);
        config.Set(kDeviceId, 0x00);
        // Register bypasses the ports, so the locked W83627 shows its real id 0x52 here although
        // the port read gave 0xFF. The other ids must have survived the write of 0x00.
        EXPECT_EQ(c.chip->Register(0, kDeviceId), c.idWithoutKey == 0xFF ? 0x52 : c.idWithoutKey);
    }
}

TEST(SuperIo, LogicalDeviceSelectsItsOwnRegistersAndGlobalsAreShared) {
    Pc87417 chip;
    PortBus ports;
    ports.Claim(kIndexPort, SuperIo::kPortCount, &chip);
    ConfigPorts config{ports};
    config.Set(kLogicalDevice, 7);
    config.Set(kBaseHigh, 0xEC);
    config.Set(kBaseLow, 0x80);
    // Written while device 7 is selected and read back below under device 4, which shows that the
    // register is shared.
    config.Set(0x22, 0x01);
    config.Set(kLogicalDevice, 4);
    config.Set(kBaseHigh, 0x0A);
    config.Set(kBaseLow, 0x00);
    EXPECT_EQ(config.Get(0x22), 0x01) << "global registers are in every device";
    EXPECT_EQ(chip.IoBase(7), 0xEC80);
    EXPECT_EQ(chip.IoBase(4), 0x0A00);
    // Device 4 has since written 0x0A to the same index; selecting device 7 again must bring back
    // its own 0xEC.
    config.Set(kLogicalDevice, 7);
    EXPECT_EQ(config.Get(kBaseHigh), 0xEC);
}

TEST(W83627, RegistersAreReachableOnlyBetweenEnterAndExit) {
    struct Step {
        const char* what;
        std::vector<uint8_t> indexWrites;  // bytes written to 0x2E before the access
        bool reachable;
    };
    const Step steps[] = {
        {"power-on", {}, false},
        {"one key byte", {0x87}, false},
        {"key bytes broken by another byte", {0x87, 0x55, 0x87}, false},
        {"enter key", {0x87, 0x87}, true},
        {"still inside", {}, true},
        {"exit byte", {0xAA}, false},
        {"exit again is harmless", {0xAA}, false},
        {"enter again", {0x87, 0x87}, true},
    };
    W83627 chip;
    PortBus ports;
    ports.Claim(kIndexPort, SuperIo::kPortCount, &chip);
    ConfigPorts config{ports};
    // SetRegister works on the locked chip, so the marker 0x3C is in place before the first step.
    chip.SetRegister(8, 0xF5, 0x3C);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        for (uint8_t byte : step.indexWrites) ports.Outb(kIndexPort, byte);
        // Checked before the accesses below, because they write index bytes to 0x2E themselves and
        // could disturb a key sequence.
        EXPECT_EQ(chip.Unlocked(), step.reachable);
        config.Set(kLogicalDevice, 8);
        EXPECT_EQ(config.Get(0xF5), step.reachable ? 0x3C : 0xFF);
        EXPECT_EQ(config.Get(kDeviceId), step.reachable ? 0x52 : 0xFF);
    }
    // A write while locked changes nothing.
    ports.Outb(kIndexPort, kExitKey);
    config.Set(0x2B, 0x30);
    // Read directly, since a port read of a locked chip gives 0xFF whatever the register holds.
    EXPECT_EQ(chip.Register(0, 0x2B), 0x00);
}

TEST(W83627, MultiplexerChannelFollowsTheGpioPortTwoPins) {
    W83627 chip;
    PortBus ports;
    ports.Claim(kIndexPort, SuperIo::kPortCount, &chip);
    ConfigPorts config{ports};
    EXPECT_EQ(chip.MuxChannel(), 3) << "undriven select pins are pulled high";

    struct Case {
        uint8_t selectBits;  // written into register 0xF1 bits 3-4
        int channel;
    };
    // Bit 4 is the low select line and bit 3 the high one, so 0x10 gives channel 1 and 0x08 gives
    // channel 2.
    const Case cases[] = {{0x00, 0}, {0x10, 1}, {0x08, 2}, {0x18, 3}};
    for (const Case& c : cases) {
        // The key is needed on every pass because the pass before ended with the exit key.
        ports.Outb(kIndexPort, kEnterKey);
        ports.Outb(kIndexPort, kEnterKey);
        // Hands both select pins to the GPIO port; a pin not handed over floats high and ignores
        // the data register.
        config.Set(W83627::kPinSelect, config.Get(W83627::kPinSelect) | 0x30);
        config.Set(kLogicalDevice, W83627::kGpioDevice);
        // The mask 0xE7 clears bits 3 and 4 only: no inversion here, and output direction in the
        // next write, since a 0 direction bit drives the pin.
        config.Set(W83627::kGpioInversion, config.Get(W83627::kGpioInversion) & 0xE7);
        config.Set(W83627::kGpioDirection, config.Get(W83627::kGpioDirection) & 0xE7);
        config.Set(W83627::kGpioData, (config.Get(W83627::kGpioData) & 0xE7) | c.selectBits);
        ports.Outb(kIndexPort, kExitKey);
        EXPECT_EQ(chip.MuxChannel(), c.channel) << "bits " << int(c.selectBits);
    }

    // Inversion flips a driven pin; a pin turned back to input floats high;
    // a pin not given to the GPIO port floats high too.
    chip.SetRegister(W83627::kGpioDevice, W83627::kGpioData, 0x00);
    // With data 0, inverting bit 4 raises the low line alone: channel 1.
    chip.SetRegister(W83627::kGpioDevice, W83627::kGpioInversion, 0x10);
    EXPECT_EQ(chip.MuxChannel(), 1);
    // Bit 3 becomes an input and floats high, adding 2 to the inverted low line's 1.
    chip.SetRegister(W83627::kGpioDevice, W83627::kGpioDirection, 0x08);
    EXPECT_EQ(chip.MuxChannel(), 3);
    chip.SetRegister(W83627::kGpioDevice, W83627::kGpioDirection, 0x00);
    chip.SetRegister(W83627::kGpioDevice, W83627::kGpioInversion, 0x00);
    // Only the low line's pin stays with the GPIO port and is driven to 0; the high line floats
    // high, which gives channel 2.
    chip.SetRegister(0, W83627::kPinSelect, 0x20);
    EXPECT_EQ(chip.MuxChannel(), 2);
}

TEST(NationalGpio, PinsReadTheLatchWhenDrivingAndTheOutsideOtherwise) {
    GpioPorts gpio({0, 4});
    EXPECT_EQ(gpio.PinLevels(0), 0xFF) << "power-on: inputs, pulled high";
    gpio.Write(1, 0x0F);  // low nibble drives
    gpio.Write(0, 0xA5);
    // The low nibble comes from the latch (5) and the high nibble from the pull-ups (F).
    EXPECT_EQ(gpio.Read(0), 0xF5);
    gpio.SetOutsideLevels(0, 0x3C);
    // The outside now supplies the high nibble 3, while the driven low nibble stays 5.
    EXPECT_EQ(gpio.Read(0), 0x35);
    EXPECT_EQ(gpio.Read(1), 0x0F) << "the direction register reads back";
    // Offset 5 is the direction register of the port at offset 4. Port 0 goes back to inputs, and
    // the outside levels 0x3C are dropped too.
    gpio.SetFirmware({{5, 0x10}});
    EXPECT_EQ(gpio.Read(0), 0xFF) << "a reset keeps only what the firmware sets";
    EXPECT_EQ(gpio.Read(5), 0x10);
}

// The multiplexer's select lines, driven the way each board's pins are
// wired, with the port written as a read-modify-write of the data register.
TEST(NationalGpio, MultiplexerChannelFromTheSelectPins) {
    Pc97317 pc97317;
    // Sets the direction bits of both select pins, at offsets 1 and 5; as inputs they would stay
    // high whatever is written to the data registers.
    pc97317.gpio().SetFirmware({{1, 0x10}, {5, 0x10}});
    Pc87417 pc87417;
    pc87417.gpio().SetFirmware({{7, 0x30}});
    PortBus ports;
    ports.Claim(0xEC80, GpioPorts::kPortCount, &pc97317.gpio());
    ports.Claim(0xED00, GpioPorts::kPortCount, &pc87417.gpio());
    // Inb returns pin levels, so bits outside the mask are written back as the pins show them.
    auto setBits = [&ports](uint16_t port, uint8_t mask, uint8_t bits) {
        ports.Outb(port, static_cast<uint8_t>((ports.Inb(port) & ~mask) | bits));
    };

    for (int channel = 0; channel < 4; ++channel) {
        SCOPED_TRACE(channel);
        // PC97317: bit 4 of base + 4 is the high line, bit 4 of base the low.
        setBits(0xEC84, 0x10, (channel & 2) ? 0x10 : 0);
        setBits(0xEC80, 0x10, (channel & 1) ? 0x10 : 0);
        EXPECT_EQ(pc97317.MuxChannel(), channel);
        // PC87417: bits 5 (high) and 4 (low) of base + 6.
        setBits(0xED06, 0x30,
                static_cast<uint8_t>(((channel & 2) ? 0x20 : 0) | ((channel & 1) ? 0x10 : 0)));
        EXPECT_EQ(pc87417.MuxChannel(), channel);
    }
    // Other pins of the port keep their values through the switching.
    setBits(0xEC80, 0x01, 0x01);
    setBits(0xEC80, 0x10, 0x00);
    EXPECT_EQ(ports.Inb(0xEC81), 0x10);
}

TEST(SuperIo, FirmwareWritesSurviveAReset) {
    Pc97317 chip;
    chip.SetFirmware({{7, kBaseHigh, 0xEC}, {7, kBaseLow, 0x80}, {7, kActivate, 1}});
    // Spoils one firmware value and selects a device, so that Reset has something to undo: the
    // base must return to 0xEC80 and the selection, which no firmware line sets, to 0.
    chip.SetRegister(7, kBaseLow, 0x00);
    chip.SetRegister(0, kLogicalDevice, 7);
    chip.Reset();
    EXPECT_EQ(chip.IoBase(7), 0xEC80);
    EXPECT_EQ(chip.Register(7, kActivate), 1);
    EXPECT_EQ(chip.Register(0, kLogicalDevice), 0);
}

}  // namespace
}  // namespace qarn::sim
