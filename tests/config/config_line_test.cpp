// The line syntax shared by the configuration files.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/config.h"
#include "tests/config/fatal_run.h"

namespace qarn {
namespace {

// Key and value are filled for a good line and left empty for any other status, so the tables need
// not say what a failed read leaves in the ConfLine.
struct Piece {
    ConfLineStatus status;
    std::string key;
    std::string value;
};

// Every piece the reader makes of a text, up to the end or the first bad one.
std::vector<Piece> Pieces(const std::string& text) {
    // fmemopen takes a non-const pointer, but mode "r" does not write through it. The stream reads
    // the bytes of the text in place, so the text has to outlive it.
    std::FILE* fp = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    std::vector<Piece> pieces;
    ConfLine line;
    for (;;) {
        ConfLineStatus status = ReadConfLine(fp, &line);
        if (status == ConfLineStatus::kEnd)
            break;
        pieces.push_back({status, status == ConfLineStatus::kLine ? line.key : "",
                          status == ConfLineStatus::kLine ? line.value : ""});
        // The bad piece itself is kept as the last one. "a=1;\n\nb=2;\n" thus gives two pieces,
        // and "b" is not read.
        if (status != ConfLineStatus::kLine)
            break;
    }
    std::fclose(fp);
    return pieces;
}

constexpr ConfLineStatus kLine = ConfLineStatus::kLine;
constexpr ConfLineStatus kNoEquals = ConfLineStatus::kNoEquals;
constexpr ConfLineStatus kNoEnd = ConfLineStatus::kNoEnd;

TEST(ConfLineTest, SplitsLinesIntoKeyAndValue) {
    // 1 + 75 + 3 makes 79. Were the newline not taken by the same read, the next read would find
    // it alone and report a line without '='.
    const std::string key79 = "K" + std::string(75, 'k');  // with "=1;" 79 characters
    struct Case {
        const char* what;
        std::string text;
        std::vector<Piece> pieces;
    } cases[] = {
        {"plain", "ASRTimeOut=5;\n", {{kLine, "ASRTimeOut", "5"}}},
        {"two lines", "a=1;\nb=2;\n", {{kLine, "a", "1"}, {kLine, "b", "2"}}},
        {"no newline at the end", "a=1;", {{kLine, "a", "1"}}},
        {"value ends at the first ';'", "a=1;2;\n", {{kLine, "a", "1"}}},
        {"key ends at the first '='", "a=b=c;\n", {{kLine, "a", "b=c"}}},
        {"empty value", "a=;\n", {{kLine, "a", ""}}},
        {"text after ';' is ignored", "a=1; trailing\n", {{kLine, "a", "1"}}},
        {"no '='", "PollFreq 20;\n", {{kNoEquals, "", ""}}},
        {"empty line", "a=1;\n\nb=2;\n", {{kLine, "a", "1"}, {kNoEquals, "", ""}}},
        {"no ';'", "PollFreq=20\n", {{kNoEnd, "", ""}}},
        {"';' only before '='", "a;b=c\n", {{kNoEnd, "", ""}}},
        {"79 characters and the newline are one read",
         key79 + "=1;\nb=2;\n",
         {{kLine, key79, "1"}, {kLine, "b", "2"}}},
    };
    for (const Case& c : cases) {
        std::vector<Piece> got = Pieces(c.text);
        // Stops here on a different count, since the loop below uses one index for both lists.
        ASSERT_EQ(got.size(), c.pieces.size()) << c.what;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].status, c.pieces[i].status) << c.what << " piece " << i;
            EXPECT_EQ(got[i].key, c.pieces[i].key) << c.what << " piece " << i;
            EXPECT_EQ(got[i].value, c.pieces[i].value) << c.what << " piece " << i;
        }
    }
}

TEST(ConfLineTest, LongLineIsSplitAfter79Characters) {
    // 100 characters: the first read takes 79 and finds "=" and ";" in them;
    // the rest holds neither.
    std::string first = "Key=" + std::string(73, 'v') + ";x";
    // "Key=" has 4 characters, the value 73 and ";x" 2. The test rests on this sum, so it is
    // checked first.
    ASSERT_EQ(first.size(), 79u);
    // 79 + 21 makes the 100 characters. The second read gets the 21 letters and the newline.
    std::string line = first + std::string(21, 'r');
    std::vector<Piece> got = Pieces(line + "\n");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].status, kLine);
    EXPECT_EQ(got[0].value, std::string(73, 'v'));
    EXPECT_EQ(got[1].status, kNoEquals);

    // When the "=" falls after the 79th character, the first read has none.
    std::vector<Piece> late = Pieces(std::string(85, 'k') + "=1;\n");
    // The first read holds 79 of the 85 letters, and Pieces stops at that. The other 6 letters
    // with "=1;" would have made a good line of their own, but they are not reached.
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0].status, kNoEquals);
}

TEST(ConfLineTest, ValuesReadAsDecimal) {
    // Unlike NextInt, this conversion has no failure result: text without digits is 0, and a
    // number out of range is clipped to the nearest 32-bit limit.
    struct Case {
        const char* text;
        int32_t value;
    } cases[] = {
        {"20", 20},
        {"  42", 42},
        {"-10", -10},
        {"+7", 7},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"2147483647", INT32_MAX},
        {"99999999999", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"-99999999999", INT32_MIN},
        {"1 2", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(ConfValueToInt(c.text), c.value) << '"' << c.text << '"';
}

TEST(ConfLineTest, MalformedLineEndsTheReaderWithItsOwnMessage) {
    static constexpr ConfLineErrors kErrors = {
        "qarn",
        "Error #41(ORLO_ASR_Start): Can't find '=' in 80 column!",
        "Error #40(ORLO_ASR_Start): Can't find ending symbol in 80 column!",
        false,
    };
    struct Case {
        const char* text;
        const char* message;
        // How many good lines reach the callback before the broken one ends the program.
        int linesSeen;
    } cases[] = {
        {"a=1;\nbroken\n", kErrors.noEquals, 1},
        {"a=1;\nb=2\n", kErrors.noEnd, 1},
    };
    for (const Case& c : cases) {
        // The reader exits the process on a bad line, so it runs inside RunFatal, which hands back
        // the exit code, the messages and the output.
        test::FatalResult r = test::RunFatal([&] {
            // A copy, because fmemopen wants a pointer to non-const characters and the case holds
            // a literal.
            std::string text = c.text;
            std::FILE* fp = fmemopen(text.data(), text.size(), "r");
            int seen = 0;
            // Prints the running count for each line, so one good line gives "1" and two would
            // give "12".
            ForEachConfLine(fp, kErrors, [&](const ConfLine&) { std::printf("%d", ++seen); });
        });
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.exitCode, 1) << c.text;
        // The checks below read element 0 of the lists, so an empty result must stop the test
        // here.
        ASSERT_EQ(r.messages.size(), 1u) << c.text;
        EXPECT_EQ(r.messages[0], c.message);
        EXPECT_EQ(r.identities[0], "qarn");
        EXPECT_EQ(r.out, std::to_string(c.linesSeen));
    }
}

}  // namespace
}  // namespace qarn
