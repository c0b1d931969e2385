/*
 * Sets up the daemon's world around each alert test and reads back what came out of it. SetUp
 * makes the private root before Shm_Init publishes files there, and TearDown undoes this in
 * reverse, detaching the segment before the root goes. The recording tools write their arguments
 * to logs in the root, which Calls turns back into lists. RunLoggedChild serves code that may end
 * the process.
 */
#include "tests/alarms/alarm_fixture.h"

#include <sys/shm.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "agent/shm_init.h"
#include "agent/traps.h"
#include "common/program_role.h"
#include "common/shared_segment.h"
#include "common/sys_log.h"
#include "tests/support/program_runner.h"

namespace qarn::test {

std::string AlarmStandInsDir() {
    return std::string(QARN_SOURCE_DIR) + "/tests/alarms/bin";
}

void AlarmTest::SetUp() {
    root_ = std::make_unique<TestRoot>();
    // Must be in place before a test sends anything, or the system's own snmptrap and sendmail
    // could be found.
    path_ = std::make_unique<ScopedEnv>(
        "PATH", (StandInsDir() + ":" + AlarmStandInsDir() + ":/usr/bin:/bin").c_str());
    SetProgramRole(ProgramRole::kDaemon);
    Shm_Init();
    InitConfDefaults();
    ResetTrapArgv();
}

void AlarmTest::TearDown() {
    if (Segment().base != nullptr)
        shmdt(Segment().base);
    ClearSegmentBase();
    path_.reset();
    root_.reset();
}

std::vector<std::vector<std::string>> AlarmTest::Calls(const std::string& tool) const {
    std::vector<std::vector<std::string>> calls;
    std::istringstream in(root_->ReadFile("/" + tool + ".log"));
    std::string line;
    std::vector<std::string> args;
    // A line "[x]" adds the argument x and "--" closes the call, so "[-v]", "[1]", "--" gives one
    // call {"-v", "1"}. The brackets keep empty arguments visible as "[]". Arguments not followed
    // by "--" are dropped.
    while (std::getline(in, line)) {
        if (line == "--") {
            calls.push_back(args);
            args.clear();
        } else if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            args.push_back(line.substr(1, line.size() - 2));
        }
    }
    return calls;
}

std::string AlarmTest::Text(const char* oid) const {
    return GetOIDString(oid);
}

ChildRun RunLoggedChild(const std::function<void()>& body) {
    RunResult run = RunInChild([&] {
        // The child's memory is lost to the parent, so messages travel over stderr, flushed one by
        // one in case the body ends the process abruptly.
        SetSysLogSink([](std::string_view identity, std::string_view text) {
            std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(identity.size()), identity.data(),
                         static_cast<int>(text.size()), text.data());
            std::fflush(stderr);
        });
        body();
    });
    ChildRun result;
    result.exited = run.Exited();
    result.exitCode = run.ExitCode();
    result.log = run.err;
    return result;
}

}  // namespace qarn::test
