/*
 * Lets the polling code run in a test process without a kernel driver or a real shared segment.
 * SetUp points the device calls at FakeOrlo::Ioctl, which records each request and answers from
 * fields the test sets, and points the segment at a zeroed buffer filled with the default tables.
 * Row, Text, HwConf, Backplanes and Slots look into that buffer, so they need ResetSegment to have
 * run. TearDown takes the callbacks and the segment away again. StartHost uses a running orlo
 * program instead of the fake, and RunExpectingExit catches code that ends its process.
 */
#include "tests/polling/polling_fixture.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "agent/backplane_poll.h"
#include "agent/hw_config.h"
#include "agent/mib_table.h"
#include "agent/poll_monitor.h"
#include "agent/polling_list.h"
#include "agent/shm_init.h"
#include "agent/translate.h"
#include "common/program_role.h"
#include "common/shared_segment.h"
#include "common/sys_log.h"
#include "platform/sys_model.h"
#include "tests/support/program_runner.h"

namespace qarn::test {

// Keeps the ioctl convention: 0 on success, -1 with errno set on failure, and EINVAL for a command
// it does not know. The command is recorded before it is judged, so Count includes requests that
// failed.
int FakeOrlo::Ioctl(unsigned long command, void* arg) {
    commands.push_back(command);
    if (command == LM78_GetValue || command == LM78_GetOne) {
        auto* attr = static_cast<LM78Attr*>(arg);
        codesRead.push_back(attr->Code);
        // The driver writes the low byte of Raw only.
        attr->Raw = (attr->Raw & ~0xFF) | registers[attr->Code];
        // Checked only after the code is recorded and Raw is written, so a failed read still
        // appears in codesRead and leaves a reading that the caller must not use.
        if (failingRegisters.count(attr->Code) != 0) {
            errno = EAGAIN;
            return -1;
        }
        return 0;
    }
    if (command == CheckMBConfIoctl) {
        if (failCheckMBConf) {
            errno = EAGAIN;
            return -1;
        }
        // Words 0, 2-18, 20, 21 and 25 only, as the driver writes them.
        auto* out = static_cast<MBConfData*>(arg);
        for (int w : {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 20, 21, 25})
            SetMBConfWord(*out, w, GetMBConfWord(board, w));
        return 0;
    }
    if (command == PassChassisConfIoctl) {
        if (failPassChassis) {
            errno = EFAULT;
            return -1;
        }
        passedChassis = static_cast<MBConfData*>(arg)->LM78ChassisIntrusionExist;
        return 0;
    }
    if (command == GetBackPlaneStatusFromIDSELIoctl) {
        auto* attr = static_cast<LM78Attr*>(arg);
        // The two select bits form the backplane index from 0 to 3: IDSEL1 = 1 with IDSEL0 = 0
        // gives 2, the third backplane.
        int index = attr->IDSEL1 * 2 + attr->IDSEL0;
        bpAsked.push_back({index, attr->Command});
        // Counts the failures still to come for this backplane and command. With 2 set, two
        // requests fail and the third is answered. A backplane in failingBackplanes fails without
        // end, and the count then stops at 0 instead of going negative.
        int& failures = bpFailures[{index, attr->Command}];
        if (failingBackplanes.count(index) != 0 || failures > 0) {
            failures = failures > 0 ? failures - 1 : 0;
            errno = EAGAIN;
            return -1;
        }
        attr->Raw = (attr->Raw & ~0xFF) | bpStatus[{index, attr->Command}];
        return 0;
    }
    if (command == GET_LOCATOR_LED_STATUS) {
        if (failLocator) {
            errno = EAGAIN;
            return -1;
        }
        *static_cast<int32_t*>(arg) = locator;
        return 0;
    }
    if (command == CtlBackPlaneFromIDSELIoctl) {
        auto* bp = static_cast<BPConf*>(arg);
        if (failBackplaneProbe || bp->Command != BACKPLANE_RECONFIGURE) {
            errno = EFAULT;
            return -1;
        }
        const BPConf& answer = backplanes[(bp->IDSEL1 & 1) * 2 + (bp->IDSEL0 & 1)];
        // Only the ten answer words are copied. The command and select words behind them stay as
        // the caller set them; copying the whole structure would wipe them.
        std::memcpy(bp, &answer, 10 * sizeof(int32_t));
        return 0;
    }
    errno = EINVAL;
    return -1;
}

int FakeOrlo::Count(unsigned long command) const {
    int n = 0;
    for (unsigned long c : commands) n += c == command;
    return n;
}

// The probe results, the backplane states and the model index are globals outside the segment, so
// they are reset one by one. Without that, a test would start with what the one before it left.
void PollingTest::SetUp() {
    SetProgramRole(ProgramRole::kDaemon);
    ResetSegment();
    ProbedMBConf = MBConfData{};
    for (BPConf& bp : BackPlaneState) bp = BPConf{};
    ResetBackPlanePoll();
    MODEL_SetModelParameters(0);
    // No test starts the real event action program.
    SetEventActionStarter([this](int source) { eventActions_.push_back(source); });
    SetPollingDevice(
        [this](unsigned long command, void* arg) { return orlo_.Ioctl(command, arg); });
}

// Tests also call this midway to imitate a new start of the daemon. The polling rows are linked to
// objects in the segment, so they are reset along with it, and PollingListInit has to run again
// before the next poll.
void PollingTest::ResetSegment() {
    segment_.assign(kSegmentSize, 0);
    char* base = segment_.data();
    std::memcpy(MibTable(base), DefaultMibTable(), kMibRowCount * sizeof(MibRow));
    std::memcpy(StringTable(base), DefaultStringTable(), kStringEntryCount * sizeof(StringEntry));
    std::memcpy(BPConfLinkTable(base), DefaultBPConfLinkTable(),
                kBPConfLinkCount * sizeof(BPConfLink));
    SetSegmentBase(base, -1);
    ResetPollingList();
    ResetFanDivisorCache();
    SetTranslateConf(nullptr);
}

::testing::AssertionResult PollingTest::StartHost(const std::string& board) {
    host_ = RunningProgram({"orlo", "--board", board, "--fast"}, {}, root_.path() + "/host.out",
                           root_.path() + "/host.err");
    if (!host_.started())
        return ::testing::AssertionFailure() << "orlo did not start";
    // The guard only ends a hung start; nothing depends on how long it took.
    for (int i = 0; i < 3000 && !root_.Exists("/dev/orlo") && host_.Running(); ++i) usleep(10000);
    if (!device_.Open("/dev/orlo"))
        return ::testing::AssertionFailure() << std::strerror(errno) << "\n"
                                             << root_.ReadFile("/host.err");
    return ::testing::AssertionSuccess();
}

void PollingTest::TearDown() {
    device_.Close();
    // Both callbacks capture this fixture, so they must be gone before it is destroyed.
    SetEventActionStarter({});
    SetPollingDevice({});
    ClearSegmentBase();
}

MibRow& PollingTest::Row(const std::string& oid) const {
    MibRow* row = FindMibRow(oid.c_str());
    EXPECT_NE(row, nullptr) << oid;
    // An unknown OID fails the test but does not stop it, so the caller still needs a row to refer
    // to. This one is shared by all failed look-ups and keeps whatever is written to it.
    static MibRow missing{};
    return row != nullptr ? *row : missing;
}

std::string PollingTest::Text(const std::string& oid) const {
    return RowString(Row(oid));
}

MBConfData& PollingTest::HwConf() const {
    return *reinterpret_cast<MBConfData*>(Segment().hwConf);
}

BPConf* PollingTest::Backplanes() const {
    return reinterpret_cast<BPConf*>(Segment().backplaneTable);
}

ConfSlot* PollingTest::Slots() const {
    return Segment().confSlots;
}

namespace {
constexpr char kLogPrefix[] = "LOGGED:";
}  // namespace

// The child can hand back only its exit code and output, so each log message is printed with a
// prefix and the parent picks out the lines that carry it. Other output of the body is ignored. Of
// a message with a line break, only the first line would be kept.
ChildRun RunExpectingExit(const std::function<void()>& body) {
    RunResult run = RunInChild([&] {
        SetSysLogSink([](std::string_view, std::string_view text) {
            std::printf("%s%.*s\n", kLogPrefix, static_cast<int>(text.size()), text.data());
            std::fflush(stdout);
        });
        body();
    });
    ChildRun result;
    result.exitCode = run.ExitCode();
    std::istringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind(kLogPrefix, 0) == 0)
            result.messages.push_back(line.substr(sizeof kLogPrefix - 1));
    return result;
}

}  // namespace qarn::test
