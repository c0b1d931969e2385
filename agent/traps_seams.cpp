// The alert code's questions to the RAID monitor, through the daemon's
// GetRaidInfo (a seam of its own until the monitor is linked).
#include <cstdlib>

#include "agent/loop_seams.h"
#include "agent/threshold.h"
#include "agent/traps.h"

namespace qarn {

namespace {

constexpr int kRaidNameSelector = 4;
constexpr int kRaidSeveritySelector = 8;

}  // namespace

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
