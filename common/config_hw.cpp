// orlo_hw.conf: the hardware configuration the daemon probed once, one key
// per word of the hardware configuration record and of the backplane records.
#include <array>
#include <cstring>
#include <string>

#include "abi/orlo_ioctl.h"
#include "abi/segment.h"
#include "common/config.h"
#include "common/config_writer.h"
#include "common/message.h"
#include "common/shared_segment.h"
#include "common/sys_log.h"

namespace qarn {

namespace {

// Negative, so it can't be mistaken for a backplane index, which starts at 0.
constexpr int kMB = -1;  // the key's word is in the hardware configuration record

// Backplane record words 0-9, in file order, after "BackPlane%d".
constexpr const char* kBackplaneKeySuffixes[] = {
    "Connect",       "LEDFanConnect", "CoolingFan1Connect", "CoolingFan2Connect", "Drive1Connect",
    "Drive2Connect", "Drive3Connect", "Drive4Connect",      "Drive5Connect",      "Drive6Connect",
};
constexpr int kBackplaneKeyWords = 10;

// The order is a rule: entry i is stored under word k3VConnect + i, so "2dot5VConnect" at index 4
// reads word k3VConnect + 4.
constexpr const char* kSensorKeys[] = {
    "3VConnect",     "5VConnect",     "12VConnect",          "CMOSBatteryConnect",
    "2dot5VConnect", "1dot5VConnect", "NVRAMBatteryConnect", "5VSBConnect",
    "3VSBConnect",   "ASRConnect",    "SysTempConnect",
};

// Has to equal the number of Add calls made in Table(), because Add stores without a bounds check.
// The terms follow file order: 2 chassis keys, the fans, 2 VCORE keys, SystemModel, 4 x 10
// backplane keys, PowerModuleConnect and 11 sensors. A new key needs this sum raised as well.
constexpr int kHwConfKeyTotal = 2 + kMBConfFans + 2 + 1 + 4 * kBackplaneKeyWords + 1 + 11;

struct HwConfKeyTable {
    std::array<std::array<char, 40>, kHwConfKeyTotal> names{};
    std::array<HwConfKey, kHwConfKeyTotal> keys{};
    int count = 0;
    int noSMCount = 0;

