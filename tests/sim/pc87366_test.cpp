/*
 * Checks the fan, voltage and thermistor parts of the simulated PC87366, and the CPU temperature
 * sensor, against worked register values. The fan and VLM blocks are first tested alone, then
 * through the whole chip, whose named inputs must feed those same blocks. Flags and conversions
 * keep state, so the sequence of writes and reads in each test is part of what is checked.
 */
#include "sim/pc87366.h"

#include <gtest/gtest.h>

#include "sim/cpu_temp.h"

namespace qarn::sim {
namespace {

using namespace pc87366;

// Speeds are set by fan number from 1, while the register helpers count from 0, so fan 2 is read
// at index 1. Counts are cut: 122,880 / (3000 x 2) = 20.48 reads 20.
TEST(Pc87366Fans, CountFollowsRpmAndDivisorAndLatchesFlags) {
    Pc87366Fans fans;
    fans.SetRpm(1, 3000);
    fans.SetRpm(2, 0);
    fans.SetRpm(3, 1000);
    // count = 122,880 / (rpm x divisor); divisor 2 from power-on.
    EXPECT_EQ(fans.Read(FanCount(0)), 20);
    EXPECT_EQ(fans.Read(FanCount(1)), 255);
    EXPECT_EQ(fans.Read(FanCount(2)), 61);
    EXPECT_EQ(fans.Read(FanStatus(1)) & (kFanOverflow | kFanEnable), kFanOverflow | kFanEnable);
    EXPECT_EQ(fans.Read(FanStatus(0)) & (kFanOverflow | kFanSlow), 0);

    // The stopped fan's flag stays after it turns again, until written 1.
    fans.SetRpm(2, 3000);
    EXPECT_EQ(fans.Read(FanCount(1)), 20);
    uint8_t status = fans.Read(FanStatus(1));
    EXPECT_NE(status & kFanOverflow, 0);
    // Flags clear where a 1 is written, so masking the flag out of the write must leave it set.
    fans.Write(FanStatus(1), static_cast<uint8_t>(status & ~kFanOverflow));
    EXPECT_NE(fans.Read(FanStatus(1)) & kFanOverflow, 0) << "writing 0 keeps a flag";
    fans.Write(FanStatus(1), status);
    EXPECT_EQ(fans.Read(FanStatus(1)) & kFanOverflow, 0);
    EXPECT_EQ(fans.Read(FanStatus(1)) & kFanEnable, kFanEnable) << "write-back keeps enable";

    // A threshold below the count marks the fan slow; a bigger divisor
    // brings a slow fan's count into range.
    fans.Write(FanThreshold(2), 50);
    EXPECT_NE(fans.Read(FanStatus(2)) & kFanSlow, 0);
    // One write clears the slow flag and sets divisor field 2, which is divisor 4. The count falls
    // from 61 to 30, under the threshold of 50, so the flag has no reason to come back.
    fans.Write(FanStatus(2), kFanEnable | kFanSlow | (2 << kFanDivisorShift));
    EXPECT_EQ(fans.Read(FanCount(2)), 30);
    EXPECT_EQ(fans.Read(FanStatus(2)) & kFanSlow, 0);
    fans.Write(FanCount(2), 1);
    EXPECT_EQ(fans.Read(FanCount(2)), 30) << "the count is measured, not stored";
}

// Reading a channel takes three steps: select it, write the ready bit to convert, then read. The
// reading register holds the last conversion, so skipping the middle step gives the value of the
// channel selected before.
TEST(Pc87366Vlm, AReadingIsReadyOnlyAfterItsChannelWasConverted) {
    Pc87366Vlm vlm;
    vlm.SetChannelRaw(2, 0x81);
    vlm.SetChannelRaw(12, 0x40);
    vlm.Write(kVlmChannel, 2);
    EXPECT_EQ(vlm.Read(kVlmControl) & kVlmReady, 0);
    // Writing back the control value with the ready bit added keeps the other control bits as they
    // were.
    vlm.Write(kVlmControl, vlm.Read(kVlmControl) | kVlmReady);
    EXPECT_NE(vlm.Read(kVlmControl) & kVlmReady, 0);
    EXPECT_EQ(vlm.Read(kVlmReading), 0x81);

    vlm.Write(kVlmChannel, 12);
    EXPECT_EQ(vlm.Read(kVlmControl) & kVlmReady, 0) << "a new channel drops the ready bit";
    EXPECT_EQ(vlm.Read(kVlmReading), 0x81) << "the old reading stays until converted";
    vlm.Write(kVlmControl, kVlmReady);
    EXPECT_EQ(vlm.Read(kVlmReading), 0x40);
    vlm.Write(kVlmReading, 0);
    EXPECT_EQ(vlm.Read(kVlmReading), 0x40);
}

// The curve has ends: 100 degrees and above give 0, and -30 gives 255.
TEST(Pc87366, ThermistorInputsFollowTheBoardsCurve) {
    struct Case {
        double celsius;
        uint8_t raw;
    };
    // Hotter is a smaller byte; each answer is the first byte of the curve
    // that shows the temperature.
    const Case cases[] = {{150, 0}, {100, 0},  {99, 26},   {40, 104}, {45, 94},
                          {0, 207}, {-1, 209}, {-10, 228}, {-30, 255}};
    for (const Case& c : cases) EXPECT_EQ(ThermistorRaw(c.celsius), c.raw) << c.celsius;
}

TEST(Pc87366, ChannelsInputsAndChassisStatus) {
    Pc87366 chip;
    // Rails: Vcore at 2967/256 mV a count, +5 V and +3.3 V at 2967/128,
    // +12 V at 157251/2560.
    struct Case {
        int channel;
        double millivolts;
        uint8_t raw;
    };
    const Case cases[] = {{2, 1483, 128}, {1, 5006, 216}, {10, 3314, 143}, {5, 12039, 196}};
    for (const Case& c : cases) {
        // The setter reports whether the channel is of the right type, so a wrong table entry
        // stops here instead of comparing a stale reading.
        ASSERT_TRUE(chip.SetChannelVoltage(c.channel, c.millivolts));
        chip.vlm().Write(kVlmChannel, static_cast<uint8_t>(c.channel));
        chip.vlm().Write(kVlmControl, kVlmReady);
        EXPECT_EQ(chip.vlm().Read(kVlmReading), c.raw) << "channel " << c.channel;
    }
    EXPECT_FALSE(chip.SetChannelVoltage(11, 1000)) << "channel 11 is a thermistor";
    EXPECT_FALSE(chip.SetChannelTemperature(2, 40));

    EXPECT_EQ(chip.Register(0, kChassisStatus) & kChassisBit, 0);
    chip.SetRegister(0, kChassisStatus, 0x03);
    chip.SetChassisOpen(true);
    EXPECT_EQ(chip.Register(0, kChassisStatus), 0x13);
    chip.SetChassisOpen(false);
    EXPECT_EQ(chip.Register(0, kChassisStatus), 0x03) << "the switch is shown, not latched";

    // Counts the names that were found, because a renamed input would otherwise just be skipped by
    // the loop.
    int named = 0;
    for (ChipInput& input : chip.Inputs()) {
        if (input.name == "fan2") {
            input.set(3000);
            ++named;
        } else if (input.name == "temp12") {
            input.set(40);
            ++named;
        }
    }
    EXPECT_EQ(named, 2);
    EXPECT_EQ(chip.fans().Read(FanCount(1)), 20);
    chip.vlm().Write(kVlmChannel, 12);
    chip.vlm().Write(kVlmControl, kVlmReady);
    // The input temp12 feeds VLM channel 12 through the thermistor curve, where 40 degrees is 104.
    EXPECT_EQ(chip.vlm().Read(kVlmReading), 104);
}

// The whole part is rounded down and the half is added to it, so -0.5 is -1 plus a half: 0xFF,
// with 0x80 in the high byte of the word. A byte read drops the half. Above the range the sensor
// stops at 127.5, which is 0x807F.
TEST(CpuTempSensor, ByteReadsGiveWholeDegreesAndWordsTheHalfDegree) {
    CpuTempSensor sensor;
    struct Case {
        double celsius;
        uint8_t byte;
        uint16_t word;  // as the bus delivers it, low byte first
    };
    const Case cases[] = {{45, 45, 0x002D},
                          {45.5, 45, 0x802D},
                          {-0.5, 0xFF, 0x80FF},
                          {-25, 0xE7, 0x00E7},
                          {130, 127, 0x807F}};
    for (const Case& c : cases) {
        sensor.SetTemperature(c.celsius);
        uint8_t byte = 0;
        uint16_t word = 0;
        ASSERT_TRUE(sensor.ReadByteData(CpuTempSensor::kTemperature, &byte));
        ASSERT_TRUE(sensor.ReadWordData(CpuTempSensor::kTemperature, &word));
        EXPECT_EQ(byte, c.byte) << c.celsius;
        EXPECT_EQ(word, c.word) << c.celsius;
    }
    // The temperature register cannot be written; the limits can, and a
    // receive byte reads the register last pointed at.
    sensor.SetTemperature(50);
    uint8_t byte = 0;
    sensor.WriteByteData(CpuTempSensor::kTemperature, 10);
    sensor.ReadByteData(CpuTempSensor::kTemperature, &byte);
    EXPECT_EQ(byte, 50);
    sensor.ReadByteData(CpuTempSensor::kOverTemperature, &byte);
    EXPECT_EQ(byte, 80);
    sensor.WriteByteData(CpuTempSensor::kOverTemperature, 90);
    // Sending a single byte only moves the register pointer; the receive that follows then returns
    // the limit just written.
    sensor.SendByte(CpuTempSensor::kOverTemperature);
    sensor.ReceiveByte(&byte);
    EXPECT_EQ(byte, 90);
}

}  // namespace
}  // namespace qarn::sim
