// A BMC back end that hands each request to an outside BMC simulator over
// its serial "VM" codec on a TCP connection: frames end with 0xA0 (messages)
// or 0xA1 (control); 0xA0, 0xA1 and 0xAA inside a frame go as 0xAA followed
// by the byte | 0x10. A message is sequence, NetFn << 2 | LUN, command,
// data and a two's-complement checksum; a reply adds the completion code
// after the command. The peer's control frame 04 says its watchdog reset the
// board; a listener thread records it whenever it comes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "sim/bmc.h"
#include "sim/watchdog.h"

namespace qarn::sim {

class BmcBridge : public BmcBackEnd {
  public:
    static constexpr int kReplyTimeoutMs = 2000;

    // Connects to "HOST:PORT" (an IPv4 address) and announces the codec's
    // version and capabilities; nullptr with the reason on failure.
    static std::unique_ptr<BmcBridge> Connect(const std::string& hostPort, Clock* clock,
                                              std::string* error);
    ~BmcBridge() override;
    BmcBridge(const BmcBridge&) = delete;
    BmcBridge& operator=(const BmcBridge&) = delete;

    IpmiMessage Exchange(const IpmiMessage& request) override;
    WatchdogTimer* watchdog() override { return &resets_; }

    // The peer pads its Set Watchdog Timer reply with stale bytes; the
    // bridge cuts it to the three that belong to it unless told to pass it
    // as it comes.
    void SetRawReplies(bool raw) { raw_ = raw; }
    // Before the next Clear SEL the bridge takes a reservation of its own,
    // as another user of the BMC would.
    void ReserveBeforeNextClear() { reserveBeforeClear_ = true; }

  private:
    BmcBridge(int fd, Clock* clock);
    bool Send(const std::vector<uint8_t>& body, uint8_t end);
    IpmiMessage Ask(const IpmiMessage& request);
    void Listen();
    void Frame(const std::vector<uint8_t>& body, uint8_t end);

    int fd_;
    int stopFd_;
    WatchdogTimer resets_;
    std::atomic<bool> raw_{false};
    std::atomic<bool> reserveBeforeClear_{false};
    std::mutex mutex_;  // one exchange at a time, and the replies below
    std::mutex replyMutex_;
    std::condition_variable replied_;
    std::map<uint8_t, IpmiMessage> replies_;  // by sequence number
    uint8_t sequence_ = 0;
    std::thread listener_;
};

}  // namespace qarn::sim
