// The daemon's host rows over a fixture mount table, df, /proc and NIC
// counters: what GetSysInfo and PollNicAndSmart write into the rows and
// their objects, and the read-error log of the CPU sample.
#include "agent/host_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "agent/daemon.h"
#include "agent/polling_list.h"
#include "common/event_log.h"
#include "common/host_stats.h"
#include "hostinfo/nic_stats.h"
#include "platform/sys_model.h"
#include "tests/polling/polling_fixture.h"
#include "tests/support/program_runner.h"
#include "tests/support/scoped_env.h"

namespace qarn {
namespace {

using test::ScopedEnv;

std::string Mib(const std::string& suffix) {
    return ".1.3.6.1.4.1.32473.1.9999" + suffix + ".0";
}

class HostRowsTest : public test::PollingTest {
  protected:
    void SetUp() override {
        PollingTest::SetUp();
        proc_.emplace("QARN_PROC", root_.Real("/proc").c_str());
        path_.emplace("PATH",
                      (test::StandInsDir() + ":" + root_.Real("/bin") + ":/usr/bin:/bin").c_str());
        root_.WriteFile("/proc/stat", "cpu  100 0 100 800 0 0 0\ncpu0 100 0 100 800 0 0 0\n");
        root_.WriteFile("/proc/meminfo",
                        "MemTotal: 1000 kB\nMemFree: 750 kB\nSwapTotal: 0 kB\nSwapFree: 0 kB\n");
        root_.WriteFile("/bin/df", "#!/bin/sh\ncat \"$QARN_ROOT/df.out\"\n", 0755);
        Mounted({});
        ResetHostStats();
        ResetNicSamples();
        MainLoopRunning = 0;
        NicCount = 0;
        SmartCount = 0;
        DriveCount = 0;
        NicSmartPassCount = 0;
        CpuSampleCount = 0;
    }
    void TearDown() override {
        MainLoopRunning = 0;
        NicCount = 0;
        PollingTest::TearDown();
    }

    // The mount table and df listing of the given mount points, each an
    // ext4 file system whose use is its index times ten.
    void Mounted(const std::vector<int>& disks) {
        std::string mtab;
        std::string df = "Filesystem 1K-blocks Used Available Use% Mounted on\n";
        for (int d : disks) {
            const std::string dev = "/dev/sd" + std::string(1, static_cast<char>('a' + d));
            mtab += dev + "1 /m" + std::to_string(d) + " ext4 rw 0 0\n";
            df += dev + "1 1000 100 900 " + std::to_string(10 * d) + "% /m" + std::to_string(d) +
                  "\n";
        }
        root_.WriteFile("/etc/mtab", mtab);
        root_.WriteFile("/df.out", df);
    }
    void Start() {
        InitDriveMountStatus();
        PollingListInit();
    }
    int32_t DriveRate(int n) { return LM78Data[kRowDrive1Rate + n - 1].Value; }
    int32_t DriveMount(int n) { return LM78Data[kRowDrive1Mount + n - 1].Value; }

