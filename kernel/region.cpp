/*
 * Keeps claimed port ranges in one mutex-guarded list; request_region tests and inserts under a
 * single lock, so two callers cannot both win the same ports.
 */
#include "kernel/region.h"

#include <cerrno>
#include <mutex>

namespace qarn {

namespace {

std::mutex g_regionMutex;
std::vector<PortRegion> g_regions;

// The caller must hold g_regionMutex. Ranges are half-open and clash when each starts before the
// other ends: 8 ports at 0x100 and 8 at 0x108 only touch.
bool OverlapsLocked(unsigned long start, unsigned long n) {
    for (const PortRegion& r : g_regions)
        if (start < r.start + r.n && r.start < start + n)
            return true;
    return false;
}

}  // namespace

int check_region(unsigned long start, unsigned long n) {
    std::lock_guard lock(g_regionMutex);
    return OverlapsLocked(start, n) ? -EBUSY : 0;
}

bool request_region(unsigned long start, unsigned long n, const char* name) {
    std::lock_guard lock(g_regionMutex);
    if (n == 0 || OverlapsLocked(start, n))
        return false;
    g_regions.push_back({start, n, name ? name : ""});
    return true;
}

void release_region(unsigned long start, unsigned long n) {
    std::lock_guard lock(g_regionMutex);
    for (auto it = g_regions.begin(); it != g_regions.end(); ++it) {
        // Only an exact match of start and length releases a claim; anything else is ignored.
        if (it->start == start && it->n == n) {
            g_regions.erase(it);
            return;
        }
    }
}

std::vector<PortRegion> ClaimedRegions() {
    std::lock_guard lock(g_regionMutex);
    return g_regions;
}

}  // namespace qarn
