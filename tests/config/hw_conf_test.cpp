// orlo_hw.conf: the key order of both writers and where each key's value
// comes from.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "abi/orlo_ioctl.h"
#include "common/config.h"
#include "common/program_role.h"
#include "tests/config/conf_segment.h"
#include "tests/config/fatal_run.h"
#include "tests/support/test_root.h"

namespace qarn {
namespace {

using test::TestRoot;

const std::string kHwConf = std::string(TestRoot::kConfPath) + "/orlo_hw.conf";

// The file's keys in order, transcribed from the file's description.
std::vector<std::string> ExpectedKeys(bool withSegment) {
    // Positions matter: ExpectedValue turns an index in this list into a word number. Indexes 0-16
    // are this first group, 17-56 the ten keys of each of four backplanes, 57-68 the last group.
    std::vector<std::string> keys = {
        "WBLM78Connect",    "LM78ChassisIntrusionExist", "LM78Fan1Connect",   "LM78Fan2Connect",
        "LM78Fan3Connect",  "LM78Fan4Connect",           "LM78Fan5Connect",   "LM78Fan6Connect",
        "LM78Fan7Connect",  "LM78Fan8Connect",           "LM78Fan9Connect",   "LM78Fan10Connect",
        "LM78Fan11Connect", "LM78Fan12Connect",          "LM78VCORE1Connect", "LM78VCORE2Connect",
        "SystemModel",
    };
    for (const char* bp : {"BackPlane1", "BackPlane2", "BackPlane3", "BackPlane4"})
        for (const char* suffix :
             {"Connect", "LEDFanConnect", "CoolingFan1Connect", "CoolingFan2Connect",
              "Drive1Connect", "Drive2Connect", "Drive3Connect", "Drive4Connect", "Drive5Connect",
              "Drive6Connect"})
            keys.push_back(std::string(bp) + suffix);
    if (withSegment)
        for (const char* key :
             {"PowerModuleConnect", "3VConnect", "5VConnect", "12VConnect", "CMOSBatteryConnect",
              "2dot5VConnect", "1dot5VConnect", "NVRAMBatteryConnect", "5VSBConnect", "3VSBConnect",
              "ASRConnect", "SysTempConnect"})
            keys.push_back(key);
    return keys;
}

struct KeyValue {
    std::string key;
    int32_t value;
};

std::vector<KeyValue> Parse(const std::string& text) {
    std::vector<KeyValue> out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        std::size_t eq = line.find('=');
        EXPECT_EQ(line.back(), ';') << line;
        // stoi stops at the closing semicolon, so the rest of the line can be passed whole:
        // "LM78Fan1Connect=1004;" gives 1004.
        out.push_back({line.substr(0, eq), std::stoi(line.substr(eq + 1))});
        at = end + 1;
    }
    return out;
}

// Gives every word a value that tells where it came from: 1000 + word for the
// hardware configuration record, 100 x (backplane + 1) + word for backplanes.
void Number(MBConfData& mbconf, BPConf* backplanes) {
    for (int w = 0; w < kMBConfWords; ++w) SetMBConfWord(mbconf, w, 1000 + w);
    for (int bp = 0; bp < 4; ++bp) {
        auto* words = reinterpret_cast<int32_t*>(&backplanes[bp]);
        // bp counts from 0 while key names count from 1: word 1 of backplanes[2] gets 301, the
        // value expected under BackPlane3LEDFanConnect.
        for (int w = 0; w < kBPConfWords; ++w) words[w] = 100 * (bp + 1) + w;
    }
}

// Works out a key's value from its place in ExpectedKeys, by the scheme Number uses, so a writer
// that takes a key from the wrong word shows a wrong number. Words 2, 3, 18, 19 and 22-25 have no
// key.
int32_t ExpectedValue(const std::string& key) {
    std::vector<std::string> keys = ExpectedKeys(true);
    int index = static_cast<int>(std::find(keys.begin(), keys.end(), key) - keys.begin());
    if (index < 17) {
        // Words 0, 1, 4-15, 16, 17, 20.
        static const int kWords[] = {0, 1, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 20};
        return 1000 + kWords[index];
    }
    // Index 38 is BackPlane3LEDFanConnect: (38 - 17) / 10 + 1 = 3 and (38 - 17) % 10 = 1 give 301.
    if (index < 57)
        return 100 * ((index - 17) / 10 + 1) + (index - 17) % 10;
    // PowerModuleConnect, index 57, sits apart at word 21; from 3VConnect at index 58 the words
    // run on from 26, up to 36 for SysTempConnect at index 68.
    return index == 57 ? 1000 + 21 : 1000 + 26 + (index - 58);
}

TEST(HwConfTest, SegmentWriterWritesEveryKeyInOrderFromItsWord) {
    TestRoot root;
    test::ConfSegment segment{root};
    // CreateHWConfFile takes no arguments and reads the segment, so the numbers must be in it
    // before the call.
    Number(segment.HwConf(), segment.Backplanes());
    CreateHWConfFile();
    std::vector<KeyValue> lines = Parse(root.ReadFile(kHwConf));
    std::vector<std::string> expected = ExpectedKeys(true);
    // Must stop the test on a mismatch, since the loop indexes both lists with one counter.
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].key, expected[i]);
        EXPECT_EQ(lines[i].value, ExpectedValue(expected[i])) << expected[i];
    }
}

