#include "agent/daemon.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "agent/backplane_poll.h"
#include "agent/fan_control.h"
#include "agent/fru_publish.h"
#include "agent/host_rows.h"
#include "agent/hw_config.h"
#include "agent/intrusion_kick.h"
#include "agent/md_rows.h"
#include "agent/options.h"
#include "agent/poll_monitor.h"
#include "agent/polling_list.h"
#include "agent/requests.h"
#include "agent/shm_init.h"
#include "agent/signals.h"
#include "agent/threshold.h"
#include "agent/traps.h"
#include "common/asr.h"
#include "common/config.h"
#include "common/daemon_alive.h"
#include "common/exec_command.h"
#include "common/host_stats.h"
#include "common/message.h"
#include "common/orlo_device.h"
#include "common/program_role.h"
#include "common/request_lock.h"
#include "common/shared_segment.h"
#include "common/sys_log.h"
#include "hostinfo/discovery.h"
#include "hostinfo/hw_inventory.h"
#include "hostinfo/smart.h"

namespace qarn {

namespace {

OrloDevice g_orlo;

// A NIC count the daemon assumes when it cannot read one.
constexpr int32_t kDefaultNicCount = 8;

void PollMonitors() {
    PollLM78();
    const int32_t* hwConf = Segment().hwConf;
    if (hwConf != nullptr && HasSecondMonitor(hwConf[kWBLM78Connect])) {
        PollHX810();
        AutoAdjustSystemFans();
    }
}

// The loop's steps in pass order; the one-second sleep follows them.
struct LoopStep {
    const char* name;
    void (*run)();
};
constexpr LoopStep kLoopSteps[] = {
    {"ASR_ResetTimer", ASR_ResetTimer},
    {"PollLM78", PollMonitors},
    {"PollBackPlane", PollBackPlane},
    {"GetSysInfo", GetSysInfo},
    {"PollNicAndSmart", PollNicAndSmart},
    {"ReadFruInventory", ReadFruInventory},
    {"AutoAdjustBackPlaneFans", AutoAdjustBackPlaneFans},
    {"ClearChassisIntrusion", ClearChassisIntrusion},
    {"CheckEventActionLoopPrevent", CheckEventActionLoopPrevent},
    {"ApplyResetToDefault", ApplyResetToDefault},
    {"Tor_SwitchChassisFan", Tor_SwitchChassisFan},
};

void HardwareAction() {
    InitMIB_HWAction(DaemonIoctl);
}

[[noreturn]] void RunDaemon() {
    InitSubFunction();
    GetPID_IsDaemonAlive();
    Daemonize();
    DaemonStartUp();
    for (;;) MainLoopPass();
}

}  // namespace

int DaemonIoctl(unsigned long command, void* arg) {
    if (!g_orlo.IsOpen()) {
        errno = ENODEV;
        return -1;
    }
    return g_orlo.Ioctl(static_cast<uint32_t>(command), arg);
}

int InitSubFunction() {
    InitGetVESKIPDiscovery();
    RescanInventory();
    // The SMART rows follow the table's slots (row n is slot n), so the
    // count is the slots', not the present disks'.
    BuildHdTable();
    SmartCount = std::min(HdTableSlots(), kSmartRows);
    std::string count = GetCommandOutput(kNicCountCommand, "nic");
    if (count.empty()) {
        WriteSysLog(kIdentAgent, "Error #118(InitSubFunction): popen failed : NICRealLen");
        NicCount = kDefaultNicCount;
        return -1;
    }
    NicCount = std::atoi(count.c_str());
    return 0;
}

void Daemonize() {
    close(0);
    close(1);
    close(2);
    for (int expected = 0; expected <= 2; ++expected) {
        int fd = open("/dev/null", O_RDWR);
        if (fd < 0)
            fd = open("/dev/null", O_WRONLY);
        if (fd != expected)
            return;
    }
    pid_t pid = fork();
    if (pid < 0)
        return;
    if (pid > 0)
        _exit(0);
    setsid();
    if (chdir("/") != 0) {
        // The daemon names every file by its absolute path; staying where it
        // was started only keeps that directory busy.
    }
    // Files the daemon makes are readable by others but writable only by it.
    umask(022);
}

void DaemonStartUp() {
    if (!g_orlo.Open(kOrloDevicePath))
        ExitWithMessage(kIdentAgent, "Error #1(Main): Can't open /dev/orlo!");
    SetPollingDevice(DaemonIoctl);
    {
        // Clients attach as soon as Shm_Init names the segment; until the
        // settings are read back a SET would store into, and save, a table
        // still being filled.
        RequestTableLock filling;
        Shm_Init();
        PollingListInit();
        ReadMBConfig();
        ReadConfFile(DaemonIoctl, HardwareAction);
    }
    JudgeSameModel();
    ReadTrapConfFile();
    InitPanelLeds();
    StartTime = std::time(nullptr);
    init_cputicks();
    get_cputicks();
    DriveCount = std::atoi(get_fs_info(0, "nd"));
    InitMDAndBayStatus();
    InitSystemFan();
    InitSignalAndTimer();
}

void MainLoopPass() {
    // One pass a second: the sleep ends one second after the pass began, so
    // the time the driver takes for the polls does not stretch the period.
    timespec next = MonotonicNow();
    next.tv_sec += 1;
    RunLoopSteps();
    SleepServingSignalsUntil(next);
}

void RunLoopSteps() {
    for (const LoopStep& step : kLoopSteps) {
        step.run();
        ServePendingSignals();
    }
}

int Main(int argc, char** argv) {
    SetProgramRole(ProgramRole::kDaemon);
    if (argc == 1)
        RunDaemon();
    if (argc == 2 && std::strcmp(argv[1], kSelOption) != 0)
        return RunOption(argv[1], nullptr, nullptr);
    if (argc == 4 && std::strcmp(argv[1], kSelOption) == 0)
        return RunOption(argv[1], argv[2], argv[3]);
    ExitWithMessage(kIdentAgent, "Error #2(Main): Invalid program parameter!");
}

}  // namespace qarn
