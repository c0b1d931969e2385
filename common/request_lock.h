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
// Whether this process holds the lock.
bool Sem_IsHeld();

// Holds the lock for a scope. Inside a scope that already holds it, it
// leaves the release to that scope, so a writer that takes the lock around
// its snapshot can run inside a longer hold.
class RequestTableLock {
  public:
    RequestTableLock() : owned_(!Sem_IsHeld()), held_(Sem_Lock() == 1) {}
    RequestTableLock(const RequestTableLock&) = delete;
    RequestTableLock& operator=(const RequestTableLock&) = delete;
    ~RequestTableLock() {
        if (held_ && owned_)
            Sem_Unlock();
    }
    bool held() const { return held_; }

  private:
    bool owned_;
    bool held_;
};

}  // namespace qarn
