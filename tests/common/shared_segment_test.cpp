/*
 * Checks the layout of the shared segment and the functions that read and write it by OID, index
 * or byte offset. The fixture fills a small table, and Segment() then serves the block pointers
 * derived from the base it sets. A text row's Value is the byte offset of its string entry, so a
 * lookup goes from OID to row to entry, with bounds checked on the way. Lookups that miss end the
 * process and are therefore run in a child.
 */
#include "common/shared_segment.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "common/pass_reply.h"
#include "common/program_role.h"
#include "tests/support/program_runner.h"
#include "tests/support/sys_log_capture.h"
#include "tests/support/test_root.h"
#include "tests/support/test_segment.h"

namespace qarn {
namespace {

// The integer row and the text row that the fixture fills in; both carry the final ".0" that a
// lookup needs.
constexpr char kTemp[] = ".1.3.6.1.4.1.32473.1.2.1.0";
constexpr char kMail[] = ".1.3.6.1.4.1.32473.1.19.6.0";

class SegmentTest : public testing::Test {
  protected:
    // Row 1 holds an integer, row 2 points at string entry 3, and row 3 ends the table. The base
    // is set last, and the functions under test work on it from then on.
    void SetUp() override {
        seg_.SetRow(1, kTemp, kAccessThreshold, 55, "integer", "SysTempHigh", 0, 127);
        seg_.SetStringRow(2, kMail, 3, "root@localhost");
        seg_.EndAt(3);
        // Past the end row: never found.
        seg_.SetRow(4, ".1.3.6.1.4.1.32473.1.2.9.0", kAccessStatus, 9);
        SetSegmentBase(seg_.base(), seg_.id());
    }
    // Runs before the members are destroyed, so the global base is dropped while the segment still
    // exists.
    void TearDown() override { ClearSegmentBase(); }

