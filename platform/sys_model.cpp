/*
 * Keeps the table of system models and answers two questions about it: which id a model name has,
 * and what the selected model can do. The identity, backplane text and drive map of each row are
 * built at compile time from small helper functions. The capability words stay zero until
 * MODEL_SetModelParameters picks a row, stores its position in g_nSysModelIndex and fills that
 * row's words from a list of rules. A caller that starts from a name first gets the id from
 * MODEL_GetModelIdByModelName and then passes it on. The table and the index are shared global
 * state that the selection rewrites.
 */
#include "platform/sys_model.h"

#include <initializer_list>

namespace qarn {
namespace {

// Target ids of backplane 0-3 in bay order; missing bays and backplanes are 99.
struct DriveMap {
    int32_t id[kBackplanesPerModel][kBaysPerBackplane];
};

// Expands a short nested list into a full map, one inner list per backplane. For {{0, 1, 2}, {3,
// 4, 5}}, id[1][0] becomes 3, while id[0][3] and the whole of backplanes 2 and 3 keep kNoDrive.
constexpr DriveMap Bays(std::initializer_list<std::initializer_list<int32_t>> backplanes) {
    DriveMap map{};
    for (auto& backplane : map.id) {
        for (auto& bay : backplane) {
            // The fill has to come before the copy: the zeros from DriveMap{} would otherwise read
            // as target id 0, which is a real drive in most of the maps below.
            bay = kNoDrive;
        }
    }
    int bp = 0;
    for (const auto& bays : backplanes) {
        int bay = 0;
        for (int32_t target : bays) {
            // No bounds check is needed while the results are constexpr variables, because a list
            // with too many bays or backplanes would index past the array and fail to compile.
            map.id[bp][bay++] = target;
        }
        ++bp;
    }
    return map;
}

// Backplanes 2 and 3 carry the same list, so a target id alone does not identify a backplane: 13
// is bay 0 of both. The FinchB and FinchC maps repeat lists in the same way.
constexpr DriveMap kWrenBays =
    Bays({{15, 12, 11, 8, 3}, {14, 9, 6, 4, 1}, {13, 10, 5, 2, 0}, {13, 10, 5, 2, 0}});
constexpr DriveMap kFinchABays = Bays({{3, 11, 15}, {2, 10, 14}, {1, 9, 13}, {0, 8, 12}});
constexpr DriveMap kFinchBBays =
    Bays({{2, 6, 10, 14}, {2, 6, 10, 14}, {1, 5, 9, 13}, {0, 4, 8, 12}});
constexpr DriveMap kFinchCBays =
    Bays({{1, 3, 5, 9, 13}, {1, 3, 5, 9, 13}, {0, 2, 4, 8, 12}, {0, 2, 4, 8, 12}});
constexpr DriveMap kHeron1UBays = Bays({{0, 1, 2}});
constexpr DriveMap kHeron2UBays = Bays({{0, 1, 2}, {3, 4, 5}});
constexpr DriveMap kSixBays = Bays({{0, 1, 2, 3, 4, 5}});
constexpr DriveMap kFourBays = Bays({{0, 1, 2, 3}});
// The empty list still runs the fill, so a model without a backplane has kNoDrive in every bay,
// not zeros.
constexpr DriveMap kNoBays = Bays({});

constexpr char kWrenName[] = "QARN Hot-Swap SCA BackPlane Board WREN-A1";
constexpr char kFinchAName[] = "QARN Hot-Swap SCA BackPlane Board FINCH-A1";
constexpr char kFinchBName[] = "QARN Hot-Swap SCA BackPlane Board FINCH-B1";
constexpr char kFinchCName[] = "QARN Hot-Swap SCA BackPlane Board FINCH-C1";
constexpr char kHeron1UName[] = "QARN Hot-Swap SCA BackPlane Board HERON-1U";
constexpr char kHeron2UName[] = "QARN Hot-Swap SCA BackPlane Board HERON-2U";

// Copies at most size - 1 characters and zeroes the rest, so the field always ends in a NUL when
// size is at least 1. Longer text is cut without notice: "Wren" into 4 bytes gives "Wre".
constexpr void CopyText(char* out, std::size_t size, const char* text) {
    std::size_t i = 0;
    // Written as i + 1 < size because size - 1 would wrap round for a size of 0.
    for (; i + 1 < size && text[i] != '\0'; ++i) {
        out[i] = text[i];
    }
    for (; i < size; ++i) {
        out[i] = '\0';
    }
}

// One row as the table reads; the run-time words start at 0.
constexpr SysModelInfo Row(int32_t id, const char* name, int32_t mbIndex, int32_t bpType,
                           const char* bpName, const DriveMap& drives) {
    SysModelInfo info{};
    info.nModelId = id;
    info.nMBIndex = mbIndex;
    info.nBPType = bpType;
    CopyText(info.szModelName, sizeof info.szModelName, name);
    CopyText(info.szBPName, sizeof info.szBPName, bpName);
    for (int bp = 0; bp < kBackplanesPerModel; ++bp) {
        for (int bay = 0; bay < kBaysPerBackplane; ++bay) {
            info.nBPDriveID[bp][bay] = drives.id[bp][bay];
        }
    }
    return info;
}

}  // namespace

// clang-format off
constinit SysModelInfo g_SysModel[kSysModelCount] = {
    //  id  name         board  backplane    backplane text  drive map
    Row( 0, "Wren",        9999, BP_WREN,     kWrenName,      kWrenBays),
    Row( 1, "FinchA",      9999, BP_FINCH_A,  kFinchAName,    kFinchABays),
    Row( 2, "FinchB",      9999, BP_FINCH_B,  kFinchBName,    kFinchBBays),
    Row( 3, "FinchC",      9999, BP_FINCH_C,  kFinchCName,    kFinchCBays),
    Row( 4, "Halvor",         0, BP_HERON_1U, kHeron1UName,   kHeron1UBays),
    Row( 5, "Malvec",         0, BP_HERON_2U, kHeron2UName,   kHeron2UBays),
    Row( 6, "Dorvan",         1, BP_NONE,     "",             kNoBays),
    Row( 7, "Kelmo",          2, BP_NONE,     "",             kNoBays),
    Row( 8, "Halvor-P",       3, BP_HERON_1U, kHeron1UName,   kHeron1UBays),
    Row( 9, "Malvec-P",       3, BP_HERON_2U, kHeron2UName,   kHeron2UBays),
    Row(10, "QB-62",          4, BP_NONE,     "",             kNoBays),
    Row(11, "Burdan-P",       4, BP_FINCH_C,  kFinchCName,    kFinchCBays),
    Row(12, "QB-65",          5, BP_NONE,     "",             kNoBays),
    Row(13, "Clevan",         6, BP_NONE,     "",             kNoBays),
    Row(14, "Fenrow",         7, BP_NONE,     "",             kNoBays),
    Row(15, "Fenrow-M",       8, BP_NONE,     "",             kNoBays),
    Row(16, "QB-61",          9, BP_NONE,     "",             kNoBays),
    Row(17, "QB-64",         10, BP_NONE,     "",             kNoBays),
    Row(18, "QB-41",         11, BP_NONE,     "",             kNoBays),
    Row(19, "Bristan",        4, BP_NONE,     "",             kNoBays),
    Row(20, "Bristan",        4, BP_NONE,     "",             kNoBays),
    Row(21, "Bristan-N",      4, BP_CRANE,    "CRANE-K1",     kSixBays),
    Row(22, "Bristan-N",      4, BP_CRANE,    "CRANE-K1",     kSixBays),
    Row(23, "Fennoc-N",      12, BP_EGRET,    "EGRET-K1",     kFourBays),
    Row(24, "Nethro",        11, BP_CRANE,    "CRANE-K1",     kSixBays),
    Row(25, "Sedmor",        13, BP_EGRET,    "IBIS-K1",      kSixBays),
    Row(26, "QB-45",         14, BP_NONE,     "",             kNoBays),
    Row(27, "QB-24",         15, BP_NONE,     "",             kNoBays),
    Row(28, "Tansel",        16, BP_NONE,     "",             kNoBays),
    Row(29, "QB-44",         17, BP_NONE,     "",             kNoBays),
    Row(30, "Fenrow-M2",     18, BP_NONE,     "",             kNoBays),
    Row(31, "Sedmor-N2",     19, BP_EGRET,    "IBIS-K1",      kSixBays),
    Row(32, "QB-51",         20, BP_NONE,     "",             kNoBays),
    Row(33, "Nethro-N2",     21, BP_CRANE,    "CRANE-K1",     kSixBays),
    Row(34, "QB-42",         21, BP_NONE,     "",             kNoBays),
};
// clang-format on

int32_t g_nSysModelIndex = kInitialModelIndex;

namespace {

// A set of row ids written as the list reads, "0-3, 11, 19-22".
consteval uint64_t Rows(const char* list) {
    // Turns a row list into a bit set at compile time, bit n standing for row n: "0-3, 11" gives
    // 0xF | 0x800 = 0x80F. A list must end in a digit, since a number without digits reads as 0
    // and would add row 0.
    uint64_t set = 0;
    const char* p = list;
    while (*p != '\0') {
        while (*p == ' ' || *p == ',') {
            ++p;
        }
        int first = 0;
        while (*p >= '0' && *p <= '9') {
            first = first * 10 + (*p++ - '0');
        }
        // A single number is handled as a range of one, so "11" runs from 11 to 11.
        int last = first;
        if (*p == '-') {
            ++p;
            last = 0;
            while (*p >= '0' && *p <= '9') {
                last = last * 10 + (*p++ - '0');
            }
        }
        if (first > last || last >= kSysModelCount) {
            // The function is consteval, so reaching this throw stops the build and nothing is
            // thrown at run time. It catches reversed ranges such as "5-3" and rows beyond the
            // table.
            throw "row list out of range";
        }
        for (int row = first; row <= last; ++row) {
            set |= uint64_t{1} << row;
        }
    }
    return set;
}

// One assignment: store value in the capability word that the member pointer names, for the rows
// whose bits are set.
struct WordRule {
    int32_t ModelCaps::*word;
    int32_t value;
    uint64_t rows;
};

// One bit per row, so the table must stay below 64 rows: a shift by 64 is not a valid constant and
// would not compile.
constexpr uint64_t kAllRows = (uint64_t{1} << kSysModelCount) - 1;

// The run-time words, one line per word and value, applied in order; the
// three defaults come first so that the later lines override them.
// clang-format off
constexpr WordRule kWordRules[] = {
    {&ModelCaps::bMBFanSpeedGrade,  1, kAllRows},
    {&ModelCaps::nSystemFans,       3, kAllRows},
    {&ModelCaps::nASRType,          1, kAllRows},

    {&ModelCaps::bChassisIntrusion, 1, Rows("0-3, 11, 19-22, 24, 33")},
    {&ModelCaps::bBPPlus5V,         1, Rows("1-3, 11")},
    {&ModelCaps::bBPPlus12V,        1, Rows("1-3, 11")},
    {&ModelCaps::bBPFan1Speed,      1, Rows("1-3, 11, 21-24, 33")},
    {&ModelCaps::bBPFan2Speed,      1, Rows("1-3, 11, 23")},
    {&ModelCaps::bBPFanControl,     1, Rows("0")},
    {&ModelCaps::bBPLEDFan,         1, Rows("0, 3, 11")},
    {&ModelCaps::bBPFan1Status,     1, Rows("0-3, 11")},
    {&ModelCaps::bBPFan2Status,     1, Rows("0-3, 11")},
    {&ModelCaps::nBPDriveBays,      3, Rows("1, 4, 5, 8, 9")},
    {&ModelCaps::nBPDriveBays,      4, Rows("2, 23, 25, 31")},
    {&ModelCaps::nBPDriveBays,      5, Rows("0, 3, 11")},
    {&ModelCaps::nBPDriveBays,      6, Rows("21, 22, 24, 33")},
    {&ModelCaps::nBPFormFactor,     1, Rows("4, 8")},
    {&ModelCaps::nBPFormFactor,     2, Rows("5, 9")},
    {&ModelCaps::nPowerCageType,    1, Rows("5, 9")},
    {&ModelCaps::nPowerCageType,    2, Rows("19, 21")},
    {&ModelCaps::nPowerCageType,    3, Rows("20, 22, 24, 33")},
    {&ModelCaps::nPowerCageType,    4, Rows("23, 25, 31")},
    {&ModelCaps::nMsgLEDType,       1, Rows("7, 19-22, 24, 28, 33")},
    {&ModelCaps::nMsgLEDType,       2, Rows("13, 14")},
    {&ModelCaps::nMsgLEDType,       3, Rows("15")},
    {&ModelCaps::nMsgLEDType,       4, Rows("23, 25, 31")},
    {&ModelCaps::nLocatorLED,       1, Rows("23, 25, 31")},
    {&ModelCaps::nLocatorLED,       2, Rows("28")},
    {&ModelCaps::bFruMB,            1, Rows("4-13, 16-29, 31-34")},
    {&ModelCaps::bFruRiser,         1, Rows("5, 9")},
    {&ModelCaps::bFruBP2,           1, Rows("5, 9")},
    {&ModelCaps::bFruBP1,           1, Rows("4, 5, 8, 9, 21-25, 31, 33")},
    {&ModelCaps::bFruPowerPanel,    1, Rows("19-25, 31, 33")},
    {&ModelCaps::nBPStatusFamily,   1, Rows("4, 5, 8, 9")},
    {&ModelCaps::nBPStatusFamily,   2, Rows("21, 22, 24, 33")},
    {&ModelCaps::nBPStatusFamily,   3, Rows("23, 25, 31")},
    {&ModelCaps::bMBFanSpeedGrade,  0, Rows("13-15, 30, 32")},
    {&ModelCaps::nSystemFans,       2, Rows("15, 30")},
    {&ModelCaps::nSystemFans,       4, Rows("4, 5, 8-11, 16, 19-22, 32")},
    {&ModelCaps::nSystemFans,       5, Rows("18, 24, 33, 34")},
    {&ModelCaps::nSystemFans,       7, Rows("28")},
    {&ModelCaps::nSystemFans,      12, Rows("23, 25, 31")},
    {&ModelCaps::nFanLayout,        1, Rows("4, 5, 8, 9")},
    {&ModelCaps::nFanLayout,        2, Rows("10, 11, 16, 19-22")},
    {&ModelCaps::nFanLayout,        3, Rows("15, 30")},
    {&ModelCaps::nFanLayout,        4, Rows("18, 24, 33, 34")},
    {&ModelCaps::nFanLayout,        5, Rows("23")},
    {&ModelCaps::nFanLayout,        6, Rows("25, 31")},
    {&ModelCaps::nFanLayout,        7, Rows("28")},
    {&ModelCaps::nFanLayout,        8, Rows("32")},
    {&ModelCaps::nASRType,          0, Rows("13, 14")},
    {&ModelCaps::nASRType,          2, Rows("12, 17, 18, 23-29, 31, 33, 34")},
    {&ModelCaps::nFanDivisorScheme, 1, Rows("14, 15, 30")},
    {&ModelCaps::nFanDivisorScheme, 2, Rows("23, 25, 31")},
    {&ModelCaps::nFanDivisorScheme, 3, Rows("26")},
    {&ModelCaps::nFanDivisorScheme, 4, Rows("27")},
    {&ModelCaps::nFanDivisorScheme, 5, Rows("28")},
    {&ModelCaps::nFanDivisorScheme, 6, Rows("29")},
    {&ModelCaps::nFanDivisorScheme, 7, Rows("32")},
    {&ModelCaps::nCPUTempSensor,    2, Rows("26, 29")},
    {&ModelCaps::bVcore2AsVcore1,   1, Rows("18, 24-26, 29, 31-34")},
};
// clang-format on

}  // namespace

// Selects the row with this id and rebuilds its capability words. An unknown id leaves the current
// selection in place and rebuilds that row instead, and the result is 1 in both cases.
int32_t MODEL_SetModelParameters(int32_t modelId) {
    for (int i = 0; i < kSysModelCount; ++i) {
        if (g_SysModel[i].nModelId == modelId) {
            // The position is stored, not the id, because the rule bits count positions in the
            // table. Each id equals its position today; a reordered table would need its row lists
            // rewritten.
            g_nSysModelIndex = i;
            break;
        }
    }
    ModelCaps& caps = g_SysModel[g_nSysModelIndex].SysModelCaps;
    // Rules mention a word only for the rows they list, so the reset is what gives 0 to the
    // unlisted ones and clears values left from before.
    caps = ModelCaps{};
    // The one must be 64 bits wide, as rows 32 to 34 lie beyond a 32-bit shift.
    const uint64_t row = uint64_t{1} << g_nSysModelIndex;
    // Every matching rule is applied and the last one wins. Row 15 first gets nSystemFans 3 and
    // bMBFanSpeedGrade 1 from the defaults, then 2 and 0 from later lines, while its nASRType
    // stays 1.
    for (const WordRule& rule : kWordRules) {
        if ((rule.rows & row) != 0) {
            caps.*rule.word = rule.value;
        }
    }
    return 1;
}

namespace {
// Compares a NUL-terminated text with a fixed field of size bytes, case included, without reading
// past the field. "QB-6" against "QB-61" fails at index 4, where NUL meets '1'.
bool SameText(const char* a, const char* b, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        if (a[i] != b[i]) {
            return false;
        }
        // The characters are known to be equal here, so a NUL in one means that both texts end
        // together.
        if (a[i] == '\0') {
            return true;
        }
    }
    // Reading a[size] is within the text, because the loop found no NUL in its first size
    // characters.
    return a[size] == '\0';  // b filled its whole field
}
}  // namespace

// Returns the id of the first row with exactly this name, or kNoModel. Names are not unique:
// "Bristan" gives 19 and "Bristan-N" gives 21, so rows 20 and 22, which differ in nPowerCageType,
// can be selected only by id.
int32_t MODEL_GetModelIdByModelName(const char* name) {
    // Without the empty check, an empty name would match a row whose name field is empty.
    if (name == nullptr || name[0] == '\0') {
        return kNoModel;
    }
    for (const SysModelInfo& row : g_SysModel) {
        if (SameText(name, row.szModelName, sizeof row.szModelName)) {
            return row.nModelId;
        }
    }
    return kNoModel;
}

// Counts the characters before the NUL, so an empty text gives 0. The text must not be null and
// must be terminated, as nothing else stops the loop.
int32_t myStrLen(const char* text) {
    int32_t n = 0;
    while (text[n] != '\0') {
        ++n;
    }
    return n;
}

}  // namespace qarn
