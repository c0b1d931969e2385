// Each profile's BIOS area and chips must lead the driver's detection to the
// profile's model row. The walk and the rules below are transcribed from how
// the BIOS table is read and how the model is found, independently of the
// board's own builder.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "sim/board.h"

namespace qarn::sim {
namespace {

// Means "no row". It lies outside 0..34, and 0 could not serve because row 0 is a real model.
constexpr int kNone = 9999;

// The model table's names, by row.
const char* const kModelNames[35] = {
    "Wren",      "FinchA",    "FinchB",    "FinchC",    "Halvor",   "Malvec",    "Dorvan",
    "Kelmo",     "Halvor-P",  "Malvec-P",  "QB-62",     "Burdan-P", "QB-65",     "Clevan",
    "Fenrow",    "Fenrow-M",  "QB-61",     "QB-64",     "QB-41",    "Bristan",   "Bristan",
    "Bristan-N", "Bristan-N", "Fennoc-N",  "Nethro",    "Sedmor",   "QB-45",     "QB-24",
    "Tansel",    "QB-44",     "Fenrow-M2", "Sedmor-N2", "QB-51",    "Nethro-N2", "QB-42",
};

// The board FRU location table: board name, channel, 8-bit read address.
struct FruLocation {
    const char* board;
    int channel;
    int address;
};
// Names are compared whole, after blanks are removed from the board's own string. Addresses
// include the read bit, which ChipAt ignores: 0xA9 finds a chip declared at 0xA8.
const FruLocation kFruLocations[] = {
    {"QB-15", 0, 0xA9}, {"QB-14", 0, 0xA9}, {"QB-12", 0, 0xA9}, {"QB-63", 0, 0xA9},
    {"QB-62", 0, 0xA1}, {"QB-65", 0, 0xA1}, {"QB-25", 0, 0xA9}, {"QB-21", 0, 0xA9},
    {"QB-64", 0, 0xA1}, {"QB-61", 0, 0xA1}, {"QB-41", 2, 0xA1}, {"QB-22", 0, 0xA1},
    {"QB-43", 0, 0xA5}, {"QB-45", 0, 0xA5}, {"QB-24", 0, 0xA1}, {"QB-23", 0, 0xA1},
    {"QB-44", 0, 0xA5}, {"QB-51", 0, 0xA5}, {"QB42", 2, 0xA1},
};

// The first match wins. "Bristan" is both row 19 and row 20, so the name alone gives 19, and
// "Bristan-N" likewise gives 21; PowerCageVariant settles the rest. An empty name matches nothing.
int ModelByName(const std::string& name) {
    for (int i = 0; i < 35; ++i) {
        if (!name.empty() && name == kModelNames[i])
            return i;
    }
    return kNone;
}

// The DMI table as the BIOS reader walks it: anchor "_DMI_" in the F
// segment, the table right after it, the structure count in anchor byte 12.
class DmiWalk {
  public:
    // Keeps a pointer into the board's memory, so the board must outlive the walk. The first
    // anchor found is used, and the loop bound keeps the five compared bytes inside the area.
    explicit DmiWalk(const Board& board) {
        image_ = board.PhysMemory(kBiosAreaBase, kBiosAreaSize);
        if (!image_)
            return;
        for (uint32_t i = 0; i + 5 <= kBiosAreaSize; ++i) {
            if (std::memcmp(image_ + i, "_DMI_", 5) == 0) {
                anchor_ = i;
                break;
            }
        }
    }
    bool found() const { return anchor_ != kNoAnchor; }

    // Offsets of the structures, in table order, at most the anchor's count.
    std::vector<uint32_t> Structures() const {
        std::vector<uint32_t> out;
        if (!found())
            return out;
        // The count is an upper limit: the walk also stops when Next finds no further structure.
        uint32_t count = image_[anchor_ + 12];
        uint32_t s = First();
        while (s != kNoAnchor && out.size() < count) {
            out.push_back(s);
            s = Next(s);
        }
        return out;
    }
    // The byte at the offset is not text but the number of a string stored after the structure.
    // Only the first structure of the type is consulted, and a missing one gives an empty string.
    std::string String(uint8_t type, uint8_t offset) const {
        for (uint32_t s : Structures()) {
            if (image_[s] == type)
                return StringAt(s, image_[s + offset]);
        }
        return "";
    }
    uint8_t Byte(uint32_t s, uint8_t offset) const { return image_[s + offset]; }

  private:
    static constexpr uint32_t kNoAnchor = UINT32_MAX;

