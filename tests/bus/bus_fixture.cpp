/*
 * Connects the driver to a simulated board and puts the driver's globals back afterwards. Both
 * ways of making a board end in Use(), which takes ownership of it and points the driver's ports
 * and clock at it; the traces are read from that board.
 */
#include "bus_fixture.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "driver/orlo.h"
#include "kernel/clock.h"

namespace qarn {

using namespace orlo;

void BusTest::SetUp() {
    // Tests change model rows through Caps(), so the whole table is saved here and copied back in
    // TearDown().
    std::copy(std::begin(g_SysModel), std::end(g_SysModel), savedModels_);
    savedModelIndex_ = g_nSysModelIndex;
    ResetModuleState();
}

void BusTest::TearDown() {
    // Ports and clock are disconnected first, because they refer to objects that go away with the
    // fixture.
    SetPortBackend(nullptr);
    SetSystemClock(nullptr);
    std::copy(std::begin(savedModels_), std::end(savedModels_), g_SysModel);
    g_nSysModelIndex = savedModelIndex_;
}

void BusTest::Use(std::unique_ptr<sim::Board> board) {
    board_ = std::move(board);
    ports_ = std::make_unique<BoardPortBackend>(board_->ports());
    SetPortBackend(ports_.get());
    SetSystemClock(&board_->clock());
}

void BusTest::UseBoard(const std::string& name) {
    std::string error;
    auto board = sim::Board::Load(name, Clock::Mode::kVirtual, &error);
    ASSERT_TRUE(board) << name << ": " << error;
    Use(std::move(board));
}

void BusTest::UseProfileText(const std::string& text) {
    sim::Profile profile;
    std::string error;
    ASSERT_TRUE(sim::ParseProfile(text, &profile, &error)) << error;
    auto board = sim::Board::Build(std::move(profile), Clock::Mode::kVirtual, &error);
    ASSERT_TRUE(board) << error;
    Use(std::move(board));
}

void BusTest::StartTrace() {
    board_->ports().SetTrace(true);
    board_->smbus().SetTrace(true);
    // Taken and discarded, so the next trace starts empty.
    board_->ports().TakeTrace();
    board_->smbus().TakeTrace();
}

std::vector<std::string> BusTest::PortTrace() {
    std::vector<std::string> lines;
    for (const sim::PortAccess& a : board_->ports().TakeTrace()) {
        char buf[32];
        if (a.write)
            std::snprintf(buf, sizeof buf, "out 0x%04x 0x%02x", a.port, a.value);
        else
            std::snprintf(buf, sizeof buf, "in 0x%04x", a.port);
        lines.push_back(buf);
    }
    return lines;
}

}  // namespace qarn
