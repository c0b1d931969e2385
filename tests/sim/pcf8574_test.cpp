#include "sim/pcf8574.h"

#include <gtest/gtest.h>

namespace qarn::sim {
namespace {

TEST(Pcf8574, PinsReadTheAndOfLatchAndOutsideDrive) {
    struct Case {
        uint8_t latch;
        uint8_t outside;
        uint8_t pins;
    };
    const Case cases[] = {
        {0xFF, 0xFF, 0xFF},  // power-on: inputs pulled high
        {0xFF, 0x5A, 0x5A},  // switches pull pins low
        {0x0F, 0xFF, 0x0F},  // the chip drives the high nibble low
        {0x0F, 0xF3, 0x03}, {0x00, 0xFF, 0x00},
    };
    for (const Case& c : cases) {
        Pcf8574 chip;
        chip.SetOutside(c.outside);
        ASSERT_TRUE(chip.SendByte(c.latch));
        uint8_t value = 0;
        ASSERT_TRUE(chip.ReceiveByte(&value));
        EXPECT_EQ(value, c.pins) << "latch " << int(c.latch) << " outside " << int(c.outside);
    }
}

TEST(Pcf8574, ByteDataTransfersWriteTheCommandByteToThePort) {
    Pcf8574 chip;
    uint8_t value = 0;
    // A register-style read first sends its command byte, which the chip
    // takes as a port write: the outputs change.
    ASSERT_TRUE(chip.ReadByteData(0x0C, &value));
    EXPECT_EQ(chip.Latch(), 0x0C);
    EXPECT_EQ(value, 0x0C);
    // A register-style write leaves the second byte on the port.
    ASSERT_TRUE(chip.WriteByteData(0x00, 0xA5));
    EXPECT_EQ(chip.Latch(), 0xA5);
    for (ChipInput& input : chip.Inputs())
        if (input.name == "p0")
            input.set(0);
    EXPECT_EQ(chip.Pins(), 0xA4);
    chip.Reset();
    EXPECT_EQ(chip.Pins(), 0xFE) << "a reset releases the outputs; the switch stays";
}

}  // namespace
}  // namespace qarn::sim
