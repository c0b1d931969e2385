// What the kernel layer's ports and physical memory are connected to in the
// host: the simulated board, or the real machine.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/iomem.h"
#include "kernel/port_io.h"
#include "sim/board.h"

namespace qarn {

// Ports of the simulated board.
class BoardPortBackend : public PortBackend {
  public:
    explicit BoardPortBackend(sim::PortBus& bus) : bus_(bus) {}
    uint8_t Inb(uint16_t port) override { return bus_.Inb(port); }
    void Outb(uint16_t port, uint8_t value) override { bus_.Outb(port, value); }

  private:
    sim::PortBus& bus_;
};

// The board's BIOS area and DMI table, as blocks of physical memory.
void AddBoardMemory(const sim::Board& board, BlockMemory* memory);

// Physical memory read from a /dev/mem-like file at the first mapping of each
// range (read-only: the driver only reads the BIOS area).
class DevMemBackend : public MemoryBackend {
  public:
    explicit DevMemBackend(std::string path) : path_(std::move(path)) {}
    uint8_t* Map(uint64_t phys, size_t size) override;

  private:
    std::string path_;
    std::mutex mutex_;
    std::map<std::pair<uint64_t, size_t>, std::vector<uint8_t>> mapped_;
};

}  // namespace qarn
