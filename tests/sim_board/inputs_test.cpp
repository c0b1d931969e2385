/*
 * Checks the table of named board inputs: hooks follow an input's value, calls with unknown names
 * fail without side effects, and names are unique single words.
 */
#include "sim/inputs.h"

#include <gtest/gtest.h>

namespace qarn::sim {
namespace {

// Attaching calls the hook at once with the current value, so 40 is seen before any Set.
TEST(Inputs, AttachedHookSeesTheCurrentAndEveryLaterValue) {
    Inputs inputs;
    ASSERT_TRUE(inputs.Add("temp.cpu1", kUnitCelsius, 40));
    std::vector<int64_t> seen;
    ASSERT_TRUE(inputs.Attach("temp.cpu1", [&](int64_t v) { seen.push_back(v); }));
    EXPECT_TRUE(inputs.Set("temp.cpu1", 75));
    EXPECT_TRUE(inputs.Set("temp.cpu1", -10));
    EXPECT_EQ(seen, (std::vector<int64_t>{40, 75, -10}));
    EXPECT_EQ(inputs.Get("temp.cpu1"), -10);
    EXPECT_TRUE(inputs.List()[0].attached);
}

TEST(Inputs, UnknownNamesChangeNothing) {
    Inputs inputs;
    ASSERT_TRUE(inputs.Add("fan.1", kUnitRpm, 4000));
    EXPECT_FALSE(inputs.Set("fan.2", 1));
    EXPECT_FALSE(inputs.Attach("fan.2", [](int64_t) {}));
    EXPECT_FALSE(inputs.Get("fan.2").has_value());
    EXPECT_FALSE(inputs.List()[0].attached);
    EXPECT_EQ(inputs.Get("fan.1"), 4000);
}

// "ok" and "error" are refused because they begin the status lines of the control replies, where
// an input of that name would be ambiguous.
TEST(Inputs, NamesArePlainWords) {
    struct Case {
        const char* name;
        bool ok;
    } cases[] = {
        {"temp.cpu1", true}, {"drive.0.5", true},  {"volt.-12v", true}, {"bp_fan", true},
        {"", false},         {"two words", false}, {"a\nb", false},     {"ok", false},
        {"error", false},    {"x;rm", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsInputName(c.name), c.ok) << c.name;
    Inputs inputs;
    EXPECT_TRUE(inputs.Add("fan.1", kUnitRpm, 1));
    // A duplicate is refused and the first value, 1, stays.
    EXPECT_FALSE(inputs.Add("fan.1", kUnitRpm, 2));
    EXPECT_EQ(inputs.Get("fan.1"), 1);
}

}  // namespace
}  // namespace qarn::sim
