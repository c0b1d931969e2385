// Kernel semaphores (counting, taken with an uninterruptible down) and the
// atomic bit operations the driver uses as try-locks.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace qarn {

class Semaphore {
  public:
    explicit Semaphore(int count = 1) : count_(count) {}
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    void Init(int count);
    void Down();
    bool TryDown();
    void Up();

    // For tests that order two callers: how many wait in Down now, and a
    // call made after each Up on the releasing thread, outside the lock.
    int Waiters();
    void SetReleaseObserver(std::function<void()> observer);

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int count_;
    int waiters_ = 0;
    std::function<void()> observer_;
};

inline void sema_init(Semaphore* sem, int count) {
    sem->Init(count);
}
inline void down(Semaphore* sem) {
    sem->Down();
}
// 0 when taken, 1 when it would have to wait (as the kernel's).
inline int down_trylock(Semaphore* sem) {
    return sem->TryDown() ? 0 : 1;
}
inline void up(Semaphore* sem) {
    sem->Up();
}

// Holds a semaphore for a scope.
class SemaphoreHold {
  public:
    explicit SemaphoreHold(Semaphore& sem) : sem_(sem) { sem_.Down(); }
    ~SemaphoreHold() { sem_.Up(); }
    SemaphoreHold(const SemaphoreHold&) = delete;
    SemaphoreHold& operator=(const SemaphoreHold&) = delete;

  private:
    Semaphore& sem_;
};

using BitWord = std::atomic<unsigned long>;

// Each returns or acts on bit nr of the word atomically.
inline int test_and_set_bit(int nr, BitWord* word) {
    unsigned long mask = 1UL << nr;
    return (word->fetch_or(mask) & mask) ? 1 : 0;
}
inline void set_bit(int nr, BitWord* word) {
    word->fetch_or(1UL << nr);
}
inline void clear_bit(int nr, BitWord* word) {
    word->fetch_and(~(1UL << nr));
}
inline int test_bit(int nr, const BitWord* word) {
    return (word->load() >> nr) & 1UL ? 1 : 0;
}

}  // namespace qarn
