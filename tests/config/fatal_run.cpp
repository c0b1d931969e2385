#include "tests/config/fatal_run.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "common/sys_log.h"
#include "common/unique_fd.h"

namespace qarn::test {

namespace {

// A logged message travels on the child's standard error as
// GS identity US text RS, apart from anything else written there.
constexpr char kStart = '\x1d';
constexpr char kSplit = '\x1f';
constexpr char kEnd = '\x1e';

std::string ReadAll(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) != 0) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

}  // namespace

FatalResult RunFatal(const std::function<void()>& body) {
    FatalResult result;
    // Standard error goes to a file, so a child writing much to both streams
    // never blocks on the one not being read.
    std::FILE* errFile = std::tmpfile();
    int outPipe[2];
    if (errFile == nullptr || ::pipe(outPipe) != 0)
        return result;
    UniqueFd outRead(outPipe[0]), outWrite(outPipe[1]);
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        outRead.Reset();
        ::dup2(outWrite.get(), STDOUT_FILENO);
        ::dup2(::fileno(errFile), STDERR_FILENO);
        SetSysLogSink([](std::string_view identity, std::string_view text) {
            std::fprintf(stderr, "%c%.*s%c%.*s%c", kStart, static_cast<int>(identity.size()),
                         identity.data(), kSplit, static_cast<int>(text.size()), text.data(), kEnd);
            std::fflush(stderr);
        });
        body();
        std::fflush(nullptr);
        std::_Exit(0);
    }
    outWrite.Reset();
    result.out = ReadAll(outRead.get());
    int status = 0;
    while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exited = pid > 0 && WIFEXITED(status);
    result.exitCode = result.exited ? WEXITSTATUS(status) : -1;
    std::rewind(errFile);
    std::string err = ReadAll(::fileno(errFile));
    std::fclose(errFile);

    std::size_t at = 0;
    for (;;) {
        std::size_t start = err.find(kStart, at);
        std::size_t split = err.find(kSplit, start);
        std::size_t end = err.find(kEnd, split);
        if (start == std::string::npos || split == std::string::npos || end == std::string::npos) {
            result.err += err.substr(at);
            break;
        }
        result.err += err.substr(at, start - at);
        result.identities.push_back(err.substr(start + 1, split - start - 1));
        result.messages.push_back(err.substr(split + 1, end - split - 1));
        at = end + 1;
    }
    return result;
}

}  // namespace qarn::test
