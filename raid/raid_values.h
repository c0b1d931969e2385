// RAID state as the rest of the system reads it: one text per array and
// value selector.
#pragma once

namespace qarn {

// Writes the text of selector `selector` of md array `index` into text
// (count bytes); 0.
int GetRaidInfo(int index, int selector, char* text, int count);

}  // namespace qarn
