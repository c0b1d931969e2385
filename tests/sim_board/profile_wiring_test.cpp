// A voltage or temperature a profile declares is one a chip measures: an
// input nothing is wired to would take `orlo-sim set` and change no reading.
// (Fans behind the chassis-fan multiplexer and the backplanes' inputs wait
// for their chips.)
#include <gtest/gtest.h>

#include "sim/board.h"

namespace qarn::sim {
namespace {

TEST(ProfileWiring, EveryVoltageAndTemperatureInputReachesAChip) {
    for (const std::string& name : ProfileNames()) {
        SCOPED_TRACE(name);
        std::string error;
        std::unique_ptr<Board> board = Board::Load(name, Clock::Mode::kVirtual, &error);
        ASSERT_TRUE(board) << error;
        int measured = 0;
        for (const InputReading& in : board->inputs().List()) {
            if (!in.name.starts_with("volt.") && !in.name.starts_with("temp."))
                continue;
            EXPECT_TRUE(in.attached) << in.name;
            ++measured;
        }
        EXPECT_GE(measured, 5);
    }
}

}  // namespace
}  // namespace qarn::sim
