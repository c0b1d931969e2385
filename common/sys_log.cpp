/*
 * Sends one message to exactly one of three places: the test sink if set, the log socket under the
 * private root if QARN_ROOT is set, or else the host's syslog. The choice is made anew on each
 * call. The sink is shared by all threads and guarded by its own mutex.
 */
#include "common/sys_log.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "common/sys_path.h"
#include "platform/unique_fd.h"

namespace qarn {

namespace {

// The sink a test put in place of the log. Made at its first use: a pass
// handler that logs nothing sets nothing up for it.
struct SinkSlot {
    std::mutex mutex;
    SysLogSink sink;
};
SinkSlot& Sink() {
    static SinkSlot slot;
    return slot;
}

// The same datagram glibc's syslog sends: "<PRI>TIMESTAMP IDENT[PID]: TEXT".
void SendToRootLog(const char* identity, std::string_view text) {
    std::string path = SysPath("/dev/log");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must leave room for its terminating NUL, which the copy below includes; a longer
    // one drops the message.
    if (path.size() >= sizeof(addr.sun_path))
        return;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);

    UniqueFd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return;
    // Starts empty so that the header stays well formed if the local time cannot be worked out.
    char stamp[32] = "";
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    if (localtime_r(&now, &tm) != nullptr)
        std::strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &tm);
    char head[128];
    // LOG_USER is 8 and LOG_ERR is 3, so the datagram starts with "<11>". Only the header is bound
    // by the 128 bytes; the text is appended in full afterwards.
    std::snprintf(head, sizeof head, "<%d>%s %s[%d]: ", LOG_USER | LOG_ERR, stamp, identity,
                  static_cast<int>(getpid()));
    std::string datagram = head;
    datagram.append(text);
    // The result is ignored: with nobody listening on the socket the message is lost and the
    // caller goes on.
    sendto(fd.get(), datagram.data(), datagram.size(), MSG_NOSIGNAL,
           reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
}

}  // namespace

void SetSysLogSink(SysLogSink sink) {
    SinkSlot& slot = Sink();
    std::lock_guard<std::mutex> lock(slot.mutex);
    slot.sink = std::move(sink);
}

void WriteSysLog(const char* identity, std::string_view text) {
    {
        SinkSlot& slot = Sink();
        std::lock_guard<std::mutex> lock(slot.mutex);
        if (slot.sink) {
            // Runs with the mutex held, so a sink must not call WriteSysLog or SetSysLogSink: both
            // would wait for this same lock.
            slot.sink(identity, text);
            return;
        }
    }
    const char* root = std::getenv("QARN_ROOT");
    if (root != nullptr && root[0] != '\0') {
        SendToRootLog(identity, text);
        return;
    }
    // A string_view need not end in a NUL, which "%s" relies on.
    std::string copy(text);
    openlog(identity, LOG_PID, LOG_USER);
    syslog(LOG_ERR, "%s", copy.c_str());
    closelog();
}

}  // namespace qarn
