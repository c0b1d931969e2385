/*
 * Puts the driver on a simulated board whose memory regions also back the kernel layer, and takes
 * both down again after a test.
 */
#include "boardconf_fixture.h"

#include "driver/orlo.h"

namespace qarn {

using namespace orlo;

void BoardConfTest::TearDown() {
    // Unloading comes first, while the board, its devices and the memory backend are still in
    // place.
    if (loaded_)
        cleanup_module();
    for (sim::SmbusDevice* d : attached_) board_->smbus().Detach(d);
    // The kernel layer was given a plain pointer to memory_, which the fixture owns, so it is
    // withdrawn here.
    SetMemoryBackend(nullptr);
    ResetModuleState();
    BusTest::TearDown();
}

void BoardConfTest::Use(std::unique_ptr<sim::Board> board) {
    BusTest::Use(std::move(board));
    memory_ = std::make_unique<BlockMemory>();
    for (const sim::MemoryRegion& region : board_->memory())
        memory_->AddBlock(region.base, region.bytes);
    SetMemoryBackend(memory_.get());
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
    // The bus takes 7-bit addresses: 0x5A becomes 0x2D.
    board_->smbus().Attach(channel, static_cast<uint8_t>(address8 >> 1), device);
    attached_.push_back(device);
}

}  // namespace qarn
