/*
 * Supplies physical memory to the kernel layer: board regions are added as blocks, while file
 * ranges are read once under a lock and then served from the cached copy.
 */
#include "host/backends.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/unique_fd.h"

namespace qarn {

void AddBoardMemory(const sim::Board& board, BlockMemory* memory) {
    for (const sim::MemoryRegion& region : board.memory())
        memory->AddBlock(region.base, region.bytes);
}

uint8_t* DevMemBackend::Map(uint64_t phys, size_t size) {
    std::lock_guard lock(mutex_);
    auto key = std::make_pair(phys, size);
    auto it = mapped_.find(key);
    if (it != mapped_.end())
        return it->second.data();
    UniqueFd fd(open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return nullptr;
    std::vector<uint8_t> bytes(size);
    ssize_t n = pread(fd.get(), bytes.data(), size, static_cast<off_t>(phys));
    if (n < 0 || static_cast<size_t>(n) != size)
        return nullptr;
    // Map entries do not move and are not erased, so returned pointers last as long as the
    // backend.
    return mapped_.emplace(key, std::move(bytes)).first->second.data();
}

}  // namespace qarn
