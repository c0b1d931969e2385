// orlo [isapath=N] [--board NAME|FILE | --ports] [--fast] [--bmc-peer HOST:PORT]
// Loads the driver over the simulated board (or the real ports), serves
// /dev/orlo until SIGTERM or SIGINT, then unloads it.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "common/sys_path.h"
#include "driver/orlo.h"
#include "host/backends.h"
#include "host/device_server.h"
#include "kernel/clock.h"
#include "kernel/iomem.h"
#include "kernel/port_io.h"
#include "kernel/printk.h"
#include "platform/unique_fd.h"
#include "sim/bmc.h"
#include "sim/bmc_bridge.h"
#include "sim/board.h"
#include "sim/control.h"

namespace qarn {

using namespace orlo;
namespace {

constexpr const char* kDevicePath = "/dev/orlo";
constexpr const char* kMemPath = "/dev/mem";

// The isapath value reaches the driver only when haveIsapath is set; otherwise the driver keeps
// its own default.
struct Options {
    std::string board = "default";
    bool ports = false;
    bool fast = false;
    bool haveIsapath = false;
    int isapath = -1;
    std::string bmcPeer;  // the board's BMC answers from an outside simulator
};

int Usage() {
    fprintf(stderr,
            "usage: orlo [isapath=N] [--board NAME|FILE | --ports] [--fast] [--bmc-peer "
            "HOST:PORT]\n");
    return 2;
}

// Base 0 accepts decimal, hex and octal, so "0x10" is 16 and "010" is 8. Empty text, trailing
// characters as in "12x" and values beyond a million either way are refused, which also keeps the
// cast to int exact. On failure *value is unchanged.
bool ParseInt(const char* text, int* value) {
    char* end = nullptr;
    errno = 0;
    long v = strtol(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || v < -1000000 || v > 1000000)
        return false;
    *value = static_cast<int>(v);
    return true;
}

bool ParseOptions(int argc, char** argv, Options* opt) {
    bool boardGiven = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("isapath=", 0) == 0) {
            if (!ParseInt(a.c_str() + 8, &opt->isapath))
                return false;
            opt->haveIsapath = true;
        } else if (a == "--board" && i + 1 < argc) {
            // Takes the next argument as the value. An option that needs one but comes last fails
            // the i + 1 test and ends in the rejection below.
            opt->board = argv[++i];
            boardGiven = true;
        } else if (a == "--ports") {
            opt->ports = true;
        } else if (a == "--fast") {
            opt->fast = true;
        } else if (a == "--bmc-peer" && i + 1 < argc) {
            opt->bmcPeer = argv[++i];
        } else {
            return false;
        }
    }
    // Real ports exclude both a board and a BMC peer. The separate boardGiven flag is needed
    // because opt->board is never empty by default.
    return !(boardGiven && opt->ports) && !(opt->ports && !opt->bmcPeer.empty());
}

// The hardware the kernel layer reaches, alive for the whole run.
struct Hardware {
    // Declared first so that it is destroyed last: the port backend keeps a reference to the
    // board's bus.
    std::unique_ptr<sim::Board> board;
    std::unique_ptr<PortBackend> ports;
    std::unique_ptr<MemoryBackend> memory;
    // Filled only for real ports; a simulated board brings its own clock.
    std::unique_ptr<Clock> clock;
    std::unique_ptr<sim::ControlServer> control;
    // Borrowed from the board, and null unless a BMC peer was asked for.
    sim::Bmc* bmc = nullptr;
    std::unique_ptr<sim::BmcBridge> bridge;
};

// Puts the outside BMC simulator behind the board's BMC.
bool ConnectBmcPeer(const std::string& peer, Hardware* hw) {
    // Looks through all chips without stopping, so the last BMC found is the one used.
    for (sim::PlacedChip* chip : hw->board->chips()) {
        if (auto* bmc = dynamic_cast<sim::Bmc*>(chip->chip()))
            hw->bmc = bmc;
    }
    if (!hw->bmc) {
        fprintf(stderr, "orlo: --bmc-peer: the board has no BMC\n");
        return false;
    }
    std::string error;
    hw->bridge = sim::BmcBridge::Connect(peer, &hw->board->clock(), &error);
    if (!hw->bridge) {
        fprintf(stderr, "orlo: --bmc-peer: %s\n", error.c_str());
        return false;
    }
    // The BMC gets a plain pointer, so hw must keep the bridge alive until DisconnectHardware puts
    // the board's own model back.
    hw->bmc->front().SetBackEnd(hw->bridge.get());
    return true;
}

// Chooses real or simulated hardware, then registers it with the kernel layer through plain
// pointers; hw has to outlive that registration.
bool ConnectHardware(const Options& opt, Hardware* hw) {
    Clock::Mode mode = opt.fast ? Clock::Mode::kVirtual : Clock::Mode::kReal;
    std::string error;
    if (opt.ports) {
        auto real = std::make_unique<RealPortBackend>();
        int rc = real->Open();
        if (rc < 0) {
            fprintf(stderr, "orlo: no access to the I/O ports: %s\n", strerror(-rc));
            return false;
        }
        hw->ports = std::move(real);
        hw->memory = std::make_unique<DevMemBackend>(SysPath(kMemPath));
        hw->clock = std::make_unique<Clock>(mode);
        SetSystemClock(hw->clock.get());
    } else {
        hw->board = sim::Board::Load(opt.board, mode, &error);
        if (!hw->board) {
            fprintf(stderr, "orlo: board %s: %s\n", opt.board.c_str(), error.c_str());
            return false;
        }
        hw->ports = std::make_unique<BoardPortBackend>(hw->board->ports());
        auto memory = std::make_unique<BlockMemory>();
        AddBoardMemory(*hw->board, memory.get());
        hw->memory = std::move(memory);
        SetSystemClock(&hw->board->clock());
        if (!opt.bmcPeer.empty() && !ConnectBmcPeer(opt.bmcPeer, hw))
            return false;
    }
    // Registered only after both branches have succeeded, so a failed start leaves no port or
    // memory backend installed.
    SetPortBackend(hw->ports.get());
    SetMemoryBackend(hw->memory.get());
    return true;
}

