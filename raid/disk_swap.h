// The disk-swap recovery: takes a pulled array disk out of its arrays and
// the SCSI layer, and partitions and hot-adds a disk pushed in its place.
#pragma once

namespace qarn {

// The recovery step at the end of every monitor pass; 0.
int RaidAutoRecovery();

}  // namespace qarn
