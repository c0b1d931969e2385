/*
 * Collects log messages along two separate paths. SysLogCapture's sink appends what this process
 * logs to a list under a mutex. SysLogListener has a thread that polls a socket and moves
 * datagrams into received_; a reader also drains the socket itself, under the same mutex, so it
 * need not wait for the thread to catch up. Closing the write end of a pipe stops the thread.
 */
#include "tests/support/sys_log_capture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "common/sys_log.h"
#include "common/sys_path.h"

namespace qarn::test {

SysLogCapture::SysLogCapture() {
    SetSysLogSink([this](std::string_view identity, std::string_view text) {
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.push_back({std::string(identity), std::string(text)});
    });
}

// The sink holds a pointer to this object, so it has to be taken out before the members go.
SysLogCapture::~SysLogCapture() {
    SetSysLogSink({});
}

std::vector<LoggedMessage> SysLogCapture::Messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
}

std::vector<std::string> SysLogCapture::Texts() const {
    std::vector<std::string> texts;
    for (const LoggedMessage& m : Messages()) texts.push_back(m.text);
    return texts;
}

SysLogListener::SysLogListener() {
    std::string path = SysPath("/dev/log");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The terminator is copied too: with the 108 bytes Linux gives sun_path, 107 characters still
    // fit.
    if (path.size() >= sizeof addr.sun_path) {
        ADD_FAILURE() << "socket path too long: " << path;
        return;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // Non-blocking, because Drain reads until recv fails; a blocking socket would hang there with
    // mutex_ held.
    fd_.Reset(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd_ || bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ADD_FAILURE() << "cannot bind " << path << ": " << std::strerror(errno);
        return;
    }
    // Set only after the bind succeeded, so the destructor never unlinks a socket it did not
    // create.
    path_ = path;
    int stop[2];
    if (pipe2(stop, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return;
    }
    stopRead_.Reset(stop[0]);
    stopWrite_.Reset(stop[1]);
    listener_ = std::thread([this] { Listen(); });
}

SysLogListener::~SysLogListener() {
    if (listener_.joinable()) {
        stopWrite_.Reset();  // the end of the pipe wakes the thread
        listener_.join();
    }
    if (!path_.empty())
        unlink(path_.c_str());
}

void SysLogListener::Drain() {
    char buf[8192];
    for (;;) {
        ssize_t n = recv(fd_.get(), buf, sizeof buf, 0);
        if (n < 0)
            break;
        received_.emplace_back(buf, static_cast<std::size_t>(n));
    }
}

void SysLogListener::Listen() {
    for (;;) {
        pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {stopRead_.get(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        if (fds[1].revents != 0)
            return;
        if (fds[0].revents != 0) {
            // Locked only for the drain, not during poll, so a reader is not held up by a sleeping
            // thread.
            std::lock_guard lock(mutex_);
            Drain();
        }
    }
}

std::vector<std::string> SysLogListener::Datagrams() {
    // What a program that has ended sent is in the queue or already taken.
    std::lock_guard lock(mutex_);
    if (fd_)
        Drain();
    return received_;
}

std::vector<LoggedMessage> SysLogListener::Messages() {
    std::vector<LoggedMessage> out;
    for (const std::string& d : Datagrams()) {
        // The first "]: " ends the header, and the searches go backwards from there. "<11>x
        // qarn[12]: a [b]: c" gives identity "qarn" and text "a [b]: c". A datagram without this
        // shape is left out.
        std::size_t sep = d.find("]: ");
        std::size_t open = d.rfind('[', sep);
        std::size_t space = d.rfind(' ', open);
        if (sep == std::string::npos || open == std::string::npos || space == std::string::npos)
            continue;
        out.push_back({d.substr(space + 1, open - space - 1), d.substr(sep + 3)});
    }
    return out;
}

}  // namespace qarn::test
