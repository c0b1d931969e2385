/*
 * Works out which SCSI address and device name belong to each drive bay. MapSCSIId runs the steps
 * in order: the saved table is read and topped up with the bays occupied at start-up, giving a
 * mask of target ids per backplane; the devices the kernel lists are grouped by host and channel;
 * the one group holding all ids of a backplane lends its address to those bays; the table is
 * saved. The lookups at the end search the result. RaidLock() guards the rows of BPScsiTab and is
 * a plain mutex, so a function holding it must not call another that takes it.
 */
#include "raid/bay_table.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "abi/host_ioctl.h"
#include "common/message.h"
#include "common/shared_segment.h"
#include "common/sys_log.h"
#include "common/sys_path.h"
#include "hostio/host_devices.h"
#include "raid/bay_source.h"
#include "raid/md_monitor.h"
#include "raid/raid_files.h"

namespace qarn {

// Rows 0 to BPScsiCount - 1 are valid; the 24 rows are exactly four backplanes of six bays.
BPScsiRow BPScsiTab[kBPScsiRows] = {};
int BPScsiCount = 0;
ScsiDeviceRow ScsiDevice[kScsiDeviceRows] = {};
int ScsiDeviceCount = 0;

namespace {

// Stands in for a missing name, because the table file is read as seven fields a row and a blank
// name would pull in the first number of the next row.
constexpr char kUnknownName[] = "ukn";
// The highest id that fits the 16-bit id masks and the 16-entry Lun array of HostChannelGroup.
constexpr int kMaxTargetId = 15;

void Log(const std::string& text) {
    WriteSysLog(kIdentAgent, text);
}

std::string TablePath() {
    return RaidDir + "/" + kBPScsiTabName;
}

// The host number of a "scsiN" word: the integer from its first digit.
int32_t HostNumber(const char* word) {
    while (*word != '\0' && !std::isdigit(static_cast<unsigned char>(*word))) ++word;
    // A word without a digit stops at its NUL, for which atoi gives 0.
    return std::atoi(word);
}

}  // namespace

bool ParseHostLine(const char* line, ScsiAddress* a) {
    if (std::strncmp(line, "Host:", 5) != 0)
        return false;
    char w1[64], w2[64], w3[64], w5[64], w7[64];
    // All eight fields must convert: "Host: scsi1 Channel: 00 Id: 11 Lun: 00" gives w2 "scsi1",
    // channel 0, id 11 and lun 0, and the host becomes 1. After a false return the address may be
    // partly filled.
    if (std::sscanf(line, "%63s %63s %63s %d %63s %d %63s %d", w1, w2, w3, &a->channel, w5, &a->id,
                    w7, &a->lun) != 8)
        return false;
    a->host = HostNumber(w2);
    return true;
}

namespace {

void SetName(char (&dst)[20], const char* name) {
    StrCopy(dst, name != nullptr && name[0] != '\0' ? name : kUnknownName);
}

}  // namespace

// Host 1 with channel 2 gives 0x0102; AddressBays splits the key again. Only the low byte of each
// number is kept.
uint32_t MakeHostChannelKey(int32_t host, int32_t channel) {
    return (static_cast<uint32_t>(host & 0xFF) << 8) | static_cast<uint32_t>(channel & 0xFF);
}

int ReadBPScsiTab() {
    std::lock_guard<std::mutex> lock(RaidLock());
    // Emptied before the open, so a missing file leaves an empty table and counts as success.
    BPScsiCount = 0;
    std::FILE* f = std::fopen(SysPath(TablePath()).c_str(), "r");
    if (f == nullptr)
        return 0;
    BPScsiRow row{};
    char name[64];
    int rc = 0;
    // The file holds the id before the lun, the reverse of the struct. Reading ends at the first
    // row that does not give all seven fields.
    while (std::fscanf(f, "%d %d %d %d %d %d %63s", &row.BPIndex, &row.Bay, &row.Host, &row.Channel,
                       &row.Id, &row.Lun, name) == 7) {
        if (BPScsiCount == kBPScsiRows) {
            Log("Error #620(ReadBPScsiTab): Table too big!");
            rc = 1;
            break;
        }
        SetName(row.Name, name);
        BPScsiTab[BPScsiCount++] = row;
    }
    std::fclose(f);
    return rc;
}

int WriteBPScsiTab() {
    std::string text;
    {
        // The text is composed under the lock and written after its release, so other threads do
        // not wait for the disk.
        std::lock_guard<std::mutex> lock(RaidLock());
        for (int i = 0; i < BPScsiCount; ++i) {
            const BPScsiRow& r = BPScsiTab[i];
            text += ComposeMessage("%d %d %d %d %d %d %s\n", r.BPIndex, r.Bay, r.Host, r.Channel,
                                   r.Id, r.Lun, r.Name[0] != '\0' ? r.Name : kUnknownName);
        }
    }
    if (!WriteRaidFile(TablePath(), text)) {
        Log(ComposeMessage("Error #621(WriteBPScsiTab): Write %s failed!", TablePath().c_str()));
        return 1;
    }
    return 0;
}

void ClearBPScsiTab() {
    {
        std::lock_guard<std::mutex> lock(RaidLock());
        BPScsiCount = 0;
        ScsiDeviceCount = 0;
    }
    ::unlink(SysPath(TablePath()).c_str());
}

int BuildBPDriveMask(uint16_t (&masks)[4]) {
    // Has to come before the lock below, which ReadBPScsiTab takes itself.
    if (ReadBPScsiTab() != 0)
        return 1;
    std::lock_guard<std::mutex> lock(RaidLock());
    for (int32_t bp = 0; bp < kMaxBackPlane; ++bp) {
        for (int32_t bay = 0; bay < kMaxDrive; ++bay) {
            if (BayInitDriveExist(bp, bay) == 0)
                continue;
            const int32_t id = BayTargetId(bp, bay);
            bool found = false;
            for (int i = 0; i < BPScsiCount && !found; ++i)
                found =
                    BPScsiTab[i].BPIndex == bp && BPScsiTab[i].Bay == bay && BPScsiTab[i].Id == id;
            // A remembered row counts only if its target id agrees too; otherwise a row with
            // address 0 and the placeholder name is added for AddressBays to fill in. Bits are
            // only added to the masks, so the caller must pass zeros. Ids 0, 1 and 2 give 0x0007.
            if (!found) {
                if (BPScsiCount == kBPScsiRows)
                    continue;
                BPScsiRow& row = BPScsiTab[BPScsiCount++];
                row = {bp, bay, 0, 0, 0, id, {}};
                SetName(row.Name, nullptr);
            }
            // A bay the model lacks (id 99) has no bit to set.
            if (id >= 0 && id <= kMaxTargetId)
                masks[bp] = static_cast<uint16_t>(masks[bp] | (1u << id));
        }
    }
    return 0;
}

// Appends to ScsiDevice and to the caller's groups: ClearBPScsiTab resets the count of the first,
// and MapSCSIId passes a group count of 0. Finding no device is no error here.
int CheckSCSI(HostChannelGroup* groups, int* groupCount) {
    std::FILE* f = std::fopen(ProcPath("/proc/scsi/scsi").c_str(), "r");
    if (f == nullptr) {
        Log("Error #622(CheckSCSI): Can't open /proc/scsi/scsi!");
        return 1;
    }
    char line[kRaidLineMax + 1];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        ScsiAddress a{};
        if (!ParseHostLine(line, &a) || ScsiDeviceCount == kScsiDeviceRows)
            continue;
        ScsiDevice[ScsiDeviceCount++] = {a.host, a.channel, a.id, a.lun, "ukn"};
    }
    std::fclose(f);
    if (ScsiDeviceCount == 0)
        return 0;

