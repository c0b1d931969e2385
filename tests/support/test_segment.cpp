/*
 * Builds a System V shared-memory segment for one test and writes its id to shm_id.txt under the
 * test's root, where programs started there can look it up. The constructor creates, attaches and
 * zeroes it; the row setters then write straight into the mapped tables. They need a successful
 * attach and a full-size segment, since neither the pointer nor the index is checked.
 */
#include "tests/support/test_segment.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>

namespace qarn::test {

namespace {

// Cuts text to fit and zeroes the rest: with N = 8, ten characters keep seven plus the terminator.
template <std::size_t N>
void Put(char (&field)[N], const std::string& text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

}  // namespace

TestSegment::TestSegment(TestRoot& root, std::size_t size, int mode) {
    id_ = shmget(IPC_PRIVATE, size, IPC_CREAT | IPC_EXCL | mode);
    if (id_ < 0) {
        ADD_FAILURE() << "shmget: " << std::strerror(errno);
        return;
    }
    // Registered before attaching, so the root knows the id even if shmat fails.
    root.TrackSegment(id_);
    void* base = shmat(id_, nullptr, 0);
    if (base == reinterpret_cast<void*>(-1)) {
        ADD_FAILURE() << "shmat: " << std::strerror(errno);
        return;
    }
    base_ = static_cast<char*>(base);
    std::memset(base_, 0, size);
    // A smaller segment stays all zero, because the tables might reach past its end.
    if (size >= kSegmentSize) {
        SetRow(0, kSegmentHeader, kAccessGroup, 0, "X");
        // Filling row 1 overwrites this end row, so call EndAt again after the last row added.
        EndAt(1);
    }
    root.WriteFile("/etc/qarn/shm_id.txt", std::to_string(id_));
}

TestSegment::~TestSegment() {
    if (base_ != nullptr)
        shmdt(base_);
    if (id_ >= 0)
        shmctl(id_, IPC_RMID, nullptr);
}

MibRow& TestSegment::SetRow(int index, const std::string& oid, char access, int32_t value,
                            const char* type, const std::string& name, int32_t min, int32_t max,
                            int32_t next) {
    MibRow& row = Row(index);
    Put(row.OID, oid);
    Put(row.Name, name);
    Put(row.TypeName, type);
    row.Access = access;
    row.Value = value;
    row.Next = next < 0 ? index + 1 : next;
    row.Min = min;
    row.Max = max;
    return row;
}

MibRow& TestSegment::SetStringRow(int index, const std::string& oid, int entry,
                                  const std::string& text, char access) {
    // Value holds the entry's byte offset from the segment base, not its index: entry 2 gives
    // kStringTableOffset + 2 * sizeof(StringEntry).
    int32_t offset = static_cast<int32_t>(kStringTableOffset + entry * sizeof(StringEntry));
    MibRow& row = SetRow(index, oid, access, offset, "string");
    StringEntry& e = StringTable(base_)[entry];
    Put(e.OID, oid);
    Put(e.Text, text);
    return row;
}

void TestSegment::EndAt(int index) {
    SetRow(index, "#", kAccessEndRow, 0, "X");
}

}  // namespace qarn::test
