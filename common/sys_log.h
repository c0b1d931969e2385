// Numbered messages go to syslog, facility user, priority error, with the
// process id, under the identity of the reporting code.
#pragma once

#include <functional>
#include <string_view>

namespace qarn {

// Syslog identities.
inline constexpr char kIdentQarn[] = "qarn";         // the common library
inline constexpr char kIdentAgent[] = "qarn_agent";  // the daemon's own code
inline constexpr char kIdentDumb[] = "qarn_dumb";    // the pass handler's own code
inline constexpr char kIdentDmi[] = "dmi";           // the user-space DMI reader

// Opens the log with the identity, logs the text with "%s", closes the log.
// Under a private root (QARN_ROOT set) the datagram goes to the root's
// /dev/log instead, so programs under test never write the host's log.
[[gnu::cold]] void WriteSysLog(const char* identity, std::string_view text);

// A test hook: while set, WriteSysLog hands every message to the sink and
// nothing else. Pass an empty function to remove it.
using SysLogSink = std::function<void(std::string_view identity, std::string_view text)>;
void SetSysLogSink(SysLogSink sink);

}  // namespace qarn
