/*
 * Checks the command encoding and the indexed view of MBConfData against literals. One test
 * compares chosen commands with their full 32-bit values and takes them apart again, one walks the
 * command table for range and clashes, and one writes words by index and reads them as named
 * fields. No driver is loaded.
 */
#include <gtest/gtest.h>

#include <set>

#include "abi/orlo_ioctl.h"

namespace qarn {
namespace {

// The command values as the device's users know them, transcribed apart from
// the encoding helpers so a slip in either shows.
struct Expected {
    uint32_t cmd;
    uint32_t value;
    uint32_t nr;
    uint32_t dir;
    uint32_t size;
};

TEST(OrloIoctlAbi, CommandsDecodeToTheirNumberDirectionAndSize) {
    // For 0xC0946B03 the top two bits give direction 3, the next fourteen the size 0x094 = 148,
    // then come type 0x6B and number 0x03.
    const Expected table[] = {
        {HardReset, 0x00006B01, 0x01, 0, 0},
        {CheckMBConfIoctl, 0xC0946B03, 0x03, 3, 148},
        {LM78_GetValue, 0x82AC6B04, 0x04, 2, 684},
        {ORLO_ASR_Enable, 0x40046B09, 0x09, 1, 4},
        {CtlBackPlaneFromSCSIIDIoctl, 0xC0986B0C, 0x0C, 3, 152},
        {GetBackPlaneStatusFromIDSELIoctl, 0xC2AC6B0E, 0x0E, 3, 684},
        {CtlHX810FromCPUIDIoctl, 0xC00C6B12, 0x12, 3, 12},
        {GetPower2FruIoctl, 0xC3D06B1B, 0x1B, 3, 976},
        {IPMI_GETSELENTRY, 0xC01C6B38, 0x38, 3, 28},
        {GET_LOCATOR_LED_STATUS, 0x80046B3F, 0x3F, 2, 4},
        {SetQTASRIoctl, 0x00006B63, 0x63, 0, 0},
    };
    for (const Expected& e : table) {
        EXPECT_EQ(e.cmd, e.value);
        EXPECT_EQ(IocType(e.cmd), 0x6Bu) << std::hex << e.value;
        EXPECT_EQ(IocNr(e.cmd), e.nr) << std::hex << e.value;
        EXPECT_EQ(IocDir(e.cmd), e.dir) << std::hex << e.value;
        EXPECT_EQ(IocSize(e.cmd), e.size) << std::hex << e.value;
    }
}

TEST(OrloIoctlAbi, CommandTableHasFortyDistinctNumbersUpTo99) {
    std::set<uint32_t> numbers;
    for (const OrloCommandInfo& c : kOrloCommands) {
        EXPECT_LE(IocNr(c.cmd), 99u) << c.name;
        numbers.insert(IocNr(c.cmd));
    }
    // The set folds equal numbers together, so two commands sharing one would leave the count
    // short.
    EXPECT_EQ(numbers.size(), 40u);
}

TEST(OrloIoctlAbi, MBConfWordAccessMatchesFields) {
    MBConfData conf{};
    SetMBConfWord(conf, kSystemModel, 17);
    // Base index + 11 must land in array element 11, so the fan words have to stay consecutive.
    SetMBConfWord(conf, kLM78Fan1Connect + 11, 1);
    SetMBConfWord(conf, kSysTempConnect, 5);
    SetMBConfWord(conf, kMBConfWords, 99);  // out of range: ignored
    EXPECT_EQ(conf.SystemModel, 17);
    EXPECT_EQ(conf.LM78FanConnect[11], 1);
    EXPECT_EQ(conf.SysTempConnect, 5);
    EXPECT_EQ(GetMBConfWord(conf, kSystemModel), 17);
    EXPECT_EQ(GetMBConfWord(conf, -1), 0);
}

}  // namespace
}  // namespace qarn
