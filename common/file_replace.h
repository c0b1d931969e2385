// Whole-file writes: every byte of a buffer, and a file replaced so that a
// reader sees the old content or the new, never half of it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace qarn {

// Writes all `size` bytes, across short writes and interrupted calls; false
// when the descriptor takes no more.
bool WriteAll(int fd, const char* data, std::size_t size);

// Creates or truncates the file at the real path `path` (a new one gets `mode`
// less the umask) and writes all of `content` in place; false on any failure.
bool WriteWholeFile(const std::string& path, std::string_view content, mode_t mode);

// Replaces the file at the real path `path` with `content`, written to a
// temporary file in the same directory that gets `mode` and is renamed over
// the old one; on any failure the old file stays and the temporary goes.
bool ReplaceFile(const std::string& path, std::string_view content, mode_t mode);

}  // namespace qarn
