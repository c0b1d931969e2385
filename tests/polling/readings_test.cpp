// Every simulated board read as the daemon reads it: the orlo host over the
// board's profile, the daemon's own start-up steps, polls and threshold pass.
// At the profile's nominal inputs no sensor row may be in alarm, and each
// reading follows the physical input wired to it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "agent/hw_config.h"
#include "agent/poll_monitor.h"
#include "agent/polling_list.h"
#include "agent/threshold.h"
#include "common/config.h"
#include "common/orlo_device.h"
#include "tests/polling/polling_fixture.h"
#include "tests/support/program_runner.h"
#include "tests/support/scoped_env.h"
#include "tests/support/sys_log_capture.h"

namespace qarn {
namespace {

std::vector<std::string> BoardProfiles() {
    std::vector<std::string> names;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(QARN_SOURCE_DIR) + "/sim/boards"))
        if (entry.path().extension() == ".board")
            names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The sensor rows and the board input each one measures.
struct SensorInput {
    int row;
    const char* input;
};
constexpr SensorInput kSensorInputs[] = {
    {kRowTemperature, "temp.system"},
    {kRowVcore1, "volt.vcore1"},
    {kRowVcore1 + 1, "volt.vcore2"},
    {kRowVcore1 + 2, "volt.3v3"},
    {kRowVcore1 + 3, "volt.5v"},
    {kRowVcore1 + 4, "volt.12v"},
    {kRowVcore1 + 5, "volt.n12v"},
    {kRowVcore1 + 6, "volt.n5v"},
    {kRowCPU1Temperature, "temp.cpu1"},
    {kRowCPU2Temperature, "temp.cpu2"},
    {kRow5VSB, "volt.5vsb"},
    {kRow5VSB + 1, "volt.vbat"},
    {kRow5VSB + 2, "volt.2v5"},
    {kRow5VSB + 3, "volt.1v5"},
    {kRow5VSB + 4, "volt.nvram"},
    {kRow5VSB + 5, "volt.3vsb"},
};
constexpr int kExtraVoltageRows = 6;

// Rows whose verdict (the threshold pass's event) or reading (against the
// board input) is known to be wrong on a profile ("" every profile), and why.
// A row listed here may pass as well: a fix elsewhere then shows in the
// test's properties, and its line can go.
enum Check { kVerdict, kReading };
struct KnownException {
    const char* profile;
    int row;
    Check check;
    const char* reason;
};
constexpr char kThermistorOffsets[] =
    "the PC87366 thermistors are modelled at the measured temperature, and the daemon adds "
    "the maker's placement offsets (+8 CPU, -4 system)";
constexpr char kNoSecondMonitor[] =
    "the profile's W83782D board monitor has no second-monitor rails, so the daemon polls "
    "none, but the model's sensor set has them";
constexpr KnownException kKnownExceptions[] = {
    {"clevan", kRowTemperature, kReading, kThermistorOffsets},
    {"clevan", kRowCPU1Temperature, kReading, kThermistorOffsets},
    {"fenrow", kRowTemperature, kReading, kThermistorOffsets},
    {"fenrow", kRowCPU1Temperature, kReading, kThermistorOffsets},
    {"qb-51", kRow5VSB, kVerdict, kNoSecondMonitor},
    {"qb-51", kRow5VSB + 1, kVerdict, kNoSecondMonitor},
    {"qb-51", kRow5VSB + 2, kVerdict, kNoSecondMonitor},
    {"qb-51", kRow5VSB + 3, kVerdict, kNoSecondMonitor},
    {"qb-51", kRow5VSB + 4, kVerdict, kNoSecondMonitor},
    {"qb-51", kRow5VSB + 5, kVerdict, kNoSecondMonitor},
};

const char* KnownReason(const std::string& profile, int row, Check check) {
    for (const KnownException& e : kKnownExceptions)
        if (e.row == row && e.check == check && (e.profile[0] == '\0' || profile == e.profile))
            return e.reason;
    return nullptr;
}

// The readings the chips can show for a physical value: a voltage within 2%
// (an 8-bit converter's step and the daemon's truncation), a temperature
// within a degree.
::testing::AssertionResult Reads(int32_t value, long long physical, const char* input) {
    const bool temperature = std::strncmp(input, "temp.", 5) == 0;
    const long long diff = std::llabs(value - physical);
    if (temperature ? diff <= 1 : diff * 50 <= std::llabs(physical))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << value << " for " << input << " at " << physical;
}

class ReadingsTest : public test::PollingTest, public ::testing::WithParamInterface<std::string> {
  protected:
    void SetUp() override {
        PollingTest::SetUp();
        // Nothing the alarm path could start is reachable: the stand-ins come
        // first and no snmptrap or sendmail follows them.
        path_ = std::make_unique<test::ScopedEnv>("PATH", test::StandInsDir().c_str());
        ASSERT_TRUE(StartHost(GetParam()));
        // The daemon's start-up steps that settle the hardware and the limits.
        SetPollingDevice([this](unsigned long command, void* arg) {
            if (command == LM78_GetValue)
                polledCodes_.insert(static_cast<LM78Attr*>(arg)->Code);
            return device_.Ioctl(command, arg);
        });
        PollingListInit();
        ReadMBConfig();
        ReadConfFile(PollingIoctl, [] {});
        ReadInputs();
    }

