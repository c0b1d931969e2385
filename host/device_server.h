// Serves /dev/orlo as a Unix stream socket: one connection is one open file
// of the registered driver, served by a thread of its own so that commands
// run concurrently as callers of a kernel device do.
#pragma once

#include <sys/types.h>

#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/unique_fd.h"

namespace qarn {

class DeviceServer {
  public:
    // Binds the socket at a real path with mode 0600 (a stale socket nobody
    // serves is replaced; anything else there is left alone) for the device of
    // this major. nullptr with the reason on failure.
    static std::unique_ptr<DeviceServer> Start(const std::string& path, unsigned major,
                                               std::string* error);
    // Stops accepting, closes every open file (each runs release), and
    // removes the socket.
    ~DeviceServer();
    DeviceServer(const DeviceServer&) = delete;
    DeviceServer& operator=(const DeviceServer&) = delete;

    // Accepts until the stop descriptor becomes readable.
    void Serve(int stopFd);

  private:
    struct Connection {
        UniqueFd fd;
        std::thread thread;
    };

    DeviceServer(std::string path, unsigned major, UniqueFd listenFd)
        : path_(std::move(path)), major_(major), listenFd_(std::move(listenFd)) {}
    void Accept();
    void ServeConnection(int fd);
    bool PeerAllowed(int fd);

    std::string path_;
    unsigned major_;
    UniqueFd listenFd_;
    std::mutex mutex_;
    std::list<Connection> connections_;
};

}  // namespace qarn
