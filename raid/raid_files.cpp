/*
 * Works out the RAID directory from the install config, creates it level by level, and swaps file
 * contents in by rename, so a reader finds either the old file or the complete new one.
 */
#include "raid/raid_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "common/sys_path.h"
#include "platform/unique_fd.h"
#include "raid/md_monitor.h"

namespace qarn {

std::string ReadRaidDirSetting() {
    std::FILE* f = std::fopen(SysPath("/etc/qarn/install_path.conf").c_str(), "r");
    if (f == nullptr)
        return kDefaultRaidDir;
    std::string dir = kDefaultRaidDir;
    char line[256];
    // The first line starting with ConfPath decides, even without a '='. "ConfPath=/opt/x;" gives
    // /opt/x/raid.
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, "ConfPath", 8) != 0)
            continue;
        const char* eq = std::strchr(line, '=');
        if (eq != nullptr) {
            std::string value(eq + 1, std::strcspn(eq + 1, ";\r\n"));
            dir = value + "/raid";
        }
        break;
    }
    std::fclose(f);
    return dir;
}

void MakeRaidDir() {
    const std::string real = SysPath(RaidDir);
    if (::access(real.c_str(), R_OK) == 0)
        return;
    // For "/a/b" this makes "/a", then "/a/b". Results are ignored because mkdir fails harmlessly
    // on a parent that already exists.
    for (std::size_t i = 1; i <= real.size(); ++i) {
        if (i == real.size() || real[i] == '/')
            ::mkdir(real.substr(0, i).c_str(), 0755);
    }
}

bool WriteRaidFile(const std::string& path, std::string_view content) {
    const std::string real = SysPath(path);
    std::string tmpl = real + ".XXXXXX";
    UniqueFd fd(::mkstemp(tmpl.data()));
    if (!fd)
        return false;
    // mkstemp creates the file with mode 0600, which would keep other users from reading it after
    // the rename.
    bool ok = ::fchmod(fd.get(), 0644) == 0;
    std::size_t done = 0;
    while (ok && done < content.size()) {
        const ssize_t n = ::write(fd.get(), content.data() + done, content.size() - done);
        ok = n > 0;
        done += ok ? static_cast<std::size_t>(n) : 0;
    }
    fd.Reset();
    if (!ok || std::rename(tmpl.c_str(), real.c_str()) != 0) {
        ::unlink(tmpl.c_str());
        return false;
    }
    return true;
}

}  // namespace qarn
