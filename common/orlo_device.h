// The client side of /dev/orlo, the one way user programs reach the driver.
// Each program opens its own; the descriptor closes with the object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace qarn {

// Whole-buffer transfers on the device socket, retried over short counts and
// signals; false when the peer went away. The host's side uses them too.
bool OrloWireSend(int fd, const void* data, size_t n);
bool OrloWireReceive(int fd, void* data, size_t n);

// A request or reply as one message each way: its header and data leave in
// one write, and arrive in one read (more only when the socket splits them).
// The header's 32-bit word at sizeOffset gives the data's size; a frame whose
// size exceeds kOrloWireMaxData is refused as a broken peer. The protocol is
// one reply per request, so a read never takes the start of a next frame.
bool OrloWireSendFrame(int fd, const void* head, size_t headSize, const void* data,
                       size_t dataSize);
bool OrloWireReceiveFrame(int fd, void* head, size_t headSize, size_t sizeOffset,
                          std::vector<uint8_t>* data);

class OrloDevice {
  public:
    OrloDevice() = default;
    OrloDevice(OrloDevice&&) = default;
    OrloDevice& operator=(OrloDevice&&) = default;

    // Opens the device at a logical path (mapped with SysPath): open(2) on a
    // character device, else a connection to the host's socket. False with
    // errno set when it cannot (EACCES for a peer the host refuses).
    bool Open(const std::string& path);
    void Close() { fd_.Reset(); }
    bool IsOpen() const { return static_cast<bool>(fd_); }

    // One command, as ioctl(2): 0, or -1 with errno. The record at arg is the
    // command's size (its _IOC_SIZE); null passes no record.
    int Ioctl(uint32_t cmd, void* arg);
    // The same with the caller's record only `size` bytes long, as a short
    // buffer in the caller's memory would be.
    int Ioctl(uint32_t cmd, void* arg, size_t size);

  private:
    int SocketIoctl(uint32_t cmd, void* arg, size_t size);

    UniqueFd fd_;
    bool socket_ = false;
};

}  // namespace qarn
