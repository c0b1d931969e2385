#include "boardconf_fixture.h"

#include <algorithm>
#include <iterator>

#include "driver/orlo.h"
#include "kernel/clock.h"

namespace qarn {

void BoardConfTest::SetUp() {
    std::copy(std::begin(g_SysModel), std::end(g_SysModel), savedModels_);
    savedModelIndex_ = g_nSysModelIndex;
    ResetModuleState();
}

void BoardConfTest::TearDown() {
    if (loaded_)
        cleanup_module();
    for (sim::SmbusDevice* d : attached_) board_->smbus().Detach(d);
    SetPortBackend(nullptr);
    SetMemoryBackend(nullptr);
    SetSystemClock(nullptr);
    ResetModuleState();
    std::copy(std::begin(savedModels_), std::end(savedModels_), g_SysModel);
    g_nSysModelIndex = savedModelIndex_;
}

void BoardConfTest::Use(std::unique_ptr<sim::Board> board) {
    board_ = std::move(board);
    ports_ = std::make_unique<BoardPortBackend>(board_->ports());
    memory_ = std::make_unique<BlockMemory>();
    for (const sim::MemoryRegion& region : board_->memory())
        memory_->AddBlock(region.base, region.bytes);
    SetPortBackend(ports_.get());
    SetMemoryBackend(memory_.get());
    SetSystemClock(&board_->clock());
}

void BoardConfTest::UseBoard(const std::string& name) {
    std::string error;
    auto board = sim::Board::Load(name, Clock::Mode::kVirtual, &error);
    ASSERT_TRUE(board) << name << ": " << error;
    Use(std::move(board));
}

void BoardConfTest::UseProfileText(const std::string& text) {
    sim::Profile profile;
    std::string error;
    ASSERT_TRUE(sim::ParseProfile(text, &profile, &error)) << error;
    auto board = sim::Board::Build(std::move(profile), Clock::Mode::kVirtual, &error);
    ASSERT_TRUE(board) << error;
    Use(std::move(board));
}

void BoardConfTest::UseBareBoard() {
    UseProfileText(
        "model Bare\n"
        "dmi board-manufacturer MORVATH\n"
        "dmi board-product QB-90\n"
        "dmi system-product Server\n"
        "chip ich-smbus\n"
        "chip pc97317\n");
}

::testing::AssertionResult BoardConfTest::Load() {
    int rc = init_module();
    if (rc != 0) {
        std::string lines;
        for (const std::string& l : log_.Lines()) lines += l + "\n";
        return ::testing::AssertionFailure() << "init_module " << rc << "\n" << lines;
    }
    loaded_ = true;
    return ::testing::AssertionSuccess();
}

void BoardConfTest::Attach(int channel, uint8_t address8, sim::SmbusDevice* device) {
    board_->smbus().Attach(channel, static_cast<uint8_t>(address8 >> 1), device);
    attached_.push_back(device);
}

void BoardConfTest::StartTrace() {
    board_->ports().SetTrace(true);
    board_->smbus().SetTrace(true);
    board_->ports().TakeTrace();
    board_->smbus().TakeTrace();
}

}  // namespace qarn
