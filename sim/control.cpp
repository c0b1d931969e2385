/*
 * Answers text requests about a simulated board over a Unix stream socket, and holds the client
 * call that sends one. Start binds the path and launches a thread running Serve, which polls the
 * listener, a stop eventfd and the open connections. Incoming bytes collect per connection until
 * ServeInput can cut out a whole line, hand it to ControlRequest and send the reply lines back.
 * ControlRequest works on the board directly and ends its reply with a status line, which
 * ControlCall waits for to know the reply is complete. The board is held by reference, so it must
 * outlive the server.
 */
#include "sim/control.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sstream>

#include "platform/unique_fd.h"
#include "sim/watchdog.h"

namespace qarn::sim {

namespace {

constexpr size_t kMaxLine = 1024;
// Limits each wait for more bytes, not the whole call: every piece that arrives starts the wait
// anew.
constexpr int kClientTimeoutMs = 10000;

bool MakeAddress(const std::string& path, sockaddr_un* addr) {
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    // The path must leave room for its terminating NUL: with the 108-byte sun_path of Linux, 107
    // characters fit and 108 are turned down rather than cut short.
    if (path.empty() || path.size() >= sizeof addr->sun_path)
        return false;
    std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Reads and drops what the peer still sends, for at most a moment.
void DrainBriefly(int fd) {
    char buf[256];
    pollfd pfd{fd, POLLIN, 0};
    while (poll(&pfd, 1, 200) > 0 && read(fd, buf, sizeof buf) > 0) {
    }
}

bool SendAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE; without it SIGPIPE would by
        // default end the whole process. A short send only advances `done`, and the loop sends the
        // rest.
        ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The kernel supplies these credentials, so the peer has no say in them by what it sends. If they
// can't be read, the peer is denied.
bool PeerAllowed(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    return cred.uid == 0 || cred.uid == geteuid();
}

std::string Error(const std::string& why) {
    return std::string(kReplyError) + " " + why;
}

// Runs of whitespace count as one separator, and a blank line gives an empty vector, so callers
// check the size before looking at a word.
std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    std::string w;
    while (in >> w) out.push_back(w);
    return out;
}

// The space after "error" is part of the test, so a data line whose name merely starts with those
// letters does not end a reply.
bool IsStatusLine(const std::string& line) {
    return line == kReplyOk || line.rfind(std::string(kReplyError) + " ", 0) == 0;
}

}  // namespace

namespace {

// The board's watchdogs seen as one: armed when any is, the shortest time
// left, every reset any of them caused.
void ListWatchdogs(Board& board, std::vector<std::string>* reply) {
    bool any = false, armed = false;
    long left = 0, resets = 0;
    for (PlacedChip* chip : board.chips()) {
        WatchdogTimer* timer = chip->Watchdog();
        if (!timer)
            continue;
        WatchdogState s = timer->State();
        // The first armed timer sets `left` whatever its value, since the initial 0 would
        // otherwise win every comparison. With timers disarmed, armed at 40 and armed at 25,
        // `left` goes 0, 40, 25. This must run before `armed` is updated below.
        if (s.armed && (!armed || s.leftSeconds < left))
            left = s.leftSeconds;
        any = true;
        armed = armed || s.armed;
        resets += s.resets;
    }
    if (!any)
        return;
    reply->push_back(std::string(kWatchdogArmed) + " " + (armed ? "1" : "0"));
    reply->push_back(std::string(kWatchdogLeft) + " " + std::to_string(left) + " s");
    reply->push_back(std::string(kWatchdogResets) + " " + std::to_string(resets));
}

// Moves every armed countdown to `seconds` left.
bool SetWatchdogLeft(Board& board, int64_t seconds) {
    bool any = false;
    for (PlacedChip* chip : board.chips()) {
        if (WatchdogTimer* timer = chip->Watchdog()) {
            // Called for disarmed timers too, and `any` counts them, so false means only that no
            // chip has a watchdog. The caller has limited the value to INT32_MAX, so the cast to
            // long keeps it.
            timer->SetSecondsLeft(static_cast<long>(seconds));
            any = true;
        }
    }
    return any;
}

}  // namespace

std::vector<std::string> ControlRequest(Board& board, const std::string& line) {
    std::vector<std::string> w = Words(line);
    std::vector<std::string> reply;
    if (w.size() == 1 && w[0] == "list") {
        for (const InputReading& r : board.inputs().List())
            reply.push_back(r.name + " " + std::to_string(r.value) + " " + r.unit);
        for (PlacedChip* chip : board.chips())
            for (const ChipOutput& out : chip->Outputs())
                reply.push_back(out.name + " " + out.read() + " " + kOutputUnit);
        ListWatchdogs(board, &reply);
        reply.push_back(kReplyOk);
        return reply;
    }
    // Must come before the general set, which would look the name up among the inputs. With a word
    // missing or extra, the request falls through to that branch and gets its usage message.
    if (w.size() == 3 && w[0] == "set" && w[1] == kWatchdogLeft) {
        int64_t seconds = 0;
        if (!ParseNumber(w[2], 0, INT32_MAX, &seconds))
            return {Error("usage: set watchdog.left SECONDS")};
        if (!SetWatchdogLeft(board, seconds))
            return {Error("the board has no watchdog")};
        return {kReplyOk};
    }
    if (!w.empty() && w[0] == "set") {
        int64_t value = 0;
        if (w.size() != 3 || !ParseNumber(w[2], INT32_MIN, INT32_MAX, &value))
            return {Error("usage: set NAME VALUE")};
        const std::string unit = board.inputs().Unit(w[1]);
        if (unit.empty())
            return {Error("no input " + w[1])};
        // The limits depend on the unit, so the unit is looked up first. A unit without a range
        // accepts whatever passed the 32-bit check above.
        const std::optional<InputRange> range = RangeOfUnit(unit);
        if (range && (value < range->min || value > range->max))
            return {Error(w[1] + " takes " + std::to_string(range->min) + ".." +
                          std::to_string(range->max) + " " + unit)};
        if (!board.inputs().Set(w[1], value))
            return {Error("no input " + w[1])};
        return {kReplyOk};
    }
    if (w.size() == 2 && w[0] == "trace") {
        if (w[1] == "on" || w[1] == "off") {
            board.SetTrace(w[1] == "on");
            return {kReplyOk};
        }
        if (w[1] == "dump") {
            reply = board.TakeTrace();
            reply.push_back(kReplyOk);
            return reply;
        }
    }
    return {Error("unknown request; expected list, set NAME VALUE, trace on|off|dump")};
}

ControlServer::ControlServer(Board& board, std::string path, int listenFd, int stopFd)
    : board_(board), path_(std::move(path)), listenFd_(listenFd), stopFd_(stopFd) {}

std::unique_ptr<ControlServer> ControlServer::Start(Board& board, const std::string& path,
                                                    std::string* error) {
    sockaddr_un addr;
    if (!MakeAddress(path, &addr)) {
        *error = path + ": not a usable socket path";
        return nullptr;
    }
    UniqueFd sock(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Starts at 0, hence unreadable, until the destructor writes to it.
    UniqueFd stop(eventfd(0, EFD_CLOEXEC));
    if (sock.get() < 0 || stop.get() < 0) {
        *error = std::string("socket: ") + std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    // lstat looks at the name itself, so a symbolic link counts as something other than a socket
    // and is left in place.
    if (lstat(path.c_str(), &st) == 0) {
        // Replace only a socket that nobody serves any more.
        UniqueFd probe(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!S_ISSOCK(st.st_mode) ||
            connect(probe.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            *error = path + ": in use";
            return nullptr;
        }
        // bind fails on a name that already exists, even when no process listens there any more.
        unlink(path.c_str());
    }
    // Connections are refused until listen, so the mode is already 0600 when the first client can
    // get in.
    if (bind(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        chmod(path.c_str(), 0600) != 0 || listen(sock.get(), 8) != 0) {
        *error = path + ": " + std::strerror(errno);
        // The message is built before this call, which may overwrite errno.
        unlink(path.c_str());
        return nullptr;
    }
    std::unique_ptr<ControlServer> server(
        new ControlServer(board, path, sock.Release(), stop.Release()));
    server->thread_ = std::thread(&ControlServer::Serve, server.get());
    return server;
}

// The order matters: the write wakes poll, join waits for Serve to return, and only then are the
// descriptors closed. Closing them earlier could leave the thread polling a number reused for
// another file.
ControlServer::~ControlServer() {
    uint64_t one = 1;
    if (write(stopFd_, &one, sizeof one) != sizeof one) {
        // The eventfd cannot be full after one write; nothing to recover.
    }
    if (thread_.joinable())
        thread_.join();
    close(listenFd_);
    close(stopFd_);
    unlink(path_.c_str());
}

namespace {

constexpr size_t kMaxConnections = 16;

struct Connection {
    explicit Connection(int descriptor) : fd(descriptor) {}
    UniqueFd fd;
    std::string pending;
};

// Reads what the peer sent and answers every complete line; false when the
// connection is to end.
bool ServeInput(Board& board, Connection* c) {
    char buf[512];
    ssize_t n = read(c->fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR)
        return true;
    if (n <= 0)
        return false;
    c->pending.append(buf, static_cast<size_t>(n));
    size_t nl;
    // One read may carry several requests or part of one: after "list\ntrace o" the list is
    // answered and "trace o" stays in `pending` for the next read.
    while ((nl = c->pending.find('\n')) != std::string::npos) {
        std::string line = c->pending.substr(0, nl);
        c->pending.erase(0, nl + 1);
        std::string out;
        for (const std::string& r : ControlRequest(board, line)) out += r + "\n";
        if (!SendAll(c->fd.get(), out))
            return false;
    }
    // Checked once the complete lines are gone, so it measures only the unfinished one: 1024 bytes
    // may still wait for their newline, 1025 end the connection.
    if (c->pending.size() > kMaxLine) {
        SendAll(c->fd.get(), Error("line too long") + "\n");
        return false;
    }
    return true;
}

// Answers and closes a connection the server does not take.
void Refuse(int fd, const std::string& why) {
    SendAll(fd, Error(why) + "\n");
    // Closing with the peer's request still unread would reset the
    // connection before the peer reads the refusal.
    shutdown(fd, SHUT_WR);
    DrainBriefly(fd);
}

}  // namespace

// One thread serves every connection, so requests never run concurrently
// and a client that keeps its connection open blocks no other.
void ControlServer::Serve() {
    std::vector<std::unique_ptr<Connection>> conns;
    for (;;) {
        // Rebuilt on each pass so that entry i + 2 belongs to conns[i]; the listener and the stop
        // descriptor take the first two places.
        std::vector<pollfd> fds{{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        for (const auto& c : conns) fds.push_back({c->fd.get(), POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        // Going backwards keeps the indexes matched to `fds` while erasing: dropping entry 1 of
        // three moves only entry 2, which has been handled, and entry 0 stays put.
        for (size_t i = conns.size(); i-- > 0;) {
            // Any event counts, hang-up and error included, since the read in ServeInput then
            // finds the end of the connection.
            if (fds[i + 2].revents && !ServeInput(board_, conns[i].get()))
                conns.erase(conns.begin() + static_cast<long>(i));
        }
        // New connections are taken last: one added before the loop above would have no entry in
        // `fds`, and connections just closed have freed their places.
        if (!(fds[0].revents & POLLIN))
            continue;
        UniqueFd conn(accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC));
        if (conn.get() < 0)
            continue;
        if (!PeerAllowed(conn.get()))
            Refuse(conn.get(), "permission denied");
        else if (conns.size() >= kMaxConnections)
            Refuse(conn.get(), "too many connections");
        else
            conns.push_back(std::make_unique<Connection>(conn.Release()));
    }
}

bool ControlCall(const std::string& path, const std::string& line, std::vector<std::string>* reply,
                 std::string* error) {
    sockaddr_un addr;
    if (!MakeAddress(path, &addr)) {
        *error = path + ": not a usable socket path";
        return false;
    }
    UniqueFd sock(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (sock.get() < 0 || connect(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr)) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    // A second line would be a second request, whose reply this call would never collect.
    if (line.find('\n') != std::string::npos) {
        *error = path + ": a request is one line";
        return false;
    }
    // A server that refuses the peer answers and closes at once, so the send
    // can fail after the refusal is already waiting to be read.
    SendAll(sock.get(), line + "\n");
    reply->clear();
    std::string pending;
    char buf[4096];
    for (;;) {
        size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            reply->push_back(pending.substr(0, nl));
            pending.erase(0, nl + 1);
            // True means a complete reply came, even one ending in "error TEXT"; the caller has to
            // look at the last line for the outcome.
            if (IsStatusLine(reply->back()))
                return true;
        }
        pollfd pfd{sock.get(), POLLIN, 0};
        int ready = poll(&pfd, 1, kClientTimeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        // A timeout and a failed poll both become -1, so they share the error path with a closed
        // connection. `reply` may then hold the lines received so far.
        ssize_t n = ready > 0 ? read(sock.get(), buf, sizeof buf) : -1;
        if (n <= 0) {
            *error = path + ": no complete reply";
            return false;
        }
        pending.append(buf, static_cast<size_t>(n));
    }
}

}  // namespace qarn::sim
