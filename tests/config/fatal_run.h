// Runs code that may end its process in a forked child (the test support's
// RunInChild) and reports, besides its exit and output, what it logged.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace qarn::test {

struct FatalResult {
    bool exited = false;
    int exitCode = -1;
    std::vector<std::string> messages;    // texts logged, in order
    std::vector<std::string> identities;  // their syslog identities
    std::string out;                      // standard output
    std::string err;                      // standard error, less the log records
};

// A child that returns from `body` exits with 0.
FatalResult RunFatal(const std::function<void()>& body);

}  // namespace qarn::test
