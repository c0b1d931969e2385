#include "passhandler/special_oid.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "abi/orlo_ioctl.h"
#include "abi/segment.h"
#include "common/shared_segment.h"
#include "hostio/dmi_user.h"
#include "passhandler/pass_protocol.h"
#include "passhandler/service_tables.h"
#include "passhandler/set_request.h"
#include "platform/sys_model.h"

namespace qarn {
namespace {

#define QARN_ENTERPRISE ".1.3.6.1.4.1.32473"
#define QARN_E QARN_ENTERPRISE ".1"
#define QARN_X QARN_E ".9999"

constexpr std::size_t kSpecialTextSize = 352;
// The computed text keeps its content when a DMI read fails.
char g_specialText[kSpecialTextSize] = "";
int32_t g_specialValue = 0;

// The key a rule names: head alone, or head, a number in lo..hi that is lo
// plus a multiple of step, and tail. The number's place in its range is the
// rule's ordinal n (0 for a key without a number).
struct KeyPattern {
    const char* head;
    int32_t lo = 0;
    int32_t hi = -1;  // below lo: no number
    int32_t step = 1;
    const char* tail = "";
};

// What a rule looks at: a condition for the absent results, the source of
// the value for the computed ones.
enum class Look {
    kWordZero,         // MBConfData word arg + n is 0
    kIntrusionAbsent,  // word 1 is 0, or the model has no intrusion switch
    kCapZero,          // the model's capability word is 0
    kBPWordZero,       // word arg of backplane record n is 0
    kCoolingFanOff,    // E.8.(n + 2).49.0 holds 1
    kWordValue,        // word arg + n
    kCpuCount,         // words 16 + 17
    kSetPending,       // IsSetPending(function arg + n)
    kDmiString,        // DMI string of structure type arg at `offset`
    kDmiMemory,        // the DMI memory inventory text
    kDmiSlots,         // the DMI slot inventory text
    kDiscovery,        // GetVESKDiscovery of type arg
};

struct SpecialRule {
    KeyPattern key;
    Look look;
    int32_t arg;
    int32_t ModelCaps::*cap;
    int32_t offset;
    SpecialOIDResult result;
};

constexpr int32_t kFanKeyStep = 3;  // fan f is E.17.(3f - 2)
constexpr int32_t kFirstBPKey = 2;  // E.8.2 is backplane record 0
constexpr int32_t kCoolingFanOff = 1;

// BPConf words the rules read.
constexpr int32_t kBPConnectWord = 0;
constexpr int32_t kBPDrive1Word = 4;

// DMI string offsets.
constexpr int32_t kDmiProductName = 5;
constexpr int32_t kDmiSerialNumber = 7;
constexpr int32_t kDmiBiosVersion = 5;

// Walked in order; the first rule whose key matches and whose condition holds
// answers.
// clang-format off
constexpr SpecialRule kSpecialRules[] = {
    // Absent for the hardware configuration or the model.
    {{QARN_E ".2.11"},                  Look::kWordZero,        kLM78VCORE1Connect, nullptr, 0, kAbsentInteger},
    {{QARN_E ".2.16"},                  Look::kWordZero,        kLM78VCORE2Connect, nullptr, 0, kAbsentInteger},
    {{QARN_E ".4.4"},                   Look::kIntrusionAbsent, 0,                  nullptr, 0, kAbsentInteger},
    {{QARN_E ".17.", 1, 34, kFanKeyStep}, Look::kWordZero,      kLM78Fan1Connect,   nullptr, 0, kAbsentInteger},
    {{QARN_E ".8.", 2, 5, 1, ".12"},    Look::kCapZero,     0, &ModelCaps::bBPPlus5V,     0, kAbsentInteger},
    {{QARN_E ".8.", 2, 5, 1, ".17"},    Look::kCapZero,     0, &ModelCaps::bBPPlus12V,    0, kAbsentInteger},
    {{QARN_E ".8.", 2, 5, 1, ".28"},    Look::kCapZero,     0, &ModelCaps::bBPLEDFan,     0, kAbsentInteger},
    {{QARN_E ".8.", 2, 5, 1, ".22"},    Look::kCapZero,     0, &ModelCaps::bBPFan1Speed,  0, kAbsentInteger},
    {{QARN_E ".8.", 2, 5, 1, ".25"},    Look::kCapZero,     0, &ModelCaps::bBPFan2Speed,  0, kAbsentInteger},
    {{QARN_E ".8.", 2, 5, 1, ".29"},    Look::kCapZero,     0, &ModelCaps::bBPFan1Status, 0, kAbsentInteger},
    {{QARN_E ".8.", 2, 5, 1, ".30"},    Look::kCapZero,     0, &ModelCaps::bBPFan2Status, 0, kAbsentInteger},
    {{QARN_E ".8.", 2, 5, 1, ".6"},     Look::kBPWordZero,  kBPConnectWord,    nullptr, 0, kAbsentString},
    {{QARN_E ".8.", 2, 5, 1, ".32"},    Look::kBPWordZero,  kBPDrive1Word,     nullptr, 0, kAbsentInteger},
    {{QARN_E ".8.", 2, 5, 1, ".35"},    Look::kBPWordZero,  kBPDrive1Word + 1, nullptr, 0, kAbsentInteger},
    {{QARN_E ".8.", 2, 5, 1, ".38"},    Look::kBPWordZero,  kBPDrive1Word + 2, nullptr, 0, kAbsentInteger},
    {{QARN_E ".8.", 2, 5, 1, ".41"},    Look::kBPWordZero,  kBPDrive1Word + 3, nullptr, 0, kAbsentInteger},
    {{QARN_E ".8.", 2, 5, 1, ".44"},    Look::kBPWordZero,  kBPDrive1Word + 4, nullptr, 0, kAbsentInteger},
    {{QARN_E ".8.", 2, 5, 1, ".53"},    Look::kBPWordZero,  kBPDrive1Word + 5, nullptr, 0, kAbsentInteger},
    {{QARN_E ".8.", 2, 5, 1, ".48"},    Look::kCoolingFanOff, 0,               nullptr, 0, kAbsentInteger},
    {{QARN_E ".16.2.", 1, 15},          Look::kCapZero,     0, &ModelCaps::bFruMB,         0, kAbsentString},
    {{QARN_E ".16.3.", 4, 8},           Look::kCapZero,     0, &ModelCaps::bFruRiser,      0, kAbsentString},
    {{QARN_E ".16.4.", 4, 8},           Look::kCapZero,     0, &ModelCaps::bFruBP1,        0, kAbsentString},
    {{QARN_E ".16.5.", 4, 8},           Look::kCapZero,     0, &ModelCaps::bFruBP2,        0, kAbsentString},
    {{QARN_E ".16.6.", 4, 8},           Look::kCapZero,     0, &ModelCaps::bFru67,         0, kAbsentString},
    {{QARN_E ".16.7.", 4, 8},           Look::kCapZero,     0, &ModelCaps::bFru68,         0, kAbsentString},
    {{QARN_E ".16.8.", 9, 13},          Look::kCapZero,     0, &ModelCaps::bFruPowerPanel, 0, kAbsentString},
    {{QARN_E ".16.9.", 9, 13},          Look::kCapZero,     0, &ModelCaps::bFruPower1,     0, kAbsentString},
    {{QARN_E ".16.10.", 9, 13},         Look::kCapZero,     0, &ModelCaps::bFruPower2,     0, kAbsentString},

    // Computed at request time.
    {{QARN_X ".3.1"},                   Look::kDmiString,  DMI_SYSTEM_INFO, nullptr, kDmiProductName,  kComputedText},
    {{QARN_X ".3.2"},                   Look::kDmiString,  DMI_SYSTEM_INFO, nullptr, kDmiSerialNumber, kComputedText},
    {{QARN_X ".3.3"},                   Look::kDmiString,  DMI_BIOS_INFO,   nullptr, kDmiBiosVersion,  kComputedText},
    {{QARN_X ".3.4"},                   Look::kDmiString,  DMI_BASE_BOARD,  nullptr, kDmiProductName,  kComputedText},
    {{QARN_X ".1.1.1.1"},               Look::kWordValue,  kWBLM78Connect,             nullptr, 0, kComputedInteger},
    {{QARN_X ".1.1.1.2"},               Look::kWordValue,  kLM78ChassisIntrusionExist, nullptr, 0, kComputedInteger},
    {{QARN_X ".1.1.2.", 1, 12},         Look::kWordValue,  kLM78Fan1Connect,           nullptr, 0, kComputedInteger},
    {{QARN_X ".1.1.3.", 1, 2},          Look::kWordValue,  kLM78VCORE1Connect,         nullptr, 0, kComputedInteger},
    // The CPU temperatures are present with their CPUs.
    {{QARN_X ".1.1.4.", 1, 2},          Look::kWordValue,  kLM78VCORE1Connect,         nullptr, 0, kComputedInteger},
    {{QARN_X ".1.2.1"},                 Look::kWordValue,  kSystemModel,               nullptr, 0, kComputedInteger},
    {{QARN_X ".1.3.1"},                 Look::kWordValue,  kPowerModuleConnect,        nullptr, 0, kComputedInteger},
    {{QARN_X ".1.1.3.", 3, 11},         Look::kWordValue,  k3VConnect,                 nullptr, 0, kComputedInteger},
    {{QARN_X ".1.1.5.1"},               Look::kWordValue,  kASRConnect,                nullptr, 0, kComputedInteger},
    {{QARN_X ".1.1.4.3"},               Look::kWordValue,  kSysTempConnect,            nullptr, 0, kComputedInteger},
    {{QARN_X ".10.", 1, 4},             Look::kSetPending, kFuncBackPlane1ReMap,       nullptr, 0, kComputedInteger},
    {{QARN_E ".9998.1"},                Look::kDiscovery,  kDiscoveryRecord,           nullptr, 0, kComputedText},
    {{QARN_E ".9998.2"},                Look::kDiscovery,  kDistributionText,          nullptr, 0, kComputedText},
    {{QARN_X ".5.1.7"},                 Look::kCpuCount,   0,                          nullptr, 0, kComputedInteger},
    {{QARN_X ".17.1"},                  Look::kDmiMemory,  0,                          nullptr, 0, kComputedText},
    {{QARN_X ".17.3"},                  Look::kDmiSlots,   0,                          nullptr, 0, kComputedText},
};
// clang-format on

constexpr std::string_view kEnterpriseRoot = QARN_ENTERPRISE;

#undef QARN_X
#undef QARN_E
#undef QARN_ENTERPRISE

// Whether `key` is the pattern's; `n` gets the number's ordinal.
bool MatchKey(const KeyPattern& pattern, std::string_view key, int32_t* n) {
    const std::string_view head(pattern.head);
    if (key.substr(0, head.size()) != head)
        return false;
    key.remove_prefix(head.size());
    *n = 0;
    if (pattern.hi < pattern.lo)
        return key.empty();
    // The number is written as a row's OID writes it: digits, no leading zero.
    std::size_t digits = 0;
    int32_t value = 0;
    while (digits < key.size() && digits < 3 && key[digits] >= '0' && key[digits] <= '9')
        value = value * 10 + (key[digits++] - '0');
    if (digits == 0 || (digits > 1 && key[0] == '0'))
        return false;
    if (key.substr(digits) != pattern.tail)
        return false;
    if (value < pattern.lo || value > pattern.hi || (value - pattern.lo) % pattern.step != 0)
        return false;
    *n = (value - pattern.lo) / pattern.step;
    return true;
}

int32_t HwWord(int32_t word) {
    const int32_t* conf = Segment().hwConf;
    return conf != nullptr && word >= 0 && word < kHwConfWords ? GetIntField(&conf[word]) : 0;
}

int32_t BPWord(int32_t record, int32_t word) {
    const char* table = Segment().backplaneTable;
    if (table == nullptr || record < 0 || record >= static_cast<int32_t>(kBackplaneCount))
        return 0;
    int32_t value = 0;
    std::memcpy(&value, table + record * kBPConfSize + word * sizeof value, sizeof value);
    return value;
}

// The model row of this request, selected only when a rule asks for it.
const SysModelInfo& Model() {
    static bool selected = false;
    if (!selected) {
        MODEL_SetModelParameters(HwWord(kSystemModel));
        selected = true;
    }
    return g_SysModel[g_nSysModelIndex];
}

bool Holds(const SpecialRule& rule, int32_t n) {
    switch (rule.look) {
        case Look::kWordZero:
            return HwWord(rule.arg + n) == 0;
        case Look::kIntrusionAbsent:
            return HwWord(kLM78ChassisIntrusionExist) == 0 ||
                   Model().SysModelCaps.bChassisIntrusion == 0;
        case Look::kCapZero:
            return Model().SysModelCaps.*rule.cap == 0;
        case Look::kBPWordZero:
            return BPWord(n, rule.arg) == 0;
        case Look::kCoolingFanOff: {
            const std::string setting =
                ".1.3.6.1.4.1.32473.1.8." + std::to_string(n + kFirstBPKey) + ".49.0";
            return GetOIDValue(setting.c_str()) == kCoolingFanOff;
        }
        default:
            return true;
    }
}

// Fills the DMI text; the text stays as it was when the table cannot be read.
void ReadDmiText(const SpecialRule& rule) {
    if (DmiOpen() < 0)
        return;
    if (rule.look == Look::kDmiString)
        GetDmiString(g_specialText, rule.arg, rule.offset);
    else if (rule.look == Look::kDmiMemory)
        DetectMemoryModule(g_specialText, sizeof g_specialText);
    else
        DetectPCIBus(g_specialText, sizeof g_specialText);
    DmiClose();
}

void Compute(const SpecialRule& rule, int32_t n) {
    switch (rule.look) {
        case Look::kWordValue:
            g_specialValue = HwWord(rule.arg + n);
            break;
        case Look::kCpuCount:
            g_specialValue = HwWord(kLM78VCORE1Connect) + HwWord(kLM78VCORE2Connect);
            break;
        case Look::kSetPending:
            g_specialValue = IsSetPending(rule.arg + n);
            break;
        case Look::kDmiString:
        case Look::kDmiMemory:
        case Look::kDmiSlots:
            ReadDmiText(rule);
            break;
        case Look::kDiscovery:
            GetVESKDiscovery(rule.arg, Model().szModelName, g_specialText, sizeof g_specialText);
            break;
        default:
            break;
    }
}

}  // namespace

SpecialOIDResult GetSpecialOID(const char* oid) {
    std::string_view key(oid);
    key = key.substr(0, kRequestOIDMax);
    if (key.size() >= 2 && key.substr(key.size() - 2) == ".0")
        key.remove_suffix(2);
    if (key == kEnterpriseRoot)
        ExitWithErrorReply();

    for (const SpecialRule& rule : kSpecialRules) {
        int32_t n = 0;
        if (!MatchKey(rule.key, key, &n) || !Holds(rule, n))
            continue;
        if (rule.result == kComputedText || rule.result == kComputedInteger)
            Compute(rule, n);
        return rule.result;
    }
    return kNotSpecial;
}

const char* GetSpecialOIDText() {
    return g_specialText;
}

int32_t GetSpecialOIDValue() {
    return g_specialValue;
}

}  // namespace qarn
