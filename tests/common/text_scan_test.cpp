/*
 * Checks the text scanning helpers against tables of input and expected pieces. NextLine and
 * NextInt work on a view that they shorten as they go, so the tests hand them a local view and
 * look at what came out and what is left. The newline cases also go through LineStrings,
 * SplitLines and FirstLine, which must agree with NextLine. ReadWholeFile is tried on files inside
 * a TestRoot.
 */
#include "common/text_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_root.h"

namespace qarn {
namespace {

using Pieces = std::vector<std::string>;

TEST(TextScanTest, LinesSplitAsGetlineDid) {
    // A delimiter ends a line and does not open another: "one\n" is one line, "\n\n" is two empty
    // ones. A carriage return stays part of its line.
    struct Case {
        std::string text;
        char delimiter;
        Pieces lines;
    } cases[] = {
        {"", '\n', {}},
        {"one", '\n', {"one"}},
        {"one\n", '\n', {"one"}},
        {"one\ntwo", '\n', {"one", "two"}},
        {"\n", '\n', {""}},
        {"\n\n", '\n', {"", ""}},
        {"a\n\nb\n", '\n', {"a", "", "b"}},
        {"dos\r\nline\r\n", '\n', {"dos\r", "line\r"}},
        {std::string("nul\0in\n", 7), '\n', {std::string("nul\0in", 6)}},
        {"1:2,3:4,", ',', {"1:2", "3:4"}},
        {",x", ',', {"", "x"}},
    };
    for (const Case& c : cases) {
        Pieces got;
        std::string_view rest = c.text;
        // The loop ends because NextLine shortens the rest and returns false once nothing is left.
        // The line is a view into the case's text, so it is copied into a string here.
        for (std::string_view line; NextLine(&rest, &line, c.delimiter);) got.emplace_back(line);
        EXPECT_EQ(got, c.lines) << '"' << c.text << '"';
        // These three take no delimiter, so the comma cases go through NextLine alone.
        if (c.delimiter == '\n') {
            EXPECT_EQ(LineStrings(c.text), c.lines) << '"' << c.text << '"';
            EXPECT_EQ(SplitLines(c.text).size(), c.lines.size()) << '"' << c.text << '"';
            EXPECT_EQ(FirstLine(c.text), c.lines.empty() ? "" : c.lines[0]) << '"' << c.text << '"';
        }
    }
}

TEST(TextScanTest, WordsSplitOnEveryBlankAsExtractionDid) {
    struct Case {
        std::string text;
        Pieces words;
    } cases[] = {
        {"", {}},
        {" \t\r\n\v\f", {}},
        {"one", {"one"}},
        {"  two words  ", {"two", "words"}},
        {"a\tb\rc\vd\fe\nf", {"a", "b", "c", "d", "e", "f"}},
        {"key=v\\040x end", {"key=v\\040x", "end"}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitWords(c.text), c.words) << '"' << c.text << '"';
}

TEST(TextScanTest, NumbersTakeTheLongestDecimalRunAndFailWithoutOne) {
    // Success skips leading blanks and stops after the digits, so " 12 3" gives 12 and leaves "
    // 3". Failure leaves the text whole, blanks and sign included. A number too large for 32 bits
    // is a failure and is not clipped.
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
        const char* rest;
    } cases[] = {
        {" 12 3", true, 12, " 3"},
        {"\t-7", true, -7, ""},
        {"+5x", true, 5, "x"},
        {"1-2", true, 1, "-2"},
        {"0x10", true, 0, "x10"},
        {"007", true, 7, ""},
        {"2147483647", true, 2147483647, ""},
        {"-2147483648", true, -2147483647 - 1, ""},
        {"2147483648", false, 0, "2147483648"},
        {"", false, 0, ""},
        {"   ", false, 0, "   "},
        {"+", false, 0, "+"},
        {"-", false, 0, "-"},
        {"+-1", false, 0, "+-1"},
        {"abc", false, 0, "abc"},
    };
    for (const Case& c : cases) {
        std::string_view rest = c.text;
        int32_t value = 0;
        EXPECT_EQ(NextInt(&rest, &value), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(value, c.value) << '"' << c.text << '"';
        EXPECT_EQ(rest, c.rest) << '"' << c.text << '"';
    }
}

TEST(TextScanTest, WholeFileReadsEverythingAndFailsOnlyWhenItCannotOpen) {
    test::TestRoot root;
    // A failed read must leave this value alone, and a later successful one must replace it, not
    // add to it.
    std::string text = "kept";
    EXPECT_FALSE(ReadWholeFile(root.Real("/missing"), &text));
    EXPECT_EQ(text, "kept");
    // More than one read's worth, and an empty file that still opens.
    const std::string big = std::string(10000, 'x') + "\nend";
    root.WriteFile("/big", big);
    root.WriteFile("/empty", "");
    ASSERT_TRUE(ReadWholeFile(root.Real("/big"), &text));
    EXPECT_EQ(text, big);
    ASSERT_TRUE(ReadWholeFile(root.Real("/empty"), &text));
    EXPECT_EQ(text, "");
}

}  // namespace
}  // namespace qarn