    std::optional<ScopedEnv> proc_;
    std::optional<ScopedEnv> path_;
};

TEST_F(HostRowsTest, DriveRowsFollowTheMountedFileSystems) {
    Mounted({1, 2, 3});
    Start();
    for (int n = 1; n <= kDriveRows; ++n)
        EXPECT_EQ(LM78Data[kRowDrive1Mount + n - 1].LastEvent, n <= 3 ? 0 : 2) << n;
    GetSysInfo();
    EXPECT_EQ(DriveCount, 3);
    for (int n = 1; n <= kDriveRows; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(DriveRate(n), n <= 3 ? 10 * n : -1);
        EXPECT_EQ(Value(Mib(".5.3.1." + std::to_string(n))), n <= 3 ? 10 * n : -1);
        EXPECT_EQ(DriveMount(n), n <= 3 ? 2 : -1);
        EXPECT_EQ(Value(Mib(".7." + std::to_string(n))), n <= 3 ? 2 : -1);
    }
    // File system 2 goes and comes back; one mounted only now takes slot 4.
    Mounted({1, 3});
    GetSysInfo();
    EXPECT_EQ(DriveRate(2), -1);
    EXPECT_EQ(DriveMount(2), 1);
    EXPECT_EQ(Value(Mib(".7.2")), 1);
    EXPECT_EQ(DriveMount(4), -1);
    Mounted({1, 2, 3, 4});
    GetSysInfo();
    EXPECT_EQ(DriveRate(2), 20);
    EXPECT_EQ(DriveMount(2), 2);
    EXPECT_EQ(DriveMount(4), 2);
    EXPECT_EQ(LM78Data[kRowDrive1Mount + 3].LastEvent, 2);  // so the pass reports "mounted"
    EXPECT_EQ(DriveCount, 4);
    // CPU and memory on the same pass.
    EXPECT_EQ(Value(Mib(".5.2.1.1")), 25);
}

TEST_F(HostRowsTest, CpuIsSampledEveryCallUntilTheLoopRunsThenEveryFiveSeconds) {
    Start();
    GetCPURate();
    GetCPURate();
    EXPECT_EQ(CpuSampleCount, 2u);
    MainLoopRunning = 1;
    GetCPURate();
    EXPECT_EQ(CpuSampleCount, 2u);
    LastCpuSample.tv_sec -= 4;
    GetCPURate();
    EXPECT_EQ(CpuSampleCount, 2u);
    LastCpuSample.tv_sec -= 1;
    root_.WriteFile("/proc/stat", "cpu  130 0 100 870 0 0 0\ncpu0 130 0 100 870 0 0 0\n");
    GetCPURate();
    EXPECT_EQ(CpuSampleCount, 3u);
    EXPECT_EQ(LM78Data[kRowCPURate].Value, 30);
    EXPECT_EQ(Value(Mib(".5.1.1.1")), 30);
}

TEST_F(HostRowsTest, SamplesPastADayLogTheReadErrorCounts) {
    // A model with a power cage and one without.
    int withCage = -1, withoutCage = -1;
    for (int m = 0; m < kSysModelCount; ++m) {
        MODEL_SetModelParameters(m);
        (g_SysModel[m].SysModelCaps.nPowerCageType != 0 ? withCage : withoutCage) = m;
    }
    ASSERT_GE(withCage, 0);
    ASSERT_GE(withoutCage, 0);
    Start();
    Backplanes()[0].Connect = 1;
    struct Row {
        int row;
        int32_t count;
    } rows[] = {
        {kRowTemperature, 3},
        {kRowBackPlane1 + kBPRowTemperature, 2},        // backplane 1 on line
        {kRowBackPlane1 + kBackPlaneRows, 5},           // backplane 2 off line: kept
        {kRowBackPlane1 + kBPRowDriveBay1Plug + 2, 4},  // Item 2: kept
        {kRowPower1Plug, 6},                            // kept without a power cage
    };
    for (const Row& r : rows) LM78Data[r.row].IoctlErrorCount = r.count;
    CpuSampleLimit = kCpuSamplesPerDay;
    CpuSampleCount = kCpuSamplesPerDay - 1;
    MODEL_SetModelParameters(withoutCage);
    GetCPURate();  // the 17,280th: nothing yet
    EXPECT_EQ(root_.ReadFile(kEventLogPath), "");
    GetCPURate();  // the 17,281st
    const std::string log = root_.ReadFile(kEventLogPath);
    const std::string temperature = std::string("qarn_agent: Log : ") + LM78Data[0].Name + ": 3\n";
    const std::string bpTemp =
        std::string("qarn_agent: Log : ") + LM78Data[kRowBackPlane1].Name + ": 2\n";
    EXPECT_NE(log.find(temperature), std::string::npos) << log;
    EXPECT_NE(log.find(bpTemp), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
    int32_t left[] = {0, 0, 5, 4, 6};
    for (std::size_t i = 0; i < std::size(rows); ++i)
        EXPECT_EQ(LM78Data[rows[i].row].IoctlErrorCount, left[i]) << rows[i].row;
    // Every later sample logs what gathered since; with a power cage the
    // power row counts too.
    MODEL_SetModelParameters(withCage);
    LM78Data[kRowTemperature].IoctlErrorCount = 1;
    GetCPURate();
    const std::string more = root_.ReadFile(kEventLogPath).substr(log.size());
    EXPECT_NE(more.find(std::string("Log : ") + LM78Data[0].Name + ": 1\n"), std::string::npos);
    EXPECT_NE(more.find(std::string("Log : ") + LM78Data[kRowPower1Plug].Name + ": 6\n"),
              std::string::npos);
    EXPECT_EQ(LM78Data[kRowPower1Plug].IoctlErrorCount, 0);
}

TEST_F(HostRowsTest, NicRowsRefreshEveryThirdPassAndTheCountWraps) {
    root_.MakeDir("/proc/net");
    root_.WriteFile("/proc/net/dev", "  eth0: 100 1 0 0 0 0 0 0 100 1 0 0 0 0 0 0\n");
    root_.WriteFile("/mii-tool.out", "eth0: negotiated 100baseTx-FD, link ok\n");
    NicCount = 20;  // more than the rows: only eight are written
    Start();        // links, sets the NIC rows to -1 and polls once (pass 0)
    EXPECT_EQ(NicSmartPassCount, 1);
    EXPECT_EQ(LM78Data[kRowNIC1].Value, 0);       // eth0's first sample
    EXPECT_EQ(LM78Data[kRowNIC1 + 1].Value, -1);  // eth1 is not listed
    EXPECT_EQ(Value(Mib(".24.1")), 0);
    LM78Data[kRowNIC1].Value = 77;
    PollNicAndSmart();  // passes 1 and 2 leave the rows
    PollNicAndSmart();
    EXPECT_EQ(LM78Data[kRowNIC1].Value, 77);
    PollNicAndSmart();  // pass 3
    EXPECT_EQ(LM78Data[kRowNIC1].Value, 0);
    // 86399 leaves the rows; 86400 refreshes them and wraps to 0, which
    // refreshes them again.
    NicSmartPassCount = kNicSmartPassWrap - 1;
    LM78Data[kRowNIC1].Value = 77;
    PollNicAndSmart();
    EXPECT_EQ(LM78Data[kRowNIC1].Value, 77);
    PollNicAndSmart();
    EXPECT_EQ(LM78Data[kRowNIC1].Value, 0);
    EXPECT_EQ(NicSmartPassCount, 0);
    LM78Data[kRowNIC1].Value = 77;
    PollNicAndSmart();
    EXPECT_EQ(LM78Data[kRowNIC1].Value, 0);
    EXPECT_EQ(NicSmartPassCount, 1);
}

TEST_F(HostRowsTest, AnUnknownRowCommandEndsTheDaemon) {
    Start();
    LM78Data[kRowMemRate].Command = 77;
    test::ChildRun run = test::RunExpectingExit([] { GetSysInfo(); });
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.messages,
              std::vector<std::string>{"Error #70(GetSysInfo): No such switch ID(77-MemRate)!"});
}

}  // namespace
}  // namespace qarn
