#include "common/orlo_device.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "abi/orlo_ioctl.h"
#include "common/sys_path.h"

namespace qarn {

bool OrloWireSend(int fd, const void* data, size_t n) {
    const auto* p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool OrloWireReceive(int fd, void* data, size_t n) {
    auto* p = static_cast<char*>(data);
    while (n > 0) {
        ssize_t r = read(fd, p, n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool OrloDevice::Open(const std::string& path) {
    Close();
    std::string real = SysPath(path);
    struct stat st {};
    if (stat(real.c_str(), &st) != 0)
        return false;
    if (S_ISCHR(st.st_mode)) {
        fd_.Reset(open(real.c_str(), O_RDWR | O_CLOEXEC));
        socket_ = false;
        return IsOpen();
    }
    if (!S_ISSOCK(st.st_mode)) {
        errno = ENODEV;
        return false;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (real.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(addr.sun_path, real.c_str(), real.size() + 1);
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return false;
    if (connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return false;
    OrloOpenReply reply{};
    if (!OrloWireReceive(fd.get(), &reply, sizeof reply)) {
        errno = EIO;
        return false;
    }
    if (reply.result != 0) {
        errno = -reply.result;
        return false;
    }
    fd_ = std::move(fd);
    socket_ = true;
    return true;
}

int OrloDevice::Ioctl(uint32_t cmd, void* arg) {
    return Ioctl(cmd, arg, IocSize(cmd));
}

int OrloDevice::Ioctl(uint32_t cmd, void* arg, size_t size) {
    if (!IsOpen()) {
        errno = EBADF;
        return -1;
    }
    if (socket_)
        return SocketIoctl(cmd, arg, size);
    return ioctl(fd_.get(), cmd, arg);
}

int OrloDevice::SocketIoctl(uint32_t cmd, void* arg, size_t size) {
    if (size > kOrloWireMaxData) {
        errno = EINVAL;
        return -1;
    }
    OrloWireRequest req{cmd, arg ? 0u : kOrloWireNullArg, arg ? static_cast<uint32_t>(size) : 0u};
    if (!OrloWireSend(fd_.get(), &req, sizeof req) ||
        (req.size > 0 && !OrloWireSend(fd_.get(), arg, req.size))) {
        errno = EIO;
        return -1;
    }
    OrloWireReply reply{};
    if (!OrloWireReceive(fd_.get(), &reply, sizeof reply) || reply.size > kOrloWireMaxData) {
        errno = EIO;
        return -1;
    }
    std::vector<char> data(reply.size);
    if (reply.size > 0 && !OrloWireReceive(fd_.get(), data.data(), reply.size)) {
        errno = EIO;
        return -1;
    }
    if (arg && reply.size > 0)
        std::memcpy(arg, data.data(), std::min<size_t>(reply.size, req.size));
    if (reply.result < 0) {
        errno = -reply.result;
        return -1;
    }
    return 0;
}

}  // namespace qarn
