/*
 * Lists the entries of one directory and deletes whole directory trees; neither reports errors, so
 * a directory that can't be opened looks like an empty one.
 */
#include "common/dir_tree.h"

#include <dirent.h>
#include <ftw.h>

#include <cstdio>
#include <cstring>

namespace qarn {
namespace {

constexpr int kOpenDirectories = 16;

// Returns 0 even when remove fails, since a nonzero result would end the walk early.
int RemoveEntry(const char* path, const struct stat*, int, FTW*) {
    std::remove(path);
    return 0;
}

}  // namespace

std::vector<std::string> DirectoryNames(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr)
        return names;
    while (const dirent* entry = ::readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    ::closedir(dir);
    return names;
}

// FTW_PHYS keeps the walk from following symbolic links: the link goes, its target stays.
void RemoveTree(const std::string& path) {
    // Depth first, so a directory is empty by the time its turn comes.
    ::nftw(path.c_str(), RemoveEntry, kOpenDirectories, FTW_DEPTH | FTW_PHYS);
}

}  // namespace qarn
