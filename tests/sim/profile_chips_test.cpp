// The board profiles name chips with the keys the chip factory reads; a
// profile line this factory cannot build would leave the board without it.
#include <gtest/gtest.h>

#include "sim/chip.h"
#include "sim/profile.h"
#include "sim/smbus.h"

namespace qarn::sim {
namespace {

bool FactoryBuilds(const std::string& kind) {
    for (const ChipFactory& factory : ChipFactories())
        if (kind == factory.type)
            return true;
    return false;
}

TEST(ProfileChips, EveryChipLineOfAModelledKindBuilds) {
    std::vector<std::string> names = ProfileNames();
    ASSERT_FALSE(names.empty());
    int built = 0;
    for (const std::string& name : names) {
        Profile profile;
        std::string error;
        ASSERT_TRUE(LoadProfileFile(ProfilePath(name), &profile, &error)) << error;
        Clock clock(Clock::Mode::kVirtual);
        PortBus ports;
        Smbus smbus;
        ChipContext context{&ports, &smbus, &clock};
        std::vector<std::unique_ptr<PlacedChip>> chips;
        for (const ProfileChip& line : profile.chips) {
            if (!FactoryBuilds(line.kind))
                continue;
            ChipOptions options(line.params.begin(), line.params.end());
            auto chip = MakeChip(line.kind, context, options, &error);
            ASSERT_NE(chip, nullptr) << name << " line " << line.line << ": " << error;
            // Inputs the line binds ("input.NAME=...") must be the chip's own.
            std::vector<ChipInput> inputs = chip->Inputs();
            for (const auto& [key, value] : line.params) {
                if (!key.starts_with("input."))
                    continue;
                std::string input = key.substr(6);
                bool found = false;
                for (const ChipInput& i : inputs) found = found || i.name == input;
                EXPECT_TRUE(found) << name << " line " << line.line << ": no input " << input;
            }
            chips.push_back(std::move(chip));
            ++built;
        }
    }
    EXPECT_GT(built, 0);
}

}  // namespace
}  // namespace qarn::sim