    // Copies the name into the table because callers reuse one buffer for the composed names; the
    // stored key points at that copy. A name over 39 characters would be cut, while the longest
    // now, such as "BackPlane1CoolingFan1Connect", has 28.
    void Add(const char* name, int backplane, int word) {
        std::snprintf(names[count].data(), names[count].size(), "%s", name);
        keys[count] = {names[count].data(), backplane, word};
        ++count;
    }
};

// The key table in file order, built once from the record layout.
const HwConfKeyTable& Table() {
    static const HwConfKeyTable table = [] {
        HwConfKeyTable t;
        char name[40];
        t.Add("WBLM78Connect", kMB, kWBLM78Connect);
        t.Add("LM78ChassisIntrusionExist", kMB, kLM78ChassisIntrusionExist);
        for (int fan = 1; fan <= kMBConfFans; ++fan) {
            std::snprintf(name, sizeof name, "LM78Fan%dConnect", fan);
            // Names count fans from 1 and words from the first fan's, so fan 3 lands on
            // kLM78Fan1Connect + 2.
            t.Add(name, kMB, kLM78Fan1Connect + fan - 1);
        }
        t.Add("LM78VCORE1Connect", kMB, kLM78VCORE1Connect);
        t.Add("LM78VCORE2Connect", kMB, kLM78VCORE2Connect);
        t.Add("SystemModel", kMB, kSystemModel);
        for (int bp = 0; bp < static_cast<int>(kBackplaneCount); ++bp)
            for (int word = 0; word < kBackplaneKeyWords; ++word) {
                std::snprintf(name, sizeof name, "BackPlane%d%s", bp + 1,
                              kBackplaneKeySuffixes[word]);
                // The name is 1-based and the index 0-based: bp 2 with word 4 gives
                // "BackPlane3Drive1Connect", stored as backplane 2, word 4.
                t.Add(name, bp, word);
            }
        // Taken before the last two groups are added, so moving an Add across this line changes
        // what HwConfNoSMKeyCount returns.
        t.noSMCount = t.count;
        t.Add("PowerModuleConnect", kMB, kPowerModuleConnect);
        for (int i = 0; i < 11; ++i) t.Add(kSensorKeys[i], kMB, k3VConnect + i);
        return t;
    }();
    return table;
}

// The directory is copied into a string at once, since ReadConfPath returns a shared buffer that
// its next call overwrites.
std::string HwConfPath() {
    return std::string(ReadConfPath("ConfPath")) + "/orlo_hw.conf";
}

// Writes the first `count` keys; word(key) gives each value.
template <typename WordOf>
bool WriteHwConf(const char* function, const std::string& path, int count, WordOf word) {
    // Nothing touches the old file until Commit. Open only resolves the path and picks the mode,
    // so a false result comes from the replacement failing.
    ConfFileWriter out(function);
    if (!out.Open(path))
        return false;
    for (int i = 0; i < count; ++i) out.Line(HwConfKeys()[i].key, word(HwConfKeys()[i]));
    return out.Commit();
}

// Treats the record as consecutive 32-bit words, so word 3 is bytes 12 to 15. There is no range
// check; the key table supplies only 0 to 9.
int32_t BPConfWord(const BPConf& record, int word) {
    int32_t value;
    std::memcpy(&value, reinterpret_cast<const char*>(&record) + word * sizeof value, sizeof value);
    return value;
}

}  // namespace

const HwConfKey* HwConfKeys() {
    return Table().keys.data();
}

int HwConfKeyCount() {
    return Table().count;
}

int HwConfNoSMKeyCount() {
    return Table().noSMCount;
}

// A linear, case-sensitive search for the whole name; the result points into the static table and
// stays valid.
const HwConfKey* FindHwConfKey(const char* key) {
    for (int i = 0; i < HwConfKeyCount(); ++i)
        if (std::strcmp(HwConfKeys()[i].key, key) == 0)
            return &HwConfKeys()[i];
    return nullptr;
}

void CreateHWConfFile() {
    const std::string path = HwConfPath();
    char* base = static_cast<char*>(Segment().base);
    const auto* mbconf = reinterpret_cast<const MBConfData*>(base + kHwConfOffset);
    const auto* backplanes = reinterpret_cast<const BPConf*>(base + kBackplaneTableOffset);
    auto word = [&](const HwConfKey& k) {
        // The kMB test has to come first, as -1 would index in front of the backplane table.
        return k.backplane == kMB ? GetMBConfWord(*mbconf, k.word)
                                  : BPConfWord(backplanes[k.backplane], k.word);
    };
    if (!WriteHwConf("CreateHWConfFile", path, HwConfKeyCount(), word))
        ExitWithMessage(kIdentQarn,
                        ComposeNamedMessage("Error #48(CreateHWConfFile): Can't open %s!",
                                            "Error #47(CreateHWConfFile): Can't open %-80s!", path),
                        PassReplyOnExit::kNone);
}

void CreateNoSMHWConfFile(const MBConfData& mbconf, const BPConf (&backplanes)[kBackplaneCount]) {
    const std::string path = HwConfPath();
    auto word = [&](const HwConfKey& k) {
        return k.backplane == kMB ? GetMBConfWord(mbconf, k.word)
                                  : BPConfWord(backplanes[k.backplane], k.word);
    };
    // Every key, the sensor flags and PowerModuleConnect included: the next
    // start reads only this file, and a missing flag would stop it checking
    // that sensor.
    if (!WriteHwConf("CreateNoSMHWConfFile", path, HwConfKeyCount(), word))
        ExitWithMessage(
            kIdentQarn,
            ComposeNamedMessage("Error #46(CreateNoSMHWConfFile): Can't open %s!",
                                "Error #45(CreateNoSMHWConfFile): Can't open %-80s!", path),
            PassReplyOnExit::kNone);
}

}  // namespace qarn
