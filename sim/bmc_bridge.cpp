/*
 * Carries IPMI requests to an outside simulator over one TCP connection and brings back the
 * replies. Connect opens the socket and sends two control frames; from then on Exchange sends from
 * the caller's thread while a listener thread reads what the peer sends. The two meet in replies_,
 * keyed by sequence number and guarded by replyMutex_: Ask sends and waits, Frame files the reply
 * and wakes it. mutex_ is held for a whole exchange, so requests go out one after another and the
 * socket has one writer at a time.
 */
#include "sim/bmc_bridge.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace qarn::sim {

namespace {

constexpr uint8_t kMessageEnd = 0xA0;
constexpr uint8_t kControlEnd = 0xA1;
constexpr uint8_t kEscape = 0xAA;
constexpr uint8_t kEscapeBit = 0x10;
// Control frames: the codec version, the capabilities (the peer refuses a
// hard-reset action without the reset capability), the peer's reset.
const std::vector<uint8_t> kVersion = {0xFF, 0x01};
const std::vector<uint8_t> kCapabilities = {0x08, 0x02};
constexpr uint8_t kPeerReset = 0x04;

// The negated byte sum works both ways: appended, it makes the frame add up to zero, so Frame
// expects 0 over a whole reply. For 01 18 01 the sum is 0x1A and the result 0xE6, which together
// wrap to 0.
uint8_t Checksum(const std::vector<uint8_t>& bytes) {
    uint8_t sum = 0;
    for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
    return static_cast<uint8_t>(-sum);
}

bool ParseHostPort(const std::string& text, sockaddr_in* addr) {
    size_t colon = text.rfind(':');
    if (colon == std::string::npos)
        return false;
    std::string host = text.substr(0, colon);
    char* end = nullptr;
    long port = std::strtol(text.c_str() + colon + 1, &end, 10);
    // An empty port parses as 0 and is refused here, as is trailing text such as "80x".
    if (*end != '\0' || port <= 0 || port > 65535)
        return false;
    std::memset(addr, 0, sizeof *addr);
    addr->sin_family = AF_INET;
    addr->sin_port = htons(static_cast<uint16_t>(port));
    return inet_pton(AF_INET, host == "localhost" ? "127.0.0.1" : host.c_str(), &addr->sin_addr) ==
           1;
}

}  // namespace

