// The test support's segment, filled with the rows the configuration files
// touch (or with the daemon's whole default table) and set as the process's
// segment while it lives.
#pragma once

#include <cstdint>

#include "abi/orlo_ioctl.h"
#include "abi/segment.h"
#include "tests/support/test_root.h"
#include "tests/support/test_segment.h"

namespace qarn::test {

class ConfSegment {
  public:
    enum class Table {
        kSmall,    // one row of each kind orlo.conf saves or skips, the limit
                   // rows of the voltage step and the two e-mail rows
        kDefault,  // qarn_agent's default table, its strings linked
    };
    explicit ConfSegment(TestRoot& root, Table table = Table::kSmall);
    ~ConfSegment();
    ConfSegment(const ConfSegment&) = delete;
    ConfSegment& operator=(const ConfSegment&) = delete;

    char* base() const { return segment_.base(); }
    MibRow& Row(const char* oid) const;
    const char* Text(const char* oid) const;
    MBConfData& HwConf() const;
    ConfSlot* Slots() const;
    BPConf* Backplanes() const;

  private:
    TestSegment segment_;
};

}  // namespace qarn::test
