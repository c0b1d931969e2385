/*
 * Feeds 256-byte images built in memory to ParseIpmiFru and GetFruTotalLength and checks the
 * return value and the FruInfoRecord they fill, by named field or as raw bytes. Many tests start
 * from FullLayout, alter an area, a header byte or the length passed in, and name the part of the
 * record that must then be zero. A header edit made after BuildImage needs ResumHeader, or
 * decoding stops at the header checksum and the intended case is not reached. The zero checks rely
 * on the record keeping its parts in the order internal, chassis, board, product.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/fru.h"
#include "tests/platform/fru_image.h"

namespace qarn {
namespace {

using fru_test::Bytes;
using fru_test::Image;
using fru_test::Layout;

const FruInfoRecord kZeroRecord{};

// The areas take 24, 24, 48 and 48 bytes, so BuildImage puts them at bytes 8, 32, 56 and 104 and
// the last one ends at 152. ExpectBoardTexts, ExpectProductTexts and the literal lengths in the
// tests repeat these contents, so a change here has to be made there too.
Layout FullLayout() {
    return Layout{
        fru_test::InternalArea(21, 0x1C),
        fru_test::ChassisArea(0x11, "CP-100", "CS-200"),
        fru_test::BoardArea({"QARN", "QB-41", "BSN123", "BPN456", "FILE1", "C1X", "C2Y"}),
        fru_test::ProductArea({"QARN", "Nethro", "PN-9", "1.0", "PSN77", "AT-5", "PFILE"}),
    };
}

struct TextCase {
    const char* field;
    const char* want;
};

// Compares as C strings, so each field must hold a terminator and bytes after it go unchecked;
// ZeroBetween covers those. The counter restarts at 0 on each call and tells which pair failed,
// since the reported source line is the same for all of them.
void ExpectTexts(std::initializer_list<TextCase> cases) {
    int i = 0;
    for (const TextCase& c : cases) {
        EXPECT_STREQ(c.field, c.want) << "field " << i++;
    }
}

void ExpectBoardTexts(const FruInfoRecord& r) {
    ExpectTexts({{r.BoardManufacturer, "QARN"},
                 {r.BoardProductName, "QB-41"},
                 {r.BoardSerialNumber, "BSN123"},
                 {r.BoardPartNumber, "BPN456"},
                 {r.BoardFruFileId, "FILE1"},
                 {r.BoardCustom1, "C1X"},
                 {r.BoardCustom2, "C2Y"}});
}

void ExpectProductTexts(const FruInfoRecord& r) {
    ExpectTexts({{r.ProductManufacturer, "QARN"},
                 {r.ProductName, "Nethro"},
                 {r.ProductPartNumber, "PN-9"},
                 {r.ProductVersionText, "1.0"},
                 {r.ProductSerialNumber, "PSN77"},
                 {r.ProductAssetTag, "AT-5"},
                 {r.ProductFruFileId, "PFILE"}});
}

// The record's bytes from `from` up to `to` are all zero.
bool ZeroBetween(const FruInfoRecord& r, std::size_t from, std::size_t to) {
    // Goes through uint8_t so that padding and members no test names are looked at too. The range
    // is half open, and an empty one counts as zero.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&r);
    for (std::size_t i = from; i < to; ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

// Each part runs from its own offset up to the next one, and the product part up to the end of the
// record. Moving a member across one of these borders in FruInfoRecord changes what the zero
// checks cover.
constexpr std::size_t kInternalPart = offsetof(FruInfoRecord, nInternalLen);
constexpr std::size_t kChassisPart = offsetof(FruInfoRecord, bChassisOk);
constexpr std::size_t kBoardPart = offsetof(FruInfoRecord, bBoardOk);
constexpr std::size_t kProductPart = offsetof(FruInfoRecord, bProductOk);

// Fills a record with a pattern, so a test sees which bytes the decoder wrote.
FruInfoRecord Dirty() {
    FruInfoRecord r;
    // Any nonzero byte would do: a field the decoder skips keeps 0xA5 and fails the comparison
    // with zero, where a cleared record would hide the omission.
    std::memset(&r, 0xA5, sizeof r);
    return r;
}

TEST(FruParse, ReadsEveryAreaOfAFullImage) {
    const Image image = fru_test::BuildImage(FullLayout());
    FruInfoRecord r = Dirty();
    ASSERT_EQ(ParseIpmiFru(image.data(), &r), 1);

    EXPECT_EQ(r.bHeaderOk, 1u);
    EXPECT_EQ(std::memcmp(r.Header, image.data(), 8), 0);
    // The length counts the whole area, 2 leading bytes + 21 data bytes + checksum = 24, while
    // Internal holds just the data. The loop therefore expects 0x40 to 0x54 at indexes 0 to 20 and
    // zero from 21 on, where the checksum would show up if it were copied.
    EXPECT_EQ(r.nInternalLen, 24u);
    for (int i = 0; i < kFruInternalMax; ++i) {
        EXPECT_EQ(r.Internal[i], i < 21 ? 0x40 + i : 0) << "internal byte " << i;
    }

    EXPECT_EQ(r.bChassisOk, 1u);
    EXPECT_EQ(r.ChassisVersion, 1);
    EXPECT_EQ(r.ChassisLength, 3);  // 3 + 7 + 7 + 1 + checksum = 19 bytes
    EXPECT_EQ(r.ChassisType, 0x11);
    ExpectTexts({{r.ChassisPartNumber, "CP-100"}, {r.ChassisSerialNumber, "CS-200"}});
    EXPECT_EQ(r.Pad251, 0);

    EXPECT_EQ(r.bBoardOk, 1u);
    EXPECT_EQ(r.BoardVersion, 1);
    // 6 leading bytes + 39 for the seven fields + end marker + checksum = 47, padded to 48 bytes,
    // which is 6 units. The product area gets to 3 + 38 + 1 + 1 = 43 and is padded to the same 48.
    EXPECT_EQ(r.BoardLength, 6);
    EXPECT_EQ(r.BoardLanguage, 25);
    EXPECT_EQ(r.BoardMfgDate[0], 0x10);
    EXPECT_EQ(r.BoardMfgDate[1], 0x20);
    EXPECT_EQ(r.BoardMfgDate[2], 0x30);
    EXPECT_EQ(r.BoardMfgDateEnd, 0);
    ExpectBoardTexts(r);

    EXPECT_EQ(r.bProductOk, 1u);
    EXPECT_EQ(r.ProductVersion, 1);
    EXPECT_EQ(r.ProductLength, 6);
    EXPECT_EQ(r.ProductLanguage, 25);
    ExpectProductTexts(r);

    // Unused bytes of every text field are zero as well.
    EXPECT_TRUE(ZeroBetween(r, offsetof(FruInfoRecord, ProductFruFileId) + 6, sizeof r));
    // "C2Y" and its terminator take 4 bytes, so the check starts right behind them and runs to the
    // product part. The check before it skips the 6 bytes of "PFILE" in the same way.
    EXPECT_TRUE(ZeroBetween(r, offsetof(FruInfoRecord, BoardCustom2) + 4, kProductPart));
}

// A header failure must clear the whole record, not just bHeaderOk. The all-zero image matters
// because its bytes do sum to zero, so a plain sum test would accept it.
TEST(FruParse, BadOrErasedHeaderLeavesAnAllZeroRecord) {
    Image erasedOnes;
    erasedOnes.fill(0xFF);
    const Image erasedZeros{};
    Image badSum = fru_test::BuildImage(FullLayout());
    badSum[7] ^= 0x01;
    // The image itself is good; the case comes from passing 7 as the length, one byte short of the
    // header checksum.
    Image shortImage = fru_test::BuildImage(FullLayout());

    const struct {
        const char* name;
        const Image* image;
        std::size_t len;
    } cases[] = {
        {"all 0xFF", &erasedOnes, 256},
        {"all zero", &erasedZeros, 256},
        {"header checksum off by one", &badSum, 256},
        {"fewer than 8 bytes", &shortImage, 7},
    };
    for (const auto& c : cases) {
        FruInfoRecord r = Dirty();
        EXPECT_EQ(ParseIpmiFru(c.image->data(), &r, c.len), 0) << c.name;
        EXPECT_EQ(std::memcmp(&r, &kZeroRecord, sizeof r), 0) << c.name;
    }
}

// An area is absent when its header offset is 0, which is what BuildImage leaves for an empty
// entry. That is different from a bad area: the result stays 1 and just that part of the record is
// zero.
TEST(FruParse, AbsentAreasAreZeroAndNoFailure) {
    const Layout full = FullLayout();
    const struct {
        const char* name;
        Layout layout;
        std::size_t zeroFrom, zeroTo;  // the absent part of the record
    } cases[] = {
        {"no internal-use area",
         {{}, full.chassis, full.board, full.product},
         kInternalPart,
         kChassisPart},
        {"no chassis area",
         {full.internal, {}, full.board, full.product},
         kChassisPart,
         kBoardPart},
        {"no board area",
         {full.internal, full.chassis, {}, full.product},
         kBoardPart,
         kProductPart},
        {"no product area",
         {full.internal, full.chassis, full.board, {}},
         kProductPart,
         sizeof(FruInfoRecord)},
    };
    for (const auto& c : cases) {
        const Image image = fru_test::BuildImage(c.layout);
        FruInfoRecord r = Dirty();
        EXPECT_EQ(ParseIpmiFru(image.data(), &r), 1) << c.name;
        EXPECT_TRUE(ZeroBetween(r, c.zeroFrom, c.zeroTo)) << c.name;
        EXPECT_EQ(r.bHeaderOk, 1u) << c.name;
    }

    // With no areas the header is 1, six zeros and the checksum 0xFF. It is still a good header,
    // so the call succeeds and everything behind the header part is zero.
    const Image headerOnly = fru_test::BuildImage({});
    FruInfoRecord r = Dirty();
    EXPECT_EQ(ParseIpmiFru(headerOnly.data(), &r), 1);
    EXPECT_TRUE(ZeroBetween(r, kInternalPart, sizeof r));
}

// One bad area turns the return value to 0, yet the record stays usable: the caller has to look at
// the per-area flags to see what was decoded.
TEST(FruParse, AreaWithBadChecksumIsZeroedOthersStillDecoded) {
    const Layout full = FullLayout();
    const struct {
        const char* name;
        int headerByte;  // which area's checksum is broken
        std::size_t zeroFrom, zeroTo;
    } cases[] = {
        {"internal-use", 1, kInternalPart, kChassisPart},
        {"chassis", 2, kChassisPart, kBoardPart},
        {"board", 3, kBoardPart, kProductPart},
        {"product", 4, kProductPart, sizeof(FruInfoRecord)},
    };
    for (const auto& c : cases) {
        Image image = fru_test::BuildImage(full);
        // Offset 2 lies in each of the four areas and is neither a length byte nor the checksum:
        // the first data byte of the internal-use area, the type of the chassis area, the language
        // of the other two. Flipping one bit there spoils the sum without changing which bytes are
        // summed.
        image[image[c.headerByte] * 8 + 2] ^= 0x40;  // a byte inside that area
        FruInfoRecord r = Dirty();
        EXPECT_EQ(ParseIpmiFru(image.data(), &r), 0) << c.name;
        EXPECT_TRUE(ZeroBetween(r, c.zeroFrom, c.zeroTo)) << c.name;
        EXPECT_EQ(r.bHeaderOk, 1u) << c.name;
        // The board and product texts are checked unless they belong to the broken area. This
        // shows that a failure in an earlier area does not stop the ones after it.
        if (c.headerByte != 3) {
            EXPECT_EQ(r.bBoardOk, 1u) << c.name;
            ExpectBoardTexts(r);
        }
        if (c.headerByte != 4) {
            EXPECT_EQ(r.bProductOk, 1u) << c.name;
            ExpectProductTexts(r);
        }
    }
}

// A chassis area of zeros but for its length and checksum decodes, empty; an
// erased one (all zeros, so no length either) is bad.
TEST(FruParse, ErasedAreaIsBad) {
    Layout layout = FullLayout();
    layout.chassis = Bytes(24, 0);
    layout.chassis[1] = 3;
    // The length 3 and the checksum 0xFD add up to 256, so the area passes. Its zero type/length
    // bytes then read as fields of length 0, which gives empty strings.
    layout.chassis[23] = static_cast<uint8_t>(0x100 - 3);
    Image image = fru_test::BuildImage(layout);
    FruInfoRecord r;
    ASSERT_EQ(ParseIpmiFru(image.data(), &r), 1);
    EXPECT_EQ(r.bChassisOk, 1u);
    EXPECT_STREQ(r.ChassisPartNumber, "");

    // Wipes the 24 chassis bytes in the finished image, at byte 32. The header still points there,
    // so the area counts as present but bad, not as absent. Reusing r also shows that bChassisOk
    // from the first call does not survive.
    std::fill(image.begin() + image[2] * 8, image.begin() + image[2] * 8 + 24, 0);
    EXPECT_EQ(ParseIpmiFru(image.data(), &r), 0);
    EXPECT_EQ(r.bChassisOk, 0u);
    EXPECT_EQ(r.bBoardOk, 1u);
}

TEST(FruParse, EndOfFieldsMarkerLeavesTheRestEmpty) {
    Layout layout = FullLayout();
    layout.board = fru_test::BoardArea({"QARN", "QB-41", "BSN123", "BPN456", "FILE1"});
    // No fields leaves 3 leading bytes, the end marker, 3 bytes of padding and the checksum, 8 in
    // all. Such an area is good, so bProductOk is 1 while its texts are empty.
    layout.product = fru_test::ProductArea({});
    // Stale text after the marker must not be read as fields.
    layout.chassis = fru_test::CloseArea(fru_test::Cat(
        {{1, 0, 0x17}, fru_test::Field("CP-100"), {fru_test::kEnd}, fru_test::Field("STALE")}));
    const Image image = fru_test::BuildImage(layout);
    FruInfoRecord r;
    ASSERT_EQ(ParseIpmiFru(image.data(), &r), 1);
    ExpectTexts({{r.BoardFruFileId, "FILE1"},
                 {r.BoardCustom1, ""},
                 {r.BoardCustom2, ""},
                 {r.ChassisPartNumber, "CP-100"},
                 {r.ChassisSerialNumber, ""},
                 {r.ProductManufacturer, ""},
                 {r.ProductFruFileId, ""}});
    EXPECT_EQ(r.bProductOk, 1u);
}

// Storing and advancing use different lengths: 49 characters are kept, but the next field starts
// after all 53. If the decoder advanced by the kept length, ProductPartNumber would begin with the
// four remaining letters.
TEST(FruParse, LongFieldKeeps49BytesAndTheNextFieldFollowsIt) {
    const std::string long53(53, 'L');
    Layout layout = FullLayout();
    layout.product = fru_test::ProductArea({"QARN", long53, "PN-9"});
    // Byte 8 of the area is the second field's type/length byte, behind 3 leading bytes and the 5
    // bytes of "QARN". 0xC0 | 53 is 0xF5, so the length still fits into the low six bits and the
    // type bits are intact.
    ASSERT_EQ(layout.product[3 + 1 + 4], 0xF5);
    const Image image = fru_test::BuildImage(layout);
    FruInfoRecord r;
    ASSERT_EQ(ParseIpmiFru(image.data(), &r), 1);
    EXPECT_EQ(std::string(r.ProductName), std::string(49, 'L'));
    EXPECT_STREQ(r.ProductPartNumber, "PN-9");
    EXPECT_STREQ(r.ProductVersionText, "");
}

// Binary, BCD plus and 6-bit packed fields are stored as the bytes they are;
// the type bits only carry the length.
TEST(FruParse, TypeBitsAreIgnored) {
    const Bytes fields = fru_test::Cat({
        fru_test::Field("\x01\x02", 0x00),      // binary
        fru_test::Field("12-3", 0x40),          // BCD plus
        fru_test::Field("\x29\xDC\xA6", 0x80),  // 6-bit packed
        fru_test::Field("ab"),
        {fru_test::kEnd},
    });
    Layout layout = FullLayout();
    layout.product = fru_test::CloseArea(fru_test::Cat({{1, 0, 25}, fields}));
    const Image image = fru_test::BuildImage(layout);
    FruInfoRecord r;
    ASSERT_EQ(ParseIpmiFru(image.data(), &r), 1);
    ExpectTexts({{r.ProductManufacturer, "\x01\x02"},
                 {r.ProductName, "12-3"},
                 {r.ProductPartNumber, "\x29\xDC\xA6"},
                 {r.ProductVersionText, "ab"}});
}

// nInternalLen reports the full area even when the data is cut. For 157 data bytes the area is 2 +
// 157 + 1 = 160 bytes long, and the record keeps the first 128 of them. The 125-byte case has an
// area of exactly 128 bytes and must not take in its checksum as data.
TEST(FruParse, InternalUseAreaKeepsAt128DataBytes) {
    const struct {
        std::size_t dataBytes;
        uint32_t wantLen;
        int wantKept;
    } cases[] = {
        {5, 8, 5}, {125, 128, 125}, {157, 160, 128},  // byte 0 is 20
    };
    for (const auto& c : cases) {
        Layout layout;
        layout.internal = fru_test::InternalArea(c.dataBytes, 0x20);
        ASSERT_EQ(layout.internal.size(), c.wantLen);
        const Image image = fru_test::BuildImage(layout);
        FruInfoRecord r = Dirty();
        ASSERT_EQ(ParseIpmiFru(image.data(), &r), 1) << c.dataBytes;
        EXPECT_EQ(r.nInternalLen, c.wantLen);
        for (int i = 0; i < kFruInternalMax; ++i) {
            EXPECT_EQ(r.Internal[i], i < c.wantKept ? 0x40 + i : 0)
                << c.dataBytes << " data bytes, byte " << i;
        }
        EXPECT_EQ(r.bChassisOk, 0u);
    }
}

// The checksum counts (units x 8) modulo 256: an area of 32 units checks no
// bytes at all, and is bad.
TEST(FruParse, AreaOf256BytesFailsItsChecksum) {
    Image image = fru_test::BuildImage({});
    image[3] = 1;  // board area at byte 8
    // The board offset was written after BuildImage had summed the header. Without a new checksum
    // the call would return 0 because of the header, and the area would not be tested at all.
    fru_test::ResumHeader(image);
    image[8] = 1;
    image[9] = 32;
    image[10] = 25;
    image[14] = fru_test::kEnd;
    FruInfoRecord r;
    EXPECT_EQ(ParseIpmiFru(image.data(), &r), 0);
    EXPECT_EQ(r.bBoardOk, 0u);
}

// Offsets and lengths come from the EEPROM, so they may point anywhere.
TEST(FruParse, AreasAndFieldsStayInsideTheImage) {
    FruInfoRecord r;

    // Header offsets past the 256 bytes.
    for (uint8_t offset : {32, 33, 200, 255}) {
        // Offset 32 means byte 256, the first one past the image, and 255 means byte 2040. Each is
        // tried in all four header positions, since each area is located through its own header
        // byte.
        for (int headerByte = 1; headerByte <= 4; ++headerByte) {
            Image image = fru_test::BuildImage(FullLayout());
            image[headerByte] = offset;
            fru_test::ResumHeader(image);
            EXPECT_EQ(ParseIpmiFru(image.data(), &r), 0)
                << "offset " << int{offset} << " in header byte " << headerByte;
        }
    }

    // A product area whose checksum range runs past the valid bytes given.
    const Image full = fru_test::BuildImage(FullLayout());
    // Start plus length, both in units of 8 bytes: 13 * 8 + 6 * 8 = 152. At exactly 152 valid
    // bytes the area is accepted; at 151 its checksum byte is missing and it is rejected, while
    // the board area before it still decodes.
    const std::size_t productEnd = full[4] * 8 + full[full[4] * 8 + 1] * 8;
    ASSERT_EQ(ParseIpmiFru(full.data(), &r, productEnd), 1);
    ExpectProductTexts(r);
    EXPECT_EQ(ParseIpmiFru(full.data(), &r, productEnd - 1), 0);
    EXPECT_EQ(r.bProductOk, 0u);
    EXPECT_EQ(r.bBoardOk, 1u);
}

// The driver may hand over only the bytes it read: each area counts exactly
// when its checksum range lies within them.
TEST(FruParse, EveryTruncationOfAnImage) {
    const Image full = fru_test::BuildImage(FullLayout());
    const auto areaEnd = [&](int headerByte) {
        const std::size_t start = full[headerByte] * 8;
        // The internal-use area has its length in byte 0, the other three in byte 1. The ends come
        // out as 32, 56, 104 and 152, and these are the lengths at which the expected flags below
        // switch.
        return start + full[start + (headerByte == 1 ? 0 : 1)] * 8;
    };
    for (std::size_t len = 0; len <= full.size(); ++len) {
        // A vector of exactly len bytes lets a memory checker catch a read past the given length,
        // which the full array would hide. For len 0 its data() may be null.
        const std::vector<uint8_t> bytes(full.begin(), full.begin() + len);  // nothing beyond
        FruInfoRecord r;
        const int32_t result = ParseIpmiFru(bytes.data(), &r, len);
        EXPECT_EQ(result, len >= areaEnd(4) ? 1 : 0) << len << " bytes";
        EXPECT_EQ(r.bHeaderOk, len >= 8 ? 1u : 0u) << len << " bytes";
        EXPECT_EQ(r.nInternalLen, len >= areaEnd(1) ? 24u : 0u) << len << " bytes";
        EXPECT_EQ(r.bChassisOk, len >= areaEnd(2) ? 1u : 0u) << len << " bytes";
        EXPECT_EQ(r.bBoardOk, len >= areaEnd(3) ? 1u : 0u) << len << " bytes";
        EXPECT_EQ(r.bProductOk, len >= areaEnd(4) ? 1u : 0u) << len << " bytes";
    }
}

// A field whose length runs past its area ends at the area's end, and one
// that runs past the image ends at the image's end.
TEST(FruParse, FieldRunningPastItsAreaOrTheImageIsCut) {
    // Chassis area of 16 bytes whose part number claims 40: the 11 letters and
    // the checksum byte are inside the area, the board area after it is not.
    Layout layout = FullLayout();
    // 0xC0 | 40 claims 40 characters, but from byte 4 on the area has just 12 bytes left.
    // CloseArea is not used here because it would overwrite the length and pad, while this area
    // has to be exactly 4 + 11 + 1 = 16 bytes.
    Bytes chassis = fru_test::Cat({{1, 2, 0x17, 0xC0 | 40}, Bytes(11, 0)});
    for (int i = 0; i < 11; ++i) {
        chassis[4 + i] = static_cast<uint8_t>('A' + i);
    }
    chassis.push_back(fru_test::ZeroSum(chassis.data(), chassis.size()));
    ASSERT_EQ(chassis.size(), 16u);
    layout.chassis = chassis;
    const Image image = fru_test::BuildImage(layout);
    FruInfoRecord r;
    ASSERT_EQ(ParseIpmiFru(image.data(), &r), 1);
    EXPECT_EQ(std::memcmp(r.ChassisPartNumber, "ABCDEFGHIJK", 11), 0);
    // The checksum is 0xFC here and lands in the text as its twelfth character. The cast is needed
    // because char may be signed, and 0xFC would then compare as -4.
    EXPECT_EQ(static_cast<uint8_t>(r.ChassisPartNumber[11]), chassis[15]);
    EXPECT_EQ(r.ChassisPartNumber[12], '\0');
    EXPECT_STREQ(r.ChassisSerialNumber, "");
    ExpectBoardTexts(r);

    // A board area in the image's last 8 bytes whose length byte says 33
    // units (264 bytes, checked as 8): its field of 30 bytes stops at byte 256.
    Image edge{};
    edge[0] = 1;
    edge[3] = 31;
    fru_test::ResumHeader(edge);
    // 33 * 8 = 264 is 8 modulo 256, so these eight bytes are what gets summed; the 0x8D among the
    // date bytes brings the sum to 512 and so to zero. The field's length byte is at 254, which
    // leaves one byte of text, the 'Z' at 255.
    const uint8_t board[8] = {1, 33, 25, 0x8D, 0, 0, 0xC0 | 30, 'Z'};
    std::memcpy(edge.data() + 248, board, sizeof board);
    ASSERT_EQ(CheckCheckSum(board, sizeof board), 1);
    ASSERT_EQ(ParseIpmiFru(edge.data(), &r), 1);
    EXPECT_EQ(r.BoardLength, 33);
    EXPECT_STREQ(r.BoardManufacturer, "Z");
    EXPECT_STREQ(r.BoardProductName, "");
}

TEST(FruTotalLength, FromTheFirstBytes) {
    const Image full = fru_test::BuildImage(FullLayout());
    Image noInternal = fru_test::BuildImage({{}, FullLayout().chassis, {}, {}});
    Image bad = full;
    bad[7] ^= 0xFF;
    Image farInternal = full;  // internal-use area moved past the first 10 bytes
    farInternal[1] = 2;
    // The internal-use area is now looked for at byte 16, so its total is read from byte 17, an
    // ordinary data byte with value 0x47. With 10 bytes given that is out of reach, and the answer
    // is 0, the same as for an absent area; -1 is kept for a bad header.
    fru_test::ResumHeader(farInternal);

    const struct {
        const char* name;
        const Image* image;
        std::size_t len;
        int32_t want;
    } cases[] = {
        {"good header and internal-use area", &full, 10, 0x1C},
        {"no internal-use area", &noInternal, 10, 0},
        {"bad header", &bad, 10, -1},
        {"header cut short", &full, 5, -1},
        {"total length byte beyond the bytes read", &farInternal, 10, 0},
        {"total length byte within the bytes read", &farInternal, 256, full[2 * 8 + 1]},
    };
    for (const auto& c : cases) {
        FruInfoRecord r = Dirty();
        EXPECT_EQ(GetFruTotalLength(c.image->data(), &r, c.len), c.want) << c.name;
        EXPECT_EQ(r.bHeaderOk, c.want == -1 ? 0u : 1u) << c.name;
        // The header is copied into the record when it is good and zeroed when it is not. Starting
        // from a dirty record makes both outcomes visible.
        EXPECT_EQ(std::memcmp(r.Header, c.want == -1 ? kZeroRecord.Header : c.image->data(), 8), 0)
            << c.name;
    }
}

// A block is good when its bytes sum to zero modulo 256 and at least one of them is nonzero.
// GetCheckSum has no such exception: for eight 0xFF bytes the sum is 0x7F8, so the byte that
// completes it is 0x08.
TEST(FruChecksum, SumsToZeroAndErasedBlocksAreBad) {
    const struct {
        Bytes block;
        int32_t check;
        uint8_t sum;
    } cases[] = {
        {{}, 0, 0x00},
        {{0, 0, 0, 0}, 0, 0x00},
        {{0x01, 0xFF}, 1, 0x00},
        {{0x01, 0x02, 0x03}, 0, 0xFA},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0, 0x08},
        {{0x80, 0x80}, 1, 0x00},
        {{0x00, 0x10, 0xF0}, 1, 0x00},
    };
    for (const auto& c : cases) {
        const auto n = static_cast<uint8_t>(c.block.size());
        EXPECT_EQ(CheckCheckSum(c.block.data(), n), c.check) << testing::PrintToString(c.block);
        EXPECT_EQ(GetCheckSum(c.block.data(), n), c.sum) << testing::PrintToString(c.block);
    }
    // The count is 8 bits: 256 bytes check as none.
    const Bytes ones(256, 1);
    // The 256 ones do sum to zero modulo 256 and would pass if they were counted. The cast turns
    // 256 into 0, so no byte is looked at and the block is bad.
    EXPECT_EQ(CheckCheckSum(ones.data(), static_cast<uint8_t>(ones.size())), 0);
}

}  // namespace
}  // namespace qarn
