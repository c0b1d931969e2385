/*
 * Builds a counting semaphore from a mutex-guarded count and a condition variable.
 */
#include "kernel/semaphore.h"

namespace qarn {

void Semaphore::Init(int count) {
    std::lock_guard lock(mutex_);
    count_ = count;
}

void Semaphore::Down() {
    std::unique_lock lock(mutex_);
    // Raised before the wait gives up the mutex, so Waiters() sees every caller that is blocked
    // here.
    ++waiters_;
    cv_.wait(lock, [this] { return count_ > 0; });
    --waiters_;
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
    std::function<void()> observer;
    {
        std::lock_guard lock(mutex_);
        ++count_;
        // Copied under the lock but called after it is released, so the observer may use this
        // semaphore without deadlocking.
        observer = observer_;
    }
    cv_.notify_one();
    if (observer)
        observer();
}

int Semaphore::Waiters() {
    std::lock_guard lock(mutex_);
    return waiters_;
}

void Semaphore::SetReleaseObserver(std::function<void()> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

}  // namespace qarn
