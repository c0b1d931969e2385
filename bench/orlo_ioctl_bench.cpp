// The cost of one command: dispatched in process, and through the device
// socket as every user program sends it. Compare the two in one run.
#include <benchmark/benchmark.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "abi/orlo_ioctl.h"
#include "common/orlo_device.h"
#include "common/sys_path.h"
#include "driver/orlo.h"
#include "host/backends.h"
#include "host/device_server.h"
#include "kernel/uaccess.h"
#include "sim/board.h"

namespace qarn {

using namespace orlo;
namespace {

// One driver over the default board, served on a private root.
struct Host {
    Host() {
        char dir[] = "/tmp/orlo-bench-XXXXXX";
        if (!mkdtemp(dir))
            return;
        root = dir;
        std::filesystem::create_directories(root + "/dev");
        setenv("QARN_ROOT", root.c_str(), 1);
        std::string error;
        board = sim::Board::Load("default", Clock::Mode::kVirtual, &error);
        if (!board)
            return;
        ports = std::make_unique<BoardPortBackend>(board->ports());
        AddBoardMemory(*board, &memory);
        SetSystemClock(&board->clock());
        SetPortBackend(ports.get());
        SetMemoryBackend(&memory);
        loaded = init_module() == 0;
        if (!loaded)
            return;
        server = DeviceServer::Start(SysPath("/dev/orlo"), orlo_major, &error);
        stopFd = eventfd(0, 0);
        if (server)
            thread = std::thread([this] { server->Serve(stopFd); });
    }
    ~Host() {
        if (thread.joinable()) {
            uint64_t one = 1;
            (void)!write(stopFd, &one, sizeof one);
            thread.join();
        }
        server.reset();
        if (loaded)
            cleanup_module();
        if (stopFd >= 0)
            close(stopFd);
        SetPortBackend(nullptr);
        SetMemoryBackend(nullptr);
        SetSystemClock(nullptr);
        if (!root.empty())
            std::filesystem::remove_all(root);
    }

    std::string root;
    std::unique_ptr<sim::Board> board;
    std::unique_ptr<BoardPortBackend> ports;
    BlockMemory memory;
    bool loaded = false;
    std::unique_ptr<DeviceServer> server;
    int stopFd = -1;
    std::thread thread;
};

Host& TheHost() {
    static Host host;
    return host;
}

void BM_DispatchInProcess(benchmark::State& state) {
    if (!TheHost().loaded) {
        state.SkipWithError("driver not loaded");
        return;
    }
    MBConfData conf{};
    for (auto _ : state) {
        UserSpaceScope scope(&conf, sizeof conf);
        benchmark::DoNotOptimize(orlo_ioctl(nullptr, nullptr, PassSysModelIoctl,
                                            reinterpret_cast<unsigned long>(&conf)));
    }
}
BENCHMARK(BM_DispatchInProcess);

void BM_RoundTripThroughSocket(benchmark::State& state) {
    TheHost();
    OrloDevice dev;
    if (!dev.Open("/dev/orlo")) {
        state.SkipWithError("cannot open /dev/orlo");
        return;
    }
    MBConfData conf{};
    for (auto _ : state) benchmark::DoNotOptimize(dev.Ioctl(PassSysModelIoctl, &conf));
}
BENCHMARK(BM_RoundTripThroughSocket);

// The floor for the round trip: a plain stream-socket echo with one message
// each way, of the device's request and reply sizes for the same command,
// served by a thread as the host serves a connection. Run pinned to one CPU
// (taskset -c N) to compare the two.
void BM_PlainSocketEcho(benchmark::State& state) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        state.SkipWithError("socketpair");
        return;
    }
    constexpr size_t kRequest = sizeof(OrloWireRequest) + sizeof(MBConfData);
    constexpr size_t kReply = sizeof(OrloWireReply) + sizeof(MBConfData);
    std::thread echo([fd = fds[1]] {
        uint8_t buffer[kRequest + kOrloWireMaxData];
        while (read(fd, buffer, sizeof buffer) > 0)
            if (write(fd, buffer, kReply) != static_cast<ssize_t>(kReply))
                return;
    });
    uint8_t request[kRequest] = {};
    uint8_t reply[kReply + kOrloWireMaxData];
    for (auto _ : state) {
        benchmark::DoNotOptimize(write(fds[0], request, sizeof request));
        benchmark::DoNotOptimize(read(fds[0], reply, sizeof reply));
    }
    close(fds[0]);
    echo.join();
    close(fds[1]);
}
BENCHMARK(BM_PlainSocketEcho);

}  // namespace
}  // namespace qarn
