// RAID state as the rest of the system reads it: one text per array and
// value selector, built from the md monitor's list.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qarn {

// clang-format off
enum RaidInfoSelector : int {
    RAIDINFO_OFF = 1, RAIDINFO_SEVERITY = 2, RAIDINFO_MD_COUNT = 3, RAIDINFO_MD_NAME = 4,
    RAIDINFO_MD_CONFIG = 5, RAIDINFO_MD_STATUS = 6, RAIDINFO_ALL_STATUS = 7,
    RAIDINFO_MD_SEVERITY = 8, RAIDINFO_ERROR_CODES = 9, RAIDINFO_RAID_DISKS = 10,
    RAIDINFO_MEMBERS = 11, RAIDINFO_MEMBER_FAULTY = 12, RAIDINFO_BAY_MAP = 13,
};
// clang-format on

// Every text fits in this many bytes (255 characters and the NUL).
inline constexpr std::size_t kRaidInfoTextSize = 256;

// Writes the text of `selector` for md index `index` (minor + 1) into text,
// which holds kRaidInfoTextSize bytes; `count` is the number of arrays of
// RAIDINFO_ALL_STATUS and unused otherwise. Returns 0.
int GetRaidInfo(int index, int selector, char* text, int count);

// The member's device name from /etc/raidtab, or "unknow" (result 1 when the
// file cannot be opened, else 0).
int GetRaidtabDevice(int minor, int member, char* text, std::size_t size);

// Runs the program (argv, no shell) and hands back its standard output, at
// most 1023 characters, less one final newline; 0 always.
int SystemRetStr(const std::vector<std::string>& argv, std::string* text);

}  // namespace qarn
