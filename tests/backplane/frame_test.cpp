// The backplane frame: the operations table by model row, start-up with the
// detected model's SCSI ids, the look-ups by select code and SCSI id, the
// FRU readers and the power-module probe.
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "driver/backplane_frame.h"
#include "driver/bp_crane.h"
#include "driver/bp_finch.h"
#include "driver/bp_heron.h"
#include "driver/bp_wren.h"
#include "driver/orlo.h"
#include "platform/fru.h"
#include "sim/fru_eeprom.h"
#include "tests/boardconf/boardconf_fixture.h"

namespace qarn {

using namespace orlo;
namespace {

// The seven slots of each model row, by family: W Wren, F Finch, H Heron,
// C Crane, E Egret, N null.
// clang-format off
const char* const kFamilyBySlot[kSysModelCount] = {
    "WWWWWWW",                                  //  0 Wren
    "FFFFFFF", "FFFFFFF", "FFFFFFF",            //  1-3 Finch rows
    "HNNHHHH", "HNNHHHH",                       //  4 Halvor, 5 Malvec
    "NNNNNNN", "NNNNNNN",                       //  6, 7
    "HNNHHHH", "HNNHHHH",                       //  8 Halvor-P, 9 Malvec-P
    "NNNNNNN", "FFFFFFF", "NNNNNNN", "NNNNNNN", // 10, 11 Burdan-P, 12, 13
    "NNNNNNN", "NNNNNNN", "NNNNNNN", "NNNNNNN", // 14-17
    "NNNNNNN", "NNNNNNN", "NNNNNNN",            // 18-20
    "CNNCCCN", "CNNCCCN", "ENNEEEN", "CNNCCCN", // 21, 22 Crane, 23 Egret, 24 Crane
    "ENNEEEN", "NNNNNNN", "NNNNNNN", "NNNNNNN", // 25 Egret, 26-28
    "NNNNNNN", "NNNNNNN", "ENNEEEN", "NNNNNNN", // 29, 30, 31 Egret, 32
    "CNNCCCN", "NNNNNNN",                       // 33 Crane, 34
};
// clang-format on

// The family letter of each slot of a row, from the functions it holds.
template <typename F>
char Letter(F f, std::initializer_list<std::pair<char, F>> families) {
    // The test of g keeps an empty list entry from matching a null slot, so a null slot comes out
    // as '?' and never as a family.
    for (const auto& [letter, g] : families)
        if (g && f == g)
            return letter;
    return '?';
}

// Turns a row into seven letters, one per slot: drive check, LED/fan check, test, board check,
// status by select code, control by select code, control by SCSI id. Some lists name fewer
// families because those share the NONE function there. Heron therefore reads "HNNHHHH", and
// Crane, which also has no control by SCSI id, "CNNCCCN". A new family has to be added to each
// list where it has its own function, or it shows as '?'.
std::string Families(const BackPlaneDriverOps& ops) {
    using V = void (*)();
    using S = int32_t (*)(LM78Attr*, int32_t);
    using C = int32_t (*)(BPConf*, int32_t);
    using D = int32_t (*)(BPConf*, int32_t, int32_t);
    std::string s;
    s += Letter<V>(ops.CheckBackPlaneDrive, {{'W', Wren_CheckBackPlaneDrive},
                                             {'F', Finch_CheckBackPlaneDrive},
                                             {'H', Heron_CheckBackPlaneDrive},
                                             {'C', Crane_CheckBackPlaneDrive},
                                             {'E', Egret_CheckBackPlaneDrive},
                                             {'N', NONE_CheckBackPlaneDrive}});
    s += Letter<V>(ops.CheckBackPlaneLEDFan, {{'W', Wren_CheckBackPlaneLEDFan},
                                              {'F', Finch_CheckBackPlaneLEDFan},
                                              {'N', NONE_CheckBackPlaneLEDFan}});
    s += Letter<V>(ops.Test, {{'W', Wren_Test}, {'F', Finch_Test}, {'N', NONE_Test}});
    s += Letter<V>(ops.CheckBackPlane, {{'W', Wren_CheckBackPlane},
                                        {'F', Finch_CheckBackPlane},
                                        {'H', Heron_CheckBackPlane},
                                        {'C', Crane_CheckBackPlane},
                                        {'E', Egret_CheckBackPlane},
                                        {'N', NONE_CheckBackPlane}});
    s += Letter<S>(ops.GetBackPlaneStatusFromIDSEL, {{'W', Wren_GetBackPlaneStatusFromIDSEL},
                                                     {'F', Finch_GetBackPlaneStatusFromIDSEL},
                                                     {'H', Heron_GetBackPlaneStatusFromIDSEL},
                                                     {'C', Crane_GetBackPlaneStatusFromIDSEL},
                                                     {'E', Egret_GetBackPlaneStatusFromIDSEL},
                                                     {'N', NONE_GetBackPlaneStatusFromIDSEL}});
    s += Letter<C>(ops.CtlBackPlaneFromIDSEL, {{'W', Wren_CtlBackPlaneFromIDSEL},
                                               {'F', Finch_CtlBackPlaneFromIDSEL},
                                               {'H', Heron_CtlBackPlaneFromIDSEL},
                                               {'C', Crane_CtlBackPlaneFromIDSEL},
                                               {'E', Egret_CtlBackPlaneFromIDSEL},
                                               {'N', NONE_CtlBackPlaneFromIDSEL}});
    s += Letter<D>(ops.CtlBackPlaneFromSCSIID, {{'W', Wren_CtlBackPlaneFromSCSIID},
                                                {'F', Finch_CtlBackPlaneFromSCSIID},
                                                {'H', Heron_CtlBackPlaneFromSCSIID},
                                                {'N', NONE_CtlBackPlaneFromSCSIID}});
    return s;
}

TEST(BackPlaneTable, EachModelRowRunsItsFamilyInEverySlot) {
    for (int row = 0; row < kSysModelCount; ++row) {
        // Comparing whole strings shows by the letter's place which slot of the row differs.
        EXPECT_EQ(Families(g_DrvInfo[row]), kFamilyBySlot[row]) << "row " << row;
    }
}

// Backplane entries 7-10 of the device table, another notation: "channel/address"
// or "-" for none.
// clang-format off
struct DeviceRows { const char* rows; const char* entries[4]; };
// Each line names the rows that share the same four entries, separated by spaces, with the entries
// in the order of positions 0 to 3. A row that no line names, such as 6, is expected to have "-"
// at all four, so a new model with a backplane has to be added here.
const DeviceRows kBackPlaneDevices[] = {
    {"0",          {"3/9F", "3/9B", "3/9D", "3/99"}},
    {"1 2 3",      {"3/51", "3/55", "3/59", "3/5D"}},
    {"11",         {"2/51", "2/55", "2/59", "2/5D"}},
    {"4 8",        {"3/99", "-", "-", "-"}},
    {"5 9",        {"3/99", "3/91", "-", "-"}},
    {"21 22",      {"2/A7", "-", "-", "-"}},
    {"24 33",      {"3/A7", "-", "-", "-"}},
    {"23 25 31",   {"1/A1", "-", "-", "-"}},
};
// clang-format on

std::string Entry(const DeviceLocation& d) {
    // The channel alone marks an unused entry; its address is not looked at.
    if (d.channel == kNoDeviceChannel)
        return "-";
    char text[16];
    std::snprintf(text, sizeof text, "%u/%02X", d.channel, d.address);
    return text;
}

TEST(BackPlaneTable, DeviceEntriesOfTheBackplanePositions) {
    std::vector<bool> listed(kSysModelCount, false);
    for (const DeviceRows& r : kBackPlaneDevices) {
        // strtol stops at the space or at the end of the text. For "21 22" it gives 21, p steps
        // over the space, the next turn gives 22, and p then rests on the terminator, which ends
        // the loop. The text may hold only numbers and spaces, since at any other character strtol
        // makes no progress.
        for (const char* p = r.rows; *p != '\0';) {
            char* end = nullptr;
            int row = static_cast<int>(std::strtol(p, &end, 10));
            p = *end == ' ' ? end + 1 : end;
            listed[row] = true;
            for (int pos = 0; pos < 4; ++pos) {
                EXPECT_EQ(Entry(g_DeviceInfo[row][kDeviceBackPlane0 + pos]), r.entries[pos])
                    << "row " << row << " position " << pos;
            }
        }
    }
    // The second pass covers the rows the table leaves out, so a backplane entry added to the
    // wrong model is noticed too.
    for (int row = 0; row < kSysModelCount; ++row) {
        if (listed[row])
            continue;
        for (int pos = 0; pos < 4; ++pos) {
            EXPECT_EQ(Entry(g_DeviceInfo[row][kDeviceBackPlane0 + pos]), "-") << "row " << row;
        }
    }
}

// Lets the frame run as any model row without that model's board: the load takes place on a bare
// board, and the row is switched afterwards.
class FrameTest : public BoardConfTest {
  protected:
    // A loaded driver over a board with nothing on its backplane channels,
    // then running as model `row`.
    void LoadAs(int32_t row) {
        UseBareBoard();
        ASSERT_TRUE(Load());
        // InitBackPlaneCompAddress fills the records from the running model, so it has to come
        // after the row is set; the other way round they would keep the data of the model the load
        // chose.
        MODEL_SetModelParameters(row);
        InitBackPlaneCompAddress();
    }