    struct NamedNode {
        std::string name;
        ScsiAddress address;
    };
    std::vector<NamedNode> nodes;
    for (const DevNameRow* row = kScsiDevNames; std::strcmp(row->Name, "null") != 0; ++row) {
        DeviceFd fd(std::string("/dev/") + row->Name, O_RDONLY);
        if (!fd)
            continue;
        ScsiIdLun idlun{};
        if (Devices().Ioctl(fd.get(), SCSI_IOCTL_GET_IDLUN, &idlun) != 0) {
            Log("Warning #623(CheckSCSI): Ioctl SCSI_IOCTL_GET_IDLUN failed!");
            continue;
        }
        // The packed word has the host in its top byte, then channel, lun and id: 0x0100000B is
        // host 1, channel 0, lun 0, id 11.
        const auto d = static_cast<uint32_t>(idlun.dev_id);
        nodes.push_back({row->Name,
                         {static_cast<int32_t>(d >> 24), static_cast<int32_t>((d >> 16) & 0xFF),
                          static_cast<int32_t>(d & 0xFF), static_cast<int32_t>((d >> 8) & 0xFF)}});
    }
    for (int i = 0; i < ScsiDeviceCount; ++i) {
        ScsiDeviceRow& r = ScsiDevice[i];
        for (const NamedNode& n : nodes) {
            if (n.address.host == r.Host && n.address.channel == r.Channel &&
                n.address.lun == r.Lun && n.address.id == r.Id) {
                StrCopy(r.Name, n.name.c_str());
                break;
            }
        }
    }
    for (int i = 0; i < ScsiDeviceCount; ++i) {
        const ScsiDeviceRow& r = ScsiDevice[i];
        // A device that matched no disk node still has the placeholder name and stays out of the
        // groups.
        if (std::strcmp(r.Name, kUnknownName) == 0 || r.Id < 0 || r.Id > kMaxTargetId)
            continue;
        const uint32_t key = MakeHostChannelKey(r.Host, r.Channel);
        HostChannelGroup* g = nullptr;
        for (int k = 0; k < *groupCount && g == nullptr; ++k)
            if (groups[k].Key == key)
                g = &groups[k];
        const auto bit = static_cast<uint16_t>(1u << r.Id);
        if (g == nullptr) {
            if (*groupCount == kHostChannelGroups) {
                Log(ComposeMessage(
                    "Error #625(CheckSCSI): too many SCSI host-channel > %d, abort...",
                    kHostChannelGroups));
                return 1;
            }
            g = &groups[(*groupCount)++];
            *g = {key, 0, {}};
        } else if ((g->IdMask & bit) != 0) {
            // Lun has one entry per id, so a second device with the same id on this host and
            // channel could not be recorded; the mapping ends instead.
            Log(ComposeMessage(
                "Error #624(CheckSCSI): The scsi id conflict, Lun different? [%d]?[%d]",
                static_cast<int>(g->Lun[r.Id]), r.Lun));
            return 1;
        }
        g->IdMask = static_cast<uint16_t>(g->IdMask | bit);
        g->Lun[r.Id] = static_cast<uint32_t>(r.Lun);
    }
    return 0;
}

