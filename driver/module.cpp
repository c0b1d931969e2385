/*
 * Loads and unloads the driver and holds its shared state: the configuration block, the semaphores
 * and the character device's entry points. init_module checks the board maker, claims the I/O
 * ports, brings up the bus, watchdog, fans and backplane, and registers the device last, so no
 * file can be opened before setup is done. Later failures give the ports back. Reading and writing
 * move no data; requests go through orlo_ioctl.
 */
#include <cerrno>
#include <cstring>

#include "driver/asr.h"
#include "driver/backplane_frame.h"
#include "driver/board_config.h"
#include "driver/bp_crane.h"
#include "driver/chassis_fan.h"
#include "driver/dmi_memory.h"
#include "driver/intrusion_fans.h"
#include "driver/ipmi_services.h"
#include "driver/model_detect.h"
#include "driver/monitor.h"
#include "driver/orlo.h"
#include "driver/smbus.h"
#include "kernel/printk.h"
#include "kernel/region.h"

namespace qarn::orlo {

namespace {

constexpr int32_t kDefaultBasePort = 0x295;
constexpr const char* kSupportedMaker = "MORVATH";
constexpr int kMakerCompareLen = 7;
constexpr int32_t kManufacturerOffset = 4;  // of the base-board structure

// The module's DMI text buffer: the base-board manufacturer of the last check.
char g_dmiText[kDmiTextSize];

// Fields not named here start at zero, SystemModel among them. ResetModuleState uses the same
// function, so a reset and a first load begin alike.
MBConfData InitialMBConf() {
    MBConfData conf{};
    conf.WBLM78Connect = 1;
    conf.CPU1Vcore = 1;
    conf.LM78VCORE1Connect = 1;
    conf.IsaPath = 1;
    conf.ASRTimeOut = 5;
    return conf;
}

void PrintLoadFailure(const char* reason) {
    printk("<1>Error(orlo): Can't load orlo driver!\n");
    // The reason is passed as an argument, so a percent sign in it is not taken as a format. It
    // carries its own log level prefix.
    printk("%s", reason);
}

}  // namespace

int32_t orlo_major = 0;
int32_t LM78_BasePort = kDefaultBasePort;
int32_t DriverDisable = 0;
int32_t isapath = -1;
int32_t QTASR = 0;
WaitQueue TimerWQ;
MBConfData g_MBConf = InitialMBConf();
Module orlo_module{kOrloName};

Semaphore LM78_Semaphore{1};
Semaphore CheckChassis_Semaphore{1};
Semaphore ClearChassis_Semaphore{1};
Semaphore SCABP_Semaphore{1};
BitWord CommonSemaphore{0};

const FileOperations orlo_fops = {
    &orlo_module, orlo_read, orlo_write, orlo_ioctl, orlo_open, orlo_release,
};

// The Semaphore objects and TimerWQ are not reassigned here, so call this only when nobody holds
// or waits on them.
void ResetModuleState() {
    orlo_major = 0;
    LM78_BasePort = kDefaultBasePort;
    DriverDisable = 0;
    isapath = -1;
    QTASR = 0;
    g_MBConf = InitialMBConf();
    orlo_module.useCount = 0;
    orlo_module.used = false;
    CommonSemaphore = 0;
    ResetModelDetectState();
    ResetBackPlaneBlock();
    ResetCraneEgretState();
    ResetChassisFanState();
    ResetIntrusionFansState();
    ResetBusState();
    ResetIpmiServicesState();
    ResetAsrState();
    ResetMonitorState();
    std::memset(g_dmiText, 0, sizeof g_dmiText);
    ReleaseDriverDmi();
}

int32_t Check_QARN_MB() {
    std::memset(g_dmiText, 0, sizeof g_dmiText);
    DmiReader& dmi = DriverDmi();
    dmi.DmiOpen();
    dmi.GetDmiString(g_dmiText, DMI_BASE_BOARD, kManufacturerOffset);
    dmi.DmiClose();
    g_dmiText[kDmiTextSize - 1] = '\0';
    // Only the first seven characters count, case included, so a longer maker string with the same
    // beginning passes.
    return std::strncmp(g_dmiText, kSupportedMaker, kMakerCompareLen) == 0 ? 1 : 0;
}

int init_module() {
    if (Check_QARN_MB() != 1) {
        PrintLoadFailure("<1>The mother board isn't QARN M/B.\n");
        return -ENODEV;
    }
    int rc = check_region(LM78_BasePort, kOrloPortCount);
    if (rc < 0) {
        printk("<1>Error(orlo): Can't load orlo driver!\n");
        printk("<1>orlo driver can't get I/O address 0x%x.\n", LM78_BasePort);
        return rc;
    }
    request_region(LM78_BasePort, kOrloPortCount, kOrloName);

    smb_main();
    HaveISAPath();
    if (CheckMBConf() != 1) {
        // From here on the ports are claimed, so each failing return must release them or the next
        // load would find them busy.
        release_region(LM78_BasePort, kOrloPortCount);
        return -ENODEV;
    }
    ASR_Init();
    // The watchdog is left off after load.
    ASR_Disable();
    InitSystemFanSpeedGrade();
    scabp_main();
    ModelDependentInit();

    rc = register_chrdev(orlo_major, kOrloName, &orlo_fops);
    if (rc < 0) {
        PrintLoadFailure("<1>orlo driver can't get major number.\n");
        release_region(LM78_BasePort, kOrloPortCount);
        return rc;
    }
    // Major 0 asks the kernel to pick a number, which it returns; for a fixed major success
    // returns 0. Storing rc only in the first case keeps a fixed major from being overwritten, and
    // cleanup_module needs the real number.
    if (orlo_major == 0)
        orlo_major = rc;
    return 0;
}

void cleanup_module() {
    // The watchdog goes first: once the device is gone nobody could feed it. The ports are
    // released only after the hardware steps.
    ASR_Disable();
    SetSMBusSelect(0);
    unregister_chrdev(orlo_major, kOrloName);
    release_region(LM78_BasePort, kOrloPortCount);
    ReleaseDriverDmi();
}

int orlo_open(Inode*, File*) {
    return 0;
}

int orlo_release(Inode*, File*) {
    // The file being closed is the last reference: nobody is left to feed
    // the watchdog.
    if (mod_use_count(&orlo_module) == 1)
        ASR_Disable();
    return 0;
}

ssize_t orlo_read(File*, char*, size_t, long long*) {
    return 0;
}

ssize_t orlo_write(File*, const char*, size_t, long long*) {
    return 0;
}

// Leaves the count at exactly 1: from 5 it drops four times, from 0 it rises once, and 1 is
// untouched. The count is sampled before the loop, so it sets the number of steps.
void reset_usage() {
    int count = mod_use_count(&orlo_module);
    if (count > 1) {
        for (int i = 1; i < count; ++i) mod_dec_use_count(&orlo_module);
    } else {
        while (mod_use_count(&orlo_module) < 1) mod_inc_use_count(&orlo_module);
    }
}

void block_sleep_tick(int32_t ticks) {
    // The caller sleeps, so this must not be used where sleeping is forbidden.
    sleep_on_timeout(&TimerWQ, ticks);
}

}  // namespace qarn::orlo
