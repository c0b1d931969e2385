// A daemon-side world for the alert tests: a private root, the daemon's own
// segment filled from its default tables, and PATH with the host stand-ins
// first and the recording snmptrap and sendmail of tests/alarms/bin next.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/scoped_env.h"
#include "tests/support/test_root.h"

namespace qarn::test {

class AlarmTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The calls the recording stand-in for `tool` saw ("snmptrap" or
    // "sendmail"), each one its argument list.
    std::vector<std::vector<std::string>> Calls(const std::string& tool) const;
    // Everything the sendmail stand-in read on its standard input.
    std::string MailInput() const { return root_->ReadFile("/sendmail.mail"); }

    // The text of a string row and the value of an integer row by OID.
    std::string Text(const char* oid) const;

    std::unique_ptr<TestRoot> root_;
    std::unique_ptr<ScopedEnv> path_;
};

// The recording stand-ins' directory.
std::string AlarmStandInsDir();

// Runs `body` in a forked child with every message it logs written to its
// standard error as "identity: text" lines.
struct ChildRun {
    bool exited = false;
    int exitCode = -1;
    std::string log;  // the logged lines
};
ChildRun RunLoggedChild(const std::function<void()>& body);

}  // namespace qarn::test
