// One controller request (Get Device ID) through each system interface to
// the model BMC, and through KCS to ipmi_sim when IPMI_SIM_PEER names one
// ("127.0.0.1:PORT"): time per request and port accesses per request.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "driver/ipmi_si.h"
#include "driver/orlo.h"
#include "host/backends.h"
#include "kernel/clock.h"
#include "kernel/port_io.h"
#include "sim/bmc.h"
#include "sim/bmc_bridge.h"
#include "sim/board.h"

namespace qarn {
namespace {

// Counts the accesses that reach the board.
class CountingPorts : public PortBackend {
  public:
    // Keeps a reference, so the bus must outlive this object.
    explicit CountingPorts(sim::PortBus& bus) : bus_(bus) {}
    uint8_t Inb(uint16_t port) override {
        ++accesses;
        return bus_.Inb(port);
    }
    void Outb(uint16_t port, uint8_t value) override {
        ++accesses;
        bus_.Outb(port, value);
    }
    // Counts reads and writes alike; Request sets it back to 0 just before the timed loop.
    long accesses = 0;

  private:
    sim::PortBus& bus_;
};

// Builds a board with one BMC on the named interface, points the driver's global port and clock
// hooks at it, times the requests and then undoes the hooks. The early returns come before the
// hooks are set, so they have nothing to undo.
void Request(benchmark::State& state, const char* interface, bool peer) {
    std::string error;
    sim::Profile profile;
    sim::ParseProfile(std::string("model X\nchip bmc interface=") + interface + "\n", &profile,
                      &error);
    auto board = sim::Board::Build(std::move(profile), Clock::Mode::kVirtual, &error);
    sim::Bmc* bmc = nullptr;
    for (sim::PlacedChip* c : board->chips())
        if (auto* b = dynamic_cast<sim::Bmc*>(c->chip()))
            bmc = b;
    std::unique_ptr<sim::BmcBridge> bridge;
    if (peer) {
        const char* at = std::getenv("IPMI_SIM_PEER");
        if (!at) {
            state.SkipWithError("IPMI_SIM_PEER not set");
            return;
        }
        bridge = sim::BmcBridge::Connect(at, &board->clock(), &error);
        if (!bridge) {
            state.SkipWithError(error.c_str());
            return;
        }
        bmc->front().SetBackEnd(bridge.get());
    }
    CountingPorts ports(board->ports());
    SetPortBackend(&ports);
    SetSystemClock(&board->clock());
    orlo::ResetIpmiInterfaceState();
    orlo::DetectIpmiInterface();
    // The first byte holds the network function above two bits of LUN: 0x06 << 2 is 0x18, function
    // 6 with LUN 0.
    const uint8_t request[] = {0x06 << 2, 0x01};
    uint8_t response[64];
    // Detection has used the ports too, and its accesses must not count towards the requests.
    ports.accesses = 0;
    long requests = 0;
    for (auto _ : state) {
        // Passed by address, so it is set to the full buffer size again for every request.
        uint32_t n = sizeof response;
        benchmark::DoNotOptimize(orlo::SendBmcRequest(request, sizeof request, response, &n));
        ++requests;
    }
    state.counters["ports/request"] = static_cast<double>(ports.accesses) / requests;
    // The bridge, the ports and the board are locals. Each pointer to them is taken back before
    // they are destroyed, so the next benchmark does not start with dangling hooks.
    bmc->front().SetBackEnd(&bmc->model());
    SetPortBackend(nullptr);
    SetSystemClock(nullptr);
}

void BM_Kcs(benchmark::State& s) {
    Request(s, "kcs", false);
}
void BM_Bt(benchmark::State& s) {
    Request(s, "bt", false);
}
void BM_Smic(benchmark::State& s) {
    Request(s, "smic", false);
}
// Reported as skipped with an error unless IPMI_SIM_PEER is set and the connection succeeds.
void BM_KcsToIpmiSim(benchmark::State& s) {
    Request(s, "kcs", true);
}
BENCHMARK(BM_Kcs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Bt)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Smic)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KcsToIpmiSim)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qarn
