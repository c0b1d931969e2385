/*
 * Carries out one command-line option by talking to the driver through ioctl calls. RunOption
 * opens the device, makes it available to the polling code, then looks for the option first as the
 * event log query, then in a table of plain commands, then in a table of functions. A failed
 * driver call ends the process with a message, so the helpers return only on success or when there
 * is nothing to do.
 */
#include "agent/options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "abi/orlo_ioctl.h"
#include "agent/hw_config.h"
#include "agent/polling_list.h"
#include "agent/sel.h"
#include "agent/translate.h"
#include "common/asr.h"
#include "common/config.h"
#include "common/daemon_alive.h"
#include "common/message.h"
#include "common/orlo_device.h"
#include "common/shared_segment.h"
#include "common/sys_log.h"
#include "platform/sys_model.h"

namespace qarn {
namespace {

OrloDevice g_device;

// A plain function, so that it can be passed as a pointer to the polling and ASR code. It uses
// g_device, which RunOption must have opened first.
int OptionIoctl(unsigned long command, void* arg) {
    return g_device.Ioctl(static_cast<uint32_t>(command), arg);
}

[[noreturn]] void Fail(const char* text) {
    ExitWithMessage(kIdentAgent, text);
}

void Simple(uint32_t command, const char* failure) {
    if (OptionIoctl(command, nullptr) != 0)
        Fail(failure);
}

void GetUsage() {
    int32_t usage = 0;
    if (OptionIoctl(IPMI_GETUSAGE, &usage) != 0)
        Fail("Error #90(Main): IPMI_GETUSAGE ioctl error!");
}

void SetTime() {
    int32_t now = static_cast<int32_t>(std::time(nullptr));
    if (OptionIoctl(IPMI_SETTIME, &now) != 0)
        Fail("Error #91(Main): IPMI_SETTIME ioctl error!");
}

// The conversions need the monitor type and the model; they come from the
// driver, never from a running daemon's segment.
void LoadSelConversions(MBConfData* conf) {
    if (OptionIoctl(CheckMBConfIoctl, conf) != 0)
        Fail("Error #92(Main): IPMI_GETSELENTRY ioctl error!");
    // Must come before the first FormatSELEntry call, which relies on the monitor type and model
    // set here.
    SetTranslateConf(conf);
    MODEL_SetModelParameters(conf->SystemModel);
}

void GetSelEntries(const char* from, const char* to) {
    // The range excludes its end: 3 and 6 read records 3, 4 and 5. atoi turns text without a
    // leading number into 0, and both strings must be non-null.
    const int first = std::atoi(from);
    const int end = std::atoi(to);
    if (first >= end)
        return;
    // Static storage keeps the address given to SetTranslateConf valid after this function
    // returns.
    static MBConfData conf{};
    LoadSelConversions(&conf);
    for (int id = first; id < end; ++id) {
        SelEntryRequest request{};
        request.RecordId = id;
        // A failure ends the process at that record; the lines before it have already been
        // printed.
        if (OptionIoctl(IPMI_GETSELENTRY, &request) != 0)
            Fail("Error #92(Main): IPMI_GETSELENTRY ioctl error!");
        std::string line;
        FormatSELEntry(request.Record, &line);
        std::printf("%s\n", line.c_str());
    }
}

void AddSelEntries() {
    // Read once, so all the added records carry the same time.
    const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
    for (int i = 0; i < kSelTemplateCount; ++i) {
        SelEntryRequest request{};
        // The template goes in first because its id and time bytes are then overwritten. The time
        // is stored low byte first: 0x12345678 becomes 78 56 34 12.
        std::memcpy(request.Record, kSelTemplates[i].data(), kSelRecordBytes);
        request.Record[kSelRecordId] = static_cast<uint8_t>(i);
        for (int b = 0; b < 4; ++b)
            request.Record[kSelTimeStamp + b] = static_cast<uint8_t>(now >> (8 * b));
        if (OptionIoctl(IPMI_ADDSELENTRY, &request) != 0)
            Fail("Error #93(Main): IPMI_ADDSELENTRY ioctl error!");
    }
}

void PrintSysModel() {
    MBConfData conf{};
    if (OptionIoctl(PassSysModelIoctl, &conf) != 0) {
        WriteSysLog(kIdentAgent, "Error #96(Main): PassSysModelIoctl ioctl error!");
        // Standard output still gets a number, -1, while the error text goes to the system log;
        // the exit status is 1.
        std::printf("-1\n");
        std::fflush(stdout);
        std::exit(1);
    }
    std::printf("%d\n", conf.SystemModel);
}

// The segment outlives the daemon: without a running daemon, a segment left
// behind must not be changed nor orlo.conf rewritten from it.
void SetASR(bool enable) {
    pid_t pid = 0;
    // The segment is attached only once the daemon is known to run. If either test fails, nothing
    // is changed and the option still ends with status 0.
    if (ProbeDaemon(&pid) != DaemonState::kRunning || SM_InitClient() != 1)
        return;
    if (enable)
        ORLO_ASR_Start(OptionIoctl);
    else
        ORLO_ASR_Stop(OptionIoctl);
    // The new value has to be in the segment before WriteConfFile saves the settings, and the
    // segment must stay attached until that is done.
    SetOIDValue(kASREnableOid, enable ? 1 : 0);
    WriteConfFile();
    SM_Detach();
}

// For commands that take no argument: Simple passes a null pointer with them.
struct SimpleOption {
    const char* option;
    uint32_t command;
    const char* failure;
};
constexpr SimpleOption kSimpleOptions[] = {
    {"--reset", HardReset, "Error #89(Main): HardReset ioctl error!"},
    {"--IPMI_ERASESEL", IPMI_ERASESEL, "Error #94(Main): IPMI_ERASESEL ioctl error!"},
    {"--IPMI_DELETEFIRSTSEL", IPMI_DELETEFIRSTSEL,
     "Error #95(Main): IPMI_DELETEFIRSTSEL ioctl error!"},
    {"--drv_disable", DriverDisableIoctl, "Error #97(Main): Driver Disable ioctl error!"},
    {"--SetSMBusSelectPC97317", SetSMBusSelectPC97317Ioctl,
     "Error #98(Main): SetSMBusSelectPC97317 ioctl error!"},
    {"--SetSMBusSelect820", SetSMBusSelect820Ioctl,
     "Error #99(Main): SetSMBusSelect820 ioctl error!"},
};

struct ActionOption {
    const char* option;
    void (*run)();
};
// Lambdas without captures convert to plain function pointers, which lets one SetASR serve two
// options.
constexpr ActionOption kActionOptions[] = {
    {"--IPMI_GETUSAGE", GetUsage},          {"--IPMI_SETTIME", SetTime},
    {"--IPMI_ADDSELENTRY", AddSelEntries},  {"--sysmodel", PrintSysModel},
    {"--asr_enable", [] { SetASR(true); }}, {"--asr_disable", [] { SetASR(false); }},
    {"--reconfigure", ReConfigureNoSM},
};

}  // namespace

int RunOption(const char* option, const char* from, const char* to) {
    if (!g_device.Open("/dev/orlo"))
        Fail("Error #88(Main): Can't open /dev/orlo!");
    // The probes and conversions the options share with the daemon reach the
    // driver through the polling code's device.
    SetPollingDevice(OptionIoctl);
    // Handled apart from the tables because it alone uses from and to.
    if (std::strcmp(option, kSelOption) == 0) {
        GetSelEntries(from, to);
        return 0;
    }
    for (const SimpleOption& o : kSimpleOptions) {
        if (std::strcmp(option, o.option) == 0) {
            Simple(o.command, o.failure);
            return 0;
        }
    }
    for (const ActionOption& o : kActionOptions) {
        if (std::strcmp(option, o.option) == 0) {
            o.run();
            return 0;
        }
    }
    // An option found in neither table does nothing and also returns 0.
    return 0;
}

}  // namespace qarn
