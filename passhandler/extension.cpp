#include "passhandler/extension.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/exec_command.h"
#include "common/message.h"
#include "common/sys_log.h"
#include "common/sys_path.h"
#include "common/text_scan.h"
#include "platform/unique_fd.h"

namespace qarn {
namespace {

constexpr char kDelegationFile[] = "/var/www/vesk/conf/snmpext.conf";
constexpr std::size_t kMaxDelegations = 8;

struct Delegation {
    std::string prefix;
    std::string program;
};

// Only root may say which program answers for the agent, which runs as
// root: the file and the program must be root's and writable by no one else.
bool IsRootsAlone(const struct stat& st) {
    return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool IsTrustedProgram(const std::string& program) {
    struct stat st {};
    return !program.empty() && program[0] == '/' && stat(program.c_str(), &st) == 0 &&
           S_ISREG(st.st_mode) && IsRootsAlone(st);
}

// The entries in file order, at most eight: pairs of words, as "%s %s\n"
// reads them. Empty when the file is missing or not root's alone.
std::vector<Delegation> ReadDelegations() {
    std::vector<Delegation> entries;
    UniqueFd fd(open(SysPath(kDelegationFile).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return entries;
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !IsRootsAlone(st)) {
        WriteSysLog(kIdentDumb,
                    ComposeMessage("Warning #72(PassExtension): %s is not root's alone; no "
                                   "request is delegated!",
                                   kDelegationFile));
        return entries;
    }
    std::string text;
    ReadAllFrom(fd.get(), &text);
    std::string_view words = text;
    std::string_view prefix, program;
    while (entries.size() < kMaxDelegations && NextWord(&words, &prefix) &&
           NextWord(&words, &program))
        entries.push_back({std::string(prefix), std::string(program)});
    return entries;
}

// The first usable entry whose prefix begins the OID, compared on characters.
const Delegation* FindDelegation(const std::vector<Delegation>& entries, const char* oid) {
    for (const Delegation& e : entries) {
        if (std::strncmp(oid, e.prefix.c_str(), e.prefix.size()) != 0)
            continue;
        if (IsTrustedProgram(e.program))
            return &e;
        WriteSysLog(kIdentDumb,
                    ComposeNamedMessage(
                        "Warning #74(PassExtension): Delegate %s is no root-owned regular file!",
                        "Warning #73(PassExtension): Delegate %-80s is no root-owned regular file!",
                        e.program));
    }
    return nullptr;
}

}  // namespace

void PassExtension(int argc, char** argv) {
    if (argc < 3)
        return;
    const std::vector<Delegation> entries = ReadDelegations();
    const Delegation* delegation = FindDelegation(entries, argv[2]);
    if (delegation == nullptr)
        return;
    std::fflush(nullptr);
    // The delegate answers on our standard output; each argument reaches it
    // unchanged, without a shell.
    if (access(delegation->program.c_str(), X_OK) == 0) {
        std::vector<std::string> args = {delegation->program};
        for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
        ExecProgram(args);
    }
    std::exit(0);
}

}  // namespace qarn
