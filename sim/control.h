// The board's control socket: a Unix stream socket beside the device that
// speaks one request per line and answers with data lines and a last line
// "ok" or "error TEXT".
//
//   list                 one line per input: "NAME VALUE UNIT", then one per
//                        output: "NAME STATE out" (read-only); then, on a
//                        board with a watchdog, "watchdog.armed 0|1",
//                        "watchdog.left SECONDS s", "watchdog.resets N"
//   set watchdog.left S  fast-forwards the armed countdowns to S seconds left
//   set NAME VALUE       changes an input (VALUE decimal or 0x hex)
//   trace on|off         starts (clearing the log) or stops the bus trace
//   trace dump           the accesses traced since the last dump, then clears
//                        them: "out 0x0295 0x27", "in 0x0296 0x1e"
//
// Only the peer's own uid or root may connect, because a set can fake a
// reading the daemon acts on (an over-temperature shuts the host down).
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/board.h"

namespace qarn::sim {

// The system path of the socket; the host maps it under its root.
inline constexpr const char* kControlSocketPath = "/dev/orlo-sim";

inline constexpr const char* kReplyOk = "ok";
inline constexpr const char* kWatchdogArmed = "watchdog.armed";
inline constexpr const char* kWatchdogLeft = "watchdog.left";
inline constexpr const char* kWatchdogResets = "watchdog.resets";
inline constexpr const char* kOutputUnit = "out";
inline constexpr const char* kReplyError = "error";

// One request line against the board; the reply's lines, the last "ok" or
// "error TEXT".
std::vector<std::string> ControlRequest(Board& board, const std::string& line);

class ControlServer {
  public:
    // Binds the socket (mode 0600; a stale socket nobody serves is replaced)
    // and serves it on a thread of its own; nullptr with the reason on failure.
    static std::unique_ptr<ControlServer> Start(Board& board, const std::string& path,
                                                std::string* error);
    // Stops the thread and removes the socket.
    ~ControlServer();

    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    const std::string& path() const { return path_; }

  private:
    ControlServer(Board& board, std::string path, int listenFd, int stopFd);
    void Serve();

    Board& board_;
    std::string path_;
    int listenFd_;
    int stopFd_;  // eventfd: readable once the server is to stop
    std::thread thread_;
};

// The client side (orlo-sim, tests): sends one request and collects the
// reply's lines, the status line included.
bool ControlCall(const std::string& path, const std::string& line, std::vector<std::string>* reply,
                 std::string* error);

}  // namespace qarn::sim
