/*
 * Compares the global table g_SysModel with two lists written out by hand: the fixed part of each
 * row, and the int32 words that MODEL_SetModelParameters fills in when a row is selected. It also
 * covers the lookup of an id by model name and myStrLen. The table and g_nSysModelIndex are shared
 * by all tests in the process and keep what earlier tests selected, so a test makes its own
 * selection before it checks run-time words. The state before any selection is checked in separate
 * processes.
 */
#include "platform/sys_model.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace qarn {
namespace {

// The rows as the model list gives them, drive maps spelled out for all four
// backplanes and six bays ("-" is no bay).
struct ExpectedRow {
    // The id is used as the index into g_SysModel and is also compared with the row's nModelId, so
    // id and position in the table have to agree.
    int32_t id;
    const char* name;
    int32_t mbIndex;
    int32_t bpType;
    const char* bpName;
    const char* drives;
};

// Four groups of six tokens, one group for each backplane, parted by "/". Rows whose bpType is
// 9999 use this map and an empty backplane name.
constexpr char kNone[] = "- - - - - - / - - - - - - / - - - - - - / - - - - - -";
constexpr char kHeron1U[] = "0 1 2 - - - / - - - - - - / - - - - - - / - - - - - -";
constexpr char kHeron2U[] = "0 1 2 - - - / 3 4 5 - - - / - - - - - - / - - - - - -";
constexpr char kCrane[] = "0 1 2 3 4 5 / - - - - - - / - - - - - - / - - - - - -";
constexpr char kFinchC[] = "1 3 5 9 13 - / 1 3 5 9 13 - / 0 2 4 8 12 - / 0 2 4 8 12 -";

// The backplane type alone does not settle the name or the map: rows 23 and 25 both have type 7,
// but one is EGRET-K1 with four bays in use and the other IBIS-K1 with six. Some names occur
// twice, such as "Bristan" in rows 19 and 20, which matters for the lookup by name.
const ExpectedRow kExpectedRows[] = {
    {0, "Wren", 9999, 0, "QARN Hot-Swap SCA BackPlane Board WREN-A1",
     "15 12 11 8 3 - / 14 9 6 4 1 - / 13 10 5 2 0 - / 13 10 5 2 0 -"},
    {1, "FinchA", 9999, 1, "QARN Hot-Swap SCA BackPlane Board FINCH-A1",
     "3 11 15 - - - / 2 10 14 - - - / 1 9 13 - - - / 0 8 12 - - -"},
    {2, "FinchB", 9999, 2, "QARN Hot-Swap SCA BackPlane Board FINCH-B1",
     "2 6 10 14 - - / 2 6 10 14 - - / 1 5 9 13 - - / 0 4 8 12 - -"},
    {3, "FinchC", 9999, 3, "QARN Hot-Swap SCA BackPlane Board FINCH-C1", kFinchC},
    {4, "Halvor", 0, 4, "QARN Hot-Swap SCA BackPlane Board HERON-1U", kHeron1U},
    {5, "Malvec", 0, 5, "QARN Hot-Swap SCA BackPlane Board HERON-2U", kHeron2U},
    {6, "Dorvan", 1, 9999, "", kNone},
    {7, "Kelmo", 2, 9999, "", kNone},
    {8, "Halvor-P", 3, 4, "QARN Hot-Swap SCA BackPlane Board HERON-1U", kHeron1U},
    {9, "Malvec-P", 3, 5, "QARN Hot-Swap SCA BackPlane Board HERON-2U", kHeron2U},
    {10, "QB-62", 4, 9999, "", kNone},
    {11, "Burdan-P", 4, 3, "QARN Hot-Swap SCA BackPlane Board FINCH-C1", kFinchC},
    {12, "QB-65", 5, 9999, "", kNone},
    {13, "Clevan", 6, 9999, "", kNone},
    {14, "Fenrow", 7, 9999, "", kNone},
    {15, "Fenrow-M", 8, 9999, "", kNone},
    {16, "QB-61", 9, 9999, "", kNone},
    {17, "QB-64", 10, 9999, "", kNone},
    {18, "QB-41", 11, 9999, "", kNone},
    {19, "Bristan", 4, 9999, "", kNone},
    {20, "Bristan", 4, 9999, "", kNone},
    {21, "Bristan-N", 4, 6, "CRANE-K1", kCrane},
    {22, "Bristan-N", 4, 6, "CRANE-K1", kCrane},
    {23, "Fennoc-N", 12, 7, "EGRET-K1", "0 1 2 3 - - / - - - - - - / - - - - - - / - - - - - -"},
    {24, "Nethro", 11, 6, "CRANE-K1", kCrane},
    {25, "Sedmor", 13, 7, "IBIS-K1", kCrane},
    {26, "QB-45", 14, 9999, "", kNone},
    {27, "QB-24", 15, 9999, "", kNone},
    {28, "Tansel", 16, 9999, "", kNone},
    {29, "QB-44", 17, 9999, "", kNone},
    {30, "Fenrow-M2", 18, 9999, "", kNone},
    {31, "Sedmor-N2", 19, 7, "IBIS-K1", kCrane},
    {32, "QB-51", 20, 9999, "", kNone},
    {33, "Nethro-N2", 21, 6, "CRANE-K1", kCrane},
    {34, "QB-42", 21, 9999, "", kNone},
};
// A model added to the table without a line here stops the build. The assertion checks the number
// of rows, not that the ids are distinct.
static_assert(std::size(kExpectedRows) == kSysModelCount);

// Run-time words after selecting each row, column by column as the word list
// reads; the words without a column (60, 67, 68, 70-74, 76, 77) are 0 everywhere.
constexpr int kWordColumns[] = {48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 61, 62,
                                63, 64, 65, 66, 69, 75, 78, 79, 80, 81, 82, 83, 84};
// 27 columns, which together with the ten words that have none make up the 37 words from 48 to 84.
// A new column needs an entry in kWordColumns and a value in each line of kExpectedWords; a value
// left out would silently be 0.
constexpr int kColumnCount = std::size(kWordColumns);

// Tests also pick lines by position, such as kExpectedWords[13], so the lines must stay sorted by
// id without gaps.
struct ExpectedWords {
    int32_t id;
    int32_t word[kColumnCount];
};

// clang-format off
const ExpectedWords kExpectedWords[] = {
    //   48 49 50 51 52 53 54 55 56 57 58 59 61 62 63 64 65 66 69 75 78 79 80 81 82 83 84
    { 0, { 1,  0,  0,  0,  0,  1,  1,  1,  1,  5,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  1,  3,  0,  1,  0,  0,  0}},
    { 1, { 1,  1,  1,  1,  1,  0,  0,  1,  1,  3,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  1,  3,  0,  1,  0,  0,  0}},
    { 2, { 1,  1,  1,  1,  1,  0,  0,  1,  1,  4,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  1,  3,  0,  1,  0,  0,  0}},
    { 3, { 1,  1,  1,  1,  1,  0,  1,  1,  1,  5,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  1,  3,  0,  1,  0,  0,  0}},
    { 4, { 0,  0,  0,  0,  0,  0,  0,  0,  0,  3,  1,  0,  0,  0,  1,  0,  1,  0,  0,  1,  1,  4,  1,  1,  0,  0,  0}},
    { 5, { 0,  0,  0,  0,  0,  0,  0,  0,  0,  3,  2,  1,  0,  0,  1,  1,  1,  1,  0,  1,  1,  4,  1,  1,  0,  0,  0}},
    { 6, { 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  1,  0,  0,  0,  0,  0,  1,  3,  0,  1,  0,  0,  0}},
    { 7, { 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  1,  0,  1,  0,  0,  0,  0,  0,  1,  3,  0,  1,  0,  0,  0}},
    { 8, { 0,  0,  0,  0,  0,  0,  0,  0,  0,  3,  1,  0,  0,  0,  1,  0,  1,  0,  0,  1,  1,  4,  1,  1,  0,  0,  0}},
    { 9, { 0,  0,  0,  0,  0,  0,  0,  0,  0,  3,  2,  1,  0,  0,  1,  1,  1,  1,  0,  1,  1,  4,  1,  1,  0,  0,  0}},
    {10, { 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  1,  0,  0,  0,  0,  0,  1,  4,  2,  1,  0,  0,  0}},
    {11, { 1,  1,  1,  1,  1,  0,  1,  1,  1,  5,  0,  0,  0,  0,  1,  0,  0,  0,  0,  0,  1,  4,  2,  1,  0,  0,  0}},
    {12, { 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  1,  0,  0,  0,  0,  0,  1,  3,  0,  2,  0,  0,  0}},
    {13, { 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  2,  0,  1,  0,  0,  0,  0,  0,  0,  3,  0,  0,  0,  0,  0}},
    {14, { 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  2,  0,  0,  0,  0,  0,  0,  0,  0,  3,  0,  0,  1,  0,  0}},
    {15, { 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  3,  0,  0,  0,  0,  0,  0,  0,  0,  2,  3,  1,  1,  0,  0}},
    {16, { 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  1,  0,  0,  0,  0,  0,  1,  4,  2,  1,  0,  0,  0}},
    {17, { 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  1,  0,  0,  0,  0,  0,  1,  3,  0,  2,  0,  0,  0}},
    {18, { 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  1,  0,  0,  0,  0,  0,  1,  5,  4,  2,  0,  0,  1}},
    {19, { 1,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  2,  1,  0,  1,  0,  0,  0,  1,  0,  1,  4,  2,  1,  0,  0,  0}},
    {20, { 1,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  3,  1,  0,  1,  0,  0,  0,  1,  0,  1,  4,  2,  1,  0,  0,  0}},
    {21, { 1,  0,  0,  1,  0,  0,  0,  0,  0,  6,  0,  2,  1,  0,  1,  0,  1,  0,  1,  2,  1,  4,  2,  1,  0,  0,  0}},
    {22, { 1,  0,  0,  1,  0,  0,  0,  0,  0,  6,  0,  3,  1,  0,  1,  0,  1,  0,  1,  2,  1,  4,  2,  1,  0,  0,  0}},
    {23, { 0,  0,  0,  1,  1,  0,  0,  0,  0,  4,  0,  4,  4,  1,  1,  0,  1,  0,  1,  3,  1, 12,  5,  2,  2,  0,  0}},
    {24, { 1,  0,  0,  1,  0,  0,  0,  0,  0,  6,  0,  3,  1,  0,  1,  0,  1,  0,  1,  2,  1,  5,  4,  2,  0,  0,  1}},
    {25, { 0,  0,  0,  0,  0,  0,  0,  0,  0,  4,  0,  4,  4,  1,  1,  0,  1,  0,  1,  3,  1, 12,  6,  2,  2,  0,  1}},
    {26, { 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  1,  0,  0,  0,  0,  0,  1,  3,  0,  2,  3,  2,  1}},
    {27, { 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  1,  0,  0,  0,  0,  0,  1,  3,  0,  2,  4,  0,  0}},
    {28, { 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  1,  2,  1,  0,  0,  0,  0,  0,  1,  7,  7,  2,  5,  0,  0}},
    {29, { 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  1,  0,  0,  0,  0,  0,  1,  3,  0,  2,  6,  2,  1}},
    {30, { 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  2,  3,  1,  1,  0,  0}},
    {31, { 0,  0,  0,  0,  0,  0,  0,  0,  0,  4,  0,  4,  4,  1,  1,  0,  1,  0,  1,  3,  1, 12,  6,  2,  2,  0,  1}},
    {32, { 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  1,  0,  0,  0,  0,  0,  0,  4,  8,  1,  7,  0,  1}},
    {33, { 1,  0,  0,  1,  0,  0,  0,  0,  0,  6,  0,  3,  1,  0,  1,  0,  1,  0,  1,  2,  1,  5,  4,  2,  0,  0,  1}},
    {34, { 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  1,  0,  0,  0,  0,  0,  1,  5,  4,  2,  0,  0,  1}},
};
// clang-format on
static_assert(std::size(kExpectedWords) == kSysModelCount);

// Comes to 85 words, numbered 0 to 84. Words 0 to 47 are the fixed part that RowsHoldTheModelList
// checks through named members.
constexpr int kRowWords = sizeof(SysModelInfo) / 4;
constexpr int kFirstRunTimeWord = 48;

// The row as the 85 int32 words the layout counts.
std::array<int32_t, kRowWords> Words(const SysModelInfo& row) {
    std::array<int32_t, kRowWords> words;
    // Copying the bytes gives a view of the row by word number without breaking the aliasing
    // rules. It also reaches words that have no column, so a stray value there is noticed.
    std::memcpy(words.data(), &row, sizeof row);
    return words;
}

// The run-time words a row must hold, from its line of kExpectedWords.
std::array<int32_t, kRowWords> ExpectedRunTimeWords(const ExpectedWords& expected) {
    // Starting from zeros is what makes a word without a column expected to be 0. For row 13,
    // column 12 belongs to word 61 and holds 2, so words[61] becomes 2 while words[60] stays 0.
    std::array<int32_t, kRowWords> words{};
    for (int c = 0; c < kColumnCount; ++c) {
        words[kWordColumns[c]] = expected.word[c];
    }
    return words;
}

void ExpectRunTimeWords(const SysModelInfo& row, const ExpectedWords& expected) {
    const auto actual = Words(row);
    const auto wanted = ExpectedRunTimeWords(expected);
    // Starts at word 48 because the expected array has zeros in the fixed part, where the real row
    // holds its id, names and drives.
    for (int w = kFirstRunTimeWord; w < kRowWords; ++w) {
        EXPECT_EQ(actual[w], wanted[w]) << "row " << expected.id << " word " << w;
    }
}

// Returns one flat list without the group borders, so the id for a backplane and bay is at bp *
// kBaysPerBackplane + bay. In kHeron2U, backplane 1 bay 2 is entry 8, which is drive 5. A token
// that is no number makes std::stoi throw and fails the test.
std::vector<int32_t> ParseDrives(const char* text) {
    std::vector<int32_t> ids;
    std::istringstream in(text);
    std::string token;
    while (in >> token) {
        if (token == "/") {
            continue;
        }
        ids.push_back(token == "-" ? kNoDrive : std::stoi(token));
    }
    return ids;
}

TEST(SysModelTable, RowsHoldTheModelList) {
    for (const ExpectedRow& expected : kExpectedRows) {
        SCOPED_TRACE("row " + std::to_string(expected.id));
        const SysModelInfo& row = g_SysModel[expected.id];
        EXPECT_EQ(row.nModelId, expected.id);
        EXPECT_EQ(row.nMBIndex, expected.mbIndex);
        EXPECT_EQ(row.nBPType, expected.bpType);
        EXPECT_STREQ(row.szModelName, expected.name);
        EXPECT_STREQ(row.szBPName, expected.bpName);
        const std::vector<int32_t> drives = ParseDrives(expected.drives);
        // Has to stop the test, since the loops below index the list without a check of their own.
        // A token missing from a map string would otherwise lead to a read past its end.
        ASSERT_EQ(drives.size(), 24u);
        for (int bp = 0; bp < kBackplanesPerModel; ++bp) {
            for (int bay = 0; bay < kBaysPerBackplane; ++bay) {
                EXPECT_EQ(row.nBPDriveID[bp][bay], drives[bp * kBaysPerBackplane + bay])
                    << "backplane " << bp << " bay " << bay;
            }
        }
    }
}

// Checks each row right after its own selection, in ascending order. Nothing resets the table in
// between, so words written for earlier rows must not affect later ones. The test leaves the last
// row of the list selected.
TEST(SysModelTable, SelectingEachRowFillsItsWords) {
    for (const ExpectedWords& expected : kExpectedWords) {
        EXPECT_EQ(MODEL_SetModelParameters(expected.id), 1);
        EXPECT_EQ(g_nSysModelIndex, expected.id);
        ExpectRunTimeWords(g_SysModel[expected.id], expected);
    }
}

TEST(SysModelTable, SelectionResetsWordsAndUnknownIdKeepsTheRow) {
    ASSERT_EQ(MODEL_SetModelParameters(13), 1);
    // A reference into the global table, not a copy: the writes below change the real row, and the
    // later check reads what the next selection made of it.
    SysModelInfo& clevan = g_SysModel[13];
    EXPECT_EQ(clevan.SysModelCaps.bMBFanSpeedGrade, 0);  // no CPU fan grades
    EXPECT_EQ(clevan.SysModelCaps.nASRType, 0);          // no watchdog

    // A stray word is cleared by the next selection, even of an unknown id.
    clevan.SysModelCaps.nUnused60 = 77;
    // Word 79 of this row, whose proper value is 3. After the call with the unknown id 99 it must
    // be 3 again and the stray 77 must be 0, so the current row is filled anew, not merely left as
    // it was.
    clevan.SysModelCaps.nSystemFans = 9;
    EXPECT_EQ(MODEL_SetModelParameters(99), 1);
    EXPECT_EQ(g_nSysModelIndex, 13);
    ExpectRunTimeWords(clevan, kExpectedWords[13]);

    // The ids just below and just above the valid range, and the value a failed name lookup
    // returns. The result is 1 for these too, so a caller cannot detect an unknown id by it and
    // has to look at g_nSysModelIndex.
    for (int32_t unknown : {-1, kSysModelCount, kNoModel}) {
        EXPECT_EQ(MODEL_SetModelParameters(unknown), 1);
        EXPECT_EQ(g_nSysModelIndex, 13);
    }
}

// The selection before any call can only be seen in a fresh process: the
// thread-safe death-test style runs the statement in a newly started copy.
TEST(SysModelTableDeathTest, FreshProcessStartsOnFinchCWithoutWords) {
    // GoogleTest puts its flags back after each test, so the slower style stays limited to this
    // one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in the child process, where a failed EXPECT would not be reported to the
    // parent. The findings are therefore gathered in one bool and passed back as the exit code, 0
    // for success.
    EXPECT_EXIT(
        {
            bool ok = g_nSysModelIndex == kInitialModelIndex;
            for (const SysModelInfo& row : g_SysModel) {
                for (int w = kFirstRunTimeWord; w < kRowWords; ++w) {
                    ok = ok && Words(row)[w] == 0;
                }
            }
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // This is a second child process, so its call really is the first one there. The two blocks
    // could not share a process, because the call ends the state that the first block looks at.
    EXPECT_EXIT(
        {
            // A first call with an unknown id fills the initial row, FinchC.
            MODEL_SetModelParameters(99);
            const auto actual = Words(g_SysModel[3]);
            const auto wanted = ExpectedRunTimeWords(kExpectedWords[3]);
            bool ok = g_nSysModelIndex == 3;
            for (int w = kFirstRunTimeWord; w < kRowWords; ++w) {
                ok = ok && actual[w] == wanted[w];
            }
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(SysModelTable, OnlyTheSelectedRowHoldsWords) {
    MODEL_SetModelParameters(28);
    MODEL_SetModelParameters(23);
    // Row 28 keeps what its own selection wrote; selecting 23 leaves it alone.
    ExpectRunTimeWords(g_SysModel[28], kExpectedWords[28]);
    // Row 23 is checked in full after row 28 was filled first, so nothing of row 28 may carry
    // over: word 62, for example, is 2 there and 1 here.
    ExpectRunTimeWords(g_SysModel[23], kExpectedWords[23]);
    // Names word 79 by its member. If the members of SysModelCaps were reordered, this line would
    // show that the columns no longer match the names.
    EXPECT_EQ(g_SysModel[23].SysModelCaps.nSystemFans, 12);
}

// A name must match in full and in case: no prefix, no trimming of blanks and no longer form is
// accepted. "Fenrow", "Fenrow-M" and "Fenrow-M2" are in the list because each begins with the one
// before it, so a comparison that stops early would return the wrong id.
TEST(SysModelTable, NameLookup) {
    const std::string longName(40, 'W');
    const struct {
        const char* name;
        int32_t id;
    } cases[] = {
        {"Wren", 0},
        {"FinchC", 3},
        {"Bristan", 19},
        {"Bristan-N", 21},
        {"Fenrow", 14},
        {"Fenrow-M", 15},
        {"Fenrow-M2", 30},
        {"QB-42", 34},
        {"", kNoModel},
        {"bristan", kNoModel},
        {"BRISTAN-N", kNoModel},
        {"Bristan ", kNoModel},
        {" Bristan", kNoModel},
        {"Brist", kNoModel},
        {"Wren-A1", kNoModel},
        {longName.c_str(), kNoModel},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MODEL_GetModelIdByModelName(c.name), c.id) << '"' << c.name << '"';
    }
    // A null name is answered like an unknown one, so callers may pass it without a check of their
    // own.
    EXPECT_EQ(MODEL_GetModelIdByModelName(nullptr), kNoModel);

    // Every name finds its own row, or the first of two rows sharing it.
    for (const ExpectedRow& row : kExpectedRows) {
        // Where two rows share a name, the lower id wins: 20 gives 19 and 22 gives 21. Rows 20 and
        // 22 can therefore be selected by id but not through their names, although their words
        // differ from those of the row before; word 59 is 2 in row 19 and 3 in row 20.
        const int32_t first = row.id == 20 ? 19 : row.id == 22 ? 21 : row.id;
        EXPECT_EQ(MODEL_GetModelIdByModelName(row.name), first) << row.name;
    }
}

TEST(SysModelTable, StringLength) {
    // 300 is more than 8 bits can hold; a length kept in a byte would come back as 44.
    const std::string big(300, 'x');
    EXPECT_EQ(myStrLen(""), 0);
    EXPECT_EQ(myStrLen("Bristan-N"), 9);
    EXPECT_EQ(myStrLen(big.c_str()), 300);
}

}  // namespace
}  // namespace qarn
