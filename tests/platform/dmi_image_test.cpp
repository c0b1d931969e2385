/*
 * Builds synthetic BIOS segments of 64 KiB with DmiImage and checks the raw bytes: the anchor
 * record, the structure table behind it and the strings that close each structure. The tests that
 * build an image add structures, adjust layout settings, call Build and look into the returned
 * vector directly, without a reader. Build leaves the DmiImage usable, so one object can be
 * changed and built again.
 */
#include "sim/dmi_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

using namespace std::string_literals;

namespace qarn::sim {
namespace {

uint16_t Word(const std::vector<uint8_t>& b, std::size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// Joins two little-endian halves, low one first: 0x0010 and 0x000F give 0xF0010. The high half is
// widened to unsigned 32 bits before the shift, so a set top bit stays a value bit.
uint32_t Dword(const std::vector<uint8_t>& b, std::size_t at) {
    return Word(b, at) | uint32_t{Word(b, at + 2)} << 16;
}

TEST(DmiImageBuilder, LaysOutAnchorRecordAndTable) {
    DmiImage dmi;
    dmi.AddBiosInfo("MORVATH", "QB62.1.07");
    const int board = dmi.AddBaseBoard("MORVATH", "QB-62");
    const DmiImageBytes image = dmi.Build();
    const std::vector<uint8_t>& b = image.bytes;

    ASSERT_EQ(image.base, 0xF0000u);
    ASSERT_EQ(b.size(), 0x10000u);
    const uint32_t a = image.anchorOffset;
    EXPECT_EQ(a, kDmiDefaultAnchorOffset);
    EXPECT_EQ(std::memcmp(&b[a], "_DMI_", 5), 0);
    uint8_t sum = 0;
    for (uint32_t i = 0; i < kDmiAnchorLength; ++i) {
        sum = static_cast<uint8_t>(sum + b[a + i]);
    }
    EXPECT_EQ(sum, 0);
    // The table follows the record after one zero byte, on the next paragraph.
    EXPECT_EQ(image.tableOffset, a + 16);
    EXPECT_EQ(b[a + 15], 0);
    EXPECT_EQ(Word(b, a + 6), image.tableLength);
    EXPECT_EQ(Dword(b, a + 8), image.base + image.tableOffset);
    EXPECT_EQ(Word(b, a + 12), 3);  // BIOS, base board, end of table
    EXPECT_EQ(image.structureCount, 3);

    // Each structure opens with type, length and a two-byte handle, and its string fields hold
    // 1-based numbers of the strings behind it. Here 18 fixed bytes, 8 + 10 bytes of strings and
    // the closing zero make 37. The s suffix keeps the embedded zeros.
    const std::string bios =
        "\x00\x12\x00\x00\x01\x02\x00\xE0\x00\x07"
        "\x00\x00\x00\x00\x00\x00\x00\x00"
        "MORVATH\0QB62.1.07\0\0"s;
    const std::string base = "\x02\x08\x01\x00\x01\x02\x00\x00MORVATH\0QB-62\0\0"s;
    const std::string end = "\x7F\x04\x02\x00\x00\x00"s;
    const std::string table = bios + base + end;
    ASSERT_EQ(image.tableLength, table.size());
    EXPECT_EQ(
        std::string(b.begin() + image.tableOffset, b.begin() + image.tableOffset + table.size()),
        table);
    EXPECT_EQ(board, 1);
}

TEST(DmiImageBuilder, FieldsPastTheLengthLengthenTheStructure) {
    DmiImage dmi;
    dmi.AddBiosInfo("V", "1");
    const int h = dmi.AddStructure(0x80, 4);
    // Writing at offset 6 stretches the length from 4 to 7; the untouched byte 5 stays 0.
    dmi.SetByte(h, 6, 0x55);
    dmi.SetString(h, 4, "s");
    dmi.SetEndOfTable(false);
    const DmiImageBytes image = dmi.Build();
    const std::string oem = "\x80\x07\x01\x00\x01\x00\x55s\0\0"s;
    const std::size_t at = image.tableOffset + image.tableLength - oem.size();
    EXPECT_EQ(std::string(image.bytes.begin() + at, image.bytes.begin() + at + oem.size()), oem);
}

TEST(DmiImageBuilder, LayoutSettings) {
    DmiImage dmi;
    dmi.AddBiosInfo("V", "1");
    dmi.SetEndOfTable(false);
    dmi.SetStructureCount(9);
    dmi.SetFill(0xFF);
    dmi.SetAnchorOffset(0x2000);
    const DmiImageBytes image = dmi.Build();
    EXPECT_EQ(image.bytes[0], 0xFF);
    EXPECT_EQ(image.bytes[0xFFFF], 0xFF);
    EXPECT_EQ(std::memcmp(&image.bytes[0x2000], "_DMI_", 5), 0);
    EXPECT_EQ(image.bytes[0x200C], 9);
    EXPECT_EQ(image.bytes[image.tableOffset + image.tableLength], 0xFF);  // no end structure

    // An anchor near the end keeps what fits of it and nothing past the window.
    dmi.SetAnchorOffset(0xFFFB);
    const DmiImageBytes cut = dmi.Build();
    EXPECT_EQ(cut.bytes.size(), 0x10000u);
    EXPECT_EQ(std::memcmp(&cut.bytes[0xFFFB], "_DMI_", 5), 0);

    dmi.SetAnchorPresent(false);
    dmi.SetAnchorOffset(0x2000);
    const DmiImageBytes none = dmi.Build();
    EXPECT_EQ(std::search(none.bytes.begin(), none.bytes.end(), "_DMI_", "_DMI_" + 5),
              none.bytes.end());
}

TEST(DmiImageBuilder, NoZeroPairInsideTheAnchorRecord) {
    // A table length whose low byte is 0 must not meet a zero checksum, or the
    // first structure would be looked for inside the record. The checksum
    // follows the table address, so some paragraph gives 0 for a 512-byte table.
    DmiImage dmi;
    const int h = dmi.AddBiosInfo("V", "1");
    // The BIOS structure takes 18 + 2 + 2 + 483 + 1 bytes and the end structure 6, together 512 or
    // 0x0200, so the low length byte is 0 right behind the checksum.
    dmi.AddString(h, std::string(482, 'x'));
    bool slack = false;
    for (uint32_t offset = 0; offset + 16 + 600 < kDmiWindowSize; offset += 16) {
        dmi.SetAnchorOffset(offset);
        const DmiImageBytes image = dmi.Build();
        ASSERT_GE(image.tableLength, 512u);
        // A length of 513 means the builder added a byte to break up a zero pair; seeing it once
        // proves the sweep reached that case.
        slack = slack || image.tableLength == 513;
        const uint8_t* a = &image.bytes[image.anchorOffset];
        for (uint32_t i = 5; i + 1 < kDmiAnchorLength; ++i) {
            ASSERT_FALSE(a[i] == 0 && a[i + 1] == 0) << "anchor " << offset << ", byte " << i;
        }
    }
    EXPECT_TRUE(slack);
}

TEST(DmiImageBuilder, MemorySizeCodes) {
    // The code is the base-2 logarithm of the megabytes: 128 is 2 to the 7th. One megabyte already
    // takes code 0, so an empty socket needs a code of its own.
    EXPECT_EQ(DmiImage::MemorySizeCode(0), kDmiSizeNotInstalled);
    EXPECT_EQ(DmiImage::MemorySizeCode(1), 0);
    EXPECT_EQ(DmiImage::MemorySizeCode(128), 7);
    EXPECT_EQ(DmiImage::MemorySizeCode(1024), 10);
}

}  // namespace
}  // namespace qarn::sim
