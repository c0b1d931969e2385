/*
 * Checks how a process attaches to the daemon's shared memory segment and when it must refuse.
 * Each refusal case builds a segment, spoils one thing about it and calls SM_InitClient in a child
 * process, once in each program role. A client must log one message, print the pass reply and exit
 * with 1, while the daemon role only gets 0 back. The last test asks the owner check directly.
 */
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "common/program_role.h"
#include "common/shared_segment.h"
#include "tests/support/program_runner.h"
#include "tests/support/sys_log_capture.h"
#include "tests/support/test_root.h"
#include "tests/support/test_segment.h"

namespace qarn {
namespace {

// Hands the segment to another user. IPC_SET writes the owner, group and mode together, so the
// present values are read first and only the uid is changed.
void GiveTo(int id, uid_t uid) {
    shmid_ds ds{};
    ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
    ds.shm_perm.uid = uid;
    ASSERT_EQ(shmctl(id, IPC_SET, &ds), 0) << std::strerror(errno);
}

TEST(SegmentClientTest, AttachesTheDaemonsSegmentAndDetachesAtExit) {
    test::TestRoot root;
    test::TestSegment seg(root);
    seg.Row(0).Value = 4242;
    auto daemon = root.StartFakeDaemon();
    SetProgramRole(ProgramRole::kClient);
    ASSERT_EQ(SM_InitClient(), 1);
    SegmentPointers& s = Segment();
    ASSERT_NE(s.base, nullptr);
    // The same segment is now mapped twice in this process, at two addresses; that is why the
    // attach count below is 2 and drops to 1 after SM_Detach.
    EXPECT_NE(s.base, seg.base());  // an attachment of its own
    EXPECT_EQ(s.shmId, seg.id());
    EXPECT_EQ(s.mibTable[0].Value, 4242);
    EXPECT_EQ(reinterpret_cast<char*>(s.confSlots) - s.base, 293700);
    EXPECT_EQ(reinterpret_cast<char*>(s.hwConf) - s.base, 268092);
    shmid_ds ds{};
    shmctl(seg.id(), IPC_STAT, &ds);
    EXPECT_EQ(ds.shm_nattch, 2u);
    SM_Detach();
    EXPECT_EQ(Segment().base, nullptr);
    shmctl(seg.id(), IPC_STAT, &ds);
    EXPECT_EQ(ds.shm_nattch, 1u);

    // A client that exits detaches through its exit handler.
    auto r = test::RunInChild([] {
        // The parent has already detached, so the child begins with a null base. Exit code 5 tells
        // a failed attach from a good run.
        if (SM_InitClient() != 1)
            _exit(5);
        // std::exit runs the registered exit handlers, which _exit would skip.
        std::exit(0);
    });
    EXPECT_EQ(r.ExitCode(), 0);
    shmctl(seg.id(), IPC_STAT, &ds);
    EXPECT_EQ(ds.shm_nattch, 1u);
}

// One way to make a segment unacceptable. The size and mode apply when it is created; spoil, which
// may be empty, runs afterwards with the segment's id. A null message marks a case that this user
// cannot run.
struct RefusalCase {
    const char* what;
    std::function<void(test::TestRoot&, int id)> spoil;
    std::size_t size;
    int mode;
    const char* message;
};

TEST(SegmentClientTest, RefusesSegmentsThatAreNotTheDaemons) {
    const bool root = geteuid() == 0;
    const RefusalCase cases[] = {
        {"no shm_id.txt",
         [](test::TestRoot& r, int) { std::filesystem::remove(r.Real("/etc/qarn/shm_id.txt")); },
         kSegmentSize, 0600, "Error #33(SM_InitClient): Can't open /etc/qarn/shm_id.txt!"},
        {"junk in shm_id.txt",
         [](test::TestRoot& r, int) { r.WriteFile("/etc/qarn/shm_id.txt", "x"); }, kSegmentSize,
         0600, "Error #34(SM_InitClient): shmat error!"},
        {"removed segment",
         [](test::TestRoot& r, int) {
             // Creating and removing a segment gives an id that was valid a moment ago but no
             // longer names anything to attach.
             int gone = shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
             shmctl(gone, IPC_RMID, nullptr);
             r.WriteFile("/etc/qarn/shm_id.txt", std::to_string(gone));
         },
         kSegmentSize, 0600, "Error #34(SM_InitClient): shmat error!"},
        {"no header",
         [](test::TestRoot&, int id) {
             void* b = shmat(id, nullptr, 0);
             // The 22 characters and their terminating zero replace the start of the segment with
             // a different OID, so the header check fails while owner, mode and size still fit.
             std::memcpy(b, ".1.3.6.1.4.1.32473.1.3", 23);
             shmdt(b);
         },
         kSegmentSize, 0600, "Error #36(SM_InitClient): Can't find ORLO share memory!"},
        {"mode 0644", nullptr, kSegmentSize, 0644,
         "Error #36(SM_InitClient): Can't find ORLO share memory!"},
        {"mode 0660", nullptr, kSegmentSize, 0660,
         "Error #36(SM_InitClient): Can't find ORLO share memory!"},
        {"too small", nullptr, kSegmentSize - kSlotSize, 0600,
         "Error #36(SM_InitClient): Can't find ORLO share memory!"},
        {"too large", nullptr, kSegmentSize + 4096, 0600,
         "Error #36(SM_InitClient): Can't find ORLO share memory!"},
        {"other owner",
         root ? [](test::TestRoot&, int id) { GiveTo(id, 65534); }
              : std::function<void(test::TestRoot&, int)>(),
         kSegmentSize, 0600,
         root ? "Error #36(SM_InitClient): Can't find ORLO share memory!" : nullptr},
    };
    for (const RefusalCase& c : cases) {
        if (c.message == nullptr)
            continue;  // needs root to hand a segment to another user
        for (ProgramRole role : {ProgramRole::kClient, ProgramRole::kDaemon}) {
            std::string label =
                std::string(c.what) + (role == ProgramRole::kClient ? " (client)" : " (daemon)");
            test::TestRoot r;
            test::TestSegment seg(r, c.size, c.mode);
            // With the header written by hand, a short segment differs from a good one in its size
            // alone. One slot less is noticed because the kernel reports the size asked for, not
            // the size rounded up to pages.
            if (c.size < kSegmentSize)  // the helper writes rows only into full segments
                std::memcpy(seg.base(), kSegmentHeader, sizeof kSegmentHeader);
            auto daemon = r.StartFakeDaemon();
            if (c.spoil)
                c.spoil(r, seg.id());
            test::SysLogListener log;
            auto result = test::RunInChild([&] {
                SetProgramRole(role);
                // In the client role the call ends the process, so no number is printed and the
                // output is just the reply. In the daemon role it returns and "0" is the whole
                // output.
                std::printf("%d", SM_InitClient());
            });
            if (role == ProgramRole::kClient) {
                EXPECT_EQ(result.ExitCode(), 1) << label;
                EXPECT_EQ(result.out, "not-writable\n") << label;
                auto m = log.Messages();
                ASSERT_EQ(m.size(), 1u) << label;
                EXPECT_EQ(m[0].identity, "qarn");
                EXPECT_EQ(m[0].text, c.message) << label;
            } else {
                EXPECT_EQ(result.ExitCode(), 0) << label;
                EXPECT_EQ(result.out, "0") << label;
                EXPECT_TRUE(log.Messages().empty()) << label;
            }
        }
    }
}

TEST(SegmentClientTest, TrustFollowsOwnerModeAndSize) {
    test::TestRoot root;
    test::TestSegment seg(root);
    long me = static_cast<long>(geteuid());
    EXPECT_TRUE(SegmentIsTrusted(seg.id(), me));
    // Run as an ordinary user, the test keeps the segment and passes uids that do not match. Run
    // as root, it gives the segment away first, so that root's ownership no longer decides the
    // answer.
    if (me != 0) {
        EXPECT_FALSE(SegmentIsTrusted(seg.id(), -1));  // only root's without a daemon
        EXPECT_FALSE(SegmentIsTrusted(seg.id(), me + 1));
    } else {
        GiveTo(seg.id(), 65534);
        EXPECT_TRUE(SegmentIsTrusted(seg.id(), 65534));  // the daemon's own uid
        EXPECT_FALSE(SegmentIsTrusted(seg.id(), 1));
        EXPECT_FALSE(SegmentIsTrusted(seg.id(), -1));
    }
    // No segment has the id -1, so a failed lookup must count as a refusal.
    EXPECT_FALSE(SegmentIsTrusted(-1, me));
}

}  // namespace
}  // namespace qarn
