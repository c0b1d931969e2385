/*
 * Converts a raw thermistor byte to degrees and a mainboard name to a row number, both from
 * constant tables, so there is no shared state and no order of calls. The temperature is a direct
 * index; the name is a linear search that stops at the "#" row. Because the search returns a row
 * and not an entry, its result must be compared with kNoModel before it indexes g_MBFruAddr.
 */
#include "platform/board_tables.h"

#include "platform/sys_model.h"

namespace qarn {

// clang-format off
const int16_t ThermistorTable[256] = {
    100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100,  //   0
    100, 100, 100, 100, 100, 100, 100, 100, 100, 100,  99,  98,  96,  95,  93,  92,  //  16
     90,  89,  88,  87,  85,  84,  83,  82,  81,  80,  79,  78,  77,  76,  75,  74,  //  32
     73,  73,  72,  71,  70,  69,  69,  68,  67,  66,  66,  65,  64,  64,  63,  62,  //  48
     62,  61,  60,  60,  59,  58,  58,  57,  57,  56,  56,  55,  54,  54,  53,  53,  //  64
     52,  52,  51,  51,  50,  50,  49,  49,  48,  48,  47,  47,  46,  46,  45,  45,  //  80
     44,  44,  43,  43,  42,  42,  41,  41,  40,  40,  39,  39,  39,  38,  38,  37,  //  96
     37,  36,  36,  36,  35,  35,  34,  34,  34,  33,  33,  32,  32,  32,  31,  31,  // 112
     30,  30,  30,  29,  29,  28,  28,  27,  27,  27,  26,  26,  26,  25,  25,  25,  // 128
     24,  24,  24,  23,  23,  23,  22,  22,  21,  21,  21,  20,  20,  20,  19,  19,  // 144
     18,  18,  17,  17,  17,  16,  16,  16,  15,  15,  15,  14,  14,  14,  13,  13,  // 160
     13,  12,  12,  12,  11,  11,  10,  10,   9,   9,   9,   8,   8,   8,   7,   7,  // 176
      6,   6,   6,   5,   5,   4,   4,   4,   3,   3,   2,   2,   1,   1,   1,   0,  // 192
      0,  -1,  -1,  -2,  -2,  -3,  -3,  -4,  -4,  -5,  -5,  -6,  -6,  -6,  -7,  -7,  // 208
     -8,  -8,  -9,  -9, -10, -10, -10, -10, -10, -10, -10, -10, -10, -10, -10, -10,  // 224
    -10, -10, -10, -10, -10, -10, -10, -10, -10, -10, -10, -10, -10, -10, -10, -10,  // 240
};

// The row number is what GetFruAddrByMBName returns, so moving a row changes the result for its
// board. The "#" row has to stay last, as it is the search's only stop, and kMBFruRows must grow
// with the table.
const MBFruAddrEntry g_MBFruAddr[kMBFruRows + 1] = {
    {"QB-15", 0, 0xA9},
    {"QB-14", 0, 0xA9},
    {"QB-12", 0, 0xA9},
    {"QB-63", 0, 0xA9},
    {"QB-62", 0, 0xA1},
    {"QB-65", 0, 0xA1},
    {"QB-25", 0, 0xA9},
    {"QB-21", 0, 0xA9},
    {"QB-64", 0, 0xA1},
    {"QB-61", 0, 0xA1},
    {"QB-41", 2, 0xA1},
    {"QB-22", 0, 0xA1},
    {"QB-43", 0, 0xA5},
    {"QB-45", 0, 0xA5},
    {"QB-24", 0, 0xA1},
    {"QB-23", 0, 0xA1},
    {"QB-44", 0, 0xA5},
    {"QB-51", 0, 0xA5},
    {"QB42",  2, 0xA1},
    {"#",     0, 0x00},
};
// clang-format on

int32_t Trans2Temp(uint8_t raw) {
    // The 256 entries cover each uint8_t value, so no range check is needed; raw 80 gives 52, and
    // 228 and above give -10.
    return ThermistorTable[raw];
}

int32_t GetFruAddrByMBName(const char* name) {
    if (name == nullptr) {
        return kNoModel;
    }
    // A board name fills at most 9 characters, so a longer name matches no row
    // however it is cut; the copy keeps one character more to tell them apart.
    char board[sizeof(MBFruAddrEntry::szBoardName) + 1];
    std::size_t n = 0;
    // Stops at 10 kept characters, leaving room for the NUL; spaces are dropped without using up
    // room, so " QB - 15" becomes "QB-15".
    for (const char* p = name; *p != '\0' && n + 1 < sizeof board; ++p) {
        if (*p != ' ') {
            board[n++] = *p;
        }
    }
    board[n] = '\0';
    if (n == 0) {
        return kNoModel;
    }
    for (int32_t row = 0; g_MBFruAddr[row].szBoardName[0] != '#'; ++row) {
        const char* candidate = g_MBFruAddr[row].szBoardName;
        std::size_t i = 0;
        while (i < n && board[i] == candidate[i]) {
            ++i;
        }
        // Both texts must end together: "QB-4" runs out at i = 4 while "QB-41" still has '1'
        // there, so a prefix is no match.
        if (i == n && candidate[i] == '\0') {
            return row;
        }
    }
    return kNoModel;
}

}  // namespace qarn
