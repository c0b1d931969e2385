// The driver's load over a simulated board, in process and on virtual time:
// the bus fixture's board, with its BIOS memory behind the kernel layer too.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kernel/iomem.h"
#include "sim/smbus.h"
#include "tests/bus/bus_fixture.h"

namespace qarn {

class BoardConfTest : public BusTest {
  protected:
    void TearDown() override;

    // The SMBus host and a Super-I/O whose pins drive the multiplexer, and
    // a DMI table of the supported maker that names no model.
    void UseBareBoard();

    // Runs the load; false (with the printk lines) when it fails.
    ::testing::AssertionResult Load();

    // Puts a test device on the board's SMBus at an 8-bit address.
    void Attach(int channel, uint8_t address8, sim::SmbusDevice* device);

    void Use(std::unique_ptr<sim::Board> board) override;

  private:
    std::unique_ptr<BlockMemory> memory_;
    std::vector<sim::SmbusDevice*> attached_;
    bool loaded_ = false;
};

}  // namespace qarn
