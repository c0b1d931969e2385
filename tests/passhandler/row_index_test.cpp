#include "passhandler/row_index.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "agent/mib_table.h"
#include "common/shared_segment.h"
#include "tests/support/test_root.h"
#include "tests/support/test_segment.h"

namespace qarn {
namespace {

// A segment holding the default table, as the daemon fills it.
class RowIndexTest : public testing::Test {
  protected:
    void SetUp() override {
        std::memcpy(seg_.base() + kMibTableOffset, DefaultMibTable(),
                    kMibRowCount * sizeof(MibRow));
        SetSegmentBase(seg_.base(), seg_.id());
    }
    void TearDown() override { ClearSegmentBase(); }

    // Every row's OID, the same without its last arc and with one more, and
    // OIDs no row has: each must find what the scan finds.
    std::vector<std::string> Requests() const {
        std::vector<std::string> requests = {"",
                                             "#",
                                             ".1",
                                             ".1.3.6.1.4.1.32473.1",
                                             ".1.3.6.1.4.1.32473.1.99.0",
                                             ".1.3.6.1.4.1.32473.1.2.1.0.0.0.0.0.0.0.0.0.0.0.0"};
        for (std::size_t i = 0; i + 1 < kMibRowCount; ++i) {
            const std::string oid = seg_.Row(static_cast<int>(i)).OID;
            requests.push_back(oid);
            requests.push_back(oid.substr(0, oid.rfind('.')));
            requests.push_back(oid + ".0");
        }
        return requests;
    }

    void ExpectSameAsTheScan() const {
        for (const std::string& oid : Requests())
            EXPECT_EQ(FindRow(oid.c_str()), FindMibRow(oid.c_str())) << oid;
    }

    test::TestRoot root_;
    test::TestSegment seg_{root_};
};

TEST_F(RowIndexTest, FindsWhatTheScanFindsInTheDaemonsSegment) {
    EXPECT_EQ(DefaultOidIndex().size(), kMibRowCount - 1);
    ExpectSameAsTheScan();
    EXPECT_EQ(MibRowIndexOf(FindRow(".1.3.6.1.4.1.32473.1.2.1.0")), 1);
    EXPECT_EQ(FindEndRowNamed("#"), &seg_.Row(kMibRowCount - 1));
    EXPECT_EQ(FindEndRowNamed(".1.3.6.1.4.1.32473.1.2.1.0"), nullptr);
}

TEST_F(RowIndexTest, ASegmentLaidOutOtherwiseIsAnsweredAsTheScanAnswers) {
    // Rows in another order: the index names rows that now hold other OIDs.
    std::vector<MibRow> rows(&seg_.Row(0), &seg_.Row(0) + kMibRowCount);
    std::swap(seg_.Row(5), seg_.Row(700));
    std::swap(seg_.Row(1), seg_.Row(1112));
    ExpectSameAsTheScan();
    EXPECT_EQ(MibRowIndexOf(FindRow(rows[700].OID)), 5);

    // A shorter table in a new segment: rows past its end row are never
    // found, and the end row named is the one where this table ends.
    std::memset(&seg_.Row(601), 0, (kMibRowCount - 601) * sizeof(MibRow));
    seg_.SetRow(800, rows[800].OID, kAccessStatus, 1);
    seg_.EndAt(600);
    ExpectSameAsTheScan();
    EXPECT_EQ(FindRow(rows[800].OID), nullptr);
    EXPECT_EQ(FindEndRowNamed("#"), &seg_.Row(600));

    // No segment attached.
    ClearSegmentBase();
    EXPECT_EQ(FindRow(rows[1].OID), nullptr);
    EXPECT_EQ(FindEndRowNamed("#"), nullptr);
}

}  // namespace
}  // namespace qarn
