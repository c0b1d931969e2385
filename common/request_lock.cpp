#include "common/request_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/sys_path.h"
#include "platform/unique_fd.h"

namespace qarn {

namespace {

// The descriptor of the held lock; closing it drops the lock.
UniqueFd g_lockFd;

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
    if (g_lockFd)
        return 1;
    UniqueFd fd(open(SysPath(kRequestLockPath).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd || !SetLock(fd.get(), F_WRLCK))
        return 0;
    g_lockFd = std::move(fd);
    return 1;
}

bool Sem_IsHeld() {
    return static_cast<bool>(g_lockFd);
}

int Sem_Unlock() {
    if (!g_lockFd)
        return 1;
    bool ok = SetLock(g_lockFd.get(), F_UNLCK);
    g_lockFd.Reset();
    return ok ? 1 : 0;
}

}  // namespace qarn