// Last step of the mapping: each backplane's bays take the address of the one
// host and channel that has all their ids.
static int AddressBays(const uint16_t (&masks)[4], const HostChannelGroup* groups, int groupCount);

int MapSCSIId() {
    static_assert(kMaxDrive == 6 && kMaxBackPlane == 4,
                  "the bay layout must match the driver's backplanes");
    uint16_t masks[4] = {};
    if (BuildBPDriveMask(masks) != 0 || BPScsiCount == 0)
        return 1;
    static HostChannelGroup groups[kHostChannelGroups];
    std::memset(groups, 0, sizeof groups);
    int groupCount = 0;
    if (CheckSCSI(groups, &groupCount) != 0) {
        Log("Error #627(MapSCSIId): Chcek SCSI host, channel, id, lun failed!");
        return 1;
    }
    if (AddressBays(masks, groups, groupCount) != 0)
        return 1;
    // Runs after AddressBays has released the lock. A failed write logs itself and leaves the
    // mapping in memory valid, so its result does not matter here.
    WriteBPScsiTab();
    return 0;
}

static int AddressBays(const uint16_t (&masks)[4], const HostChannelGroup* groups, int groupCount) {
    std::lock_guard<std::mutex> lock(RaidLock());
    for (int32_t bp = 0; bp < kMaxBackPlane; ++bp) {
        if (masks[bp] == 0)
            continue;
        const HostChannelGroup* match = nullptr;
        int matches = 0;
        for (int k = 0; k < groupCount; ++k) {
            // The group must contain all ids of the backplane: mask 0x0007 fits an IdMask of
            // 0x0087 but not one of 0x0003.
            if ((groups[k].IdMask & masks[bp]) == masks[bp]) {
                match = &groups[k];
                ++matches;
            }
        }
        // With no match, or with two, the address would be a guess, so the mapping stops and the
        // file keeps its old contents.
        if (matches != 1) {
            Log(ComposeMessage(
                "Error #628(MapSCSIId): Unable to detect the scsi host,channel,lun on back plane "
                "[%d]",
                bp));
            return 1;
        }
        for (int i = 0; i < BPScsiCount; ++i) {
            BPScsiRow& row = BPScsiTab[i];
            // Only bays occupied now are addressed afresh; a bay emptied since
            // keeps the address and name the file remembers.
            if (row.BPIndex != bp || row.Id < 0 || row.Id > kMaxTargetId ||
                ((masks[bp] >> row.Id) & 1) == 0)
                continue;
            row.Host = static_cast<int32_t>(match->Key >> 8);
            row.Channel = static_cast<int32_t>(match->Key & 0xFF);
            row.Lun = static_cast<int32_t>(match->Lun[row.Id]);
            for (int d = 0; d < ScsiDeviceCount; ++d) {
                const ScsiDeviceRow& dev = ScsiDevice[d];
                if (dev.Host == row.Host && dev.Channel == row.Channel && dev.Id == row.Id &&
                    dev.Lun == row.Lun) {
                    StrCopy(row.Name, dev.Name);
                    break;
                }
            }
        }
    }
    return 0;
}

