/*
 * Fills a test segment and makes it the process's current one while a ConfSegment lives. The
 * constructor writes either the short table below or the daemon's default tables, then registers
 * the segment's base and id. The accessors turn an OID or a fixed offset into a reference or
 * pointer into that same memory, so what a test writes through them is what the code under test
 * reads. What they return must not be used after the ConfSegment is gone.
 */
#include "tests/config/conf_segment.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "agent/mib_table.h"
#include "common/shared_segment.h"

namespace qarn::test {

namespace {

// The text field picks the kind of row: with a text the row becomes a string row and the value
// here is not used, with nullptr it becomes an integer row.
struct SmallRow {
    const char* oid;
    const char* name;
    char access;
    int32_t value;
    const char* text;  // string rows only
};

// Row 0, the header, is the test support's own.
constexpr SmallRow kSmallTable[] = {
    {".1.3.6.1.4.1.32473.1.2.1.0", "X", kAccessManagedString, 0, "Maker"},
    {".1.3.6.1.4.1.32473.1.2.5.0", "PollFreq", kAccessPollFreq, 10, nullptr},
    {".1.3.6.1.4.1.32473.1.2.11.0", "X", kAccessStatus, 1700, nullptr},
    {".1.3.6.1.4.1.32473.1.2.12.0", "Vcore1HighLimit", kAccessThreshold, 3220, nullptr},
    {".1.3.6.1.4.1.32473.1.2.13.0", "Vcore1LowLimit", kAccessThreshold, 2380, nullptr},
    {".1.3.6.1.4.1.32473.1.2.14.0", "Vcore1WarningHighLimit", kAccessThreshold, 3080, nullptr},
    {".1.3.6.1.4.1.32473.1.2.15.0", "Vcore1WarningLowLimit", kAccessThreshold, 2520, nullptr},
    {".1.3.6.1.4.1.32473.1.2.17.0", "Vcore2HighLimit", kAccessThreshold, 3220, nullptr},
    {".1.3.6.1.4.1.32473.1.2.18.0", "Vcore2LowLimit", kAccessThreshold, 2380, nullptr},
    {".1.3.6.1.4.1.32473.1.2.19.0", "Vcore2WarningHighLimit", kAccessThreshold, 3080, nullptr},
    {".1.3.6.1.4.1.32473.1.2.20.0", "Vcore2WarningLowLimit", kAccessThreshold, 2520, nullptr},
    {".1.3.6.1.4.1.32473.1.3.1.0", "X", kAccessAlertText, 0, "The System Temperature is back"},
    {".1.3.6.1.4.1.32473.1.4.1.0", "ASREnable", kAccessSetting, 0, nullptr},
    {".1.3.6.1.4.1.32473.1.5.2.0", "X", kAccessTrigger, 0, nullptr},
    {".1.3.6.1.4.1.32473.1.6.2.0", "CPU1TemperatureHighLimit", kAccessThreshold, 80, nullptr},
    {".1.3.6.1.4.1.32473.1.6.4.0", "CPU1TemperatureWarningHighLimit", kAccessThreshold, 70,
     nullptr},
    {".1.3.6.1.4.1.32473.1.6.7.0", "CPU2TemperatureHighLimit", kAccessThreshold, 80, nullptr},
    {".1.3.6.1.4.1.32473.1.6.9.0", "CPU2TemperatureWarningHighLimit", kAccessThreshold, 70,
     nullptr},
    {".1.3.6.1.4.1.32473.1.19.1.0", "EMailEnable", kAccessSetting, 0, nullptr},
    {".1.3.6.1.4.1.32473.1.19.6.0", "EMailFromAddress", kAccessManagedString, 0, "root"},
    {".1.3.6.1.4.1.32473.1.19.7.0", "EMailToAddress", kAccessManagedString, 0, "root@localhost"},
};

void FillSmall(TestSegment& segment) {
    int index = 1;
    // Counts string entries apart from rows and moves on for string rows alone: "Maker" takes
    // entry 0, the alert text 1, and the two e-mail texts 2 and 3.
    int entry = 0;
    for (const SmallRow& r : kSmallTable) {
        if (r.text != nullptr) {
            MibRow& row = segment.SetStringRow(index, r.oid, entry++, r.text, r.access);
            // SetStringRow is not given the name, so it is filled in here, leaving the last byte
            // of the field untouched.
            std::strncpy(row.Name, r.name, sizeof row.Name - 1);
        } else {
            MibRow& row = segment.SetRow(index, r.oid, r.access, r.value, "integer", r.name);
            // The reader keeps a stored poll interval only inside its range.
            if (r.access == kAccessPollFreq) {
                row.Min = 1;
                row.Max = 10000;
            }
        }
        ++index;
    }
    // The 21 rows took places 1 to 21, so the index is now 22, the first place without a row.
    segment.EndAt(index);
}

void FillDefault(char* base) {
    std::memcpy(base + kMibTableOffset, DefaultMibTable(), kMibRowCount * sizeof(MibRow));
    std::memcpy(base + kStringTableOffset, DefaultStringTable(),
                kStringEntryCount * sizeof(StringEntry));
    // Link every string row to its entry, as the daemon's start-up does.
    MibRow* rows = MibTable(base);
    // A string row's Value is the distance of its entry from the segment's base, not a pointer, so
    // it holds at whatever address the segment is attached. A row whose OID has no string entry
    // keeps its default value.
    StringEntry* strings = StringTable(base);
    for (std::size_t i = 0; i < kMibRowCount; ++i)
        for (std::size_t j = 0; j < kStringEntryCount; ++j)
            if (std::strcmp(rows[i].OID, strings[j].OID) == 0)
                rows[i].Value = static_cast<int32_t>(reinterpret_cast<char*>(&strings[j]) - base);
}

}  // namespace

ConfSegment::ConfSegment(TestRoot& root, Table table) : segment_(root) {
    if (table == Table::kSmall)
        FillSmall(segment_);
    else
        FillDefault(segment_.base());
    // Registered last, when the rows are already in place.
    SetSegmentBase(segment_.base(), segment_.id());
}

ConfSegment::~ConfSegment() {
    // A second ConfSegment may have been set since, as some tests do while their fixture's is
    // alive. Clearing is therefore left to the one still registered; an earlier one is not put
    // back.
    if (Segment().base == segment_.base())
        ClearSegmentBase();
}

MibRow& ConfSegment::Row(const char* oid) const {
    MibRow* rows = MibTable(base());
    std::size_t i = 0;
    while (i + 1 < kMibRowCount && rows[i].OID[0] != '#' && std::strcmp(rows[i].OID, oid) != 0) ++i;
    // When the OID is not found, the search rests on the '#' row or on the last row of the table.
    // The test is marked failed, but the caller still gets a reference inside the table.
    EXPECT_STREQ(rows[i].OID, oid) << "no such row in the test segment";
    return rows[i];
}

// Meant for string rows: an integer row's Value is a plain number, and adding it to the base would
// point at unrelated bytes.
const char* ConfSegment::Text(const char* oid) const {
    return base() + Row(oid).Value + offsetof(StringEntry, Text);
}

MBConfData& ConfSegment::HwConf() const {
    return *reinterpret_cast<MBConfData*>(base() + kHwConfOffset);
}

ConfSlot* ConfSegment::Slots() const {
    return ConfSlots(base());
}

BPConf* ConfSegment::Backplanes() const {
    return reinterpret_cast<BPConf*>(base() + kBackplaneTableOffset);
}

}  // namespace qarn::test
