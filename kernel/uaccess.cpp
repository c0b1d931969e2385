/*
 * Checks every copy against a per-thread window of caller memory; a range that does not fit moves
 * no bytes at all.
 */
#include "kernel/uaccess.h"

#include <cstdint>

namespace qarn {

namespace {
thread_local void* t_userBase = nullptr;
thread_local size_t t_userSize = 0;
}  // namespace

// Saves the enclosing window for the destructor to restore, so scopes must end in reverse order on
// the thread that opened them.
UserSpaceScope::UserSpaceScope(void* base, size_t size)
    : prevBase_(t_userBase), prevSize_(t_userSize) {
    t_userBase = base;
    t_userSize = base ? size : 0;
}

UserSpaceScope::~UserSpaceScope() {
    t_userBase = prevBase_;
    t_userSize = prevSize_;
}

bool access_ok(const void* addr, size_t n) {
    if (!addr || !t_userBase)
        return false;
    auto a = reinterpret_cast<uintptr_t>(addr);
    auto base = reinterpret_cast<uintptr_t>(t_userBase);
    // Compares by subtraction so that addr + n cannot wrap. In a 64-byte window, offset 60 passes
    // with n = 4 and fails with n = 5.
    return a >= base && a - base <= t_userSize && n <= t_userSize - (a - base);
}

unsigned long copy_to_user(void* to, const void* from, unsigned long n) {
    if (!access_ok(to, n))
        return n;
    if (n)
        std::memcpy(to, from, n);
    return 0;
}

unsigned long copy_from_user(void* to, const void* from, unsigned long n) {
    if (!access_ok(from, n))
        return n;
    if (n)
        std::memcpy(to, from, n);
    return 0;
}

}  // namespace qarn
