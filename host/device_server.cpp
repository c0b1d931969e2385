#include "host/device_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "abi/orlo_ioctl.h"
#include "common/orlo_device.h"
#include "kernel/chrdev.h"
#include "kernel/uaccess.h"

namespace qarn {

namespace {

bool FillAddress(const std::string& path, sockaddr_un* addr) {
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    if (path.size() >= sizeof addr->sun_path)
        return false;
    std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// A socket at the path that nobody accepts on is left over from a host that
// died; anything else is not ours to remove.
bool RemoveStaleSocket(const std::string& path, const sockaddr_un& addr, std::string* error) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return true;
    if (!S_ISSOCK(st.st_mode)) {
        *error = path + " exists and is not a socket";
        return false;
    }
    UniqueFd probe(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (probe && connect(probe.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
        *error = path + " is in use by another host";
        return false;
    }
    unlink(path.c_str());
    return true;
}

}  // namespace

std::unique_ptr<DeviceServer> DeviceServer::Start(const std::string& path, unsigned major,
                                                  std::string* error) {
    // Bound under a private name and moved into place once listening, so the
    // device path appears only when the device can be opened.
    std::string staging = path + "." + std::to_string(getpid());
    sockaddr_un addr{};
    sockaddr_un stagingAddr{};
    if (!FillAddress(path, &addr) || !FillAddress(staging, &stagingAddr)) {
        *error = "socket path too long: " + path;
        return nullptr;
    }
    if (!RemoveStaleSocket(path, addr, error))
        return nullptr;
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        *error = std::string("socket: ") + strerror(errno);
        return nullptr;
    }
    // Bind with no access for others at all, then set the device's mode.
    mode_t old = umask(0177);
    int rc = bind(fd.get(), reinterpret_cast<sockaddr*>(&stagingAddr), sizeof stagingAddr);
    umask(old);
    if (rc != 0) {
        *error = "bind " + staging + ": " + strerror(errno);
        return nullptr;
    }
    if (chmod(staging.c_str(), 0600) != 0 || listen(fd.get(), 16) != 0 ||
        rename(staging.c_str(), path.c_str()) != 0) {
        *error = "listen " + path + ": " + strerror(errno);
        unlink(staging.c_str());
        return nullptr;
    }
    return std::unique_ptr<DeviceServer>(new DeviceServer(path, major, std::move(fd)));
}

DeviceServer::~DeviceServer() {
    // No new opens from here on.
    unlink(path_.c_str());
    listenFd_.Reset();
    std::list<Connection> connections;
    {
        // Under the lock, since a finishing thread closes its descriptor
        // under it too. Each woken thread then closes its file.
        std::lock_guard lock(mutex_);
        for (Connection& c : connections_)
            if (c.fd)
                shutdown(c.fd.get(), SHUT_RDWR);
        connections.swap(connections_);
    }
    for (Connection& c : connections)
        if (c.thread.joinable())
            c.thread.join();
}

void DeviceServer::Serve(int stopFd) {
    for (;;) {
        pollfd fds[2] = {{listenFd_.get(), POLLIN, 0}, {stopFd, POLLIN, 0}};
        int n = poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        if (fds[0].revents & POLLIN)
            Accept();
    }
}

bool DeviceServer::PeerAllowed(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    return cred.uid == 0 || cred.uid == getuid();
}

void DeviceServer::Accept() {
    int raw = accept4(listenFd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (raw < 0)
        return;
    UniqueFd fd(raw);
    if (!PeerAllowed(fd.get())) {
        OrloOpenReply refused{-EACCES};
        OrloWireSend(fd.get(), &refused, sizeof refused);
        return;
    }
    std::lock_guard lock(mutex_);
    // Reap connections whose thread has finished.
    for (auto it = connections_.begin(); it != connections_.end();) {
        if (!it->fd && it->thread.joinable()) {
            it->thread.join();
            it = connections_.erase(it);
        } else {
            ++it;
        }
    }
    connections_.push_back({std::move(fd), std::thread()});
    Connection& c = connections_.back();
    c.thread = std::thread([this, &c] {
        ServeConnection(c.fd.get());
        std::lock_guard lock(mutex_);
        c.fd.Reset();
    });
}

void DeviceServer::ServeConnection(int fd) {
    int err = 0;
    std::unique_ptr<OpenFile> file = OpenFile::Open(major_, &err);
    OrloOpenReply opened{err};
    if (!OrloWireSend(fd, &opened, sizeof opened) || !file)
        return;
    std::vector<uint8_t> data;
    for (;;) {
        OrloWireRequest req{};
        if (!OrloWireReceiveFrame(fd, &req, sizeof req, offsetof(OrloWireRequest, size), &data))
            return;
        // The request's bytes are the caller's memory for this one call; a
        // record shorter than the command's faults where it ends.
        uint8_t empty = 0;
        uint8_t* base = req.size > 0 ? data.data() : &empty;
        unsigned long arg =
            (req.flags & kOrloWireNullArg) ? 0 : reinterpret_cast<unsigned long>(base);
        int result;
        {
            UserSpaceScope scope(base, req.size);
            result = file->Ioctl(req.cmd, arg);
        }
        OrloWireReply reply{result, req.size};
        if (!OrloWireSendFrame(fd, &reply, sizeof reply, data.data(), req.size))
            return;
    }
}

}  // namespace qarn
