// Providing and filling the shared segment at daemon start, under a private
// test root. Every segment made here is removed by the root or by the test.
#include "agent/shm_init.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "abi/orlo_ioctl.h"
#include "agent/mib_table.h"
#include "common/program_role.h"
#include "common/shared_segment.h"
#include "common/sys_log.h"
#include "tests/support/test_root.h"

namespace qarn {
namespace {

using test::TestRoot;

// A failed IPC_STAT comes back as size 0, which no real segment has, so a caller comparing the
// size fails instead of having to test for an error.
shmid_ds StatSegment(int id) {
    shmid_ds ds{};
    if (shmctl(id, IPC_STAT, &ds) != 0)
        ds.shm_segsz = 0;
    return ds;
}

// False for whatever reason the stat fails. On Linux a segment marked for removal still counts as
// existing until its last detach.
bool SegmentExists(int id) {
    shmid_ds ds{};
    return shmctl(id, IPC_STAT, &ds) == 0;
}

// The members are public because the case lambdas inside a test body reach them through a
// ShmInitTest&. A TEST_F body belongs to a derived class, and C++ does not let it use protected
// members through a reference to the base.
class ShmInitTest : public ::testing::Test {
  public:
    void SetUp() override { SetProgramRole(ProgramRole::kDaemon); }
    // Runs before the fixture's members are destroyed, so the mapping is gone by the time root_
    // cleans up.
    void TearDown() override { DetachOurs(); }

    // Lets go of the segment as a daemon that ended would.
    void DetachOurs() {
        // Tests call this in the middle of their work and TearDown calls it again, so a second
        // call with nothing attached must do nothing.
        if (Segment().base != nullptr)
            shmdt(Segment().base);
        // shmdt leaves the old address in the pointer. Without this the next DetachOurs would
        // detach an unmapped address, and lookups through Segment() would read it.
        ClearSegmentBase();
    }

    // A segment the test makes itself, as another program might have left it.
    int MakeSegment(std::size_t size, int mode, bool withHeader) {
        // IPC_PRIVATE gives a new segment on each call. The permission bits travel in the flags,
        // so mode 0666 here is what makes a segment open to all users.
        int id = shmget(IPC_PRIVATE, size, IPC_CREAT | IPC_EXCL | mode);
        EXPECT_GE(id, 0);
        // Registered before anything else can go wrong, so a failed attach does not lose the id.
        root_.TrackSegment(id);
        void* base = shmat(id, nullptr, 0);
        EXPECT_NE(base, reinterpret_cast<void*>(-1));
        // A nonzero fill makes clearing visible: if Shm_Init wrote zeros or tables into a segment
        // it had refused, the 0x5a bytes would be gone.
        std::memset(base, 0x5a, size);
        // The first default row serves as the header. The fill begins again right behind it, at
        // byte sizeof(MibRow), which is the byte looked at later.
        if (withHeader)
            std::memcpy(base, DefaultMibTable(), sizeof(MibRow));
        shmdt(base);
        return id;
    }

    std::string ShmIdText() const { return root_.ReadFile("/etc/qarn/shm_id.txt"); }

    // Temporary files left beside a published file.
    std::vector<std::string> LeftoversOf(const std::string& logical) const {
        const std::filesystem::path real = root_.Real(logical);
        // The trailing dot keeps the published file itself out of the result: "shm_id.txt.x"
        // matches the prefix "shm_id.txt.", while "shm_id.txt" does not.
        const std::string prefix = real.filename().string() + ".";
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(real.parent_path()))
            if (e.path().filename().string().starts_with(prefix))
                names.push_back(e.path().filename().string());
        return names;
    }

