#include "agent/shm_init.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "abi/orlo_ioctl.h"
#include "agent/host_rows.h"
#include "agent/intrusion_kick.h"
#include "agent/mib_table.h"
#include "common/daemon_alive.h"
#include "common/file_replace.h"
#include "common/message.h"
#include "common/shared_segment.h"
#include "common/sys_log.h"
#include "common/sys_path.h"
#include "platform/unique_fd.h"

namespace qarn {
namespace {

// An attachment that is detached again unless the caller keeps it.
class Attachment {
  public:
    explicit Attachment(int shmId) : base_(shmat(shmId, nullptr, 0)) {
        if (base_ == reinterpret_cast<void*>(-1))
            base_ = nullptr;
    }
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;
    ~Attachment() {
        if (base_ != nullptr)
            shmdt(base_);
    }
    void* get() const { return base_; }
    void* Keep() {
        void* base = base_;
        base_ = nullptr;
        return base;
    }

  private:
    void* base_;
};

// The identifier in shm_id.txt, or -1 when the file is missing or holds none.
int ReadShmIdFile() {
    std::FILE* f = std::fopen(SysPath(kShmIdPath).c_str(), "re");
    if (f == nullptr)
        return -1;
    int id = -1;
    if (std::fscanf(f, "%d", &id) != 1 || id < 0)
        id = -1;
    std::fclose(f);
    return id;
}

// Whether the segment is one a previous run of ours left: still there (not
// marked for removal), owned by us or root with mode 0600, of full size.
// Another user's segment that happens to carry the identifier and the header
// would otherwise become the table the daemon and its clients trust.
bool IsOurOldSegment(int shmId) {
    shmid_ds ds{};
    if (shmctl(shmId, IPC_STAT, &ds) != 0 || (ds.shm_perm.mode & SHM_DEST) != 0)
        return false;
    return SegmentIsTrusted(shmId, static_cast<long>(geteuid()));
}

// The previous run's segment, attached, or null.
void* ReuseSegment(int* shmId) {
    int id = ReadShmIdFile();
    if (id < 0 || !IsOurOldSegment(id))
        return nullptr;
    Attachment old(id);
    if (old.get() == nullptr || !HasSegmentHeader(old.get()))
        return nullptr;
    *shmId = id;
    return old.Keep();
}

// A new private segment, attached.
void* CreateSegment(int* shmId) {
    int id = shmget(IPC_PRIVATE, kSegmentSize, IPC_CREAT | IPC_EXCL | 0600);
    if (id < 0)
        ExitWithMessage(kIdentAgent, ComposeMessage("Error #20(Sem_Init): shmget error!"),
                        PassReplyOnExit::kNone);
    Attachment fresh(id);
    if (fresh.get() == nullptr) {
        // Nobody knows this segment's identifier; left behind it would only
        // hold memory until the next reboot.
        shmctl(id, IPC_RMID, nullptr);
        ExitWithMessage(kIdentAgent, ComposeMessage("Error #21(Sem_Init): shmgat error!"),
                        PassReplyOnExit::kNone);
    }
    *shmId = id;
    return fresh.Keep();
}

// The whole content from the default tables.
void FillSegment(void* base, int shmId) {
    std::memset(base, 0, kSegmentSize);
    std::memcpy(MibTable(base), DefaultMibTable(), kMibRowCount * sizeof(MibRow));
    std::memcpy(StringTable(base), DefaultStringTable(), kStringEntryCount * sizeof(StringEntry));
    SetSegmentBase(base, shmId);
    std::memcpy(BPConfLinkTable(base), DefaultBPConfLinkTable(),
                kBPConfLinkCount * sizeof(BPConfLink));
}

// Replaces a published file whole: the text goes to a temporary file in the
// same directory, which is renamed over the old one, so a client reads either
// the old number or the new one, never a half-written file.
bool PublishFile(const char* logical, const std::string& text) {
    return ReplaceFile(SysPath(logical), text, 0644);
}

// A fatal error after the segment was made: a segment this run created is
// removed first, as no file names it yet; a reused one stays as it is kept.
[[noreturn]] void PublishFailed(bool created, int shmId, const std::string& message) {
    if (created) {
        shmdt(Segment().base);
        ClearSegmentBase();
        shmctl(shmId, IPC_RMID, nullptr);
    }
    ExitWithMessage(kIdentAgent, message, PassReplyOnExit::kNone);
}

}  // namespace

void Shm_Init() {
    int shmId = -1;
    void* base = ReuseSegment(&shmId);
    const bool created = base == nullptr;
    if (created) {
        base = CreateSegment(&shmId);
        LastAsrKick = KickClockNow();
    }
    FillSegment(base, shmId);
    // Clients may attach as soon as shm_id.txt names the segment, so its string
    // rows must already lead to their texts. The built-in tables always match.
    LinkStringEntries();
    InitDriveMountStatus();

    if (!PublishFile(kShmIdPath, std::to_string(shmId)))
        PublishFailed(created, shmId,
                      ComposeMessage("Error #22(Shm_Init): Can't open /etc/qarn/shm_id.txt!"));
    if (!PublishFile(kPidFilePath, std::to_string(static_cast<unsigned>(getpid()))))
        PublishFailed(created, shmId,
                      ComposeMessage("Error #23(Shm_Init): Can't open /var/run/qarn_agent.pid!"));
}

void InitConfDefaults() {
    int32_t* hwConf = Segment().hwConf;
    ConfSlot* slots = Segment().confSlots;
    for (const ConfDefault& d : kConfDefaultTable) {
        if (std::strcmp(d.Key, "ASRTimeOut") == 0)
            hwConf[kASRTimeOut] = d.Default;
        else if (std::strcmp(d.Key, "LM78ChassisIntrusionExist") == 0)
            hwConf[kLM78ChassisIntrusionExist] = d.Default;
        else if (d.Slot >= 0 && d.Slot < kConfSlotCount)
            slots[d.Slot].Value = d.Default;
    }
}

void InitSetTable() {
    SetRequest* table = Segment().setTable;
    for (std::size_t i = 0; i < kSetTableCount; ++i) {
        table[i].Pending = '0';
        table[i].Done = '0';
    }
}

const char* LinkStringEntries() {
    StringEntry* entries = Segment().stringTable;
    for (std::size_t i = 0; i < kStringEntryCount; ++i) {
        MibRow* row = FindMibRow(entries[i].OID);
        if (row == nullptr)
            return entries[i].OID;
        row->Value = static_cast<int32_t>(kStringTableOffset + i * sizeof(StringEntry));
    }
    return nullptr;
}

}  // namespace qarn
