// The daemon's start-up and main loop run in this process against the orlo
// host named by QARN_ROOT, timing each pass: its period (pass start to pass
// start, the one-second sleep included) and the CPU time it used.
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "agent/backplane_poll.h"
#include "agent/daemon.h"
#include "agent/signals.h"
#include "common/program_role.h"
#include "hostio/device_model.h"
#include "raid/raid_values.h"

namespace {

double Now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The process's own CPU time, or (children true) that of the children it
// has waited for: df, the media tool and the SNMP tools of the host rows.
double CpuSeconds(bool children = false) {
    rusage u{};
    getrusage(children ? RUSAGE_CHILDREN : RUSAGE_SELF, &u);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

// Five RAID5 arrays of 12 members, md k on partition k + 1 of 12 disks.
void AddRaidArrays() {
    constexpr int kArrays = 5;
    constexpr int kMembers = 12;
    qarn::DeviceModel m = qarn::LoadDeviceModel();
    std::vector<std::string> names;
    for (int id = 0; id < kMembers; ++id) {
        qarn::ModelDisk& d = m.AddDisk(1, 0, id, 0, 16771860);
        for (int p = 1; p <= kArrays; ++p)
            d.partitions.push_back({p, 63 + (p - 1) * 2096577, 2096577, "fd", false});
        names.push_back(d.name);
    }
    for (int k = 0; k < kArrays; ++k) {
        qarn::ModelArray a;
        a.minor = k;
        a.level = 5;
        a.layout = 2;
        a.raidDisks = kMembers;
        a.size = 1048288 * (kMembers - 1);
        m.arrays.push_back(a);
        for (int i = 0; i < kMembers; ++i) m.AddMember(k, names[i], k + 1, i);
    }
    qarn::SaveDeviceModel(m);
}

}  // namespace

int main(int argc, char** argv) {
    qarn::BlockDaemonSignals();
    qarn::SetProgramRole(qarn::ProgramRole::kDaemon);
    const int passes = argc > 1 ? std::max(2, std::atoi(argv[1])) : 20;
    // With every host row on: the SMART table and the NIC count, as the
    // daemon's start takes them.
    if (std::getenv("QARN_BENCH_HOST_ROWS") != nullptr)
        qarn::InitSubFunction();
    if (std::getenv("QARN_BENCH_RAID") != nullptr)
        AddRaidArrays();
    qarn::DaemonStartUp();
    const double childStart = CpuSeconds(true);

    std::vector<double> periods;
    std::vector<double> cpu;
    std::vector<double> backplane;
    double start = Now();
    for (int i = 0; i < passes; ++i) {
        const double cpu0 = CpuSeconds();
        qarn::MainLoopPass();
        cpu.push_back(CpuSeconds() - cpu0);
        const double end = Now();
        periods.push_back(end - start);
        // The backplane step once more on its own, outside the period: its
        // share of a pass.
        qarn::PollBackPlane();
        backplane.push_back(Now() - end);
        start = Now();
    }
    double sumPeriod = 0, maxPeriod = 0, sumCpu = 0, maxCpu = 0;
    for (int i = 0; i < passes; ++i) {
        sumPeriod += periods[i];
        maxPeriod = std::max(maxPeriod, periods[i]);
        sumCpu += cpu[i];
        maxCpu = std::max(maxCpu, cpu[i]);
    }
    const double meanPeriod = sumPeriod / passes;
    double sumBackplane = 0, maxBackplane = 0;
    for (double b : backplane) {
        sumBackplane += b;
        maxBackplane = std::max(maxBackplane, b);
    }
    const double meanCpu = sumCpu / passes;
    std::printf("passes            %d\n", passes);
    std::printf("period mean       %.4f s\n", meanPeriod);
    std::printf("period max        %.4f s\n", maxPeriod);
    std::printf("PollBackPlane     %.4f s mean, %.4f s max\n", sumBackplane / passes, maxBackplane);
    std::printf("cpu per pass mean %.3f ms (max %.3f ms)\n", meanCpu * 1e3, maxCpu * 1e3);
    std::printf("cpu of one core   %.3f %%\n", 100.0 * sumCpu / sumPeriod);
    const double childCpu = CpuSeconds(true) - childStart;
    std::printf("with children     %.3f %% (NICs %d, SMART slots %d)\n",
                100.0 * (sumCpu + childCpu) / sumPeriod, qarn::NicCount, qarn::SmartCount);
    char arrays[qarn::kRaidInfoTextSize];
    qarn::GetRaidInfo(0, qarn::RAIDINFO_MD_COUNT, arrays, 0);
    std::printf("md arrays watched %s\n", arrays);
    return 0;
}