    TestRoot root_;
    void* lingering_ = nullptr;  // an attachment kept past its segment's removal
};

TEST_F(ShmInitTest, FirstStartCreatesAPrivateSegmentAndPublishesIt) {
    Shm_Init();
    const int id = Segment().shmId;
    ASSERT_GE(id, 0);
    EXPECT_EQ(ShmIdText(), std::to_string(id));
    EXPECT_EQ(root_.ReadFile("/var/run/qarn_agent.pid"), std::to_string(getpid()));
    EXPECT_EQ(LeftoversOf("/etc/qarn/shm_id.txt"), std::vector<std::string>{});
    EXPECT_EQ(LeftoversOf("/var/run/qarn_agent.pid"), std::vector<std::string>{});

    shmid_ds ds = StatSegment(id);
    EXPECT_EQ(ds.shm_segsz, kSegmentSize);
    // The mode word also carries status bits such as the mark for removal, so the permission bits
    // are masked out before comparing.
    EXPECT_EQ(ds.shm_perm.mode & 0777, 0600u);
    EXPECT_EQ(ds.shm_perm.uid, geteuid());
    // A segment with a private key cannot be found through shmget by another program, so the id in
    // shm_id.txt is the way to it.
    EXPECT_EQ(ds.shm_perm.__key, IPC_PRIVATE);
    EXPECT_TRUE(HasSegmentHeader(Segment().base));
}

// The whole segment is the default tables, string rows leading to their
// entries, and zero everywhere else.
TEST_F(ShmInitTest, FillsTheSegmentFromTheDefaultTables) {
    Shm_Init();
    char* base = Segment().base;
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(Segment().mibTable, MibTable(base));
    EXPECT_EQ(Segment().stringTable, StringTable(base));
    EXPECT_EQ(reinterpret_cast<char*>(Segment().hwConf), base + kHwConfOffset);
    EXPECT_EQ(Segment().backplaneTable, base + kBackplaneTableOffset);
    EXPECT_EQ(Segment().bpConfLink, BPConfLinkTable(base));
    EXPECT_EQ(Segment().confSlots, ConfSlots(base));
    EXPECT_EQ(Segment().setTable, SetTable(base));

    const MibRow* rows = MibTable(base);
    const MibRow* defaults = DefaultMibTable();
    // The expected row starts as the default row and takes over the differences a start makes: the
    // offset in string rows and -1 in mount rows. Everything else has to match byte for byte.
    for (std::size_t i = 0; i < kMibRowCount; ++i) {
        MibRow want = defaults[i];
        if (want.Access == kAccessAlertText || want.Access == kAccessManagedString) {
            // The row's Value is the byte offset of the entry with its OID.
            ASSERT_GE(rows[i].Value, static_cast<int32_t>(kStringTableOffset)) << want.OID;
            // The link is an offset from the segment's base, not a pointer, because processes may
            // attach the same segment at different addresses.
            const StringEntry* e = reinterpret_cast<const StringEntry*>(base + rows[i].Value);
            EXPECT_STREQ(e->OID, want.OID);
            // The offset is accepted from the row itself once it has led to an entry with the
            // right OID, so the comparison below covers the remaining fields.
            want.Value = rows[i].Value;
        }
        // The test root mounts nothing: every mount object starts never seen.
        const std::string oid = want.OID;
        // rfind with position 0 can match only at the start, so this is a prefix test.
        if (oid.rfind(".1.3.6.1.4.1.32473.1.9999.7.", 0) == 0)
            want.Value = -1;
        // memcmp also covers padding and the bytes behind string terminators, so rows must be
        // copied whole, not field by field with strcpy.
        EXPECT_EQ(std::memcmp(&rows[i], &want, sizeof want), 0) << "row " << i;
    }
    EXPECT_EQ(std::memcmp(StringTable(base), DefaultStringTable(),
                          kStringEntryCount * sizeof(StringEntry)),
              0);
    EXPECT_EQ(std::memcmp(BPConfLinkTable(base), DefaultBPConfLinkTable(),
                          kBPConfLinkCount * sizeof(BPConfLink)),
              0);
    EXPECT_STREQ(GetOIDString(".1.3.6.1.4.1.32473.1.19.6.0"), "root");
    EXPECT_STREQ(GetOIDString(".1.3.6.1.4.1.32473.1.4.5.0"), "The Chassis has closed");

    struct Block {
        std::size_t begin, end;
    };
    // Half-open ranges for the gaps left by the three filled tables: behind the MIB rows, behind
    // the string entries, and from the end of the backplane links to the end of the segment.
    const Block others[] = {
        {kMibRowCount * sizeof(MibRow), kStringTableOffset},
        {kStringTableOffset + kStringEntryCount * sizeof(StringEntry), kBPConfLinkOffset},
        {kBPConfLinkOffset + kBPConfLinkCount * sizeof(BPConfLink), kSegmentSize},
    };
    // ASSERT leaves the test at the first wrong byte. EXPECT would print a failure for each byte
    // of an uncleared segment.
    for (const Block& b : others)
        for (std::size_t at = b.begin; at < b.end; ++at) ASSERT_EQ(base[at], 0) << "byte " << at;
}

TEST_F(ShmInitTest, RestartReusesTheSegmentAndResetsItsContent) {
    Shm_Init();
    const int id = Segment().shmId;
    // One value is changed in several areas of the segment, and the second start has to undo them
    // all. This integer goes from its default 10 to 20 and must read 10 again.
    SetOIDValue(".1.3.6.1.4.1.32473.1.2.5.0", 20);
    SetOIDString(".1.3.6.1.4.1.32473.1.19.6.0", "admin@example.org");
    Segment().setTable[3] = SetRequest{1, 20, '1', '0', {0, 0}, 5};
    Segment().confSlots[0].Value = 7;
    std::strcpy(ReplySlotText(Segment().base, 2390), "/var");
    DetachOurs();
    // A stale pid, as a daemon that died would leave it, must be overwritten even though the
    // segment is reused.
    root_.WriteFile("/var/run/qarn_agent.pid", "1");

    Shm_Init();
    EXPECT_EQ(Segment().shmId, id);
    EXPECT_EQ(ShmIdText(), std::to_string(id));
    EXPECT_EQ(root_.ReadFile("/var/run/qarn_agent.pid"), std::to_string(getpid()));
    EXPECT_EQ(GetOIDValue(".1.3.6.1.4.1.32473.1.2.5.0"), 10);
    EXPECT_STREQ(GetOIDString(".1.3.6.1.4.1.32473.1.19.6.0"), "root");
    // A start leaves the byte 0 here, not the character '0' that InitSetTable writes. The two are
    // different states of the same field.
    EXPECT_EQ(Segment().setTable[3].Pending, 0);
    EXPECT_EQ(Segment().setTable[3].FuncID, 0);
    EXPECT_EQ(Segment().confSlots[0].Value, 0);
    EXPECT_STREQ(ReplySlotText(Segment().base, 2390), "");
}

// shm_id.txt names nothing the daemon may take again: a new segment is made,
// the file names it, and whatever the old number named is left untouched.
TEST_F(ShmInitTest, MakesANewSegmentWhenTheNamedOneCannotBeTaken) {
    // A result of 0 or more makes the loop write that id to shm_id.txt and later look into that
    // segment. With -1 the case has already left the file as it wants it.
    struct Case {
        const char* what;
        std::function<int(ShmInitTest&)> setUp;  // returns the segment named, or -1
    };
    // "no file" must stay first, since each pass ends with shm_id.txt written by Shm_Init. The
    // last three segments each break one condition and meet the others: no header, one slot too
    // short, or mode 0666 instead of 0600.
    const Case cases[] = {
        {"no file", [](ShmInitTest&) { return -1; }},
        {"empty file",
         [](ShmInitTest& t) {
             t.root_.WriteFile("/etc/qarn/shm_id.txt", "");
             return -1;
         }},
        {"no number",
         [](ShmInitTest& t) {
             t.root_.WriteFile("/etc/qarn/shm_id.txt", "junk");
             return -1;
         }},
        {"removed segment",
         [](ShmInitTest& t) {
             Shm_Init();
             int id = Segment().shmId;
             t.DetachOurs();
             // Nothing is attached any more, so the segment goes at once and shm_id.txt is left
             // with a dead number.
             shmctl(id, IPC_RMID, nullptr);
             return -1;
         }},
        {"removed while still attached",
         [](ShmInitTest& t) {
             Shm_Init();
             int id = Segment().shmId;
             shmctl(id, IPC_RMID, nullptr);  // stays until the last detach
             t.lingering_ = Segment().base;
             // Forgets the address without detaching, so the attachment in lingering_ keeps the
             // removed segment alive. On Linux its id can still be queried, so a successful stat
             // alone does not show that it may be reused.
             ClearSegmentBase();
             return -1;
         }},
        {"no header", [](ShmInitTest& t) { return t.MakeSegment(kSegmentSize, 0600, false); }},
        {"too small",
         [](ShmInitTest& t) { return t.MakeSegment(kSegmentSize - kSlotSize, 0600, true); }},
        {"open to all users",
         [](ShmInitTest& t) { return t.MakeSegment(kSegmentSize, 0666, true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int foreign = c.setUp(*this);
        if (foreign >= 0)
            root_.WriteFile("/etc/qarn/shm_id.txt", std::to_string(foreign));
        // Read after the case has prepared the file, so it holds what Shm_Init will find there:
        // nothing, "junk" or a number.
        std::string before = ShmIdText();

        Shm_Init();
        const int id = Segment().shmId;
        ASSERT_GE(id, 0);
        // Tracked in case a later ASSERT leaves the loop before the removal at its end.
        root_.TrackSegment(id);
        EXPECT_NE(std::to_string(id), before);
        EXPECT_EQ(ShmIdText(), std::to_string(id));
        EXPECT_EQ(StatSegment(id).shm_perm.mode & 0777, 0600u);
        EXPECT_TRUE(HasSegmentHeader(Segment().base));
        if (foreign >= 0) {
            // Not cleared: the daemon only looked at it.
            void* look = shmat(foreign, nullptr, SHM_RDONLY);
            ASSERT_NE(look, reinterpret_cast<void*>(-1));
            // This byte lies right behind the space of a header, so it is 0x5a in segments made
            // with or without one.
            EXPECT_EQ(static_cast<unsigned char*>(look)[sizeof(MibRow)], 0x5a);
            shmdt(look);
        }
        DetachOurs();
        // With its segment gone, the number left in shm_id.txt cannot be reused by the next case
        // by accident.
        shmctl(id, IPC_RMID, nullptr);
        // This last detach lets the system destroy the segment. The exchange sets the pointer to
        // null so later passes do not detach it again.
        if (lingering_ != nullptr)
            shmdt(std::exchange(lingering_, nullptr));
    }
}

TEST_F(ShmInitTest, DefaultsStandBeforeTheConfigurationIsRead) {
    Shm_Init();
    // Makes one word wrong first, to show that InitConfDefaults writes zeros itself and does not
    // lean on the cleared segment.
    Segment().hwConf[kLM78ChassisIntrusionExist] = 1;  // as a probe might leave it
    InitConfDefaults();
    const ConfSlot* slots = Segment().confSlots;
    const int32_t wantSlots[kConfSlotCount] = {180, 0, 30, 0, 0, 0};
    for (int s = 0; s < kConfSlotCount; ++s) {
        EXPECT_EQ(slots[s].Value, wantSlots[s]) << "slot " << s;
        EXPECT_EQ(slots[s].Reserved, 0) << "slot " << s;
    }
    const int32_t* words = Segment().hwConf;
    for (int w = 0; w < kMBConfWords; ++w)
        EXPECT_EQ(words[w], w == kASRTimeOut ? 5 : 0) << "word " << w;
}

TEST_F(ShmInitTest, InitSetTableFreesEveryRequest) {
    Shm_Init();
    // No request is free beforehand: Pending and Done hold '1', so an entry the reset missed would
    // show.
    for (std::size_t i = 0; i < kSetTableCount; ++i)
        Segment().setTable[i] = SetRequest{3, 1, '1', '1', {0, 0}, 87};
    InitSetTable();
    for (std::size_t i = 0; i < kSetTableCount; ++i) {
        EXPECT_EQ(Segment().setTable[i].Pending, '0') << i;
        EXPECT_EQ(Segment().setTable[i].Done, '0') << i;
    }
}

TEST(ConfDefaultTable, ListsTheEightSettingsInOrder) {
    struct Want {
        const char* key;
        int32_t value;
        // -1 marks a setting without a configuration slot. Those two live in the hwConf words,
        // where the test above finds ASRTimeOut as 5.
        int32_t slot;
    };
    const Want want[] = {
        {"LM78ChassisIntrusionExist", 0, -1},
        {"ASRTimeOut", 5, -1},
        {"SNMPSetTimeOut", 180, 0},
        {"EventActionOccured", 0, 1},
        {"EventActionLoopPreventTime", 30, 2},
        {"EventActionSystemTemp", 0, 3},
        {"EventActionCPU1Temp", 0, 4},
        {"EventActionCPU2Temp", 0, 5},
    };
    // Must stop the test on a mismatch, because the loop indexes both tables with one counter.
    ASSERT_EQ(std::size(kConfDefaultTable), std::size(want));
    for (std::size_t i = 0; i < std::size(want); ++i) {
        EXPECT_STREQ(kConfDefaultTable[i].Key, want[i].key);
        EXPECT_EQ(kConfDefaultTable[i].Default, want[i].value) << want[i].key;
        EXPECT_EQ(kConfDefaultTable[i].Slot, want[i].slot) << want[i].key;
    }
}

// A start that cannot publish its files ends with the numbered message; a
// segment it made is removed with it, one it reused stays.
TEST_F(ShmInitTest, FailingToPublishEndsTheStart) {
    struct Case {
        const char* blocked;  // made a directory, so it cannot be replaced
        bool reuse;
        const char* message;
    };
    const Case cases[] = {
        {"/etc/qarn/shm_id.txt", false, "Error #22(Shm_Init): Can't open /etc/qarn/shm_id.txt!"},
        {"/var/run/qarn_agent.pid", false,
         "Error #23(Shm_Init): Can't open /var/run/qarn_agent.pid!"},
        {"/var/run/qarn_agent.pid", true,
         "Error #23(Shm_Init): Can't open /var/run/qarn_agent.pid!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.blocked) + (c.reuse ? " (reused)" : ""));
        int old = -1;
        // A successful start first leaves a valid segment and its id on disk, so the child takes
        // the reuse path.
        if (c.reuse) {
            Shm_Init();
            old = Segment().shmId;
            DetachOurs();
        }
        std::filesystem::remove(root_.Real(c.blocked));
        root_.MakeDir(c.blocked);
        // The file inside keeps the directory from being removed as an empty one.
        root_.WriteFile(std::string(c.blocked) + "/keep", "");

        // Segments older than the child were made by others, perhaps by an
        // earlier process that had the child's pid.
        std::set<int> before;
        for (const test::ShmInfo& s : test::ListSegments()) before.insert(s.id);
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        // The child inherits a copy of unwritten stdio buffers. Flushed now, they cannot be
        // printed a second time when it exits.
        std::fflush(nullptr);
        // The failing start ends its process with status 1, so it has to run in a child.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(pipeFds[0]);
            int out = pipeFds[1];
            SetSysLogSink([out](std::string_view identity, std::string_view text) {
                std::string line = std::string(identity) + ": " + std::string(text);
                (void)!write(out, line.data(), line.size());
            });
            Shm_Init();
            // Reached only if Shm_Init returns. Status 0 then fails the check below, and _exit
            // keeps the child from running the rest of the test program.
            _exit(0);
        }
        // While the parent holds a write end, read would never report the end of the pipe and the
        // loop below would hang.
        close(pipeFds[1]);
        std::string logged;
        char buf[512];
        for (ssize_t n; (n = read(pipeFds[0], buf, sizeof buf)) > 0;)
            logged.append(buf, static_cast<std::size_t>(n));
        close(pipeFds[0]);
        // Unreaped, the ended child keeps its pid: no newer process can
        // have made a segment under it while the list is read.
        siginfo_t ended{};
        ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOWAIT), 0);
        for (const test::ShmInfo& s : test::ListSegments())
            if (s.cpid == child && before.count(s.id) == 0) {
                ADD_FAILURE() << "segment " << s.id << " left behind";
                shmctl(s.id, IPC_RMID, nullptr);
            }
        int status = 0;
        // Reaps the child now that the list has been read; from here on its pid may be given to
        // another process.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        EXPECT_EQ(logged, std::string("qarn_agent: ") + c.message);

        if (c.reuse) {
            EXPECT_TRUE(SegmentExists(old));
        }
        // Clears the way for the next case: the third one blocks the same path as the second, but
        // its first Shm_Init must be able to write there.
        std::filesystem::remove_all(root_.Real(c.blocked));
    }
}

}  // namespace
}  // namespace qarn
