// The process's view of the shared segment: its base, the block pointers, row
// access by object identifier, and the attach of a client. Every offset read
// from the segment is checked against its block before it is followed.
#pragma once

#include <sys/shm.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "abi/segment.h"

namespace qarn {

inline constexpr char kShmIdPath[] = "/etc/qarn/shm_id.txt";
inline constexpr int kHwConfWords = 37;  // MBConfData

// Process-wide pointers into the attached segment (all null when none is).
struct SegmentPointers {
    char* base = nullptr;
    int shmId = -1;
    MibRow* mibTable = nullptr;
    StringEntry* stringTable = nullptr;
    int32_t* hwConf = nullptr;         // the MBConfData words
    char* backplaneTable = nullptr;    // four BPConf records of kBPConfSize bytes
    BPConfLink* bpConfLink = nullptr;  // BP_ConfLinkTable
    ConfSlot* confSlots = nullptr;     // settings block
    SetRequest* setTable = nullptr;
};
SegmentPointers& Segment();

// Points every block pointer into the segment at `base` (the daemon's Shm_Init
// calls this once it has the segment; SM_InitClient for a client).
void SetSegmentBase(void* base, int shmId);
void ClearSegmentBase();

// Whether the first row's OID begins with the header of a valid segment.
bool HasSegmentHeader(const void* base);

// Bounds-checked views of the attached segment; null when the index or offset
// lies outside its block (or no segment is attached).
MibRow* MibRowAt(int32_t index);                       // row index, e.g. a row's Next
MibRow* MibRowAtOffset(int32_t byteOffset);            // a row's byte offset (BPConfLink)
StringEntry* StringEntryAtOffset(int32_t byteOffset);  // a string row's Value
char* SlotAt(int32_t slot);                            // slot number, e.g. MibRowIndex

// Whether the row's whole OID, up to its terminator, is `oid`.
bool RowHoldsOID(const MibRow& row, std::string_view oid);

// The row whose whole OID equals `oid`, scanning from row 0 up to the end
// row; null on a miss.
MibRow* FindMibRow(const char* oid);
// The first end row, or null when no segment is attached or no row is one.
MibRow* FindEndRow();
// The row's index in the table, or -1.
int32_t MibRowIndexOf(const MibRow* row);

// Row access by OID. A miss logs its message under "qarn" and ends the
// process with status 1 (a client prints the pending pass reply first).
int32_t GetOIDValue(const char* oid);
void SetOIDValue(const char* oid, int32_t value);
// Copies at most 149 characters and a NUL into the row's string entry.
void SetOIDString(const char* oid, const char* text);
// The row's text; "" when its entry offset is out of bounds or unterminated.
const char* GetOIDString(const char* oid);

// The text of a string row (the same checks as GetOIDString), or "".
const char* RowString(const MibRow& row);
// Stores at most 149 characters of `text` in a string row; false when the
// row's entry offset is out of bounds.
bool SetRowString(const MibRow& row, const char* text);

inline int32_t GetIntField(const int32_t* field) {
    return *field;
}
inline void SetIntField(int32_t* field, int32_t value) {
    *field = value;
}

// Copies `src` into `dst` of `dstSize` bytes, cut to fit and always
// terminated; returns `dst`.
char* StrCopy(char* dst, const char* src, std::size_t dstSize);
template <std::size_t N>
char* StrCopy(char (&dst)[N], const char* src) {
    return StrCopy(dst, src, N);
}

// Attaches the daemon's segment named by /etc/qarn/shm_id.txt and registers
// SM_Detach for exit. Only a segment of root's or the daemon's, with mode
// 0600, the full size and the header is taken. Daemon build: 1 or 0, quietly.
// Client build: 1, or a numbered message, the pass reply and exit 1.
int SM_InitClient();
// Detaches the segment attached by SM_InitClient (also run at exit).
void SM_Detach();

// Whether a segment's owner, mode and size make it the daemon's (IPC_STAT).
// `daemonUid` < 0 when the daemon is unknown: then only root's is taken.
bool SegmentIsTrusted(int shmId, long daemonUid);
// The same judgement of a segment already looked at.
bool SegmentIsTrusted(const shmid_ds& ds, long daemonUid);

}  // namespace qarn
