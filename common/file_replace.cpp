/*
 * Writes buffers to files through one loop, WriteAll, which both file functions share.
 * WriteWholeFile changes the file in place, while ReplaceFile fills a temporary neighbour and
 * renames it over the target.
 */
#include "common/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/unique_fd.h"

namespace qarn {

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool WriteWholeFile(const std::string& path, std::string_view content, mode_t mode) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    return fd && WriteAll(fd.get(), content.data(), content.size());
}

bool ReplaceFile(const std::string& path, std::string_view content, mode_t mode) {
    // ".NAME.XXXXXX" in the file's own directory, so the rename stays there.
    const std::size_t slash = path.rfind('/');
    const std::size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
    std::string temp = path.substr(0, nameAt) + "." + path.substr(nameAt) + ".XXXXXX";
    UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd)
        return false;
    // mkostemp makes the file with mode 0600, so the wanted mode is set explicitly; fsync comes
    // before the rename can expose the content.
    bool ok = ::fchmod(fd.get(), mode) == 0 && WriteAll(fd.get(), content.data(), content.size()) &&
              ::fsync(fd.get()) == 0;
    // Closed by hand so that an error from close counts too; it runs even when ok is already
    // false.
    ok = ::close(fd.Release()) == 0 && ok;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace qarn