    // The order matters: seg_ is built from root_ and must be destroyed before it.
    test::TestRoot root_;
    test::TestSegment seg_{root_};
};

TEST_F(SegmentTest, BlockPointersFollowTheBase) {
    SegmentPointers& s = Segment();
    EXPECT_EQ(reinterpret_cast<char*>(s.mibTable), seg_.base());
    // The offsets are written out as numbers, so a change to a block's size or place fails here
    // even if the constants change with it.
    EXPECT_EQ(reinterpret_cast<char*>(s.stringTable) - seg_.base(), 150480);
    EXPECT_EQ(reinterpret_cast<char*>(s.hwConf) - seg_.base(), 268092);
    EXPECT_EQ(s.backplaneTable - seg_.base(), 268356);
    EXPECT_EQ(reinterpret_cast<char*>(s.bpConfLink) - seg_.base(), 280500);
    EXPECT_EQ(reinterpret_cast<char*>(s.confSlots) - seg_.base(), 293700);
    EXPECT_EQ(reinterpret_cast<char*>(s.setTable) - seg_.base(), 297000);
    EXPECT_EQ(s.shmId, seg_.id());
}

TEST_F(SegmentTest, RowAccessByWholeOID) {
    EXPECT_EQ(GetOIDValue(kTemp), 55);
    // The new value is read back straight from the row and then through GetIntField, so a lookup
    // and its setter cannot agree on a wrong place.
    SetOIDValue(kTemp, -7);
    EXPECT_EQ(seg_.Row(1).Value, -7);
    EXPECT_EQ(GetIntField(&seg_.Row(1).Value), -7);
    SetIntField(&seg_.Row(1).Value, 60);
    EXPECT_EQ(GetOIDValue(kTemp), 60);

    EXPECT_STREQ(GetOIDString(kMail), "root@localhost");
    SetOIDString(kMail, "ops@example.org");
    EXPECT_STREQ(StringTable(seg_.base())[3].Text, "ops@example.org");

    EXPECT_EQ(FindMibRow(".1.3.6.1.4.1.32473.1.2.1"), nullptr);     // no ".0"
    EXPECT_EQ(FindMibRow(".1.3.6.1.4.1.32473.1.2.1.00"), nullptr);  // longer
    EXPECT_EQ(FindMibRow(".1.3.6.1.4.1.32473.1.2.9.0"), nullptr);   // after the end row
    EXPECT_EQ(MibRowIndexOf(FindMibRow(kTemp)), 1);
}

TEST_F(SegmentTest, LongTextIsCutTo149Characters) {
    std::string text(200, 'a');
    // Cycling letters make a shifted copy visible, which a run of one letter would hide. Of the
    // 200 characters 149 are kept; the 150th byte of the entry holds the terminator.
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    SetOIDString(kMail, text.c_str());
    EXPECT_EQ(std::string(GetOIDString(kMail)), text.substr(0, 149));
    // The next entry is untouched.
    EXPECT_EQ(StringTable(seg_.base())[4].OID[0], '\0');
}

TEST_F(SegmentTest, OffsetsOutsideTheirBlockAreNeverFollowed) {
    // Entries are 200 bytes long and the last is number 587. Its start is accepted, but one byte
    // further is not the start of an entry and is refused, as are offsets in neighbouring blocks.
    struct Case {
        int32_t value;
        bool inside;
    } cases[] = {
        {-1, false},
        {0, false},  // the MIB table
        {static_cast<int32_t>(kStringTableOffset) - 1, false},
        {static_cast<int32_t>(kStringTableOffset), true},
        {static_cast<int32_t>(kStringTableOffset + 587 * 200), true},
        {static_cast<int32_t>(kStringTableOffset + 587 * 200 + 1), false},
        {static_cast<int32_t>(kHwConfOffset), false},
        {static_cast<int32_t>(kSegmentSize), false},
        {INT32_MAX, false},
    };
    const int32_t entryOffset = seg_.Row(2).Value;
    // Taken while row 2 still holds its real offset, as the picture that the segment must match
    // again at the end.
    std::vector<char> before(seg_.base(), seg_.base() + kSegmentSize);
    for (const Case& c : cases) {
        seg_.Row(2).Value = c.value;
        EXPECT_EQ(StringEntryAtOffset(c.value) != nullptr, c.inside) << c.value;
        if (!c.inside) {
            EXPECT_STREQ(GetOIDString(kMail), "") << c.value;
            // A write through a bad offset must be dropped without ending the process; the
            // comparison after the loop would show it anywhere in the segment.
            SetOIDString(kMail, "must not land anywhere");
        }
    }
    // The real offset has to go back first, or row 2 itself would differ from the copy.
    seg_.Row(2).Value = entryOffset;
    EXPECT_EQ(std::memcmp(before.data(), seg_.base(), kSegmentSize), 0);

    // An entry whose text fills all 150 bytes unterminated reads as empty.
    std::memset(StringTable(seg_.base())[3].Text, 'x', 150);
    EXPECT_STREQ(GetOIDString(kMail), "");

    // Rows run from 0 to 1113 and slots from 0 to 2399, so index 1114 is still a slot but no
    // longer a row.
    struct IndexCase {
        int32_t index;
        bool row;
        bool slot;
    } indexes[] = {{-1, false, false},  {0, true, true},     {1113, true, true},
                   {1114, false, true}, {2399, false, true}, {2400, false, false}};
    for (const IndexCase& c : indexes) {
        EXPECT_EQ(MibRowAt(c.index) != nullptr, c.row) << c.index;
        EXPECT_EQ(SlotAt(c.index) != nullptr, c.slot) << c.index;
    }
    // Rows are 132 bytes apart: offset 660 is the start of row 5, 664 lies inside it, and 132 *
    // 1114 is just past the last row.
    EXPECT_NE(MibRowAtOffset(132 * 5), nullptr);
    EXPECT_EQ(MibRowAtOffset(132 * 5 + 4), nullptr);
    EXPECT_EQ(MibRowAtOffset(132 * 1114), nullptr);
    EXPECT_EQ(MibRowAtOffset(-132), nullptr);
}

// The daemon writes each answer where the pass handler reads it: the slots
// follow the segment's own order, not the numeric one (227 before 226, 230
// before 228).
TEST_F(SegmentTest, EachReplyTextHasItsSlot) {
    struct Case {
        int32_t funcID;
        int slot;
        std::size_t offset;
    } cases[] = {
        {201, 2350, 310200}, {218, 2390, 315480}, {219, 2391, 315612}, {220, 2392, 315744},
        {225, 2393, 315876}, {227, 2394, 316008}, {226, 2395, 316140}, {230, 2396, 316272},
        {228, 2397, 316404}, {229, 2398, 316536}, {231, 2399, 316668},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReplySlotOfFunc(c.funcID), c.slot) << c.funcID;
        char* text = SlotAt(ReplySlotOfFunc(c.funcID));
        ASSERT_NE(text, nullptr) << c.funcID;
        // A slot's offset is its number times 132, so function 227 in slot 2394 has its text at
        // 316008.
        EXPECT_EQ(static_cast<std::size_t>(text - seg_.base()), c.offset) << c.funcID;
    }
    // Requests that only act have no reply text.
    for (int32_t funcID : {0, 1, 6, 9, 200, 202, 206, 217, 221, 224, 232})
        EXPECT_EQ(ReplySlotOfFunc(funcID), -1) << funcID;
}

TEST_F(SegmentTest, HardwareWordsLeaveTheStringsAlone) {
    // Each text gets 149 letters, and the letter changes from entry to entry, so that a stray
    // write stands out.
    for (int i = 0; i < 588; ++i) std::memset(StringTable(seg_.base())[i].Text, 'a' + i % 26, 149);
    std::vector<char> strings(seg_.base() + kStringTableOffset,
                              seg_.base() + kStringTableOffset + 588 * 200);
    // The strings end at 150480 + 588 * 200 = 268080 and the hardware words begin at 268092.
    // Setting every bit makes a word that landed too low show up in the comparison.
    for (int w = 0; w < kHwConfWords; ++w) Segment().hwConf[w] = -1;
    EXPECT_EQ(std::memcmp(strings.data(), seg_.base() + kStringTableOffset, strings.size()), 0);
}

TEST_F(SegmentTest, MissesExitWithTheirMessageAndTheReply) {
    // The first OID is the temperature row's without its ".0", so a matching prefix must count as
    // a miss too.
    struct Case {
        std::function<void()> call;
        const char* message;
    } cases[] = {
        {[] { GetOIDValue(".1.3.6.1.4.1.32473.1.2.1"); },
         "Error #27(GetOIDValue): Can't find OID(.1.3.6.1.4.1.32473.1.2.1)!"},
        {[] { SetOIDValue(".1.2", 1); }, "Error #28(SetOIDValue): Can't find OID(.1.2)!"},
        {[] { SetOIDString(".1.2", "x"); }, "Error #29(SetOIDString): Can't find OID(.1.2)!"},
        {[] { GetOIDString(".1.2"); }, "Error #30(GetOIDString): Can't find OID(.1.2)!"},
    };
    for (const Case& c : cases) {
        for (ProgramRole role : {ProgramRole::kClient, ProgramRole::kDaemon}) {
            test::SysLogListener log;
            // The child inherits the attached segment and the base set by the fixture. A miss ends
            // it with status 1 in both roles; the role decides only whether the reply is printed.
            auto r = test::RunInChild([&] {
                SetProgramRole(role);
                c.call();
            });
            EXPECT_EQ(r.ExitCode(), 1) << c.message;
            EXPECT_EQ(r.out, role == ProgramRole::kClient ? "not-writable\n" : "") << c.message;
            auto m = log.Messages();
            ASSERT_EQ(m.size(), 1u) << c.message;
            EXPECT_EQ(m[0].identity, "qarn");
            EXPECT_EQ(m[0].text, c.message);
        }
    }
}

TEST(StrCopyTest, CutsToTheDestinationAndTerminates) {
    // The array's size sets the limit: four bytes take "abc" and the terminator, while seven hold
    // all of "abcdef" with nothing cut.
    char small[4];
    EXPECT_EQ(StrCopy(small, "abcdef"), small);
    EXPECT_STREQ(small, "abc");
    char exact[7];
    StrCopy(exact, "abcdef");
    EXPECT_STREQ(exact, "abcdef");
}

}  // namespace
}  // namespace qarn
