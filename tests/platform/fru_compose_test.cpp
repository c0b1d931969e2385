#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fru.h"
#include "tests/platform/fru_image.h"

namespace qarn {
namespace {

using fru_test::Bytes;
using fru_test::Image;

void SetText(char* field, const std::string& text) {
    std::memset(field, 0, kFruTextLen);
    std::memcpy(field, text.data(), std::min<std::size_t>(text.size(), kFruTextLen));
}

// Every text field of a record, so tests can fill and compare them in a loop.
std::vector<char*> TextFields(FruInfoRecord& r) {
    return {r.ChassisPartNumber,  r.ChassisSerialNumber, r.BoardManufacturer, r.BoardProductName,
            r.BoardSerialNumber,  r.BoardPartNumber,     r.BoardFruFileId,    r.BoardCustom1,
            r.BoardCustom2,       r.ProductManufacturer, r.ProductName,       r.ProductPartNumber,
            r.ProductVersionText, r.ProductSerialNumber, r.ProductAssetTag,   r.ProductFruFileId};
}

// A record with all parts valid; texts are "<text>" with the field number
// appended, cut to `textLen` characters.
FruInfoRecord FullRecord(std::size_t textLen) {
    FruInfoRecord r{};
    r.bHeaderOk = r.bChassisOk = r.bBoardOk = r.bProductOk = 1;
    r.nInternalLen = 16;
    for (int i = 0; i < 13; ++i) {
        r.Internal[i] = static_cast<uint8_t>(0x40 + i);
    }
    r.ChassisType = 0x11;
    r.BoardMfgDate[0] = 0x01;
    r.BoardMfgDate[2] = 0x0C;
    int n = 0;
    for (char* field : TextFields(r)) {
        std::string text = "text" + std::to_string(n++) + std::string(60, 'x');
        SetText(field, text.substr(0, textLen));
    }
    return r;
}

Image Compose(const FruInfoRecord& r, int32_t want = 1) {
    Image image;
    image.fill(0xEE);
    EXPECT_EQ(ComposeIpmiFru(image.data(), &r), want);
    return image;
}

// parse(compose(x)) holds x's contents, and is a fixed point: composing and
// parsing it again gives the same record and the same image.
TEST(FruCompose, RoundTrip) {
    FruInfoRecord boardOnly{};
    boardOnly.bHeaderOk = boardOnly.bBoardOk = 1;
    SetText(boardOnly.BoardProductName, "QB-41");
    FruInfoRecord bigInternal = FullRecord(2);
    bigInternal.nInternalLen = 160;
    for (int i = 0; i < kFruInternalMax; ++i) {
        bigInternal.Internal[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    FruInfoRecord headerOnly{};
    headerOnly.bHeaderOk = 1;

    const struct {
        const char* name;
        FruInfoRecord record;
    } cases[] = {
        {"texts of 12", FullRecord(12)},
        {"empty texts", FullRecord(0)},
        {"one-character texts", FullRecord(1)},
        {"two-character texts", FullRecord(2)},
        {"board area only", boardOnly},
        {"internal-use area of 160 bytes", bigInternal},
        {"header only", headerOnly},
    };
    for (const auto& c : cases) {
        FruInfoRecord x = c.record;
        const Image image = Compose(x);
        FruInfoRecord y;
        ASSERT_EQ(ParseIpmiFru(image.data(), &y), 1) << c.name;

        EXPECT_EQ(y.bChassisOk, x.bChassisOk) << c.name;
        EXPECT_EQ(y.bBoardOk, x.bBoardOk) << c.name;
        EXPECT_EQ(y.bProductOk, x.bProductOk) << c.name;
        EXPECT_EQ(y.nInternalLen, x.nInternalLen) << c.name;
        EXPECT_EQ(std::memcmp(y.Internal, x.Internal, kFruInternalMax), 0) << c.name;
        EXPECT_EQ(std::memcmp(y.BoardMfgDate, x.BoardMfgDate, 3), 0) << c.name;
        if (x.bChassisOk) {
            EXPECT_EQ(y.ChassisType, x.ChassisType) << c.name;
        }
        const std::vector<char*> want = TextFields(x);
        const std::vector<char*> got = TextFields(y);
        for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_STREQ(got[i], want[i]) << c.name << ", text field " << i;
        }

        const Image again = Compose(y);
        EXPECT_EQ(again, image) << c.name;
        FruInfoRecord z;
        ASSERT_EQ(ParseIpmiFru(again.data(), &z), 1) << c.name;
        EXPECT_EQ(std::memcmp(&z, &y, sizeof z), 0) << c.name;
    }
}

// The composed image byte for byte against images built from the layout:
// defaults for version, chassis type and language; areas in order after the
// internal-use area, whose byte 1 holds the total length.
TEST(FruCompose, WritesTheIpmiLayout) {
    FruInfoRecord r{};
    r.bHeaderOk = r.bChassisOk = r.bBoardOk = r.bProductOk = 1;
    r.nInternalLen = 16;
    for (int i = 0; i < 13; ++i) {
        r.Internal[i] = static_cast<uint8_t>(0x40 + i);
    }
    r.ChassisVersion = 0;
    r.ChassisType = 0;
    r.BoardVersion = 0;
    r.BoardLanguage = 7;
    r.ProductLanguage = 0;
    r.BoardMfgDate[0] = 0x10;
    r.BoardMfgDate[1] = 0x20;
    r.BoardMfgDate[2] = 0x30;
    SetText(r.ChassisPartNumber, "CP-100");
    SetText(r.BoardManufacturer, "QARN");
    SetText(r.BoardCustom2, "C2");
    SetText(r.ProductName, "Nethro");
    SetText(r.ProductFruFileId, "PF");

    const Bytes chassis = fru_test::ChassisArea(0x17, "CP-100", "");
    const Bytes board = fru_test::BoardArea({"QARN", "", "", "", "", "", "C2"});
    const Bytes product = fru_test::ProductArea({"", "Nethro", "", "", "", "", "PF"});
    const auto total =
        static_cast<uint8_t>(1 + 2 + (chassis.size() + board.size() + product.size()) / 8);
    const Image want =
        fru_test::BuildImage({fru_test::InternalArea(13, total), chassis, board, product});

    const Image image = Compose(r);
    EXPECT_EQ(image, want);
    FruInfoRecord probe;
    EXPECT_EQ(GetFruTotalLength(image.data(), &probe, 10), total);
}

TEST(FruCompose, InvalidPartsAreLeftOut) {
    FruInfoRecord r = FullRecord(5);
    r.bChassisOk = 0;
    r.nInternalLen = 0;
    Image image = Compose(r);
    EXPECT_EQ(image[1], 0);
    EXPECT_EQ(image[2], 0);
    EXPECT_EQ(image[3], 1);  // the board moves up to byte 8
    FruInfoRecord y;
    ASSERT_EQ(ParseIpmiFru(image.data(), &y), 1);
    EXPECT_EQ(y.bChassisOk, 0u);
    EXPECT_STREQ(y.ChassisPartNumber, "");
    EXPECT_STREQ(y.BoardManufacturer, "text2");
    FruInfoRecord probe;
    EXPECT_EQ(GetFruTotalLength(image.data(), &probe), 0);

    // Without a good header no header is written, so nothing decodes.
    r.bHeaderOk = 0;
    image = Compose(r);
    EXPECT_EQ(std::count(image.begin(), image.begin() + 8, 0), 8);
    EXPECT_EQ(ParseIpmiFru(image.data(), &y), 0);
    EXPECT_EQ(GetFruTotalLength(image.data(), &probe), -1);
}

// An internal-use length beyond the 128 bytes the record holds pads with
// zeros rather than reading on into the chassis part of the record.
TEST(FruCompose, InternalUseAreaBeyondTheRecordIsZeroPadded) {
    FruInfoRecord r = FullRecord(3);
    r.bProductOk = 0;  // so that the rest fits in 256 bytes
    r.nInternalLen = 160;
    std::memset(r.Internal, 0x5A, kFruInternalMax);
    const Image image = Compose(r);
    EXPECT_EQ(image[8], 20);
    for (int i = 0; i < 157; ++i) {
        EXPECT_EQ(image[10 + i], i < kFruInternalMax ? 0x5A : 0) << "data byte " << i;
    }
    EXPECT_EQ(CheckCheckSum(image.data() + 8, 160), 1);

    FruInfoRecord probe;
    const int32_t total = GetFruTotalLength(image.data(), &probe);
    EXPECT_EQ(total, image[9]);
    EXPECT_EQ(total, 1 + 20 + image[8 + 160 + 1] + image[image[3] * 8 + 1]);
    FruInfoRecord y;
    ASSERT_EQ(ParseIpmiFru(image.data(), &y), 1);
    EXPECT_EQ(y.nInternalLen, 160u);
    EXPECT_EQ(std::memcmp(y.Internal, r.Internal, kFruInternalMax), 0);
    EXPECT_STREQ(y.ChassisPartNumber, "tex");
}

// A record too large for the EEPROM gives 0 and an all-zero image, and no
// byte past the given length is written.
TEST(FruCompose, RecordThatDoesNotFit) {
    struct Case {
        const char* name;
        FruInfoRecord record;
        std::size_t len;
        int32_t want;
    };
    FruInfoRecord tiny{};
    tiny.bHeaderOk = tiny.bProductOk = 1;  // product area of 3 + 7 + 1 + 1 bytes: 16
    FruInfoRecord internalTooLong = FullRecord(0);
    internalTooLong.nInternalLen = 256;
    FruInfoRecord headerOnly{};
    headerOnly.bHeaderOk = 1;
    const Case cases[] = {
        {"every text 49 characters", FullRecord(49), 256, 0},
        {"internal-use area of 256 bytes", internalTooLong, 256, 0},
        {"product area in 24 bytes", tiny, 24, 1},
        {"product area in 23 bytes", tiny, 23, 0},
        {"header alone in 8 bytes", headerOnly, 8, 1},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> buffer(300, 0xEE);
        EXPECT_EQ(ComposeIpmiFru(buffer.data(), &c.record, c.len), c.want) << c.name;
        for (std::size_t i = c.len; i < buffer.size(); ++i) {
            ASSERT_EQ(buffer[i], 0xEE) << c.name << ": byte " << i << " past the image";
        }
        if (c.want == 0) {
            EXPECT_EQ(std::count(buffer.begin(), buffer.begin() + c.len, 0),
                      static_cast<long>(c.len))
                << c.name;
        } else {
            FruInfoRecord y;
            EXPECT_EQ(ParseIpmiFru(buffer.data(), &y, c.len), 1) << c.name;
        }
    }
}

// One-character texts must not look like the end-of-fields marker 0xC1, and
// a text field missing its NUL gives at most 49 bytes.
TEST(FruCompose, TextEdges) {
    FruInfoRecord r{};
    r.bHeaderOk = r.bBoardOk = 1;
    SetText(r.BoardManufacturer, "Q");
    SetText(r.BoardProductName, "QB-41");
    std::memset(r.BoardSerialNumber, 'S', kFruTextLen);  // no NUL
    SetText(r.BoardPartNumber, "PN");
    const Image image = Compose(r);
    EXPECT_NE(image[8 + 6], fru_test::kEnd);
    EXPECT_EQ(image[8 + 6] & 0x3F, 1);
    EXPECT_EQ(image[8 + 6 + 2 + 6], 0xC0 | 49);  // the serial number's type/length

    FruInfoRecord y;
    ASSERT_EQ(ParseIpmiFru(image.data(), &y), 1);
    EXPECT_STREQ(y.BoardManufacturer, "Q");
    EXPECT_STREQ(y.BoardProductName, "QB-41");
    EXPECT_EQ(std::string(y.BoardSerialNumber), std::string(49, 'S'));
    EXPECT_STREQ(y.BoardPartNumber, "PN");
}

}  // namespace
}  // namespace qarn
