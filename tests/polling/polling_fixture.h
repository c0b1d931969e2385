// A daemon's view for the polling tests: a private root, a segment filled
// from the default tables (in the test's own memory), the polling list reset
// and a stand-in for /dev/orlo that answers from tables the test fills.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "abi/orlo_ioctl.h"
#include "abi/segment.h"
#include "common/orlo_device.h"
#include "tests/support/program_runner.h"
#include "tests/support/test_root.h"

namespace qarn::test {

// Answers the commands the polling code sends, from what the test put here.
struct FakeOrlo {
    std::map<int32_t, uint8_t> registers;  // LM78_GetValue / LM78_GetOne by Code
    std::set<int32_t> failingRegisters;    // these codes fail with EAGAIN
    MBConfData board{};                    // what CheckMBConfIoctl reports
    bool failCheckMBConf = false;
    BPConf backplanes[kBackplaneCount]{};  // words 0-9 a re-probe reports
    bool failBackplaneProbe = false;
    bool failPassChassis = false;
    std::map<std::pair<int, int32_t>, uint8_t> bpStatus;  // (backplane index, Command) -> byte
    std::set<int> failingBackplanes;                      // their status requests fail with EAGAIN
    std::map<std::pair<int, int32_t>, int> bpFailures;    // that many requests fail first
    std::vector<std::pair<int, int32_t>> bpAsked;         // every status request
    int32_t locator = 0;                                  // what GET_LOCATOR_LED_STATUS reports
    bool failLocator = false;
    int32_t passedChassis = -1;           // word 1 of the last PassChassisConfIoctl
    std::vector<unsigned long> commands;  // every command in order
    std::vector<int32_t> codesRead;       // Code of every register read

    int Ioctl(unsigned long command, void* arg);
    int Count(unsigned long command) const;
};

class PollingTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // A fresh segment from the default tables and a fresh polling list, as
    // a new daemon start has them.
    void ResetSegment();
    // The orlo host over a simulated board under the test root, its device
    // open in device_ (the polling code still talks to the stand-in until
    // the test points it there).
    ::testing::AssertionResult StartHost(const std::string& board);

    MibRow& Row(const std::string& oid) const;  // fails the test on a miss
    int32_t Value(const std::string& oid) const { return Row(oid).Value; }
    std::string Text(const std::string& oid) const;
    MBConfData& HwConf() const;
    BPConf* Backplanes() const;
    ConfSlot* Slots() const;

    TestRoot root_;
    std::vector<char> segment_;
    FakeOrlo orlo_;
    RunningProgram host_;
    OrloDevice device_;
    std::vector<int> eventActions_;  // sources whose event action a poll started
};

// Runs code that may end the process in a forked child; its log lines are
// collected from the child's standard output.
struct ChildRun {
    int exitCode = -1;
    std::vector<std::string> messages;
};
ChildRun RunExpectingExit(const std::function<void()>& body);

}  // namespace qarn::test
