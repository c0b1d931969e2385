/*
 * Runs a body in a child process whose log sink writes each message to standard error between
 * control characters, then splits the captured text back into messages, identities and plain error
 * output. The sink is set inside the child, before the body, because the child's memory is not
 * shared and standard error is the way back.
 */
#include "tests/config/fatal_run.h"

#include <cstdio>
#include <string_view>

#include "common/sys_log.h"
#include "tests/support/program_runner.h"

namespace qarn::test {

namespace {

// A logged message travels on the child's standard error as
// GS identity US text RS, apart from anything else written there.
constexpr char kStart = '\x1d';
constexpr char kSplit = '\x1f';
constexpr char kEnd = '\x1e';

}  // namespace

FatalResult RunFatal(const std::function<void()>& body) {
    RunResult run = RunInChild([&] {
        SetSysLogSink([](std::string_view identity, std::string_view text) {
            std::fprintf(stderr, "%c%.*s%c%.*s%c", kStart, static_cast<int>(identity.size()),
                         identity.data(), kSplit, static_cast<int>(text.size()), text.data(), kEnd);
            std::fflush(stderr);
        });
        body();
    });
    FatalResult result;
    result.exited = run.Exited();
    result.exitCode = run.ExitCode();
    result.out = run.out;
    const std::string& err = run.err;
    std::size_t at = 0;
    for (;;) {
        std::size_t start = err.find(kStart, at);
        // A find from npos yields npos, so one missing mark makes the later ones missing too, and
        // the rest is kept as plain text.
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
