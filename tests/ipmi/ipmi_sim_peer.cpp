/*
 * Runs ipmi_sim as a child process and gives tests two ways to reach it: a TCP serial link for the
 * board's BMC bridge and a UDP LAN channel for ipmitool. Both constructors end in Start, which
 * writes the two configuration files, launches the program and waits for the TCP port to listen; a
 * failure on the way leaves started_ false, so callers check started() first. Bridge then takes
 * the one serial connection, while Raw goes through Ipmitool, which starts a new process per call.
 * The destructor stops the child.
 */
#include "ipmi_sim_peer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "sim/bmc.h"
#include "sim/board.h"
#include "tests/support/free_port.h"

namespace qarn {

namespace {

// The LAN user ipmitool logs in as; a test peer on loopback only.
constexpr char kLanUser[] = "qarn";
constexpr char kLanPassword[] = "qarn-peer";

// Whether a TCP socket listens on 127.0.0.1:`port`, as the kernel lists it:
// a probing connection would take the one the peer serves.
bool Listening(int port) {
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    std::ifstream in("/proc/net/tcp");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, address, remote, state;
        // State 0A is a listening socket; the table's heading line matches neither test.
        if (fields >> slot >> address >> remote >> state && address == local && state == "0A")
            return true;
    }
    return false;
}

// Threshold sensors of the model controller's table, with the values the
// board's registers hold at its start; false when the board cannot load.
bool AddBoardSensors(const std::string& name, std::ostream& emu) {
    std::string error;
    std::unique_ptr<sim::Board> board = sim::Board::Load(name, Clock::Mode::kVirtual, &error);
    if (!board) {
        ADD_FAILURE() << "board " << name << ": " << error;
        return false;
    }
    constexpr int kThresholdReading = 0x01;
    for (const sim::BmcSensor& s : sim::DefaultBmcSensors()) {
        uint8_t value = 0;
        if (!board->smbus().ReadByteDataOn(s.channel, s.address7, s.reg, &value))
            continue;  // no chip there: the sensor is absent
        // The type only names the sensor; the driver reads the byte.
        char line[96];
        // sensor_set_value needs the sensor to be there, so the two commands go out in this order.
        std::snprintf(line, sizeof line,
                      "sensor_add 0x20 0 0x%02x 0x02 0x%02x\n"
                      "sensor_set_value 0x20 0 0x%02x 0x%02x 0\n",
                      s.number, kThresholdReading, s.number, value);
        emu << line;
    }
    return true;
}

}  // namespace

IpmiSimPeer::IpmiSimPeer(int selEntries) {
    ownRoot_.emplace();
    Start(ownRoot_->path(), selEntries, "");
}

IpmiSimPeer::IpmiSimPeer(const test::TestRoot& root, int selEntries, const std::string& board) {
    Start(root.path(), selEntries, board);
}

void IpmiSimPeer::Start(const std::string& rootPath, int selEntries, const std::string& board) {
    port_ = test::FreeTcpPort();
    lanPort_ = test::FreeUdpPort();
    const std::string dir = rootPath + "/ipmi_sim";
    const std::string state = dir + "/state";
    std::filesystem::create_directories(state);
    // This unnamed stream closes at the end of the statement, so lan.conf is complete before the
    // program reads it. The emu stream has a name and stays open, hence its explicit close below.
    std::ofstream(dir + "/lan.conf")
        << "name \"simbmc\"\n"
        << "set_working_mc 0x20\n"
        << "startlan 1\n"
        << "  addr 127.0.0.1 " << lanPort_ << "\n"
        << "  priv_limit admin\n"
        << "  allowed_auths_admin md5\n"
        << "endlan\n"
        << "serial 15 127.0.0.1 " << port_ << " codec VM\n"
        << "user 2 true \"" << kLanUser << "\" \"" << kLanPassword << "\" admin 10 md5\n";
    std::ofstream emu(dir + "/emu");
    emu << "mc_setbmc 0x20\n"
        << "mc_add 0x20 0 no-device-sdrs 0x23 9 8 0x9f 0x1291 0xf02\n"
        << "sel_enable 0x20 " << selEntries << " 0x0a\n"
        << "sensor_add 0x20 0 0 0x23 0x6f\n";
    // Without the board's sensors nothing is launched: started_ stays false and the destructor has
    // no child to stop.
    if (!board.empty() && !AddBoardSensors(board, emu))
        return;
    emu << "mc_enable 0x20\n";
    emu.close();
    program_ = test::RunningProgram(
        {"ipmi_sim", "-c", dir + "/lan.conf", "-f", dir + "/emu", "-s", state, "-n", "-p"}, {},
        dir + "/out", dir + "/err");
    // At most 200 waits of 25 ms, 5 seconds; a child that exits early ends them sooner.
    for (int i = 0; i < 200 && program_.Running() && !started_; ++i) {
        started_ = Listening(port_);
        if (!started_)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

IpmiSimPeer::~IpmiSimPeer() {
    // Asks the process, not started_: a child that never came to listen still has to be stopped.
    if (program_.started())
        program_.Stop();
}

std::string IpmiSimPeer::Address() const {
    return "127.0.0.1:" + std::to_string(port_);
}

std::unique_ptr<sim::BmcBridge> IpmiSimPeer::Bridge(Clock* clock) {
    std::string error;
    // The peer takes one connection; it listens a moment after it starts.
    for (int i = 0; i < 100; ++i) {
        if (auto bridge = sim::BmcBridge::Connect(Address(), clock, &error))
            return bridge;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Reached after 100 tries 50 ms apart, about 5 seconds.
    return nullptr;
}

test::RunResult IpmiSimPeer::Ipmitool(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {
        "ipmitool", "-I",     "lan", "-H", "127.0.0.1", "-p", std::to_string(lanPort_),
        "-U",       kLanUser, "-E"};
    argv.insert(argv.end(), args.begin(), args.end());
    test::RunOptions options;
    options.env = {std::string("IPMI_PASSWORD=") + kLanPassword};
    options.guardSeconds = 30;
    return test::RunProgram(argv, options);
}

std::vector<uint8_t> IpmiSimPeer::Raw(const std::vector<uint8_t>& request) const {
    std::vector<std::string> args = {"raw"};
    for (uint8_t b : request) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02x", b);
        args.push_back(hex);
    }
    test::RunResult r = Ipmitool(args);
    std::vector<uint8_t> reply;
    if (r.ExitCode() != 0)
        return reply;
    // ipmitool prints the bytes as bare hex, and >> skips spaces and line ends alike, so a reply
    // over several lines is read whole.
    std::istringstream in(r.out);
    std::string byte;
    while (in >> byte) reply.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
    return reply;
}

}  // namespace qarn
