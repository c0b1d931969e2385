/*
 * Maps the shared segment into this process and gives bounds-checked access to its rows, strings
 * and slots. SM_InitClient reads the segment's id, checks its owner, mode and size, attaches it
 * and fills the process-wide g_segment, from which the lookups work; while nothing is attached
 * they find nothing. Access by OID goes through FindMibRow, and a string row's Value is then
 * followed as a byte offset to its text.
 */
#include "common/shared_segment.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/daemon_alive.h"
#include "common/message.h"
#include "common/program_role.h"
#include "common/sys_log.h"
#include "common/sys_path.h"
#include "platform/unique_fd.h"

namespace qarn {

namespace {

constinit SegmentPointers g_segment;
constinit bool g_detachRegistered = false;

constexpr std::size_t kOIDMax = sizeof(MibRow::OID);
// One past the string table's last byte, counted from the segment's base as the offsets in string
// rows are.
constexpr std::size_t kStringTableEnd =
    kStringTableOffset + kStringEntryCount * sizeof(StringEntry);

}  // namespace

bool RowHoldsOID(const MibRow& row, std::string_view oid) {
    // An unterminated field measures kOIDMax, which the first test rules out as a length, so such
    // a row matches nothing. Comparing lengths as well as bytes keeps "1.2" from matching a row
    // that holds "1.2.3".
    return oid.size() < kOIDMax && strnlen(row.OID, kOIDMax) == oid.size() &&
           std::memcmp(row.OID, oid.data(), oid.size()) == 0;
}

SegmentPointers& Segment() {
    return g_segment;
}

void SetSegmentBase(void* base, int shmId) {
    // The block pointers are set and cleared together with base, so the lookups test base alone
    // for all of them.
    char* b = static_cast<char*>(base);
    g_segment.base = b;
    g_segment.shmId = shmId;
    g_segment.mibTable = MibTable(b);
    g_segment.stringTable = StringTable(b);
    g_segment.hwConf = reinterpret_cast<int32_t*>(b + kHwConfOffset);
    g_segment.backplaneTable = b + kBackplaneTableOffset;
    g_segment.bpConfLink = BPConfLinkTable(b);
    g_segment.confSlots = ConfSlots(b);
    g_segment.setTable = SetTable(b);
}

void ClearSegmentBase() {
    g_segment = SegmentPointers{};
}

bool HasSegmentHeader(const void* base) {
    if (base == nullptr)
        return false;
    const char* oid = static_cast<const char*>(base);
    return std::strncmp(oid, kSegmentHeader, sizeof kSegmentHeader - 1) == 0;
}

MibRow* MibRowAt(int32_t index) {
    if (g_segment.base == nullptr || index < 0 || static_cast<std::size_t>(index) >= kMibRowCount)
        return nullptr;
    return g_segment.mibTable + index;
}

MibRow* MibRowAtOffset(int32_t byteOffset) {
    // An offset into the middle of a row is refused: if rows were 100 bytes long, 200 would give
    // row 2 and 250 null.
    if (byteOffset < 0 || byteOffset % static_cast<int32_t>(sizeof(MibRow)) != 0)
        return nullptr;
    return MibRowAt(byteOffset / static_cast<int32_t>(sizeof(MibRow)));
}

StringEntry* StringEntryAtOffset(int32_t byteOffset) {
    // The whole entry has to fit before the table's end. The sum is taken in size_t, after
    // negative offsets are gone, so a large offset cannot overflow it.
    if (g_segment.base == nullptr || byteOffset < static_cast<int32_t>(kStringTableOffset) ||
        static_cast<std::size_t>(byteOffset) + sizeof(StringEntry) > kStringTableEnd)
        return nullptr;
    return reinterpret_cast<StringEntry*>(g_segment.base + byteOffset);
}

char* SlotAt(int32_t slot) {
    if (g_segment.base == nullptr || slot < 0 || static_cast<std::size_t>(slot) >= kSlotCount)
        return nullptr;
    return ReplySlotText(g_segment.base, slot);
}

MibRow* FindMibRow(const char* oid) {
    if (g_segment.base == nullptr || oid == nullptr)
        return nullptr;
    // The scan is linear and the first match wins; a row behind the end row is not found even if
    // it holds the OID.
    for (std::size_t i = 0; i < kMibRowCount; ++i) {
        MibRow& row = g_segment.mibTable[i];
        if (IsEndRow(row))
            break;
        if (RowHoldsOID(row, oid))
            return &row;
    }
    return nullptr;
}

MibRow* FindEndRow() {
    // The loop needs no bound of its own: MibRowAt returns null past the last row, or at once when
    // nothing is attached.
    for (int32_t i = 0;; ++i) {
        MibRow* row = MibRowAt(i);
        if (row == nullptr || IsEndRow(*row))
            return row;
    }
}

int32_t MibRowIndexOf(const MibRow* row) {
    if (g_segment.base == nullptr || row < g_segment.mibTable ||
        row >= g_segment.mibTable + kMibRowCount)
        return -1;
    return static_cast<int32_t>(row - g_segment.mibTable);
}

const char* RowString(const MibRow& row) {
    const StringEntry* entry = StringEntryAtOffset(row.Value);
    // Callers read the result up to its NUL, so a text that fills its entry without one would lead
    // them past the entry.
    if (entry == nullptr || strnlen(entry->Text, sizeof entry->Text) == sizeof entry->Text)
        return "";
    return entry->Text;
}

bool SetRowString(const MibRow& row, const char* text) {
    StringEntry* entry = StringEntryAtOffset(row.Value);
    if (entry == nullptr)
        return false;
    std::size_t n = strnlen(text, kStringTextMax);
    std::memcpy(entry->Text, text, n);
    entry->Text[n] = '\0';
    return true;
}

int32_t GetOIDValue(const char* oid) {
    MibRow* row = FindMibRow(oid);
    if (row == nullptr)
        ExitWithMessage(kIdentQarn,
                        ComposeMessage("Error #27(GetOIDValue): Can't find OID(%s)!", oid));
    // A miss has ended the process above, so row is not null here. For a string row this is the
    // entry's byte offset, not its text.
    return row->Value;
}

void SetOIDValue(const char* oid, int32_t value) {
    MibRow* row = FindMibRow(oid);
    if (row == nullptr)
        ExitWithMessage(kIdentQarn,
                        ComposeMessage("Error #28(SetOIDValue): Can't find OID(%s)!", oid));
    row->Value = value;
}

void SetOIDString(const char* oid, const char* text) {
    MibRow* row = FindMibRow(oid);
    if (row == nullptr)
        ExitWithMessage(kIdentQarn,
                        ComposeMessage("Error #29(SetOIDString): Can't find OID(%s)!", oid));
    SetRowString(*row, text);
}

const char* GetOIDString(const char* oid) {
    MibRow* row = FindMibRow(oid);
    if (row == nullptr)
        ExitWithMessage(kIdentQarn,
                        ComposeMessage("Error #30(GetOIDString): Can't find OID(%s)!", oid));
    return RowString(*row);
}

char* StrCopy(char* dst, const char* src, std::size_t dstSize) {
    // With no room even for the terminator, nothing is written.
    if (dstSize == 0)
        return dst;
    // One byte is kept for the NUL, so "abcdef" copied into 4 bytes becomes "abc".
    std::size_t n = strnlen(src, dstSize - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
    return dst;
}

bool SegmentIsTrusted(int shmId, long daemonUid) {
    shmid_ds ds{};
    // A failed IPC_STAT, as for an id that no longer exists, counts as not the daemon's.
    return shmctl(shmId, IPC_STAT, &ds) == 0 && SegmentIsTrusted(ds, daemonUid);
}

bool SegmentIsTrusted(const shmid_ds& ds, long daemonUid) {
    // The sign is tested before the cast, since -1 as a uid_t would turn into a large number that
    // could be compared as a real owner.
    bool owner = ds.shm_perm.uid == 0 ||
                 (daemonUid >= 0 && ds.shm_perm.uid == static_cast<uid_t>(daemonUid));
    // The mask drops the status flags that the kernel keeps in the same word as the permission
    // bits.
    return owner && (ds.shm_perm.mode & 0777) == 0600 && ds.shm_segsz == kSegmentSize;
}

void SM_Detach() {
    // After an explicit detach base is null, so the later run at exit does not unmap a second
    // time.
    if (g_segment.base != nullptr)
        shmdt(g_segment.base);
    ClearSegmentBase();
}

namespace {

// Why an attach stopped, kept apart from its report so that SM_InitClient can return quietly in
// the daemon and choose the numbered message in a client.
enum class AttachFailure { kNone, kNoIdFile, kShmat, kAtExit, kNotOurs };

// One read and strtol: every qarn_dumb run reads this file, and stdio's
// scanner would cost each run more than the rest of its attach.
bool ReadShmId(int* id) {
    UniqueFd fd(open(SysPath(kShmIdPath).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return false;
    char text[32];
    ssize_t n = 0;
    do {
        n = read(fd.get(), text, sizeof text - 1);
    } while (n < 0 && errno == EINTR);
    // A failed or empty read leaves an empty text, which yields -1 below.
    text[n > 0 ? n : 0] = '\0';
    // strtol reports overflow through errno and does not clear it on success, so an older ERANGE
    // would spoil a good id.
    errno = 0;
    char* end = text;
    // Parsing stops at the first character that is not part of the number: "123\n" gives 123,
    // while "abc" leaves end at the start and gives -1.
    long value = std::strtol(text, &end, 10);
    *id = (end == text || errno == ERANGE || value < INT_MIN || value > INT_MAX)
              ? -1
              : static_cast<int>(value);
    // True says only that the file could be opened; an unusable id goes on as -1, which the caller
    // reports as kShmat, not kNoIdFile.
    return true;
}

// Owner, mode and size are judged before shmat, so a segment that fails them is never mapped. The
// header can be read only through the mapping and is therefore checked last.
AttachFailure AttachDaemonSegment() {
    int id = -1;
    if (!ReadShmId(&id))
        return AttachFailure::kNoIdFile;
    shmid_ds ds{};
    if (id < 0 || shmctl(id, IPC_STAT, &ds) != 0)
        return AttachFailure::kShmat;
    // A segment of anyone else's, or open to others, or of another size, is
    // not the daemon's, whatever its first bytes say.
    // Only a segment root does not own needs the daemon's uid, which costs
    // every client a second look at the pid file and /proc.
    long daemonUid = ds.shm_perm.uid == 0 ? 0 : DaemonUid();
    // In the daemon role, an unknown daemon uid is replaced by the process's own, so it can attach
    // a segment it owns itself. A client keeps the negative value and accepts only root's.
    if (!IsClientBuild() && daemonUid < 0)
        daemonUid = static_cast<long>(geteuid());
    if (!SegmentIsTrusted(ds, daemonUid))
        return AttachFailure::kNotOurs;

    void* base = shmat(id, nullptr, 0);
    if (base == reinterpret_cast<void*>(-1))
        return AttachFailure::kShmat;
    // Attaching again normally gives a new address even for the same segment, so the earlier
    // mapping is dropped here. A failed shmat has already returned by now and leaves the earlier
    // one in use.
    if (g_segment.base != nullptr && g_segment.base != base)
        shmdt(g_segment.base);
    SetSegmentBase(base, id);

    // The flag outlives a detach, so repeated attaches register the exit handler just once.
    if (!g_detachRegistered) {
        if (std::atexit(SM_Detach) != 0) {
            SM_Detach();
            return AttachFailure::kAtExit;
        }
        g_detachRegistered = true;
    }
    // SM_Detach also clears g_segment, so no lookup can reach the rejected segment.
    if (!HasSegmentHeader(base)) {
        SM_Detach();
        return AttachFailure::kNotOurs;
    }
    return AttachFailure::kNone;
}

}  // namespace

int SM_InitClient() {
    AttachFailure failure = AttachDaemonSegment();
    if (failure == AttachFailure::kNone)
        return 1;
    if (!IsClientBuild())
        return 0;
    // ExitWithMessage does not return, so no case runs into the next; kNotOurs takes the default.
    switch (failure) {
        case AttachFailure::kNoIdFile:
            ExitWithMessage(kIdentQarn,
                            "Error #33(SM_InitClient): Can't open /etc/qarn/shm_id.txt!");
        case AttachFailure::kShmat:
            ExitWithMessage(kIdentQarn, "Error #34(SM_InitClient): shmat error!");
        case AttachFailure::kAtExit:
            ExitWithMessage(
                kIdentQarn,
                "Error #35(SM_InitClient): Can't register detaching share memory function!");
        default:
            ExitWithMessage(kIdentQarn, "Error #36(SM_InitClient): Can't find ORLO share memory!");
    }
}

}  // namespace qarn
