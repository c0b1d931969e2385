// The event log /etc/qarn/orlo.log: one appended line per event.
#pragma once

#include <string_view>

namespace qarn {

inline constexpr char kEventLogPath[] = "/etc/qarn/orlo.log";

// Appends "TIME HOST TAG: MESSAGE\n" (time as "%b %d %X" in local time),
// creating the file when absent. The text is written as it is, with no shell
// in between; a line that cannot be written is dropped.
void AppendEventLog(std::string_view tag, std::string_view message);

}  // namespace qarn
