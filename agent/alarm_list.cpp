#include "agent/alarm_list.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "agent/polling_list.h"
#include "agent/threshold.h"

namespace qarn {

namespace {

// The text being built by GetAlarmListSince, and what it has kept.
struct AlarmListState {
    std::string text;
    int32_t latest = 0;
    bool full = false;  // an entry did not fit; the rest are left out too
    int32_t earliestLeftOut = INT32_MAX;
};
AlarmListState g_list;
// The last answer; lives until the next call.
std::string g_answer;

// "@" and the widest int32.
constexpr std::size_t kTailMax = 12;

}  // namespace

void ForEachPassRow(const std::function<void(int row)>& visit) {
    const PassRowCounts counts = CurrentPassRowCounts();
    const int drives = std::clamp<int32_t>(counts.drives, 0, kDriveRows);
    const int smart = std::clamp<int32_t>(counts.smart, 0, kSmartRows);
    const int nics = std::clamp<int32_t>(counts.nics, 0, kNicRows);
    for (int r = 0; r < kRowDrive1Rate + drives; ++r) visit(r);
    for (int r = kRowDrive1Mount; r < kRowDrive1Mount + drives; ++r) visit(r);
    for (int r = kRowMD1Dynamic; r < kRowMD1Exist + kMDRows; ++r) visit(r);
    for (int r = kRowSMART1; r < kRowSMART1 + smart; ++r) visit(r);
    for (int r = kRowNIC1; r < kRowNIC1 + nics; ++r) visit(r);
}

void AppendAlarmEntry(int row, int32_t since) {
    if (row < 0 || row >= kLM78DataRows)
        return;
    const LM78Attr& attr = LM78Data[row];
    if (attr.LastEventTime <= since)
        return;
    if (attr.LastEvent < 0 || attr.LastEvent >= kLM78Messages)
        return;
    // An event without an alert text (a SMART row back to normal) is listed
    // with its "#": the manager still learns of the change.
    const char* suffix = attr.MessageSuffix[attr.LastEvent];
    const std::size_t suffixLen = strnlen(suffix, kLM78TextLen);
    char entry[kLM78TextLen + 16];
    std::snprintf(entry, sizeof entry, ";%.*s,%" PRId32, static_cast<int>(suffixLen), suffix,
                  attr.LastEventTime);
    if (g_list.full || g_list.text.size() + std::strlen(entry) + kTailMax > kAlarmListMax - 1) {
        g_list.full = true;
        g_list.earliestLeftOut = std::min(g_list.earliestLeftOut, attr.LastEventTime);
        return;
    }
    g_list.text += entry;
    g_list.latest = std::max(g_list.latest, attr.LastEventTime);
}

const char* GetAlarmListSince(int32_t since) {
    g_list = AlarmListState{};
    ForEachPassRow([since](int row) { AppendAlarmEntry(row, since); });
    int32_t latest = std::max(g_list.latest, since);
    // With entries left out, LATEST stays below the earliest of them, so a
    // reader that asks again from LATEST gets them; unless that would not
    // move on at all, which would hold the reader at one place for ever.
    if (g_list.full && g_list.earliestLeftOut - 1 > since)
        latest = std::min(latest, g_list.earliestLeftOut - 1);
    char tail[kTailMax + 1];
    std::snprintf(tail, sizeof tail, "@%" PRId32, latest);
    g_answer = g_list.text + tail;
    return g_answer.c_str();
}

void SetAlarmTime(int row) {
    if (row >= 0 && row < kLM78DataRows)
        LM78Data[row].LastEventTime = static_cast<int32_t>(std::time(nullptr));
}

}  // namespace qarn
