// A loaded module and its use count: open files of a device the module owns
// count, and so do explicit raises; the module cannot go while it is above 0.
#pragma once

#include <atomic>

namespace qarn {

struct Module {
    const char* name;
    std::atomic<int> useCount{0};
    std::atomic<bool> used{false};  // set by every raise, as the kernel's "used once"
};

inline void mod_inc_use_count(Module* mod) {
    mod->useCount.fetch_add(1);
    mod->used.store(true);
}
inline void mod_dec_use_count(Module* mod) {
    mod->useCount.fetch_sub(1);
}
inline int mod_use_count(const Module* mod) {
    return mod->useCount.load();
}

}  // namespace qarn
