// A segment in the test's own memory, set as the process's segment, with a
// small MIB table of the rows the configuration files touch, or with the
// daemon's whole default table.
#pragma once

#include <cstdint>
#include <vector>

#include "abi/orlo_ioctl.h"
#include "abi/segment.h"

namespace qarn::test {

struct TestRow {
    const char* oid;
    const char* name;
    char access;
    int32_t value;
    const char* text;  // string rows only
};

class TestSegment {
  public:
    // A segment with the given rows (an end row is added).
    explicit TestSegment(const std::vector<TestRow>& rows);
    // A segment with the default table of qarn_agent, strings linked.
    static TestSegment Default();
    ~TestSegment();
    TestSegment(TestSegment&& other) noexcept;
    TestSegment(const TestSegment&) = delete;
    TestSegment& operator=(const TestSegment&) = delete;

    char* base() { return bytes_.data(); }
    MibRow& Row(const char* oid);
    MBConfData& HwConf();
    ConfSlot* Slots();
    BPConf* Backplanes();

  private:
    TestSegment() = default;
    void Attach();
    std::vector<char> bytes_;
};

// The small table: one row of each kind orlo.conf saves or skips, the limit
// rows of the voltage step and the two e-mail rows.
std::vector<TestRow> SmallTable();

}  // namespace qarn::test
