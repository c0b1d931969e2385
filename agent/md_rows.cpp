#include "agent/md_rows.h"

#include <cstdlib>

#include "agent/bay_ring.h"
#include "raid/raid_values.h"

namespace qarn {

namespace {

constexpr int kRaidNameSelector = 4;
constexpr int kRaidSeveritySelector = 8;

}  // namespace

void InitMDAndBayStatus() {
    ClearBayPlugStates();
    InitBayPlugStatus();
}

std::string RaidArrayName(int index) {
    char text[132] = {};
    GetRaidInfo(index, kRaidNameSelector, text, sizeof text);
    return text;
}

int32_t RaidArraySeverity(int index) {
    char text[132] = {};
    GetRaidInfo(index, kRaidSeveritySelector, text, sizeof text);
    return static_cast<int32_t>(std::atoi(text));
}

}  // namespace qarn
