/*
 * Reads physical memory through /dev/mem. Open comes first, since Read fails without a descriptor;
 * Read fills the whole buffer or returns false, perhaps with part of it written.
 */
#include "hostio/dev_mem.h"

#include <fcntl.h>

#include <cerrno>

#include "common/sys_path.h"

namespace qarn {

int32_t DevMem::Open() {
    fd_.Reset(::open(SysPath("/dev/mem").c_str(), O_RDONLY | O_CLOEXEC));
    return fd_ ? fd_.get() : -1;
}

bool DevMem::Read(uint32_t address, uint8_t* out, std::size_t length) {
    if (!fd_) {
        return false;
    }
    std::size_t done = 0;
    while (done < length) {
        // pread may return less than asked, so each pass resumes at done.
        const ssize_t n =
            ::pread(fd_.get(), out + done, length - done, static_cast<off_t>(address + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;  // a short file or memory the kernel will not hand out
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void DevMem::Close() {
    fd_.Reset();
}

}  // namespace qarn
