#include "passhandler/service_tables.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "hostinfo/hw_inventory.h"
#include "hostinfo/nic_stats.h"
#include "hostinfo/smart.h"
#include "passhandler/special_table.h"
#include "passhandler/sw_inventory.h"

namespace qarn {
namespace {

// Component 10 of a service-table OID is the function or column; 11 on are
// its arguments.
constexpr int kFirstArgument = 11;
constexpr int32_t kSWListPage = 1;

// Disk list columns.
constexpr int32_t kDiskCount = 1;
constexpr int32_t kDiskNames = 2;
constexpr long kDiskSlots = 10;
constexpr std::size_t kDiskNameMax = 32;

// Hardware inventory columns.
constexpr int32_t kHwListCategories = 1;
constexpr int32_t kHwListDevices = 2;
constexpr int32_t kHwShowDevice = 3;
constexpr int32_t kHwAskRescan = 4;

// NIC statistics columns.
constexpr int32_t kNicErrorCount = 1;
constexpr int32_t kNicDropCount = 2;
constexpr int32_t kNicLanConfig = 3;

long ComponentNumber(const char* oid, int component) {
    return std::atol(GetOIDSubString(oid, component + 1, 1).c_str());
}

// The value line; every value ends in a newline.
void PrintValue(const std::string& text) {
    std::printf("%s\n", text.c_str());
}

// A table not served yet answers its row with the empty string.
void PrintEmptyString(const char* oid) {
    std::printf("%s\nstring\n\n", oid);
}

}  // namespace

// Not served yet: every row is the empty string.
void GetDiscoveryEntry(const char* oid, int32_t) {
    PrintEmptyString(oid);
}

void GetSWInfoEntry(const char* oid, int32_t f) {
    std::printf("%s\nstring\n", oid);
    const long page = ComponentNumber(oid, kFirstArgument);
    std::string text;
    if (f >= kSWServices && f <= kSWEnvironment)
        CtlSWInfo(f, page != 0 ? kSWListPage : kSWWholeList, &text, page);
    // The package records end in real newlines; the reply carries one line.
    PrintValue(EscapeReplyText(text, kEscapeNewlines, kSWBufferSize - 1));
}

void GetHWInventoryEntry(const char* oid, int32_t f) {
    std::printf("%s\nstring\n", oid);
    const int category = static_cast<int>(ComponentNumber(oid, kFirstArgument));
    const int device = static_cast<int>(ComponentNumber(oid, kFirstArgument + 1));
    std::string text;
    switch (f) {
        case kHwListCategories:
            HwInventory(kHwCategories, &text, 0, 0);
            break;
        case kHwListDevices:
            HwInventory(kHwCategoryDevices, &text, category, 0);
            break;
        case kHwShowDevice:
            if (HwInventory(kHwDeviceInfo, &text, category, device) == 0)
                text = "No such device";
            break;
        case kHwAskRescan:
            text = HwInventory(kHwRescan, &text, 0, 0) == 1 ? "Rescan successfully!"
                                                            : "Rescan failed!";
            break;
    }
    PrintValue(text);
}

void GetDiskListEntry(const char* oid, int32_t f) {
    std::printf("%s\n", oid);
    if (f == kDiskCount) {
        std::printf("integer\n%d\n", BuildHdTable());
    } else if (f == kDiskNames) {
        const long slot = ComponentNumber(oid, kFirstArgument);
        char list[kDiskSlots * (kDiskNameMax + 1) + 1] = "";
        std::string_view name = "$";
        if (slot >= 1 && slot <= kDiskSlots && GetHdNameList(list, sizeof list, kDiskSlots) == 0) {
            std::string_view names(list);
            for (long i = 1; i < slot && !names.empty(); ++i)
                names.remove_prefix(std::min(names.size(), names.find(':') + 1));
            const std::string_view first = names.substr(0, names.find(':'));
            if (!first.empty())
                name = first;
        }
        std::printf("string\n%.*s\n", static_cast<int>(name.size()), name.data());
    }
}

void GetNICStatEntry(const char* oid, int32_t f) {
    std::printf("%s\n", oid);
    const int nic = static_cast<int>(ComponentNumber(oid, kFirstArgument));
    if (f == kNicErrorCount || f == kNicDropCount) {
        uint64_t errors = 0, drops = 0;
        GetNicErrors(nic, &errors, &drops);
        std::printf("integer\n%ld\n", static_cast<long>(f == kNicErrorCount ? errors : drops));
    } else if (f == kNicLanConfig) {
        std::string text;
        GetLanInfo(nic, &text);
        PrintValue(EscapeReplyText(text, kEscapeNewlines));
    }
}

// Not served yet: every SET is refused.
int SetDiscoveryEntry(const char*, const char*) {
    return 1;
}

// Not built yet: the record and the distribution text are empty.
void GetVESKDiscovery(int32_t, const char*, char* out, std::size_t size) {
    if (size > 0)
        out[0] = '\0';
}

}  // namespace qarn
