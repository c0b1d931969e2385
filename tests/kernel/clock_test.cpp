/*
 * Checks both clock modes: virtual ticks stand still unless slept or advanced, and a negative
 * sleep adds nothing, while a real sleep lasts at least the ticks asked for.
 */
#include "kernel/clock.h"

#include <gtest/gtest.h>

namespace qarn {

TEST(Clock, VirtualTimeMovesOnlyWhenSleptOrAdvanced) {
    Clock clock(Clock::Mode::kVirtual);
    EXPECT_EQ(clock.Jiffies(), 0u);
    clock.SleepTicks(19);
    EXPECT_EQ(clock.Jiffies(), 19u);
    clock.Advance(1);
    clock.SleepTicks(-3);
    EXPECT_EQ(clock.Jiffies(), 20u);
}

TEST(Clock, RealTimeSleepWaitsAtLeastTheTicks) {
    Clock clock(Clock::Mode::kReal);
    uint64_t before = clock.Jiffies();
    clock.SleepTicks(2);
    EXPECT_GE(clock.Jiffies() - before, 2u);
}

}  // namespace qarn
