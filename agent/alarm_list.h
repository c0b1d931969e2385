// The alarm list: which rows changed event since a given time, for the pass
// handler's alarm-list object (request 201), and the row ranges that the
// threshold pass and the list walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace qarn {

// Room for the list's text, the terminating NUL included.
inline constexpr std::size_t kAlarmListMax = 2000;

// Calls visit for every row of the pass ranges in ascending order: rows
// 0-125 with the drive-use rows in use, the drive-mount rows in use, the md
// rows 166-175, the SMART rows and the NIC rows in use.
void ForEachPassRow(const std::function<void(int row)>& visit);

// ";SUFFIX,TIME" for every row whose last change is later than `since`, then
// "@LATEST" (the latest time listed, at least `since`). Once an entry does
// not fit, it and the rest are left out, and LATEST stays below the earliest
// of them where it can, so asking again from LATEST loses none.
const char* GetAlarmListSince(int32_t since);
// Adds one row's entry when it changed after `since`.
void AppendAlarmEntry(int row, int32_t since);
// The row's last change is now.
void SetAlarmTime(int row);

}  // namespace qarn
