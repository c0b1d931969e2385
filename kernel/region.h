// I/O port regions: a driver claims the ports it drives so that no other
// driver takes them. The table is process-wide, as the kernel's is.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qarn {

// 0 when none of [start, start + n) is claimed, else -EBUSY.
int check_region(unsigned long start, unsigned long n);
// Claims the range under a name; false (the kernel's null) when any port of
// it is taken.
bool request_region(unsigned long start, unsigned long n, const char* name);
void release_region(unsigned long start, unsigned long n);

struct PortRegion {
    unsigned long start;
    unsigned long n;
    std::string name;
};
std::vector<PortRegion> ClaimedRegions();

}  // namespace qarn
