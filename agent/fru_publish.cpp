/*
 * Reads the inventory records the model has from the driver and publishes their texts as string
 * objects. ReadFruInventory walks the row table, skips what the model lacks, what was already read
 * and power supplies that are not connected, then hands each slot to its row's publisher. The
 * publishers choose the leaf numbers and Publish builds the full object name. Slots and the pass
 * count last between passes, so a failed read gets another try until the four passes are used up.
 */
#include "agent/fru_publish.h"

#include <cstring>
#include <ctime>
#include <string>

#include "agent/daemon.h"
#include "agent/polling_list.h"
#include "common/shared_segment.h"
#include "platform/sys_model.h"

namespace qarn {

namespace {

constexpr char kFruRoot[] = ".1.3.6.1.4.1.32473.1.16";

// clang-format off
constexpr const char* kChassisTypeNames[] = {
    "",
    "Other", "Unknown", "Desktop", "Low Profile Desktop", "Pizza Box", "Mini Tower", "Tower",
    "Portable", "Lap Top", "Notebook", "Hand Held", "Docking Station", "All in One",
    "Sub Notebook", "Space-saving", "Lunch Box", "Main Server Chassis", "Expansion Chassis",
    "SubChassis", "Bus Expansion Chassis", "Peripheral Chassis", "RAID Chassis",
    "Rack Mount Chassis",
};
// clang-format on
static_assert(std::size(kChassisTypeNames) == 24);

void Publish(const char* arc, const char* text) {
    // With arc ".2.1" the name becomes .1.3.6.1.4.1.32473.1.16.2.1.0.
    std::string oid = std::string(kFruRoot) + arc + ".0";
    SetOIDString(oid.c_str(), text);
}

// The product part of a power cage or supply, under group `group`.
void SetProductOIDs(const char* group, const FruInfoRecord& fru) {
    const std::string g = group;
    Publish((g + ".9").c_str(), fru.ProductManufacturer);
    Publish((g + ".10").c_str(), fru.ProductName);
    Publish((g + ".11").c_str(), fru.ProductPartNumber);
    Publish((g + ".12").c_str(), fru.ProductVersionText);
    Publish((g + ".13").c_str(), fru.ProductSerialNumber);
}

void SetBackplaneOIDs(const char* group, const FruInfoRecord& fru) {
    const std::string g = group;
    Publish((g + ".4").c_str(), FruDateToString(fru.BoardMfgDate));
    Publish((g + ".5").c_str(), fru.BoardManufacturer);
    Publish((g + ".6").c_str(), fru.BoardProductName);
    Publish((g + ".7").c_str(), fru.BoardSerialNumber);
    Publish((g + ".8").c_str(), fru.BoardPartNumber);
}

// The record is all zero until a read succeeds, so until then its texts are published empty.
struct FruSlot {
    FruInfoRecord record;
    uint32_t read;  // 1 once a read succeeded
};

// kFruCount sizes both g_Fru and kFruRows: a new entry needs its table row as well, or the walk
// reaches an empty row with null pointers.
enum Fru { kMB, kBP1, kRiser, kBP2, kPowerPanel, kPower1, kPower2, kFruCount };

FruSlot g_Fru[kFruCount];
uint32_t FruPassCount = 0;

struct FruRow {
    uint32_t ioctl;
    int32_t ModelCaps::*word;
    // Used as a mask, not as a bit position: with PowerModuleConnect at 2, the supply row holding
    // 2 is read and the one holding 1 is skipped.
    int32_t powerBit;  // bit of PowerModuleConnect that must be set; 0 for none
    void (*publish)(const FruInfoRecord&);
};

// clang-format off
const FruRow kFruRows[kFruCount] = {
    {GetMBFruIoctl,         &ModelCaps::bFruMB,         0, SetMBFruOIDs},
    {GetBackplane1FruIoctl, &ModelCaps::bFruBP1,        0, SetBackplane1FruOIDs},
    {GetRiserFruIoctl,      &ModelCaps::bFruRiser,      0, SetRiserFruOIDs},
    {GetBackplane2FruIoctl, &ModelCaps::bFruBP2,        0, SetBackplane2FruOIDs},
    {GetPowerPanelFruIoctl, &ModelCaps::bFruPowerPanel, 0, SetPowerPanelFruOIDs},
    {GetPower1FruIoctl,     &ModelCaps::bFruPower1,     1, SetPower1FruOIDs},
    {GetPower2FruIoctl,     &ModelCaps::bFruPower2,     2, SetPower2FruOIDs},
};
// clang-format on

}  // namespace

// Clearing the read marks and the count lets the next four passes read everything again; nothing
// is published here.
void ResetFruInventory() {
    std::memset(g_Fru, 0, sizeof g_Fru);
    FruPassCount = 0;
}

// Code 17 gives "Main Server Chassis"; code 0 lands on the empty first entry, and 24 or more fails
// the bound check.
const char* ChassisTypeName(uint8_t code) {
    return code < std::size(kChassisTypeNames) ? kChassisTypeNames[code] : "";
}

const char* FruDateToString(const uint8_t date[3]) {
    // Overwritten by each call, so a caller must use the text before asking for another date.
    static char text[32];
    // Bytes A0 05 00 (hex) give 0x0005A0, or 1440 minutes: one day, printed as Tue Jan  2 00:00:00
    // 1996. Three bytes reach 16777215 at most, so neither the shifts nor the multiplication by 60
    // can overflow.
    const long minutes = date[0] | date[1] << 8 | date[2] << 16;
    text[0] = '\0';
    if (minutes == 0)
        return text;
    std::tm start{};
    start.tm_year = 96;
    start.tm_mon = 0;
    start.tm_mday = 1;
    start.tm_isdst = -1;  // the system decides daylight saving
    std::time_t base = std::mktime(&start);
    if (base == static_cast<std::time_t>(-1))
        return text;
    std::time_t t = base + static_cast<std::time_t>(minutes) * 60;
    std::tm local{};
    if (!localtime_r(&t, &local))
        return text;
    // ctime's layout, newline included.
    std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y\n", &local);
    return text;
}

void SetMBFruOIDs(const FruInfoRecord& fru) {
    Publish(".2.1", ChassisTypeName(fru.ChassisType));
    Publish(".2.2", fru.ChassisPartNumber);
    Publish(".2.3", fru.ChassisSerialNumber);
    Publish(".2.4", FruDateToString(fru.BoardMfgDate));
    Publish(".2.5", fru.BoardManufacturer);
    Publish(".2.6", fru.BoardProductName);
    Publish(".2.7", fru.BoardSerialNumber);
    Publish(".2.8", fru.BoardPartNumber);
    Publish(".2.14", fru.BoardCustom1);
    Publish(".2.15", fru.BoardCustom2);
    Publish(".2.9", fru.ProductManufacturer);
    Publish(".2.10", fru.ProductName);
    Publish(".2.11", fru.ProductPartNumber);
    Publish(".2.12", fru.ProductVersionText);
    Publish(".2.13", fru.ProductSerialNumber);
}

void SetRiserFruOIDs(const FruInfoRecord& fru) {
    Publish(".3.4", FruDateToString(fru.BoardMfgDate));
    Publish(".3.7", fru.BoardManufacturer);
    Publish(".3.6", fru.BoardProductName);
    Publish(".3.8", fru.BoardPartNumber);
}

void SetBackplane1FruOIDs(const FruInfoRecord& fru) {
    SetBackplaneOIDs(".4", fru);
}

void SetBackplane2FruOIDs(const FruInfoRecord& fru) {
    SetBackplaneOIDs(".5", fru);
}

void SetPowerPanelFruOIDs(const FruInfoRecord& fru) {
    SetProductOIDs(".8", fru);
}

void SetPower1FruOIDs(const FruInfoRecord& fru) {
    SetProductOIDs(".9", fru);
}

void SetPower2FruOIDs(const FruInfoRecord& fru) {
    SetProductOIDs(".10", fru);
}

void ReadFruInventory() {
    // Set before the early return, so it holds on every pass; GetCPURate starts spacing its
    // samples once this reads 1.
    MainLoopRunning = 1;
    // Nothing to publish into before the segment is there.
    if (FruPassCount >= kFruPasses || !Segment().hwConf)
        return;
    // Counted only once the segment is there, so waiting for it uses up none of the passes.
    ++FruPassCount;
    const ModelCaps& caps = g_SysModel[g_nSysModelIndex].SysModelCaps;
    const int32_t installed = Segment().hwConf[kPowerModuleConnect];
    for (int f = 0; f < kFruCount; ++f) {
        const FruRow& row = kFruRows[f];
        FruSlot& slot = g_Fru[f];
        if (caps.*row.word == 0 || slot.read != 0)
            continue;
        if (row.powerBit != 0 && (installed & row.powerBit) == 0)
            continue;
        // A failed read is silent: the unchanged record is published.
        FruInfoRecord record = slot.record;
        // The driver fills a local copy, so a call that fails halfway cannot leave a half-written
        // record in the slot.
        if (PollingIoctl(row.ioctl, &record) >= 0) {
            slot.record = record;
            slot.read = 1;
        }
        row.publish(slot.record);
    }
}

}  // namespace qarn
