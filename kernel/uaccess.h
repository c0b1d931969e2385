// Copies between the driver and the caller's memory. The caller's memory is
// the range the host registered for the current call (the request record of
// one connection); an address outside it, or a range running past its end,
// faults as an unmapped user address would.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace qarn {

// Registers [base, base + size) as the caller's memory for this thread while
// the scope lives; scopes nest, the innermost wins.
class UserSpaceScope {
  public:
    UserSpaceScope(void* base, size_t size);
    ~UserSpaceScope();
    UserSpaceScope(const UserSpaceScope&) = delete;
    UserSpaceScope& operator=(const UserSpaceScope&) = delete;

  private:
    void* prevBase_;
    size_t prevSize_;
};

// True when [addr, addr + n) lies in the caller's memory (n = 0 included).
bool access_ok(const void* addr, size_t n);

// Both return the number of bytes not copied: 0 on success, n on a fault.
unsigned long copy_to_user(void* to, const void* from, unsigned long n);
unsigned long copy_from_user(void* to, const void* from, unsigned long n);

// Checked single-value copies: 0 or -EFAULT.
template <typename T>
int put_user(const T& value, T* to) {
    return copy_to_user(to, &value, sizeof(T)) == 0 ? 0 : -EFAULT;
}
template <typename T>
int get_user(T& value, const T* from) {
    return copy_from_user(&value, from, sizeof(T)) == 0 ? 0 : -EFAULT;
}

}  // namespace qarn
