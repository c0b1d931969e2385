/*
 * Builds one log line in memory from the local time, host name, tag and message, then appends it
 * with a single WriteAll call. O_APPEND puts the text at the file's current end, and a failure
 * ends quietly because the function returns nothing.
 */
#include "common/event_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "common/file_replace.h"
#include "common/sys_path.h"
#include "platform/unique_fd.h"

namespace qarn {

namespace {

constexpr std::size_t kStampMax = 254;  // time and host name, each

std::string EventTime() {
    char stamp[kStampMax + 1] = "";
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    if (localtime_r(&now, &tm) != nullptr)
        std::strftime(stamp, sizeof stamp, "%b %d %X", &tm);
    return stamp;
}

std::string HostName() {
    char host[kStampMax + 1] = "";
    if (gethostname(host, kStampMax) != 0)
        host[0] = '\0';
    // gethostname may leave a name it had to cut without a terminator, so the last byte is set
    // here.
    host[kStampMax] = '\0';
    return host;
}

}  // namespace

void AppendEventLog(std::string_view tag, std::string_view message) {
    std::string line = EventTime();
    line += ' ';
    line += HostName();
    line += ' ';
    line.append(tag);
    line += ": ";
    line.append(message);
    line += '\n';

    UniqueFd fd(
        open(SysPath(kEventLogPath).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!fd)
        return;
    // One write per line, so lines of processes appending at once never mix.
    WriteAll(fd.get(), line.data(), line.size());
}

}  // namespace qarn