int32_t GetBayScsiDevId(int32_t bp, int32_t bay, int32_t id) {
    std::lock_guard<std::mutex> lock(RaidLock());
    for (int i = 0; i < BPScsiCount; ++i) {
        const BPScsiRow& r = BPScsiTab[i];
        if (r.BPIndex == bp && r.Bay == bay && r.Id == id)
            return PackScsiDevId(r.Host, r.Channel, r.Lun, r.Id);
    }
    // As a packed id, 100 would be target 100 on host 0, which cannot be confused with an
    // addressed bay, whose target is 0 to 15.
    return kNoBayDevId;
}

// Renames the first row with that address; a null or empty name becomes the placeholder. Returns 1
// when no row has the address.
int SetBPScsiName(int32_t packed, const char* name) {
    std::lock_guard<std::mutex> lock(RaidLock());
    for (int i = 0; i < BPScsiCount; ++i) {
        BPScsiRow& r = BPScsiTab[i];
        if (PackScsiDevId(r.Host, r.Channel, r.Lun, r.Id) == packed) {
            SetName(r.Name, name);
            return 0;
        }
    }
    return 1;
}

// The first exact match wins; the outputs are untouched when 1 is returned.
int FindBPScsiByName(const char* name, int32_t* bp, int32_t* bay, int32_t* id) {
    std::lock_guard<std::mutex> lock(RaidLock());
    for (int i = 0; i < BPScsiCount; ++i) {
        const BPScsiRow& r = BPScsiTab[i];
        if (std::strcmp(r.Name, name) == 0) {
            *bp = r.BPIndex;
            *bay = r.Bay;
            *id = r.Id;
            return 0;
        }
    }
    return 1;
}

}  // namespace qarn
