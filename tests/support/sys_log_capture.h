// Two ways for a test to see what was logged: in its own process through the
// logging sink, or from programs it ran through the root's /dev/log.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"

namespace qarn::test {

struct LoggedMessage {
    std::string identity;
    std::string text;
};

// Installs the logging sink for its lifetime and keeps every message.
class SysLogCapture {
  public:
    SysLogCapture();
    ~SysLogCapture();
    SysLogCapture(const SysLogCapture&) = delete;
    SysLogCapture& operator=(const SysLogCapture&) = delete;

    std::vector<LoggedMessage> Messages() const;
    // Texts only, in order.
    std::vector<std::string> Texts() const;

  private:
    mutable std::mutex mutex_;
    std::vector<LoggedMessage> messages_;
};

// Binds a datagram socket at <QARN_ROOT>/dev/log (the test root must exist)
// and collects what programs running under that root logged. A thread takes
// each datagram as it comes: the kernel queues only a few (max_dgram_qlen),
// and a program logging more while the test waits for it would block.
class SysLogListener {
  public:
    SysLogListener();
    ~SysLogListener();
    SysLogListener(const SysLogListener&) = delete;
    SysLogListener& operator=(const SysLogListener&) = delete;
    // Every datagram received so far, whole ("<11>... qarn[PID]: TEXT").
    std::vector<std::string> Datagrams();
    // The texts after "IDENT[PID]: ", with the identities.
    std::vector<LoggedMessage> Messages();

  private:
    void Drain();  // mutex_ held
    void Listen();

    UniqueFd fd_;
    UniqueFd stopRead_;
    UniqueFd stopWrite_;
    std::string path_;
    std::mutex mutex_;
    std::vector<std::string> received_;
    std::thread listener_;
};

}  // namespace qarn::test
