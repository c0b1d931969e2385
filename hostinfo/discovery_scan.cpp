// The scan of a segment: echo requests to every address, a receiver that
// queues the hosts that answer and a prober that asks each of them for its
// peer record in a child of its own.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "common/file_replace.h"
#include "common/snmp_tool.h"
#include "common/sys_path.h"
#include "hostinfo/discovery.h"
#include "platform/unique_fd.h"

namespace qarn {

namespace {

// Closes the probe queue: Receive pushes it last and Prober::Run stops on it. All bits are set, so
// it reads the same in either byte order and cannot be mistaken for a converted address.
constexpr uint32_t kQueueEnd = 0xFFFFFFFFu;
constexpr int kSocketBuffer = 65536;
constexpr std::size_t kReceiveBytes = 1024;
constexpr int kReplyWaitMs = 1000;
constexpr auto kSendPace = std::chrono::microseconds(100);
constexpr std::size_t kPingOnlyAnswerMax = 99;
// Exit status of a probe child that could not open the temporary file. The parent reaps its
// children without looking at the status, so the host simply has no answer in its slot.
constexpr int kProbeOpenFailed = 9;

// Returns the mask in network byte order, ready to be combined with s_addr values. A prefix of 24
// shifts by 8 and gives 0xFFFFFF00 before htonl. Zero is handled apart because shifting a 32-bit
// value by 32 is undefined.
uint32_t MaskOf(int prefix) {
    return prefix <= 0 ? 0 : htonl(0xFFFFFFFFu << (32 - prefix));
}

std::string Dotted(uint32_t address) {
    in_addr a{};
    a.s_addr = address;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

UniqueFd RawSocket(int option) {
    // ICMP is protocol 1 everywhere; asking the protocol database would pull
    // the name-service loader into the static pass handler.
    UniqueFd fd(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
    // The buffer size is a wish: a refused setsockopt still leaves a usable socket. A failed
    // socket call returns an empty descriptor, which the callers must test.
    if (fd) {
        const int size = kSocketBuffer;
        ::setsockopt(fd.get(), SOL_SOCKET, option, &size, sizeof size);
    }
    return fd;
}

bool SendEcho(int fd, uint32_t address, uint16_t sequence) {
    uint8_t packet[kEchoRequestBytes];
    BuildEchoRequest(sequence, packet);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address;
    // MSG_CONFIRM tells the link layer that the neighbour is reachable, which spares it a new
    // address probe. The result is true only if the whole packet was accepted.
    return ::sendto(fd, packet, sizeof packet, MSG_CONFIRM, reinterpret_cast<sockaddr*>(&to),
                    sizeof to) == static_cast<ssize_t>(sizeof packet);
}

// One packet within `waitMs`: its source, or false on a time-out or error.
// Only echo replies to this process are reported (`valid`).
bool ReceiveEcho(int fd, int waitMs, uint32_t* source, bool* valid) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, waitMs);
    // Zero is a time-out and a negative value an error, including an interrupted wait. Both
    // callers loop, so they need not tell them apart.
    if (ready <= 0)
        return false;
    // A raw IPv4 socket delivers the IP header as well, so CheckEchoReply gets the datagram from
    // its header on. Whatever exceeds the buffer is dropped.
    uint8_t packet[kReceiveBytes];
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n =
        ::recvfrom(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n < 0)
        return false;
    *source = from.sin_addr.s_addr;
    *valid = CheckEchoReply(packet, static_cast<std::size_t>(n)) == 1;
    // True says only that a packet came; the caller must still test `valid` before it uses the
    // source.
    return true;
}

// The probe of one host in its own child: the first line of the peer's
// answer, cut to the slot, in the host's slot of the temporary file.
[[noreturn]] void ProbeChild(uint32_t address, uint32_t index, const std::string& community) {
    // There is neither O_CREAT nor O_TRUNC: the file must exist already, and its other slots
    // belong to other children.
    UniqueFd out(::open(SysPath(kDiscoveryTempFile).c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!out)
        ::_exit(kProbeOpenFailed);
    std::string line;
    // One byte of the slot is held back for the newline, so the write stays out of the next host's
    // slot. Without an answer the slot holds just the newline, which WriteSegmentFile takes as a
    // host that is alive but has no record.
    SnmpGetFirstLine(Dotted(address), kDiscoveryRecordOid, community, kPeerSlotBytes - 1, &line);
    line += '\n';
    // pwrite carries its own offset, so children can write side by side in any order. Index 3
    // starts at three times kPeerSlotBytes. Leaving by _exit keeps the child from running the
    // parent's exit handlers or flushing its copied stdio buffers.
    const ssize_t n =
        ::pwrite(out.get(), line.data(), line.size(), static_cast<off_t>(kPeerSlotBytes) * index);
    ::_exit(n == static_cast<ssize_t>(line.size()) ? 0 : 1);
}

// The hosts the receiver found, waiting for their probes.
class ProbeQueue {
  public:
    void Push(uint32_t address) {
        {
            // The lock ends with this block, before the notification, so the woken thread does not
            // run straight into a held mutex.
            std::lock_guard<std::mutex> hold(mutex_);
            queue_.push_back(address);
        }
        ready_.notify_one();
    }
    // The next address, or false after a second with none.
    bool Take(uint32_t* address) {
        std::unique_lock<std::mutex> hold(mutex_);
        // The predicate covers spurious wake-ups and addresses queued before the wait began. The
        // time-out exists so that Run can reap children while no new host turns up.
        if (!ready_.wait_for(hold, std::chrono::seconds(1), [this] { return !queue_.empty(); }))
            return false;
        *address = queue_.front();
        queue_.pop_front();
        return true;
    }

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<uint32_t> queue_;
};

// Forks one child per address and tracks the pids, with at most kMaxProbeChildren unreaped at a
// time. It keeps a reference to the scan tables, which must therefore outlive it. Peak has no lock
// and is meant to be read after the thread in Run has been joined.
class Prober {
  public:
    Prober(const ScanTables& scan, std::string community)
        : scan_(scan), community_(std::move(community)) {}

    void Run(ProbeQueue& queue) {
        for (;;) {
            ReapFinished();
            uint32_t address = 0;
            if (!queue.Take(&address))
                continue;
            // Leaving the loop leads to a wait for all remaining children, so their slots are
            // written before ping reads the temporary file.
            if (address == kQueueEnd)
                break;
            Start(address);
        }
        while (!children_.empty()) WaitOne();
    }
    std::size_t Peak() const { return peak_; }

  private:
    void Start(uint32_t address) {
        while (children_.size() >= kMaxProbeChildren) WaitOne();
        // Both addresses go to host order first, since a difference of network-order values means
        // nothing on a little-endian machine. The fifth address after the network address gives 5.
        const uint32_t index = ntohl(address) - ntohl(scan_.net);
        // Repeats until a fork succeeds, so a shortage of processes delays a host but does not
        // drop it.
        for (;;) {
            const pid_t pid = ::fork();
            if (pid == 0)
                ProbeChild(address, index, community_);
            if (pid > 0) {
                children_.insert(pid);
                // Counts children not yet reaped, so one that has ended but was not collected
                // still adds to the peak.
                peak_ = std::max(peak_, children_.size());
                return;
            }
            // No process to spare: one of ours ends before the next try.
            if (children_.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            else
                WaitOne();
        }
    }
    void ReapFinished() {
        for (auto it = children_.begin(); it != children_.end();) {
            int status = 0;
            // Zero means still running. A pid means finished and -1 means there is nothing left to
            // wait for; either way the entry goes.
            if (::waitpid(*it, &status, WNOHANG) != 0)
                it = children_.erase(it);
            else
                ++it;
        }
    }
    void WaitOne() {
        int status = 0;
        // ECHILD clears the set, because otherwise the loops in Start and Run would wait forever
        // for children that no longer exist. After an interrupted wait the set stays as it is and
        // those loops call again.
        const pid_t pid = ::waitpid(-1, &status, 0);
        if (pid > 0)
            children_.erase(pid);
        else if (errno == ECHILD)
            children_.clear();
    }

    const ScanTables& scan_;
    std::string community_;
    std::set<pid_t> children_;
    std::size_t peak_ = 0;
};

void Receive(int fd, ScanTables& scan, ProbeQueue& queue, const std::atomic<bool>& running) {
    for (;;) {
        uint32_t source = 0;
        bool valid = false;
        if (!ReceiveEcho(fd, kReplyWaitMs, &source, &valid)) {
            // The flag is looked at only after a wait that brought no packet, so replies already
            // in the socket buffer are still read after ping has cleared it.
            if (!running)
                break;
            continue;
        }
        if (!valid || (source & scan.mask) != scan.net)
            continue;
        const uint32_t index = ntohl(source) - ntohl(scan.net);
        // Index 0 is the network address itself. A host already marked is skipped, so a duplicate
        // reply does not start a second probe.
        if (index < 1 || index >= scan.count || scan.alive[index] == 1)
            continue;
        scan.alive[index] = 1;
        queue.Push(source);
    }
    // The queue is first in, first out, so the prober has taken each found host before it meets
    // the end mark.
    queue.Push(kQueueEnd);
}

// Gives the slot's text up to its first zero byte, with the newline still on it. A slot that was
// not written, a read past the end and a read error all come back as an empty string.
std::string ReadSlot(int fd, off_t offset) {
    char slot[kPeerSlotBytes] = {};
    const ssize_t n = ::pread(fd, slot, sizeof slot, offset);
    if (n <= 0)
        return "";
    return std::string(slot, ::strnlen(slot, static_cast<std::size_t>(n)));
}

// Segment file layout: the header, one flag byte per address, then the slots. With 256 addresses,
// slot 3 begins at the header size plus 256 plus three slots.
std::size_t SlotOffset(uint32_t count, uint32_t index) {
    return kSegmentHeaderBytes + count + kPeerSlotBytes * index;
}

}  // namespace

ScanTables NewScan(uint32_t net, int prefix) {
    ScanTables scan;
    scan.prefix = prefix;
    scan.mask = MaskOf(prefix);
    // Any address of the segment may be passed in, since the host bits are masked off here.
    scan.net = net & scan.mask;
    // A prefix of 24 gives 1 << 8 = 256 entries, the network and broadcast addresses included.
    scan.count = 1u << (32 - prefix);
    // -1 marks an address that has not answered; Receive turns it into 1.
    scan.alive.assign(scan.count, -1);
    return scan;
}

std::string SegmentFilePath(int prefix, uint32_t net) {
    return SysPath(std::string(kDiscoveryDir) + "/" + SegmentName(prefix, net));
}

int WriteSegmentFile(const ScanTables& scan) {
    UniqueFd answers(
        ::open(SysPath(kDiscoveryTempFile).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!answers)
        return -1;
    // The flags are the characters '0' and '1', not binary values. The first eight header bytes
    // are overwritten below.
    std::string file(kSegmentHeaderBytes + scan.count, '0');
    uint32_t alive = 0;
    for (uint32_t i = 0; i < scan.count; ++i) {
        if (scan.alive[i] != 1)
            continue;
        ++alive;
        file[kSegmentHeaderBytes + i] = '1';
        std::string answer = ReadSlot(answers.get(), static_cast<off_t>(kPeerSlotBytes * i));
        const std::string address = Dotted(htonl(ntohl(scan.net) + i));
        std::string line;
        // Either the child wrote nothing or it wrote a bare newline: the host counts as alive,
        // with an empty record.
        if (answer.empty() || answer[0] == '\n') {
            line = FormatPeerLine("", address);
        } else {
            answer.pop_back();  // the newline
            line = FormatPeerLine(answer, address) + "0";
        }
        const std::size_t at = SlotOffset(scan.count, i);
        // The file grows only as far as the last live host's slot. Since i ascends, each resize
        // extends it and fills the slots of silent hosts in between with zero bytes.
        file.resize(at + kPeerSlotBytes, '\0');
        file.replace(at, line.size(), line);
    }
    const uint32_t scanTime = static_cast<uint32_t>(std::time(nullptr));
    // Count and time are stored in the machine's own byte order; pingonly reads the count back the
    // same way from offset 0.
    std::memcpy(file.data(), &alive, 4);
    std::memcpy(file.data() + 4, &scanTime, 4);
    if (!ReplaceFile(SegmentFilePath(scan.prefix, scan.net), file, 0600))
        return -1;
    return static_cast<int>(alive);
}

int ping(uint32_t net, int prefix, ScanStats* stats) {
    ScanTables scan = NewScan(net, prefix);
    UniqueFd receiver = RawSocket(SO_RCVBUF);
    UniqueFd sender = RawSocket(SO_SNDBUF);
    if (!receiver || !sender)
        return -1;
    ProbeQueue queue;
    Prober prober(scan, DiscoveryCommunity());
    std::atomic<bool> running{true};
    // std::thread copies its arguments, so the shared tables, queue and flag must be wrapped as
    // references.
    std::thread receiving(Receive, receiver.get(), std::ref(scan), std::ref(queue),
                          std::cref(running));
    std::thread probing([&] { prober.Run(queue); });
    // Each request gets a sequence number one above its index, cut to 16 bits. The pause after
    // each one spreads 256 addresses over at least 25.6 ms, so that replies do not arrive in one
    // burst.
    for (uint32_t i = 0; i < scan.count; ++i) {
        SendEcho(sender.get(), htonl(ntohl(scan.net) + i), static_cast<uint16_t>(i + 1));
        std::this_thread::sleep_for(kSendPace);
    }
    // The last hosts get a second to answer before the receiver is told to stop.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    running = false;
    // Receive has to finish first, because it queues the end mark the prober waits for. After both
    // joins the tables and the peak can be read without a lock.
    receiving.join();
    probing.join();
    if (stats != nullptr)
        stats->peakChildren = prober.Peak();
    return WriteSegmentFile(scan);
}

// Pings one host and records it in the segment file of an earlier scan. Returns 1 with *result set
// to 1 only if the host answered and its record was written, otherwise -1 with *result 0.
int pingonly(uint32_t host, int prefix, uint8_t* result) {
    *result = 0;
    const ScanTables scan = NewScan(host, prefix);
    UniqueFd receiver = RawSocket(SO_RCVBUF);
    UniqueFd sender = RawSocket(SO_SNDBUF);
    if (!receiver || !sender)
        return -1;
    SendEcho(sender.get(), host, 1);
    std::this_thread::sleep_for(std::chrono::microseconds(1));
    SendEcho(sender.get(), host, 2);
    // One deadline from the send: other ICMP traffic does not prolong it.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyWaitMs);
    bool answered = false;
    while (!answered) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        uint32_t source = 0;
        bool valid = false;
        // The cast to milliseconds cut the remainder, so one is added: 250.7 ms left becomes a
        // wait of 251, not one that ends early.
        if (ReceiveEcho(receiver.get(), static_cast<int>(left.count()) + 1, &source, &valid))
            answered = valid && source == host;
    }
    // The sockets are closed here because the SNMP query that follows may take a while and does
    // not need them.
    receiver.Reset();
    sender.Reset();
    if (!answered)
        return -1;

    // Opened without O_CREAT, so the segment must have been scanned before.
    UniqueFd segment(
        ::open(SegmentFilePath(prefix, scan.net).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (!segment)
        return -1;
    std::string answer;
    SnmpGetFirstLine(Dotted(host), kDiscoveryRecordOid, DiscoveryCommunity(), kPingOnlyAnswerMax,
                     &answer);
    const uint32_t index = ntohl(host) - ntohl(scan.net);
    std::string slot = FormatPeerLine(answer, Dotted(host));
    // Writing the full slot wipes what a longer earlier record left behind.
    slot.resize(kPeerSlotBytes, '\0');
    if (::pwrite(segment.get(), slot.data(), slot.size(),
                 static_cast<off_t>(SlotOffset(scan.count, index))) !=
        static_cast<ssize_t>(slot.size()))
        return -1;
    char flag = 0;
    const off_t flagAt = static_cast<off_t>(kSegmentHeaderBytes + index);
    // The count goes up only when the flag was not yet '1', so pinging the same host again leaves
    // it alone. The slot is written before the flag, so a reader that sees '1' finds the record in
    // place.
    if (::pread(segment.get(), &flag, 1, flagAt) != 1 || flag != '1') {
        uint32_t alive = 0;
        ::pread(segment.get(), &alive, sizeof alive, 0);
        ++alive;
        if (::pwrite(segment.get(), "1", 1, flagAt) != 1 ||
            ::pwrite(segment.get(), &alive, sizeof alive, 0) != sizeof alive)
            return -1;
    }
    *result = 1;
    return 1;
}

}  // namespace qarn
