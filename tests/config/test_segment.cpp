/*
 * Builds a segment image in a plain byte vector and registers it as the process's segment, so that
 * code under test reaches it through the usual segment base. The rows come from a caller's list or
 * from a copy of the default tables, and either way a text row's Value ends as the byte offset of
 * its string entry. Both ways finish by registering the bytes, and destruction withdraws the
 * registration only while it still names them. The accessors are views into the same bytes, so a
 * write through one changes the segment itself.
 */
#include "tests/config/test_segment.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "agent/mib_table.h"
#include "common/shared_segment.h"

namespace qarn::test {

namespace {

// strncpy leaves no terminator when the text fills the space, so the last byte is set by hand and
// longer text is cut. size must be at least 1.
void SetText(char* to, std::size_t size, const char* text) {
    std::strncpy(to, text, size - 1);
    to[size - 1] = '\0';
}

}  // namespace

std::vector<TestRow> SmallTable() {
    return {
        {".1.3.6.1.4.1.32473.1.2", "X", kAccessGroup, 0, nullptr},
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
        {".1.3.6.1.4.1.32473.1.19.7.0", "EMailToAddress", kAccessManagedString, 0,
         "root@localhost"},
    };
}

TestSegment::TestSegment(const std::vector<TestRow>& rows) : bytes_(kSegmentSize, '\0') {
    MibRow* table = MibTable(base());
    StringEntry* strings = StringTable(base());
    std::size_t nextString = 0;
    // Runs one step past the list to write the end row, whose "#" OID is where Row() stops
    // searching.
    for (std::size_t i = 0; i <= rows.size(); ++i) {
        MibRow& row = table[i];
        bool end = i == rows.size();
        // Mixing a temporary with rows[i] yields a TestRow copy, which the reference keeps alive
        // for this iteration.
        const TestRow& r = end ? TestRow{"#", "X", kAccessEndRow, 0, nullptr} : rows[i];
        SetText(row.OID, sizeof row.OID, r.oid);
        SetText(row.Name, sizeof row.Name, r.name);
        SetText(row.TypeName, sizeof row.TypeName, r.text != nullptr ? "string" : "integer");
        row.Access = r.access;
        row.Value = r.value;
        row.Next = static_cast<int32_t>(i + 1);
        if (r.text != nullptr) {
            StringEntry& entry = strings[nextString++];
            SetText(entry.OID, sizeof entry.OID, r.oid);
            SetText(entry.Text, sizeof entry.Text, r.text);
            // Replaces the listed value with a distance from the base, which holds at whatever
            // address the segment is mapped. In SmallTable() "Maker" takes strings[0] and the
            // alert text strings[1].
            row.Value = static_cast<int32_t>(reinterpret_cast<char*>(&entry) - base());
        }
    }
    Attach();
}

TestSegment TestSegment::Default() {
    TestSegment segment;
    segment.bytes_.assign(kSegmentSize, '\0');
    std::memcpy(segment.base() + kMibTableOffset, DefaultMibTable(), kMibRowCount * sizeof(MibRow));
    std::memcpy(segment.base() + kStringTableOffset, DefaultStringTable(),
                kStringEntryCount * sizeof(StringEntry));
    // Link every string row to its entry, as the daemon's start-up does.
    MibRow* table = MibTable(segment.base());
    StringEntry* strings = StringTable(segment.base());
    // Without a break the later of two entries with one OID would win; rows that match no entry
    // keep their default Value.
    for (std::size_t i = 0; i < kMibRowCount; ++i)
        for (std::size_t j = 0; j < kStringEntryCount; ++j)
            if (std::strcmp(table[i].OID, strings[j].OID) == 0)
                table[i].Value =
                    static_cast<int32_t>(reinterpret_cast<char*>(&strings[j]) - segment.base());
    segment.Attach();
    return segment;
}

// The vector's buffer changes owner without moving, so row references stay valid, and the source
// is left empty.
TestSegment::TestSegment(TestSegment&& other) noexcept : bytes_(std::move(other.bytes_)) {
    Attach();
}

TestSegment::~TestSegment() {
    // A moved-from object has no bytes and must not clear its successor's registration; nor may an
    // object clear a segment registered after it.
    if (!bytes_.empty() && Segment().base == bytes_.data())
        ClearSegmentBase();
}

void TestSegment::Attach() {
    // Memory from a vector has no shared-memory id, so -1 is passed.
    SetSegmentBase(base(), -1);
}

MibRow& TestSegment::Row(const char* oid) {
    MibRow* table = MibTable(base());
    for (std::size_t i = 0; i < kMibRowCount && table[i].OID[0] != '#'; ++i)
        if (std::strcmp(table[i].OID, oid) == 0)
            return table[i];
    // Throwing makes a mistyped OID fail the test instead of handing back a wrong row.
    throw std::runtime_error(std::string("no row ") + oid);
}

MBConfData& TestSegment::HwConf() {
    return *reinterpret_cast<MBConfData*>(base() + kHwConfOffset);
}

ConfSlot* TestSegment::Slots() {
    return ConfSlots(base());
}

BPConf* TestSegment::Backplanes() {
    return reinterpret_cast<BPConf*>(base() + kBackplaneTableOffset);
}

}  // namespace qarn::test