std::unique_ptr<BmcBridge> BmcBridge::Connect(const std::string& hostPort, Clock* clock,
                                              std::string* error) {
    sockaddr_in addr{};
    if (!ParseHostPort(hostPort, &addr)) {
        *error = "not HOST:PORT: " + hostPort;
        return nullptr;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        *error = hostPort + ": " + std::strerror(errno);
        if (fd >= 0)
            close(fd);
        return nullptr;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::unique_ptr<BmcBridge> bridge(new BmcBridge(fd, clock));
    // The bridge owns the socket by now, so a failure here closes it through the destructor.
    if (!bridge->Send(kVersion, kControlEnd) || !bridge->Send(kCapabilities, kControlEnd)) {
        *error = hostPort + ": the peer closed the connection";
        return nullptr;
    }
    return bridge;
}

BmcBridge::BmcBridge(int fd, Clock* clock)
    : fd_(fd), stopFd_(eventfd(0, EFD_CLOEXEC)), resets_(clock) {
    listener_ = std::thread(&BmcBridge::Listen, this);
}

// The eventfd wakes the listener out of its endless poll; both descriptors stay open until the
// join, since the thread still uses them.
BmcBridge::~BmcBridge() {
    uint64_t one = 1;
    if (write(stopFd_, &one, sizeof one) != sizeof one) {
        // An eventfd written once cannot be full.
    }
    if (listener_.joinable())
        listener_.join();
    close(fd_);
    close(stopFd_);
}

bool BmcBridge::Send(const std::vector<uint8_t>& body, uint8_t end) {
    std::vector<uint8_t> out;
    for (uint8_t b : body) {
        if (b == kMessageEnd || b == kControlEnd || b == kEscape) {
            // 0xA0 goes out as 0xAA 0xB0; Listen clears the same bit to get 0xA0 back.
            out.push_back(kEscape);
            out.push_back(static_cast<uint8_t>(b | kEscapeBit));
        } else {
            out.push_back(b);
        }
    }
    out.push_back(end);
    size_t done = 0;
    while (done < out.size()) {
        ssize_t n = send(fd_, out.data() + done, out.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

IpmiMessage BmcBridge::Exchange(const IpmiMessage& request) {
    std::lock_guard lock(mutex_);
    constexpr uint8_t kStorageByte = ipmi::kNetFnStorage << 2;
    // The flag is tested last so that only a Clear SEL uses it up. The reservation's own reply is
    // dropped.
    if (request.size() >= 2 && request[0] == kStorageByte && request[1] == ipmi::kCmdClearSel &&
        reserveBeforeClear_.exchange(false))
        Ask({kStorageByte, ipmi::kCmdReserveSel});
    IpmiMessage reply = Ask(request);
    constexpr uint8_t kAppByte = ipmi::kNetFnApp << 2;
    if (!raw_ && request.size() >= 2 && request[0] == kAppByte &&
        request[1] == ipmi::kCmdSetWatchdog && reply.size() > 3)
        reply.resize(3);
    return reply;
}

// One request out, its reply back within the time-out (empty without one).
IpmiMessage BmcBridge::Ask(const IpmiMessage& request) {
    if (request.size() < 2)
        return {};
    uint8_t seq = ++sequence_;
    std::vector<uint8_t> body{seq};
    body.insert(body.end(), request.begin(), request.end());
    body.push_back(Checksum(body));
    std::unique_lock lock(replyMutex_);
    // Sequence numbers repeat after 256 requests; a late reply to a timed-out request must not
    // pass for this one's.
    replies_.erase(seq);
    lock.unlock();
    if (!Send(body, kMessageEnd))
        return {};
    lock.lock();
    // The predicate covers a reply filed before the wait began, and wakes caused by replies with
    // other numbers.
    if (!replied_.wait_for(lock, std::chrono::milliseconds(kReplyTimeoutMs),
                           [&] { return replies_.count(seq) != 0; }))
        return {};
    IpmiMessage reply = std::move(replies_[seq]);
    replies_.erase(seq);
    return reply;
}

void BmcBridge::Frame(const std::vector<uint8_t>& body, uint8_t end) {
    if (end == kControlEnd) {
        if (!body.empty() && body[0] == kPeerReset)
            resets_.RecordReset();
        return;
    }
    // Sequence, NetFn, command, code, data, checksum.
    if (body.size() < 5 || Checksum(body) != 0)
        return;
    // Sequence and checksum are stripped: a five-byte frame, the shortest taken, leaves NetFn,
    // command and completion code.
    IpmiMessage reply(body.begin() + 1, body.end() - 1);
    std::lock_guard lock(replyMutex_);
    replies_[body[0]] = std::move(reply);
    replied_.notify_all();
}

void BmcBridge::Listen() {
    // Decoder state outlives each read, because TCP may split a frame or even an escape pair
    // between two reads.
    std::vector<uint8_t> body;
    bool escaped = false;
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        uint8_t buf[512];
        ssize_t n = read(fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        for (ssize_t i = 0; i < n; ++i) {
            uint8_t b = buf[i];
            if (escaped) {
                body.push_back(static_cast<uint8_t>(b & ~kEscapeBit));
                escaped = false;
            } else if (b == kEscape) {
                escaped = true;
            } else if (b == kMessageEnd || b == kControlEnd) {
                Frame(body, b);
                body.clear();
            } else {
                body.push_back(b);
            }
        }
    }
}

}  // namespace qarn::sim
