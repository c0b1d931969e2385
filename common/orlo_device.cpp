/*
 * Carries ioctl-style commands to a character device or, when the path is a socket, to a peer that
 * answers them in frames. Open picks the route and, on a socket, waits for the peer's opening
 * reply before it keeps the descriptor; Ioctl then follows socket_. SocketIoctl sends one request
 * frame and blocks for its reply, turning a negative result into -1 and errno. The frame functions
 * try one vectored call first and finish short counts with the whole-buffer loops.
 */
#include "common/orlo_device.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <vector>

#include "abi/orlo_ioctl.h"
#include "common/sys_path.h"

namespace qarn {

bool OrloWireSend(int fd, const void* data, size_t n) {
    const auto* p = static_cast<const char*>(data);
    while (n > 0) {
        // MSG_NOSIGNAL makes a vanished peer an EPIPE error here instead of a SIGPIPE, which by
        // default ends the process.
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
        // Zero is the end of the stream, so a peer that closes partway fails the call even though
        // part of the buffer has been filled.
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool OrloWireSendFrame(int fd, const void* head, size_t headSize, const void* data,
                       size_t dataSize) {
    iovec parts[2] = {{const_cast<void*>(head), headSize}, {const_cast<void*>(data), dataSize}};
    msghdr msg{};
    msg.msg_iov = parts;
    msg.msg_iovlen = dataSize > 0 ? 2 : 1;
    ssize_t w = 0;
    do {
        w = sendmsg(fd, &msg, MSG_NOSIGNAL);
    } while (w < 0 && errno == EINTR);
    if (w < 0)
        return false;
    // A short write leaves the rest to the plain loop.
    size_t sent = static_cast<size_t>(w);
    // With a 12-byte header and 8 data bytes, a count of 5 leaves 7 header bytes and all the data
    // to send; a count of 15 leaves the last 5 data bytes.
    if (sent < headSize)
        return OrloWireSend(fd, static_cast<const char*>(head) + sent, headSize - sent) &&
               OrloWireSend(fd, data, dataSize);
    sent -= headSize;
    return OrloWireSend(fd, static_cast<const char*>(data) + sent, dataSize - sent);
}

bool OrloWireReceiveFrame(int fd, void* head, size_t headSize, size_t sizeOffset,
                          std::vector<uint8_t>* data) {
    // The data lands in a buffer of the largest size, so that one read takes
    // header and data; only what arrived is copied out.
    uint8_t buffer[kOrloWireMaxData];
    iovec parts[2] = {{head, headSize}, {buffer, sizeof buffer}};
    ssize_t r = 0;
    do {
        r = readv(fd, parts, 2);
    } while (r < 0 && errno == EINTR);
    if (r <= 0)
        return false;
    size_t got = static_cast<size_t>(r);
    if (got < headSize) {
        if (!OrloWireReceive(fd, static_cast<char*>(head) + got, headSize - got))
            return false;
        // A short header means no data has arrived yet, so got becomes 0 after the subtraction
        // below.
        got = headSize;
    }
    uint32_t size = 0;
    std::memcpy(&size, static_cast<const char*>(head) + sizeOffset, sizeof size);
    got -= headSize;
    // Refusing more data than the header announces also keeps size - got from wrapping around.
    if (size > kOrloWireMaxData || got > size)
        return false;
    if (!OrloWireReceive(fd, buffer + got, size - got))
        return false;
    data->assign(buffer, buffer + size);
    return true;
}

bool OrloDevice::Open(const std::string& path) {
    // Closing first means that a failed Open leaves the object closed, not still tied to the
    // earlier device.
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
    // A path as long as sun_path is refused too, because the copy below includes the NUL.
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
    // Only an accepted connection reaches fd_; on the failures above, the local descriptor closes
    // itself.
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
    // The size is not passed on here: the driver sees only the command and the pointer.
    return ioctl(fd_.get(), cmd, arg);
}

int OrloDevice::SocketIoctl(uint32_t cmd, void* arg, size_t size) {
    if (size > kOrloWireMaxData) {
        errno = EINVAL;
        return -1;
    }
    // A null arg is marked by a flag and sent with size 0, so no record follows the header.
    OrloWireRequest req{cmd, arg ? 0u : kOrloWireNullArg, arg ? static_cast<uint32_t>(size) : 0u};
    if (!OrloWireSendFrame(fd_.get(), &req, sizeof req, arg, req.size)) {
        errno = EIO;
        return -1;
    }
    OrloWireReply reply{};
    std::vector<uint8_t> data;
    if (!OrloWireReceiveFrame(fd_.get(), &reply, sizeof reply, offsetof(OrloWireReply, size),
                              &data)) {
        errno = EIO;
        return -1;
    }
    // The copy is cut to the caller's record: a 64-byte reply to a 16-byte request fills 16 bytes.
    // It comes before the result check, so a failed command can still return data.
    if (arg && reply.size > 0)
        std::memcpy(arg, data.data(), std::min<size_t>(reply.size, req.size));
    if (reply.result < 0) {
        errno = -reply.result;
        return -1;
    }
    return 0;
}

}  // namespace qarn
