// SMART health of the host's disks: a table of disks kept in smart.tmp,
// built from /proc/partitions, and one status code per disk (0 healthy, the
// failing attribute id of an ATA disk, a SCSI disk's failure-prediction
// qualifier shifted up by 8 bits).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "abi/smart_table.h"

namespace qarn {

// Rebuilds the disk table; the number of present disks, 0 on failure.
int BuildHdTable();
// The table's record count (its slots), 0 when it cannot be read.
int HdTableSlots();
// Checks every present disk and stores the statuses; 1 when one is nonzero.
int PollSmartStatus();
// 0 with the code of slot n (1-based) as "%d", or "$" for an absent slot or
// one beyond the table; 1 when the table cannot be read.
int GetHdStatus(char* text, std::size_t size, int n);
// 0 with the names of slots 1..n joined by ":" ("$" for an absent slot); 1
// when the table cannot be read.
int GetHdNameList(char* text, std::size_t size, int n);
// The status of the disk node "/dev/<name>".
uint32_t CheckDiskSmart(const std::string& path);

// 0 ok, 1 failure. Mode 1 writes the count and records, any other reads them
// (records holds kHdTableMax).
int HdTableIO(uint32_t* count, HdRecord* records, int mode);

// The two checks on an open node of the host devices.
uint32_t AtaGetFailingAttribute(int fd);
uint32_t ScsiCheckSmart(int fd);

// Whether "/dev/<name>" is what one of the /dev/cdrom links names.
bool IsCdromDevice(const std::string& path);

}  // namespace qarn