    // The SMBus transfers since the trace started, as "channel/address8".
    std::vector<std::string> Places() {
        std::vector<std::string> out;
        for (const sim::SmbusTransfer& t : SmbusTrace()) {
            char text[16];
            // The shift binds before the or: 7-bit 0x56 becomes AC and then AD. This is the read
            // form the device table uses, and writes are shown in it as well.
            std::snprintf(text, sizeof text, "%d/%02X", t.channel, t.address << 1 | 1);
            out.push_back(text);
        }
        return out;
    }
};

TEST_F(FrameTest, StartUpTakesTheRunningModelsScsiIds) {
    UseBareBoard();
    ASSERT_TRUE(Load());
    // Board configuration filled the records from the first row (FinchC).
    MODEL_SetModelParameters(kInitialModelIndex);
    InitBackPlaneCompAddress();
    // Only the model changes here. The records still hold the first row's ids, which scabp_main
    // itself has to replace.
    MODEL_SetModelParameters(5);
    // A leftover count that start-up has to reset, not add to.
    pBP->BPCount = 7;
    scabp_main();
    EXPECT_EQ(pBP->BPCount, 0);  // nothing answers on this board
    for (int p = 0; p < kBackPlanePositions; ++p) {
        for (int bay = 0; bay < kBaysPerBackplane; ++bay) {
            // The ids come from the model table even for positions where no board answered, so
            // they do not depend on presence.
            EXPECT_EQ(pBP->Records[p].Slots[bay].ScsiId, g_SysModel[5].nBPDriveID[p][bay])
                << p << "." << bay;
        }
    }
}

TEST_F(FrameTest, LookUpBySelectCode) {
    LoadAs(0);
    struct Case {
        int32_t idsel1, idsel0;
        int32_t found, position;
    };
    // The position is 2 * idsel1 + idsel0, so (1, 0) is 2 and (1, 1) is 3. (1, 2) would be 4 and
    // is refused, as is any part outside 0 and 1 in these cases.
    const Case cases[] = {
        {0, 0, 1, 0},  {0, 1, 1, 1},  {1, 0, 1, 2},   {1, 1, 1, 3},
        {1, 2, 0, -1}, {2, 0, 0, -1}, {-1, 0, 0, -1},
    };
    // Presence is not looked at: every position is absent here.
    for (const Case& c : cases) {
        // Still -1 after a failed look-up, which shows that the function leaves its output alone
        // when it finds nothing.
        int32_t position = -1;
        EXPECT_EQ(GetBackPlaneFromIDSEL(c.idsel1, c.idsel0, &position), c.found)
            << c.idsel1 << "," << c.idsel0;
        EXPECT_EQ(position, c.position);
    }
}

TEST_F(FrameTest, LookUpByScsiId) {
    LoadAs(0);  // Wren: positions 2 and 3 carry the same ids
    // Nothing answers on the bare board, and the search by SCSI id skips absent positions, so they
    // are all marked present by hand.
    for (BackPlaneRecord& r : pBP->Records) r.Exist = 1;
    // Index 5 is the sixth slot of the record. The search ends at index 4, so an id that stands
    // only here must not be found.
    pBP->Records[1].Slots[5].ScsiId = 7;  // only a sixth bay carries 7
    struct Case {
        const char* what;
        int32_t id;
        int32_t found, position, bay;
    };
    const Case cases[] = {
        {"first bay of position 0", 15, 1, 0, 0},
        {"last searched bay", 1, 1, 1, 4},
        {"position 2 wins over 3", 13, 1, 2, 0},
        {"only in a sixth bay", 7, 0, -1, -1},
        {"no bay", 99, 0, -1, -1},
    };
    for (const Case& c : cases) {
        int32_t position = -1, bay = -1;
        EXPECT_EQ(GetBackPlaneSlotFromSCSIID(c.id, &position, &bay), c.found) << c.what;
        EXPECT_EQ(position, c.position) << c.what;
        EXPECT_EQ(bay, c.bay) << c.what;
    }
    // Positions 2 and 3 share id 13 and the lowest present one wins, so taking 2 away has to move
    // the answer to 3. Id 15 is then lost altogether once position 0 is absent.
    pBP->Records[2].Exist = 0;
    int32_t position = -1, bay = -1;
    ASSERT_EQ(GetBackPlaneSlotFromSCSIID(13, &position, &bay), 1);
    EXPECT_EQ(position, 3) << "an absent position is skipped";
    pBP->Records[0].Exist = 0;
    EXPECT_EQ(GetBackPlaneSlotFromSCSIID(15, &position, &bay), 0) << "id on an absent backplane";
}

// A FRU image with a board area whose internal-use area says the image is
// `units` long (its second byte), or a bad header.
sim::FruImage Image(int units, bool goodHeader = true) {
    FruInfoRecord fru{};
    fru.bHeaderOk = 1;
    fru.nInternalLen = 8;
    fru.bBoardOk = 1;
    std::strcpy(fru.BoardManufacturer, "MORVATH");
    std::strcpy(fru.BoardProductName, "HERON-2U");
    sim::FruImage image{};
    EXPECT_EQ(ComposeIpmiFru(image.data(), &fru), 1);
    // Patched after composing, so that the length the image claims can differ from what it really
    // holds.
    image[kFruHeaderLen + 1] = static_cast<uint8_t>(units);
    // The length byte lies under the area's checksum, which is therefore made again over the first
    // seven of its eight bytes. Without this the area would be invalid and the length case would
    // test something else.
    image[kFruHeaderLen + 7] = GetCheckSum(&image[kFruHeaderLen], 7);  // the internal area's
    // The last header byte is the header's checksum; flipping bits in it makes the header invalid
    // while everything behind it stays correct.
    if (!goodHeader)
        image[kFruHeaderLen - 1] ^= 0x55;
    return image;
}

TEST_F(FrameTest, FruImageLengthDecidesHowMuchIsRead) {
    struct Case {
        const char* what;
        sim::FruImage image;
        int silentFrom;  // register from which the EEPROM stops answering
        int32_t result;
        size_t reads;
    };
    // Each count starts with the 10 reads that fetch and check the header; the image is then read
    // again from byte 0. A unit is 8 bytes: 8 units are 64 bytes, 40 units would be 320 and are
    // cut to 256, and 0 units also mean 256. In the last case bytes 0 to 19 answer and byte 20 is
    // tried twice, so 10 + 20 + 2 = 32.
    const Case cases[] = {
        {"40 units read 256 bytes, not 320", Image(40), 256, 1, 10 + 256},
        {"0 units: the whole EEPROM", Image(0), 256, 1, 10 + 256},
        {"8 units: 64 bytes", Image(8), 256, 1, 10 + 64},
        {"bad header: only the first read", Image(8, false), 256, 0, 10},
        // Byte 20 fails twice: reading stops there, the board area is cut.
        {"EEPROM stops at byte 20", Image(0), 20, 0, 10 + 20 + 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        sim::FruEeprom eeprom(c.image);
        UseBareBoard();
        Attach(3, 0xAD, &eeprom);
        ASSERT_TRUE(Load());
        MODEL_SetModelParameters(4);  // Heron: the backplane FRU at 3/0xAD
        // Register 256 lies past the end of the EEPROM, so the cases with that value are answered
        // throughout; only the last case goes silent, at byte 20.
        board_->smbus().Silence(3, 0xAD >> 1, 0, c.silentFrom);
        StartTrace();
        FruInfoRecord fru;
        // Filled with A5 so that the product name checked below can only come from the read.
        std::memset(&fru, 0xA5, sizeof fru);
        EXPECT_EQ(GetBackplane1Fru(&fru), c.result);
        std::vector<std::string> places = Places();
        EXPECT_EQ(places.size(), c.reads);
        for (const std::string& p : places) EXPECT_EQ(p, "3/AD");
        if (c.result == 1) {
            EXPECT_STREQ(fru.BoardProductName, "HERON-2U");
        }
    }
}

TEST_F(FrameTest, FruLocationsByModel) {
    struct Case {
        int32_t row;
        int32_t (*read)(FruInfoRecord*);
        const char* place;  // "-": no transfer
    };
    const Case cases[] = {
        {21, GetBackplane1Fru, "2/A7"},  // Crane on board 4 (0xA6 read form A7)
        {24, GetBackplane1Fru, "3/A7"},  // Crane on board 11
        {33, GetBackplane1Fru, "3/A7"},  // Crane on board 21
        {4, GetBackplane1Fru, "3/AD"},  {5, GetBackplane1Fru, "3/AD"},
        {23, GetBackplane1Fru, "2/A5"},  // Egret: 0xA4
        {0, GetBackplane1Fru, "-"},     {3, GetBackplane1Fru, "-"},
        {6, GetBackplane1Fru, "-"},  // no backplane: 9999
        {5, GetPowerCageFru, "3/A7"},   {21, GetPowerCageFru, "2/AD"},
        {20, GetPowerCageFru, "2/AD"},  {24, GetPowerCageFru, "3/AF"},
        {33, GetPowerCageFru, "3/AF"},  {23, GetPowerCageFru, "1/A1"},
        {4, GetPowerCageFru, "-"},      {6, GetPowerCageFru, "-"},
    };
    UseBareBoard();
    ASSERT_TRUE(Load());
    for (const Case& c : cases) {
        // One load serves all rows: switching the model is enough to move the address the FRU
        // readers use.
        MODEL_SetModelParameters(c.row);
        StartTrace();
        FruInfoRecord fru{};
        // The result is 0 for every row, since no device answers and a model without such a FRU
        // reads nothing. Only the transfers tell the two apart, which is why the place is checked
        // as well.
        EXPECT_EQ(c.read(&fru), 0) << c.row;
        std::vector<std::string> places = Places();
        if (std::string(c.place) == "-") {
            EXPECT_TRUE(places.empty()) << c.row;
            continue;
        }
        // Nothing answers: byte 0 is tried twice and the reading stops.
        EXPECT_EQ(places, (std::vector<std::string>{c.place, c.place})) << c.row;
    }
}

TEST_F(FrameTest, PowerCageThatDoesNotAnswerReportsBothModules) {
    UseBoard("malvec");
    // Both inputs are prepared before Load, because the power modules are probed while the driver
    // loads.
    ASSERT_TRUE(board_->inputs().Set("power.2", 0));
    board_->smbus().Silence(3, 0x43 >> 1, 1000);
    ASSERT_TRUE(Load());
    // 3 is both module bits. power.2 is unplugged, so a real reading would not report both; the
    // mask is what the probe falls back to when the power cage stays silent.
    EXPECT_EQ(pBP->PowerModuleMask, 3);
    EXPECT_EQ(g_MBConf.PowerModuleConnect, 3);
}

TEST_F(FrameTest, NullFamilyIsDoneAndLeavesTheRecord) {
    LoadAs(6);
    BPConf conf;
    std::memset(&conf, 0x5A, sizeof conf);
    const BPConf before = conf;
    const BackPlaneDriverOps& ops = RunningBackPlaneOps();
    // Known and unknown codes alike return 1 here, where a real family refuses an unknown control
    // code with -EINVAL.
    for (int32_t code : {10, 11, 12, 13, 20, 21, 22, 23, 26, 42, 43, 99}) {
        conf.Command = code;
        EXPECT_EQ(ops.CtlBackPlaneFromIDSEL(&conf, 0), 1) << code;
        // The loop itself changed Command, so the old value is put back before the compare; any
        // difference left was made by the entry.
        conf.Command = before.Command;
        EXPECT_EQ(std::memcmp(&conf, &before, sizeof conf), 0) << code;
    }
    for (int32_t code : {0, 1, 2, 3, 7}) {
        conf.Command = code;
        EXPECT_EQ(ops.CtlBackPlaneFromSCSIID(&conf, 0, 0), 1) << code;
    }
    LM78Attr attr{};
    // Set once before the loop, so a write by any of the codes would show in every later check
    // too.
    attr.Raw = 0x1234;
    for (int32_t code : {25, 30, 31, 32, 33, 35, 39, 139, 200}) {
        attr.Command = code;
        EXPECT_EQ(ops.GetBackPlaneStatusFromIDSEL(&attr, 0), 1) << code;
        EXPECT_EQ(attr.Raw, 0x1234) << code;
    }
}

}  // namespace
}  // namespace qarn
