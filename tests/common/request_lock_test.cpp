/*
 * Checks the request lock from outside its holder. LockIsFree probes the lock file through a
 * descriptor of its own, and StartHolder puts a holder into another process, so the tests can see
 * the lock refused, released, and given up when its holder is killed.
 */
#include "common/request_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "common/sys_path.h"
#include "platform/unique_fd.h"
#include "tests/support/test_root.h"

namespace qarn {
namespace {

// Whether another open file description could take the lock right now.
bool LockIsFree() {
    // Opened without O_CREAT: a missing lock file counts as free, and probing does not create it.
    UniqueFd fd(open(SysPath(kRequestLockPath).c_str(), O_RDWR | O_CLOEXEC));
    if (!fd)
        return true;
    // Zero start and length cover the whole file, and the zeroed l_pid is required for open file
    // description locks.
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    // Such a lock conflicts even within one process, which a classic F_SETLK would not show;
    // F_OFD_SETLK also returns at once instead of waiting.
    if (fcntl(fd.get(), F_OFD_SETLK, &fl) != 0)
        return false;
    fl.l_type = F_UNLCK;
    fcntl(fd.get(), F_OFD_SETLK, &fl);
    return true;
}

// A child that takes the lock, says so on a pipe, and then waits to be
// ended.
pid_t StartHolder() {
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        char ok = Sem_Lock() == 1 ? '1' : '0';
        if (write(ready[1], &ok, 1) != 1)
            _exit(2);
        for (;;) pause();
    }
    // With the parent's write end closed, the read below ends if the child dies before reporting.
    close(ready[1]);
    char ok = 0;
    if (read(ready[0], &ok, 1) != 1 || ok != '1')
        ADD_FAILURE() << "holder did not get the lock";
    close(ready[0]);
    return pid;
}

TEST(RequestLockTest, ExcludesOthersAndIsReleasedOnUnlock) {
    test::TestRoot root;
    EXPECT_TRUE(LockIsFree());
    ASSERT_EQ(Sem_Lock(), 1);
    EXPECT_TRUE(root.Exists("/var/run/qarn_agent.lock"));
    EXPECT_FALSE(LockIsFree());
    EXPECT_EQ(Sem_Lock(), 1);  // taking it again is harmless
    EXPECT_EQ(Sem_Unlock(), 1);
    EXPECT_TRUE(LockIsFree());
    EXPECT_EQ(Sem_Unlock(), 1);
    {
        RequestTableLock lock;
        EXPECT_TRUE(lock.held());
        EXPECT_FALSE(LockIsFree());
    }
    EXPECT_TRUE(LockIsFree());
}

TEST(RequestLockTest, KernelReleasesTheLockOfAKilledHolder) {
    test::TestRoot root;
    pid_t holder = StartHolder();
    ASSERT_GT(holder, 0);
    EXPECT_FALSE(LockIsFree());
    kill(holder, SIGKILL);
    // Once the child is reaped its descriptors are closed, so the probe cannot run too early.
    waitpid(holder, nullptr, 0);
    EXPECT_TRUE(LockIsFree());
    // And a waiting Sem_Lock then gets it.
    EXPECT_EQ(Sem_Lock(), 1);
    EXPECT_EQ(Sem_Unlock(), 1);
}

TEST(RequestLockTest, NoLockDirectoryFailsWithoutBlocking) {
    test::TestRoot root;
    std::filesystem::remove_all(root.Real("/var/run"));
    EXPECT_EQ(Sem_Lock(), 0);
    RequestTableLock lock;
    EXPECT_FALSE(lock.held());
}

}  // namespace
}  // namespace qarn
