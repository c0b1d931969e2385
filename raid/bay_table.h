// The bay-to-SCSI table: for every occupied drive bay of the hot-swap
// backplanes, its full SCSI address and device name, kept in raid_bpscsi.tab
// so that rows of bays emptied since the last healthy start survive.
#pragma once

#include <cstdint>
#include <string>

namespace qarn {

inline constexpr int kBPScsiRows = 24;
inline constexpr int kScsiDeviceRows = 32;
inline constexpr int kHostChannelGroups = 64;
inline constexpr int32_t kNoBayDevId = 100;

struct BPScsiRow {
    int32_t BPIndex;
    int32_t Bay;
    int32_t Host;
    int32_t Channel;
    int32_t Lun;
    int32_t Id;
    char Name[20];
};

struct ScsiDeviceRow {
    int32_t Host;
    int32_t Channel;
    int32_t Id;
    int32_t Lun;
    char Name[20];
};

struct HostChannelGroup {
    uint32_t Key;
    uint16_t IdMask;
    uint32_t Lun[16];
};

extern BPScsiRow BPScsiTab[kBPScsiRows];
extern int BPScsiCount;
extern ScsiDeviceRow ScsiDevice[kScsiDeviceRows];
extern int ScsiDeviceCount;

int MapSCSIId();
int ReadBPScsiTab();
int WriteBPScsiTab();
void ClearBPScsiTab();
int BuildBPDriveMask(uint16_t (&masks)[4]);
int CheckSCSI(HostChannelGroup* groups, int* groupCount);
// Packed id (host << 24 | channel << 16 | lun << 8 | id) of the first row
// with that backplane, bay and id, or kNoBayDevId.
int32_t GetBayScsiDevId(int32_t bp, int32_t bay, int32_t id);
int SetBPScsiName(int32_t packed, const char* name);
int FindBPScsiByName(const char* name, int32_t* bp, int32_t* bay, int32_t* id);
uint32_t MakeHostChannelKey(int32_t host, int32_t channel);

struct ScsiAddress {
    int32_t host, channel, id, lun;
};
// Reads a "Host:" line of /proc/scsi/scsi ("Host: scsi1 Channel: 00 Id: 11
// Lun: 00"); false for any other line.
bool ParseHostLine(const char* line, ScsiAddress* a);

}  // namespace qarn
