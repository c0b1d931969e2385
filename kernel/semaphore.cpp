#include "kernel/semaphore.h"

namespace qarn {

void Semaphore::Init(int count) {
    std::lock_guard lock(mutex_);
    count_ = count;
}

void Semaphore::Down() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return count_ > 0; });
    --count_;
}

bool Semaphore::TryDown() {
    std::lock_guard lock(mutex_);
    if (count_ <= 0)
        return false;
    --count_;
    return true;
}

void Semaphore::Up() {
    {
        std::lock_guard lock(mutex_);
        ++count_;
    }
    cv_.notify_one();
}

}  // namespace qarn
