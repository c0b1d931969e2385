// The driver's load over a simulated board, in process and on virtual time:
// the board's ports, BIOS memory and clock stand behind the kernel layer.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "host/backends.h"
#include "kernel/iomem.h"
#include "kernel/port_io.h"
#include "kernel/printk.h"
#include "platform/sys_model.h"
#include "sim/board.h"
#include "sim/smbus.h"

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

class BoardConfTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // A profile of sim/boards, or a profile's text.
    void UseBoard(const std::string& name);
    void UseProfileText(const std::string& text);
    // The SMBus host and a Super-I/O whose pins drive the multiplexer, and
    // a DMI table of the supported maker that names no model.
    void UseBareBoard();

    // Runs the load; false (with the printk lines) when it fails.
    ::testing::AssertionResult Load();

    // Puts a test device on the board's SMBus at an 8-bit address.
    void Attach(int channel, uint8_t address8, sim::SmbusDevice* device);

    std::vector<sim::SmbusTransfer> SmbusTrace() { return board_->smbus().TakeTrace(); }
    void StartTrace();
    uint64_t Ticks() { return board_->clock().Jiffies(); }

    template <typename T>
    T* Chip() {
        for (sim::PlacedChip* placed : board_->chips()) {
            if (auto* c = dynamic_cast<T*>(placed->chip()))
                return c;
        }
        return nullptr;
    }

    ModelCaps& Caps() { return g_SysModel[g_nSysModelIndex].SysModelCaps; }

    std::unique_ptr<sim::Board> board_;
    PrintkCapture log_;

  private:
    void Use(std::unique_ptr<sim::Board> board);

    std::unique_ptr<BoardPortBackend> ports_;
    std::unique_ptr<BlockMemory> memory_;
    std::vector<sim::SmbusDevice*> attached_;
    bool loaded_ = false;
    SysModelInfo savedModels_[kSysModelCount];
    int32_t savedModelIndex_ = 0;
};

}  // namespace qarn