    void ReadInputs() {
        test::RunResult list = test::RunProgram({"orlo-sim", "list"});
        ASSERT_EQ(list.ExitCode(), 0) << list.err;
        std::istringstream lines(list.out);
        std::string name, unit;
        long long value = 0;
        while (lines >> name >> value >> unit) inputs_[name] = value;
    }

    void SetInput(const std::string& name, long long value) {
        test::RunResult set = test::RunProgram({"orlo-sim", "set", name, std::to_string(value)});
        ASSERT_EQ(set.ExitCode(), 0) << set.err;
        inputs_[name] = value;
    }

    // Polls as the daemon's passes do, each ending with a chassis-fan step,
    // until every fan on a shared count register was read at its own input.
    void Poll() {
        constexpr int kPasses = 5;  // the longest chassis-fan cycle, and one
        for (int pass = 0; pass < kPasses; ++pass) {
            for (int row : sensorRows_) LM78Data[row].IoctlErrorCount = 0;
            PollLM78();
            if (HasSecondMonitor(HwConf().WBLM78Connect))
                PollHX810();
            device_.Ioctl(SwitchChassisFanIoctl, nullptr);
        }
    }

    // Rows the poll read without a failure whose board input the profile
    // declares: their readings must follow the input.
    std::vector<SensorInput> MeasuredRows() const {
        std::vector<SensorInput> rows;
        for (const SensorInput& s : kSensorInputs)
            if (polledCodes_.count(LM78Data[s.row].Code) != 0 && inputs_.count(s.input) != 0)
                rows.push_back(s);
        return rows;
    }

    int32_t Published(int row) const { return LM78Link[row].StatusRow->Value; }

    std::unique_ptr<test::ScopedEnv> path_;
    std::map<std::string, long long> inputs_;
    std::set<int32_t> polledCodes_;
    std::vector<int> sensorRows_ = [] {
        std::vector<int> rows;
        for (int row = 0; row <= kRowCPU2Temperature; ++row) rows.push_back(row);
        for (int row = kRow5VSB; row < kRow5VSB + kExtraVoltageRows; ++row) rows.push_back(row);
        return rows;
    }();
};

TEST_P(ReadingsTest, NominalInputsRaiseNoAlarmAndReadingsFollowTheInputs) {
    const std::string profile = GetParam();
    Poll();
    {
        test::SysLogCapture log;
        for (int row : sensorRows_) CheckThreshold(row);
        for (int row : sensorRows_) {
            const LM78Attr& r = LM78Data[row];
            if (const char* reason = KnownReason(profile, row, kVerdict)) {
                if (r.LastEvent == kEventNormal)
                    RecordProperty(std::string("passes_") + r.Name, reason);
                continue;
            }
            EXPECT_EQ(r.LastEvent, kEventNormal)
                << r.Name << " reads " << Published(row) << " " << r.Unit;
        }
        if (HasFailure())
            for (const std::string& text : log.Texts()) ADD_FAILURE() << "logged: " << text;
    }

    std::vector<SensorInput> measured = MeasuredRows();
    // Every board has a monitor the daemon reads.
    EXPECT_GE(measured.size(), 5u);
    for (const SensorInput& s : measured) {
        if (KnownReason(profile, s.row, kReading) != nullptr)
            continue;
        EXPECT_EQ(LM78Data[s.row].IoctlErrorCount, 0) << LM78Data[s.row].Name;
        EXPECT_TRUE(Reads(Published(s.row), inputs_[s.input], s.input)) << LM78Data[s.row].Name;
    }

    // A changed input shows on the next poll, through the same input network:
    // rails a tenth lower, temperatures ten degrees warmer.
    for (const SensorInput& s : measured) {
        const long long now = inputs_[s.input];
        SetInput(s.input, std::strncmp(s.input, "temp.", 5) == 0 ? now + 10 : now - now / 10);
    }
    Poll();
    for (const SensorInput& s : measured) {
        if (KnownReason(profile, s.row, kReading) != nullptr)
            continue;
        EXPECT_TRUE(Reads(Published(s.row), inputs_[s.input], s.input)) << LM78Data[s.row].Name;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryProfile, ReadingsTest, ::testing::ValuesIn(BoardProfiles()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
}  // namespace qarn
