// ioremap of physical memory (the BIOS area and the DMI table). What lies
// behind a physical address comes from a backend: the simulated board's
// BIOS image, or nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qarn {

class MemoryBackend {
  public:
    virtual ~MemoryBackend() = default;
    // The bytes of [phys, phys + size), or null when the range is not wholly
    // backed.
    virtual uint8_t* Map(uint64_t phys, size_t size) = 0;
};

// Blocks of bytes, each at its physical address; a mapping lies inside one.
class BlockMemory : public MemoryBackend {
  public:
    BlockMemory() = default;
    BlockMemory(uint64_t base, std::vector<uint8_t> bytes);
    void AddBlock(uint64_t base, std::vector<uint8_t> bytes);
    uint8_t* Map(uint64_t phys, size_t size) override;

  private:
    struct Block {
        uint64_t base;
        std::vector<uint8_t> bytes;
    };
    std::vector<Block> blocks_;
};

// Null restores "no memory": every ioremap fails.
void SetMemoryBackend(MemoryBackend* backend);

// A mapping of [phys, phys + size), or null when the backend has no such
// range. Mappings stay valid while the backend lives.
void* ioremap(unsigned long phys, unsigned long size);
void iounmap(void* addr);

}  // namespace qarn
