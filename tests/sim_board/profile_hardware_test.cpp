// Each model's profile carries the hardware its model row describes: the
// polled fans, the intrusion switch, the power cage and the drive bays of
// every backplane. The table is written from the model table, not from the
// profiles.
#include <gtest/gtest.h>

#include <map>

#include "sim/board.h"

namespace qarn::sim {
namespace {

struct ModelHardware {
    int fans;          // fans the daemon polls
    bool intrusion;    // chassis intrusion switch
    int powerCage;     // power cage kind, 0 none
    const char* bays;  // drive bays per backplane, "" none
};

const ModelHardware kRows[35] = {
    /* 0 Wren */ {3, true, 0, "5555"},    /* 1 FinchA */ {3, true, 0, "3333"},
    /* 2 FinchB */ {3, true, 0, "4444"},  /* 3 FinchC */ {3, true, 0, "5555"},
    /* 4 Halvor */ {4, false, 0, "3"},    /* 5 Malvec */ {4, false, 1, "33"},
    /* 6 Dorvan */ {3, false, 0, ""},     /* 7 Kelmo */ {3, false, 0, ""},
    /* 8 Halvor-P */ {4, false, 0, "3"},  /* 9 Malvec-P */ {4, false, 1, "33"},
    /* 10 QB-62 */ {4, false, 0, ""},     /* 11 Burdan-P */ {4, true, 0, "5555"},
    /* 12 QB-65 */ {3, false, 0, ""},     /* 13 Clevan */ {3, false, 0, ""},
    /* 14 Fenrow */ {3, false, 0, ""},    /* 15 Fenrow-M */ {2, false, 0, ""},
    /* 16 QB-61 */ {4, false, 0, ""},     /* 17 QB-64 */ {3, false, 0, ""},
    /* 18 QB-41 */ {5, false, 0, ""},     /* 19 Bristan */ {4, true, 2, ""},
    /* 20 Bristan */ {4, true, 3, ""},    /* 21 Bristan-N */ {4, true, 2, "6"},
    /* 22 Bristan-N */ {4, true, 3, "6"}, /* 23 Fennoc-N */ {12, false, 4, "4"},
    /* 24 Nethro */ {5, true, 3, "6"},    /* 25 Sedmor */ {12, false, 4, "6"},
    /* 26 QB-45 */ {3, false, 0, ""},     /* 27 QB-24 */ {3, false, 0, ""},
    /* 28 Tansel */ {7, false, 0, ""},    /* 29 QB-44 */ {3, false, 0, ""},
    /* 30 Fenrow-M2 */ {2, false, 0, ""}, /* 31 Sedmor-N2 */ {12, false, 4, "6"},
    /* 32 QB-51 */ {4, false, 0, ""},     /* 33 Nethro-N2 */ {5, true, 3, "6"},
    /* 34 QB-42 */ {5, false, 0, ""},
};

TEST(ProfileHardware, InputsMatchTheModelRow) {
    for (const std::string& name : ProfileNames()) {
        SCOPED_TRACE(name);
        std::string error;
        std::unique_ptr<Board> board = Board::Load(name, Clock::Mode::kVirtual, &error);
        ASSERT_TRUE(board) << error;
        const int id = board->profile().modelId;
        ASSERT_TRUE(id >= 0 && id < 35);
        const ModelHardware& want = kRows[id];

        int fans = 0;
        bool chassis = false, power = false;
        std::map<int, int> bays;  // backplane -> drive inputs
        for (const InputReading& in : board->inputs().List()) {
            int a = 0, b = 0;
            char tail = 0;
            if (std::sscanf(in.name.c_str(), "fan.%d%c", &a, &tail) == 1)
                ++fans;
            else if (std::sscanf(in.name.c_str(), "drive.%d.%d%c", &a, &b, &tail) == 2)
                ++bays[a];
            chassis = chassis || in.name == "chassis";
            power = power || in.name == "power.1";
        }
        std::string bayText;
        for (const auto& [backplane, count] : bays) bayText += std::to_string(count);
        EXPECT_EQ(fans, want.fans);
        EXPECT_EQ(chassis, want.intrusion);
        EXPECT_EQ(power, want.powerCage != 0);
        EXPECT_EQ(bayText, want.bays);
        // Fans are numbered from 1 without gaps, as the daemon's fan rows are.
        for (int f = 1; f <= want.fans; ++f)
            EXPECT_TRUE(board->inputs().Get("fan." + std::to_string(f)).has_value()) << f;
    }
}

}  // namespace
}  // namespace qarn::sim