    // An index past the end counts as not zero, so the scans below cannot run off the area on a
    // match.
    bool Zero(uint32_t i) const { return i < kBiosAreaSize && image_[i] == 0; }

    // Finds the first pair of zero bytes after the anchor, then the last zero before a nonzero
    // byte. That last zero is itself the start of the table: the first structure has type 0 and
    // its length byte follows. With zeros at 20 to 23 and a length at 24, the result is 23.
    uint32_t First() const {
        for (uint32_t i = anchor_; i < anchor_ + 100; ++i) {
            if (Zero(i) && Zero(i + 1)) {
                for (uint32_t j = i; j < i + 32; ++j) {
                    if (Zero(j) && !Zero(j + 1) && j + 1 < kBiosAreaSize)
                        return j;
                }
                return kNoAnchor;
            }
        }
        return kNoAnchor;
    }
    // Skips the structure's fixed part by its length byte, then looks for the two zeros that close
    // its strings. For a structure at 100 with length 8 and zeros at 130 and 131, the scan starts
    // at 108 and returns 132. If 1000 bytes hold no such pair, another round goes on from there,
    // up to 32 rounds.
    uint32_t Next(uint32_t s) const {
        uint32_t i = s;
        for (int round = 0; round < 32; ++round) {
            i += image_[i + 1];
            for (uint32_t end = i + 1000; i < end && i + 2 < kBiosAreaSize; ++i) {
                if (Zero(i) && Zero(i + 1))
                    return i + 2;
            }
        }
        return kNoAnchor;
    }
    // Strings are numbered from 1 and 0 means none. Number 3 skips two strings past the fixed
    // part; an empty string met on the way marks the end of the set, so the number does not exist.
    std::string StringAt(uint32_t s, uint8_t number) const {
        if (number == 0)
            return "";
        uint32_t p = s + image_[s + 1];
        for (uint8_t n = 1; n < number; ++n) {
            if (image_[p] == 0)
                return "";
            p += static_cast<uint32_t>(std::strlen(reinterpret_cast<const char*>(image_ + p))) + 1;
        }
        return reinterpret_cast<const char*>(image_ + p);
    }

