#include "kernel/iomem.h"

#include <atomic>
#include <utility>

namespace qarn {

namespace {
std::atomic<MemoryBackend*> g_memory{nullptr};
}

BlockMemory::BlockMemory(uint64_t base, std::vector<uint8_t> bytes)
    : base_(base), bytes_(std::move(bytes)) {}

uint8_t* BlockMemory::Map(uint64_t phys, size_t size) {
    if (phys < base_ || size > bytes_.size() || phys - base_ > bytes_.size() - size)
        return nullptr;
    return bytes_.data() + (phys - base_);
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
