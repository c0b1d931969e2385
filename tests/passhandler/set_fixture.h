// Stand-ins for the two peers a SET's action reaches: /dev/orlo as a socket
// that records every command, and the daemon's end of the request table.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "abi/orlo_ioctl.h"
#include "platform/sys_model.h"
#include "tests/passhandler/pass_fixture.h"

namespace qarn::test {

struct RecordedCall {
    uint32_t cmd;
    std::vector<uint8_t> record;

    template <typename T>
    T As() const;
};

// Serves the device protocol at the root's /dev/orlo from a thread of the
// test: every connection is accepted, every command recorded and answered
// with its record unchanged, or with -EAGAIN for a command in `failing`.
class RecordingDevice {
  public:
    explicit RecordingDevice(const TestRoot& root, std::set<uint32_t> failing = {});
    ~RecordingDevice();
    RecordingDevice(const RecordingDevice&) = delete;
    RecordingDevice& operator=(const RecordingDevice&) = delete;

    bool ok() const { return listenFd_ >= 0; }
    std::vector<RecordedCall> Calls();

  private:
    void Serve();
    void ServeConnection(int fd);

    std::string path_;
    int listenFd_ = -1;
    std::set<uint32_t> failing_;
    std::mutex mutex_;
    std::vector<RecordedCall> calls_;
    std::thread thread_;
};

// A request as the daemon's end found it.
struct SeenRequest {
    int entry;
    int32_t funcID;
    int32_t setValue;
    int32_t mibRowIndex;
};

// The daemon's end of the request table, from a thread of the test: under
// the request-table lock it completes the pending entries (Done '1', Pending
// '0') once `ready` holds for the set of pending entries.
class RequestServer {
  public:
    using Ready = std::function<bool(const std::vector<SeenRequest>& pending)>;
    explicit RequestServer(Ready ready = {});
    ~RequestServer();
    RequestServer(const RequestServer&) = delete;
    RequestServer& operator=(const RequestServer&) = delete;

    std::vector<SeenRequest> Seen();
    // Runs `change` on the request table while the server does not look at
    // it. The table's own lock is a file lock, which orders the processes but
    // is invisible to ThreadSanitizer; this mutex orders the two threads here.
    void WhileTableHeld(const std::function<void()>& change);

  private:
    Ready ready_;
    std::atomic<bool> stop_{false};
    std::mutex tableMutex_;
    std::mutex mutex_;
    std::vector<SeenRequest> seen_;
    std::thread thread_;
};

// The pass-handler fixture with helpers for SETs that act.
class SetActionTest : public PassHandlerTest {
  protected:
    // Makes the segment name the first model whose capability words pass
    // `wanted`; false when no model does.
    bool UseModel(const std::function<bool(const ModelCaps&)>& wanted);
    // The first model whose capability word is not 0 (any model for null).
    bool UseModelWith(int32_t ModelCaps::*word);
    // Replaces the stand-in daemon by a process named qarn_agent that ignores
    // SIGUSR1 (keep: true), or is ended by it (keep: false).
    RunningProgram& ReplaceDaemon(bool keepOnSignal);
    // Sets SNMPSetTimeOut, the number of looks a writer makes.
    void SetLooks(int32_t looks);

    RunningProgram replacement_;
};

template <typename T>
T RecordedCall::As() const {
    T value{};
    EXPECT_EQ(record.size(), sizeof value);
    std::memcpy(&value, record.data(), std::min(record.size(), sizeof value));
    return value;
}

}  // namespace qarn::test