void DisconnectHardware(Hardware* hw) {
    // The order matters: the control server works on the board, so it stops first, and the BMC
    // must let go of the bridge before the bridge is destroyed. The objects left in hw are freed
    // only after the global pointers are cleared.
    hw->control.reset();
    if (hw->bmc)
        hw->bmc->front().SetBackEnd(&hw->bmc->model());
    hw->bridge.reset();
    SetPortBackend(nullptr);
    SetMemoryBackend(nullptr);
    SetSystemClock(nullptr);
}

// The kernel refuses to unload a module in use: a SIGTERM while files are
// open (or a use the module took itself) is refused with a printk, and the
// host keeps serving. SIGINT, or a second SIGTERM within 5 s, forces it.
constexpr int kForceWindowSeconds = 5;

void ServeUntilUnload(DeviceServer& server, int stopFd) {
    timespec refused{};
    bool refusedOnce = false;
    for (;;) {
        // Returns once a signal is waiting or polling fails. The read below consumes the signal;
        // otherwise the next Serve would return at once.
        server.Serve(stopFd);
        signalfd_siginfo info{};
        if (read(stopFd, &info, sizeof info) != static_cast<ssize_t>(sizeof info))
            return;
        if (info.ssi_signo != SIGTERM)
            return;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        // Only whole seconds are compared: after a refusal at second 100, a SIGTERM at 104 forces
        // the unload, while one at 105 is judged by the use count again and may be refused anew.
        if (refusedOnce && now.tv_sec - refused.tv_sec < kForceWindowSeconds)
            return;
        const int count = mod_use_count(&orlo::orlo_module);
        if (count <= 0)
            return;
        printk(
            "<4>orlo: module in use (count %d), not unloaded; SIGINT or another SIGTERM "
            "within %d s forces it\n",
            count, kForceWindowSeconds);
        refused = now;
        refusedOnce = true;
    }
}

int Run(int argc, char** argv) {
    Options opt;
    if (!ParseOptions(argc, argv, &opt))
        return Usage();

    // Termination arrives through a descriptor, never in signal context.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // Blocked before any thread is started, so later threads inherit the mask and the signals stay
    // pending for the descriptor. Unblocked, their default action would kill the process without
    // unloading the driver.
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    UniqueFd stopFd(signalfd(-1, &stopSignals, SFD_CLOEXEC));
    if (!stopFd) {
        perror("orlo: signalfd");
        return 1;
    }

    Hardware hw;
    if (!ConnectHardware(opt, &hw))
        return 1;

    // Set before init_module, as a module parameter would be, so the driver sees it while loading.
    if (opt.haveIsapath)
        isapath = opt.isapath;
    int rc = init_module();
    if (rc != 0) {
        DisconnectHardware(&hw);
        fprintf(stderr, "orlo: init_module: %s\n", strerror(-rc));
        // The exit status holds only eight bits: rc = -19 exits with 19, while an error whose low
        // byte is 0, such as -256, exits with 1 so that it cannot pass for success.
        return -rc & 0xFF ? -rc & 0xFF : 1;
    }

    std::string error;
    // Only a simulated board has a control socket, and the host carries on without it if it fails
    // to start.
    if (hw.board) {
        hw.control = sim::ControlServer::Start(*hw.board, SysPath(sim::kControlSocketPath), &error);
        if (!hw.control)
            fprintf(stderr, "orlo: control socket: %s\n", error.c_str());
    }
    std::unique_ptr<DeviceServer> server =
        DeviceServer::Start(SysPath(kDevicePath), static_cast<unsigned>(orlo_major), &error);
    // The driver is already loaded here, so it is unloaded before its hardware is disconnected.
    if (!server) {
        fprintf(stderr, "orlo: %s\n", error.c_str());
        cleanup_module();
        DisconnectHardware(&hw);
        return 1;
    }
    printf("orlo: serving %s (major %d)\n", kDevicePath, orlo_major);
    // Pushes the line out at once even when standard output is a pipe, where it would otherwise
    // sit in the buffer while serving.
    fflush(stdout);

    ServeUntilUnload(*server, stopFd.get());
    server.reset();  // closes every open file first: the last close disarms the watchdog
    // Runs while the port and memory backends are still registered, so the driver can reach the
    // hardware as it unloads.
    cleanup_module();
    DisconnectHardware(&hw);
    return 0;
}

}  // namespace
}  // namespace qarn

// The exit status is 0 after an unload, 2 for bad arguments, and otherwise 1 or the driver's load
// error.
int main(int argc, char** argv) {
    return qarn::Run(argc, argv);
}
