/*
 * Plays the two peers of a SET inside the test process, each on a thread of its own.
 * RecordingDevice listens on a socket at the root's /dev/orlo, notes each command and echoes its
 * record; RequestServer polls the request table in the shared segment and completes what is
 * pending. The test reads both through copies taken under a mutex, and both destructors join their
 * thread. The SetActionTest helpers prepare what the program under test will find: the model and
 * timeout in the segment, and the process that stands in for the daemon.
 */
#include "tests/passhandler/set_fixture.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "common/orlo_device.h"
#include "common/request_lock.h"
#include "common/shared_segment.h"

namespace qarn::test {

// Any failure leaves listenFd_ at -1 and starts no thread, which is what ok() reports. On success
// the socket is already listening when the constructor returns, so a client can connect before the
// thread reaches its accept.
RecordingDevice::RecordingDevice(const TestRoot& root, std::set<uint32_t> failing)
    : failing_(std::move(failing)) {
    const std::string path = root.Real("/dev/orlo");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // A path that fills sun_path completely is refused too, since the terminating zero needs a
    // byte.
    if (path.size() >= sizeof addr.sun_path)
        return;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    path_ = path;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0) {
        close(fd);
        return;
    }
    // Set before the thread starts, because Serve() reads it without a lock.
    listenFd_ = fd;
    thread_ = std::thread([this] { Serve(); });
}

RecordingDevice::~RecordingDevice() {
    if (listenFd_ < 0)
        return;
    // Wakes the accept, which then fails and ends the thread.
    shutdown(listenFd_, SHUT_RDWR);
    // Joining comes before the close, so the thread never uses a closed descriptor. It also waits
    // for a connection still being served, which ends when the client closes its side.
    thread_.join();
    close(listenFd_);
    unlink(path_.c_str());
}

std::vector<RecordedCall> RecordingDevice::Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
}

// Serves one connection at a time; a second client waits in the backlog until the first has
// closed.
void RecordingDevice::Serve() {
    for (;;) {
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        ServeConnection(fd);
        close(fd);
    }
}

// Sends the open reply first, then for each request reads header and data and returns a reply
// header followed by the same data, also for a failing command. A short read or an oversized
// request ends the connection unrecorded.
void RecordingDevice::ServeConnection(int fd) {
    const OrloOpenReply opened{0};
    if (!OrloWireSend(fd, &opened, sizeof opened))
        return;
    for (;;) {
        OrloWireRequest request{};
        if (!OrloWireReceive(fd, &request, sizeof request) || request.size > kOrloWireMaxData)
            return;
        RecordedCall call{request.cmd, std::vector<uint8_t>(request.size)};
        if (request.size > 0 && !OrloWireReceive(fd, call.record.data(), request.size))
            return;
        const bool fails = failing_.count(request.cmd) != 0;
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(call);
        }
        const OrloWireReply reply{fails ? -EAGAIN : 0, request.size};
        if (!OrloWireSend(fd, &reply, sizeof reply) ||
            (request.size > 0 && !OrloWireSend(fd, call.record.data(), request.size)))
            return;
    }
}

RequestServer::RequestServer(Ready ready) : ready_(std::move(ready)) {
    thread_ = std::thread([this] {
        while (!stop_) {
            {
                // Held from the look to the completion, so the set `ready` judges is the set that
                // gets completed.
                std::lock_guard table(tableMutex_);
                RequestTableLock lock;
                std::vector<SeenRequest> pending;
                for (int i = 0; i < static_cast<int>(kSetTableCount); ++i) {
                    const SetRequest& e = Segment().setTable[i];
                    if (e.Pending == '1')
                        pending.push_back({i, e.FuncID, e.SetValue, e.MibRowIndex});
                }
                // Without `ready` entries are completed at the first look. Otherwise it is all or
                // nothing: if it waits for two entries, a single one stays pending until both are
                // seen together.
                if (!pending.empty() && (!ready_ || ready_(pending))) {
                    for (const SeenRequest& r : pending) {
                        SetRequest& e = Segment().setTable[r.entry];
                        e.Done = '1';
                        e.Pending = '0';
                    }
                    std::lock_guard seen(mutex_);
                    seen_.insert(seen_.end(), pending.begin(), pending.end());
                }
            }
            // Sleeps with both locks released, so that writers can reach the table.
            usleep(2000);
        }
    });
}

// Must not be called from `ready`, which already runs with tableMutex_ held.
void RequestServer::WhileTableHeld(const std::function<void()>& change) {
    std::lock_guard table(tableMutex_);
    change();
}

RequestServer::~RequestServer() {
    stop_ = true;
    thread_.join();
}

std::vector<SeenRequest> RequestServer::Seen() {
    std::lock_guard lock(mutex_);
    return seen_;
}

bool SetActionTest::UseModelWith(int32_t ModelCaps::*word) {
    return UseModel([word](const ModelCaps& c) { return word == nullptr || c.*word != 0; });
}

// The segment is written only on a match; when no model fits it keeps its old model.
bool SetActionTest::UseModel(const std::function<bool(const ModelCaps&)>& wanted) {
    for (int32_t id = 0; id < kSysModelCount; ++id) {
        MODEL_SetModelParameters(id);
        if (wanted(g_SysModel[g_nSysModelIndex].SysModelCaps)) {
            Segment().hwConf[kSystemModel] = id;
            return true;
        }
    }
    return false;
}

RunningProgram& SetActionTest::ReplaceDaemon(bool keepOnSignal) {
    daemon_.Stop();
    replacement_ = RunningProgram();
    // The disposition is inherited through the exec.
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = keepOnSignal ? SIG_IGN : SIG_DFL;
    // An ignored signal stays ignored across exec, so it is set just before the start and the
    // test's own disposition is restored right after.
    sigaction(SIGUSR1, &ignore, &old);
    replacement_ = root_.StartFakeDaemon();
    sigaction(SIGUSR1, &old, nullptr);
    return replacement_;
}

void SetActionTest::SetLooks(int32_t looks) {
    Segment().confSlots[kSlotSNMPSetTimeOut].Value = looks;
}

}  // namespace qarn::test
