/*
 * Resolves physical addresses to pointers into whichever backend is installed; the backend is
 * borrowed, not owned.
 */
#include "kernel/iomem.h"

#include <atomic>
#include <utility>

namespace qarn {

namespace {
std::atomic<MemoryBackend*> g_memory{nullptr};
}

BlockMemory::BlockMemory(uint64_t base, std::vector<uint8_t> bytes) {
    AddBlock(base, std::move(bytes));
}

void BlockMemory::AddBlock(uint64_t base, std::vector<uint8_t> bytes) {
    // Growing blocks_ moves the inner vectors but not their buffers, so earlier mappings stay
    // valid.
    blocks_.push_back({base, std::move(bytes)});
}

uint8_t* BlockMemory::Map(uint64_t phys, size_t size) {
    for (Block& b : blocks_) {
        // The size test comes first so that the subtraction after it cannot underflow, and phys +
        // size is never formed, so it cannot wrap.
        if (phys >= b.base && size <= b.bytes.size() && phys - b.base <= b.bytes.size() - size)
            return b.bytes.data() + (phys - b.base);
    }
    return nullptr;
}

void SetMemoryBackend(MemoryBackend* backend) {
    g_memory.store(backend);
}

void* ioremap(unsigned long phys, unsigned long size) {
    MemoryBackend* memory = g_memory.load();
    if (!memory || size == 0)
        return nullptr;
    return memory->Map(phys, size);
}

void iounmap(void*) {
    // Mappings are views into the backend; nothing to undo.
}

}  // namespace qarn
