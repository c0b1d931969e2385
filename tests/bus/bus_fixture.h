// The driver's bus and monitor layers in process, over a simulated board on
// virtual time: the kernel layer's ports go to the board's port bus and the
// driver sleeps on the board's clock.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "host/backends.h"
#include "kernel/port_io.h"
#include "kernel/printk.h"
#include "platform/sys_model.h"
#include "sim/board.h"

namespace qarn {

// A device that answers byte-data reads and writes from a register file.
class RegisterDevice : public sim::SmbusDevice {
  public:
    bool ReadByteData(uint8_t command, uint8_t* value) override {
        *value = regs[command];
        return true;
    }
    bool WriteByteData(uint8_t command, uint8_t value) override {
        regs[command] = value;
        return true;
    }
    std::array<uint8_t, 256> regs{};
};

class BusTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // A profile of sim/boards, or a profile's text; the driver's ports and
    // clock are the board's from then on.
    void UseBoard(const std::string& name);
    void UseProfileText(const std::string& text);
    // A board with only the SMBus host controller.
    void UseBareBus() { UseProfileText("model Bare\nchip ich-smbus\n"); }

    // The selected model row's hardware words, for the tests to set.
    ModelCaps& Caps() { return g_SysModel[g_nSysModelIndex].SysModelCaps; }

    // Port accesses since the last call, as "out 0xe800 0xff" / "in 0xe800".
    std::vector<std::string> PortTrace();
    std::vector<sim::SmbusTransfer> SmbusTrace() { return board_->smbus().TakeTrace(); }
    void StartTrace();
    uint64_t Ticks() { return board_->clock().Jiffies(); }

    // The chip of a kind the board built, or null.
    template <typename T>
    T* Chip() {
        for (sim::PlacedChip* placed : board_->chips()) {
            if (auto* c = dynamic_cast<T*>(placed->chip()))
                return c;
        }
        return nullptr;
    }

    std::unique_ptr<sim::Board> board_;
    std::unique_ptr<BoardPortBackend> ports_;
    PrintkCapture log_;

    // Connects the kernel layer to the board; a fixture that needs more of
    // the board (its memory) adds to it.
    virtual void Use(std::unique_ptr<sim::Board> board);

  private:
    SysModelInfo savedModels_[kSysModelCount];
    int32_t savedModelIndex_ = 0;
};

}  // namespace qarn
