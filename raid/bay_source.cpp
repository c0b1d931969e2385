/*
 * Forwards bay queries to the functions last given to SetBaySource, checking only the pointer that
 * a call needs, so a partly filled BaySource still gives defined results: 0, target id 99, -1 or
 * no action.
 */
#include "raid/bay_source.h"

namespace qarn {
namespace {

constexpr int32_t kNoTargetId = 99;

BaySource g_source;

}  // namespace

void SetBaySource(const BaySource& source) {
    g_source = source;
}

uint32_t BayInitDriveExist(int32_t bp, int32_t bay) {
    return g_source.InitDriveExist != nullptr ? g_source.InitDriveExist(bp, bay) : 0;
}

int32_t BayTargetId(int32_t bp, int32_t bay) {
    return g_source.BayTargetId != nullptr ? g_source.BayTargetId(bp, bay) : kNoTargetId;
}

int32_t NextBayEvent(BayEvent* event) {
    return g_source.NextEvent != nullptr ? g_source.NextEvent(event) : -1;
}

void AdvanceBayEvent(int32_t ok) {
    if (g_source.AdvanceEvent != nullptr)
        g_source.AdvanceEvent(ok);
}

}  // namespace qarn
