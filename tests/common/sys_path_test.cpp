/*
 * Checks that SysPath puts QARN_ROOT in front of absolute paths and that ProcPath swaps the /proc
 * prefix for QARN_PROC, with ScopedEnv setting the variable before the calls.
 */
#include "common/sys_path.h"

#include <gtest/gtest.h>

#include "tests/support/scoped_env.h"

namespace qarn {
namespace {

using test::ScopedEnv;

TEST(SysPathTest, MapsAbsolutePathsUnderTheRoot) {
    // An unset and an empty root both leave the path as it is. A slash at the end of the root is
    // not doubled, so "/r/" and "/dev/orlo" give "/r/dev/orlo".
    struct Case {
        const char* root;
        const char* logical;
        const char* real;
    } cases[] = {
        {nullptr, "/etc/qarn/shm_id.txt", "/etc/qarn/shm_id.txt"},
        {"", "/var/run/qarn_agent.pid", "/var/run/qarn_agent.pid"},
        {"/r", "/etc/qarn/shm_id.txt", "/r/etc/qarn/shm_id.txt"},
        {"/r/", "/dev/orlo", "/r/dev/orlo"},
        {"/r", "relative/file", "relative/file"},
    };
    for (const Case& c : cases) {
        ScopedEnv root("QARN_ROOT", c.root);
        EXPECT_EQ(SysPath(c.logical), c.real) << (c.root ? c.root : "(unset)") << " " << c.logical;
    }
}

TEST(SysPathTest, ProcPathFollowsQarnProcAndIgnoresTheRoot) {
    ScopedEnv root("QARN_ROOT", "/r");
    {
        ScopedEnv proc("QARN_PROC", nullptr);
        EXPECT_EQ(ProcPath("/proc/meminfo"), "/proc/meminfo");
        EXPECT_EQ(ProcPath("stat"), "/proc/stat");
    }
    // The prefix is optional in the argument: "/proc/meminfo", "/net/dev" and "mdstat" all land
    // under the directory named here.
    ScopedEnv proc("QARN_PROC", "/fixture/proc/");
    EXPECT_EQ(ProcPath("/proc/meminfo"), "/fixture/proc/meminfo");
    EXPECT_EQ(ProcPath("/net/dev"), "/fixture/proc/net/dev");
    EXPECT_EQ(ProcPath("mdstat"), "/fixture/proc/mdstat");
    // "/procfoo" is not under /proc.
    EXPECT_EQ(ProcPath("/procfoo"), "/fixture/proc/procfoo");
}

}  // namespace
}  // namespace qarn
