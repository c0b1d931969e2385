#include "common/request_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/sys_path.h"
#include "platform/unique_fd.h"

namespace qarn {

namespace {

// The descriptor of the held lock; closing it drops the lock. Made at its
// first use, so that a request without a lock sets nothing up for it.
UniqueFd& LockFd() {
    static UniqueFd fd;
    return fd;
}

bool SetLock(int fd, short type) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;  // the whole file
    fl.l_pid = 0;  // required for open-file-description locks
    while (fcntl(fd, F_OFD_SETLKW, &fl) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

}  // namespace

int Sem_Lock() {
    UniqueFd& held = LockFd();
    if (held)
        return 1;
    UniqueFd fd(open(SysPath(kRequestLockPath).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd || !SetLock(fd.get(), F_WRLCK))
        return 0;
    held = std::move(fd);
    return 1;
}

bool Sem_IsHeld() {
    return static_cast<bool>(LockFd());
}

int Sem_Unlock() {
    UniqueFd& held = LockFd();
    if (!held)
        return 1;
    bool ok = SetLock(held.get(), F_UNLCK);
    held.Reset();
    return ok ? 1 : 0;
}

}  // namespace qarn
