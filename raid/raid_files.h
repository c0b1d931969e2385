// The RAID monitor's own files under RaidDir: where that directory is, and
// how a file there is rewritten.
#pragma once

#include <string>
#include <string_view>

namespace qarn {

inline constexpr char kDefaultRaidDir[] = "/etc/qarn/raid";
inline constexpr char kBPScsiTabName[] = "raid_bpscsi.tab";
inline constexpr char kRaidConfName[] = "raid.conf";

// RaidDir as install_path.conf sets it: the ConfPath value followed by
// "/raid", or kDefaultRaidDir without a ConfPath line.
std::string ReadRaidDirSetting();
// Creates RaidDir and its missing parents (mode 0755) with mkdir(2).
void MakeRaidDir();
// Replaces the file (a logical path) through a temporary file from mkstemp in
// the same directory and a rename; false when it cannot be written.
bool WriteRaidFile(const std::string& path, std::string_view content);

}  // namespace qarn
