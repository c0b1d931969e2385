// Directory listing and removal without std::filesystem: linked into the
// static pass handler, it brings the stream library's locale set-up along.
#pragma once

#include <string>
#include <vector>

namespace qarn {

// The names in directory `path` other than "." and "..", in the order the
// directory gives them; empty when it cannot be opened.
std::vector<std::string> DirectoryNames(const std::string& path);

// Removes `path` and, for a directory, everything under it, never following
// a symbolic link; whatever cannot be removed stays.
void RemoveTree(const std::string& path);

}  // namespace qarn