    const uint8_t* image_ = nullptr;
    uint32_t anchor_ = kNoAnchor;
};

// A chip of the profile at a channel and 8-bit address (read bit ignored).
const ProfileChip* ChipAt(const Profile& p, int channel, int address) {
    for (const ProfileChip& chip : p.chips) {
        std::optional<std::string> at = chip.Param("smbus");
        if (!at)
            continue;
        int ch = 0;
        unsigned addr = 0;
        // "0:0x5A" parses as channel 0, address 0x5A, since %x accepts the 0x prefix. Text that
        // does not yield both numbers is no match.
        if (std::sscanf(at->c_str(), "%d:%x", &ch, &addr) == 2 && ch == channel &&
            (addr & 0xFE) == (static_cast<unsigned>(address) & 0xFE))
            return &chip;
    }
    return nullptr;
}

// Rows 19 and 21 become 20 and 22 when a device answers at channel 2, 0x41.
int PowerCageVariant(const Profile& p, int id) {
    if ((id == 19 || id == 21) && ChipAt(p, 2, 0x41))
        return id + 1;
    return id;
}

int DetectByFru(const Profile& p, const DmiWalk& dmi) {
    std::string board = dmi.String(2, 5);
    std::erase(board, ' ');
    for (const FruLocation& loc : kFruLocations) {
        if (board.empty() || board != loc.board)
            continue;
        // Once the board name is in the table, its one location decides: with no chip there, or a
        // chip of another kind, this source gives no answer.
        const ProfileChip* eeprom = ChipAt(p, loc.channel, loc.address);
        if (!eeprom || eeprom->kind != "fru-eeprom")
            return kNone;
        int id = ModelByName(eeprom->Param("product").value_or(""));
        // The board product is only a fallback for an unknown product name, and its row is
        // returned without the power cage step.
        if (id == kNone)
            return ModelByName(eeprom->Param("board-product").value_or(""));
        return PowerCageVariant(p, id);
    }
    return kNone;
}

// The system product (type 1) goes before the board product (type 2), and only the former is
// adjusted for the power cage.
int DetectByDmi(const Profile& p, const DmiWalk& dmi) {
    int id = ModelByName(dmi.String(1, 5));
    if (id != kNone)
        return PowerCageVariant(p, id);
    return ModelByName(dmi.String(2, 5));
}

// The backplane's presence is all this source knows, so it can only ever answer row 3.
int DetectFinch(const Profile& p) {
    for (const ProfileChip& chip : p.chips) {
        if (chip.kind == "backplane-finch")
            return 3;
    }
    return kNone;
}

// The model row the driver runs with: no source found leaves row 0.
int DetectModel(const Profile& p, const DmiWalk& dmi) {
    // The order is a priority: a later source is asked only when the earlier ones gave kNone.
    int id = DetectByFru(p, dmi);
    if (id == kNone)
        id = DetectByDmi(p, dmi);
    if (id == kNone)
        id = DetectFinch(p);
    return id == kNone ? 0 : id;
}

// A failed load is recorded here without ending the test, so callers check the pointer before
// using it.
std::unique_ptr<Board> LoadBoard(const std::string& name) {
    std::string error;
    std::unique_ptr<Board> board = Board::Load(name, Clock::Mode::kVirtual, &error);
    EXPECT_TRUE(board) << name << ": " << error;
    return board;
}

TEST(Detection, EveryModelRowHasOneProfileDetectedAsIt) {
    std::map<int, std::string> byId;
    for (const std::string& name : ProfileNames()) {
        std::unique_ptr<Board> board = LoadBoard(name);
        ASSERT_TRUE(board);
        const Profile& p = board->profile();
        ASSERT_GE(p.modelId, 0) << name;
        ASSERT_LT(p.modelId, 35) << name;
        EXPECT_EQ(p.model, kModelNames[p.modelId]) << name;
        DmiWalk dmi(*board);
        ASSERT_TRUE(dmi.found()) << name;
        // The board-maker check at load: a manufacturer text beginning "MORVATH".
        EXPECT_EQ(dmi.String(2, 4).substr(0, 7), "MORVATH") << name;
        EXPECT_EQ(DetectModel(p, dmi), p.modelId) << name;
        // Each source that names a model names this one.
        for (int id : {DetectByFru(p, dmi), DetectByDmi(p, dmi)}) {
            // A source may stay silent, but one that answers must not contradict the profile, even
            // where DetectModel would never reach it.
            if (id != kNone) {
                EXPECT_EQ(id, p.modelId) << name;
            }
        }
        // The default profile is kept out of the map, so the others must fill all 35 rows by
        // themselves. emplace reports false when a row is already taken.
        if (name != "default") {
            EXPECT_TRUE(byId.emplace(p.modelId, name).second)
                << name << " and " << byId[p.modelId] << " are both row " << p.modelId;
        }
    }
    EXPECT_EQ(byId.size(), 35u);
}

// The DMI name is the same with and without the device, 19 or 21, so the final row shows that the
// device alone makes the difference.
TEST(Detection, PowerCageVariantsTurnOnTheDeviceAtChannelTwo) {
    struct Case {
        const char* profile;
        int byDmiName;
        int detected;
    } cases[] = {
        {"bristan", 19, 19},
        {"bristan-cage3", 19, 20},
        {"bristan-n", 21, 21},
        {"bristan-n-cage3", 21, 22},
    };
    for (const Case& c : cases) {
        std::unique_ptr<Board> board = LoadBoard(c.profile);
        ASSERT_TRUE(board);
        DmiWalk dmi(*board);
        EXPECT_EQ(ModelByName(dmi.String(1, 5)), c.byDmiName) << c.profile;
        EXPECT_EQ(DetectModel(board->profile(), dmi), c.detected) << c.profile;
    }
}

TEST(Detection, ProcessorStructuresFollowTheProfile) {
    struct Case {
        const char* profile;
        int structures;
        unsigned populatedMask;
    } cases[] = {{"default", 2, 0x3}, {"kelmo", 2, 0x1}};
    for (const Case& c : cases) {
        std::unique_ptr<Board> board = LoadBoard(c.profile);
        ASSERT_TRUE(board);
        DmiWalk dmi(*board);
        int count = 0;
        unsigned mask = 0;
        for (uint32_t s : dmi.Structures()) {
            if (dmi.Byte(s, 0) != 4)
                continue;
            // In the processor status byte, 0x40 marks a populated socket and the low bits hold 1
            // for an enabled processor, so both are required. count rises for unpopulated sockets
            // too, which ties each bit to its structure's position: kelmo has two structures and
            // only the first populated, hence 0x1.
            if ((dmi.Byte(s, 0x18) & 0x41) == 0x41)
                mask |= 1u << count;
            ++count;
        }
        EXPECT_EQ(count, c.structures) << c.profile;
        EXPECT_EQ(mask, c.populatedMask) << c.profile;
    }
}

}  // namespace
}  // namespace qarn::sim