TEST(HwConfTest, NoSegmentWriterWritesEveryKeyFromItsRecords) {
    TestRoot root;
    MBConfData mbconf{};
    BPConf backplanes[kBackplaneCount]{};
    Number(mbconf, backplanes);
    // No segment is set up here: the writer has to take the values from the two records it is
    // given, and the file has the same full key list.
    CreateNoSMHWConfFile(mbconf, backplanes);
    std::vector<KeyValue> lines = Parse(root.ReadFile(kHwConf));
    std::vector<std::string> expected = ExpectedKeys(true);
    ASSERT_EQ(lines.size(), expected.size());
    EXPECT_EQ(lines.back().key, "SysTempConnect");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].key, expected[i]);
        EXPECT_EQ(lines[i].value, ExpectedValue(expected[i])) << expected[i];
    }
}

TEST(HwConfTest, KeyTableNamesEachKeysWord) {
    struct Case {
        const char* key;
        // -1 means the word lies in the hardware configuration record; otherwise this is a
        // zero-based backplane number, so BackPlane3 is 2.
        int backplane;
        int word;
    } cases[] = {
        {"WBLM78Connect", -1, 0},          {"LM78Fan12Connect", -1, 15},
        {"SystemModel", -1, 20},           {"BackPlane1Connect", 0, 0},
        {"BackPlane3LEDFanConnect", 2, 1}, {"BackPlane4Drive6Connect", 3, 9},
        {"PowerModuleConnect", -1, 21},    {"3VConnect", -1, 26},
        {"SysTempConnect", -1, 36},
    };
    for (const Case& c : cases) {
        const HwConfKey* k = FindHwConfKey(c.key);
        ASSERT_NE(k, nullptr) << c.key;
        EXPECT_EQ(k->backplane, c.backplane) << c.key;
        EXPECT_EQ(k->word, c.word) << c.key;
    }
    // The lookup needs the exact name: numbers one past the last fan or backplane, a lower-case
    // spelling and an empty key give a null pointer.
    for (const char* unknown :
         {"LM78Fan13Connect", "BackPlane5Connect", "IsaPath", "lm78fan1connect", ""})
        EXPECT_EQ(FindHwConfKey(unknown), nullptr) << unknown;
}

TEST(HwConfTest, OpenFailureIsFatal) {
    TestRoot root;
    test::ConfSegment segment{root};
    // Names a directory that the fixture does not create, so opening the file for writing fails.
    root.WriteFile(kInstallPathConf, "ConfPath=/etc/qarn/missing;\n");
    SetProgramRole(ProgramRole::kClient);
    MBConfData mbconf{};
    BPConf backplanes[kBackplaneCount]{};
    struct Case {
        std::function<void()> write;
        const char* message;
    } cases[] = {
        {[] { CreateHWConfFile(); },
         "Error #48(CreateHWConfFile): Can't open /etc/qarn/missing/orlo_hw.conf!"},
        {[&] { CreateNoSMHWConfFile(mbconf, backplanes); },
         "Error #46(CreateNoSMHWConfFile): Can't open /etc/qarn/missing/orlo_hw.conf!"},
    };
    for (const Case& c : cases) {
        // Both writers end the process on failure, hence the child.
        test::FatalResult r = test::RunFatal(c.write);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.messages, std::vector<std::string>{c.message});
        // No pass reply before these exits.
        EXPECT_EQ(r.out, "");
    }

    // The longest ConfPath a line holds (69 characters) and "/orlo_hw.conf"
    // make 82 characters: the message takes its "%-80s" form.
    const std::string longDir = "/etc/qarn/" + std::string(59, 'd');
    root.WriteFile(kInstallPathConf, "ConfPath=" + longDir + ";\n");
    test::FatalResult r = test::RunFatal(cases[0].write);
    // A width of 80 only pads shorter text and never cuts, so all 82 characters of the path
    // appear. The error number changes from 48 to 47 with this form.
    EXPECT_EQ(r.messages, std::vector<std::string>{"Error #47(CreateHWConfFile): Can't open " +
                                                   longDir + "/orlo_hw.conf!"});
}

}  // namespace
}  // namespace qarn
