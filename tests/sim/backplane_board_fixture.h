// Backplane boards on a bare simulated SMBus: chips made by the factory,
// their inputs set and outputs read by name, byte transfers on a channel.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/chip.h"
#include "sim/smbus.h"

namespace qarn::sim {

class BackplaneBoardTest : public ::testing::Test {
  protected:
    PlacedChip* Place(const std::string& type, const ChipOptions& options = {}) {
        std::string error;
        auto chip = MakeChip(type, context_, options, &error);
        EXPECT_NE(chip, nullptr) << type << ": " << error;
        chips_.push_back(std::move(chip));
        return chips_.back().get();
    }
    void Set(PlacedChip* chip, const std::string& input, double value) {
        for (const ChipInput& in : chip->Inputs())
            if (in.name == input)
                return in.set(value);
        ADD_FAILURE() << "no input " << input;
    }
    std::string Output(PlacedChip* chip, const std::string& name) {
        for (const ChipOutput& out : chip->Outputs())
            if (out.name == name)
                return out.read();
        return "?";
    }
    // Byte-data transfers on `channel`, addresses in 8-bit form.
    int Read(int channel, uint8_t address8, uint8_t reg) {
        channel_ = channel;
        uint8_t v = 0;
        return smbus_.ReadByteData(address8 >> 1, reg, &v) ? v : -1;
    }
    bool Write(int channel, uint8_t address8, uint8_t reg, uint8_t value) {
        channel_ = channel;
        return smbus_.WriteByteData(address8 >> 1, reg, value);
    }

    // Plain byte transfers, as port expanders take them.
    bool Send(int channel, uint8_t address8, uint8_t value) {
        channel_ = channel;
        return smbus_.SendByte(address8 >> 1, value);
    }
    int Receive(int channel, uint8_t address8) {
        channel_ = channel;
        uint8_t v = 0;
        return smbus_.ReceiveByte(address8 >> 1, &v) ? v : -1;
    }

    void SetUp() override {
        smbus_.SetChannelSource([this] { return channel_; });
    }

    Clock clock_{Clock::Mode::kVirtual};
    PortBus ports_;
    Smbus smbus_;
    ChipContext context_{&ports_, &smbus_, &clock_};
    int channel_ = 0;
    std::vector<std::unique_ptr<PlacedChip>> chips_;
};

}  // namespace qarn::sim
