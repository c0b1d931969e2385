// The request-table lock: an open-file-description lock on
// /var/run/qarn_agent.lock, shared by the daemon and every request writer and
// released by the kernel when its holder dies.
#pragma once

namespace qarn {

inline constexpr char kRequestLockPath[] = "/var/run/qarn_agent.lock";

// Blocks until the lock is held; 1 on success, 0 when the lock file cannot be
// opened or locked. Taking it again while held is a no-op.
int Sem_Lock();
// 1 on success (also when not held).
int Sem_Unlock();

// Holds the lock for a scope.
class RequestTableLock {
  public:
    RequestTableLock() : held_(Sem_Lock() == 1) {}
    RequestTableLock(const RequestTableLock&) = delete;
    RequestTableLock& operator=(const RequestTableLock&) = delete;
    ~RequestTableLock() {
        if (held_)
            Sem_Unlock();
    }
    bool held() const { return held_; }

  private:
    bool held_;
};

}  // namespace qarn
