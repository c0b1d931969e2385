// A shared segment made by the test itself, laid out like the daemon's and
// named in the root's shm_id.txt; removed when it goes out of scope.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "abi/segment.h"
#include "tests/support/test_root.h"

namespace qarn::test {

class TestSegment {
  public:
    // Creates and attaches a zeroed segment; row 0 holds the header OID (a
    // group root) and row 1 the end row. `mode` and `size` let a test make a
    // segment the clients must refuse.
    explicit TestSegment(TestRoot& root, std::size_t size = kSegmentSize, int mode = 0600);
    ~TestSegment();
    TestSegment(const TestSegment&) = delete;
    TestSegment& operator=(const TestSegment&) = delete;

    int id() const { return id_; }
    char* base() const { return base_; }
    MibRow& Row(int index) const { return MibTable(base_)[index]; }

    // Fills one row; `next` -1 means index + 1.
    MibRow& SetRow(int index, const std::string& oid, char access, int32_t value,
                   const char* type = "integer", const std::string& name = "X", int32_t min = 0,
                   int32_t max = 0, int32_t next = -1);
    // Fills a string row whose text lives in string entry `entry`.
    MibRow& SetStringRow(int index, const std::string& oid, int entry, const std::string& text,
                         char access = kAccessManagedString);
    // Makes row `index` the end row.
    void EndAt(int index);

  private:
    int id_ = -1;
    char* base_ = nullptr;
};

}  // namespace qarn::test
