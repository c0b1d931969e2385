#include "ipmi_sim_peer.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace qarn {

namespace {

int FreeTcpPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

}  // namespace

IpmiSimPeer::IpmiSimPeer(int selEntries) {
    port_ = FreeTcpPort();
    const std::string dir = root_.path() + "/ipmi_sim";
    const std::string state = dir + "/state";
    std::filesystem::create_directories(state);
    std::ofstream(dir + "/lan.conf") << "name \"simbmc\"\n"
                                     << "set_working_mc 0x20\n"
                                     << "serial 15 127.0.0.1 " << port_ << " codec VM\n";
    std::ofstream(dir + "/emu") << "mc_setbmc 0x20\n"
                                << "mc_add 0x20 0 no-device-sdrs 0x23 9 8 0x9f 0x1291 0xf02\n"
                                << "sel_enable 0x20 " << selEntries << " 0x0a\n"
                                << "sensor_add 0x20 0 0 0x23 0x6f\n"
                                << "mc_enable 0x20\n";
    program_ = test::RunningProgram(
        {"ipmi_sim", "-c", dir + "/lan.conf", "-f", dir + "/emu", "-s", state, "-n", "-p"}, {},
        dir + "/out", dir + "/err");
    started_ = program_.started();
}

IpmiSimPeer::~IpmiSimPeer() {
    if (program_.started())
        program_.Stop();
}

std::unique_ptr<sim::BmcBridge> IpmiSimPeer::Bridge(Clock* clock) {
    std::string error;
    // The peer takes one connection; it listens a moment after it starts.
    for (int i = 0; i < 100; ++i) {
        if (auto bridge =
                sim::BmcBridge::Connect("127.0.0.1:" + std::to_string(port_), clock, &error))
            return bridge;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return nullptr;
}

}  // namespace qarn
