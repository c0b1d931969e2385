/*
 * Carries out the SNMP SETs that do more than store a number. SetSpecialOID sees a request first
 * and either answers it or returns kSetNotSpecial. SetDispatch turns an OID into its MIBFuncTable
 * row, finds the handler for that row's FuncID in kFuncActions and calls it. Handlers pass the
 * work to the daemon, drive the device, restart the machine or merely accept the value. Device
 * actions share one static OrloDevice, which must be opened before a command is sent, and the
 * model must be selected before capabilities are read. Failed opens and device commands end the
 * process.
 */
#include "passhandler/set_dispatch.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "abi/orlo_ioctl.h"
#include "abi/segment.h"
#include "common/asr.h"
#include "common/config.h"
#include "common/exec_command.h"
#include "common/message.h"
#include "common/orlo_device.h"
#include "common/request_lock.h"
#include "common/shared_segment.h"
#include "common/sys_log.h"
#include "passhandler/pass_protocol.h"
#include "passhandler/service_tables.h"
#include "passhandler/set_request.h"
#include "passhandler/sw_inventory.h"
#include "platform/sys_model.h"

namespace qarn {

// Adjacent string literals join at compile time, so QARN_X ".2.4.0" becomes
// ".1.3.6.1.4.1.32473.1.9999.2.4.0".
#define QARN_E ".1.3.6.1.4.1.32473.1"
#define QARN_X QARN_E ".9999"

// Rows are found by OID, so their order is free, but the "#" row must stay last because it ends
// the scan. FuncIDs within a run of four backplane rows must stay consecutive, since the handlers
// compute the backplane from the distance to the first one. A new row also needs kMIBFuncRows
// raised.
constinit const MIBFuncEntry MIBFuncTable[kMIBFuncRows + 1] = {
    {QARN_E ".2.5.0", "#", 1},
    {QARN_E ".4.1.0", "/dev/orlo", 2},
    {QARN_E ".4.2.0", "/dev/orlo", 3},
    {QARN_E ".5.1.0", "#", 4},
    {QARN_X ".11.1.1.0", "#", 5},
    {QARN_E ".8.2.50.0", "#", 6},
    {QARN_E ".8.3.50.0", "#", 7},
    {QARN_E ".8.4.50.0", "#", 8},
    {QARN_E ".8.5.50.0", "#", 9},
    {QARN_E ".8.2.51.0", "/dev/orlo", 10},
    {QARN_E ".8.3.51.0", "/dev/orlo", 11},
    {QARN_E ".8.4.51.0", "/dev/orlo", 12},
    {QARN_E ".8.5.51.0", "/dev/orlo", 13},
    {QARN_E ".8.2.49.0", "/dev/orlo", 14},
    {QARN_E ".8.3.49.0", "/dev/orlo", 15},
    {QARN_E ".8.4.49.0", "/dev/orlo", 16},
    {QARN_E ".8.5.49.0", "/dev/orlo", 17},
    {QARN_E ".8.2.48.0", "/dev/orlo", 18},
    {QARN_E ".8.3.48.0", "/dev/orlo", 19},
    {QARN_E ".8.4.48.0", "/dev/orlo", 20},
    {QARN_E ".8.5.48.0", "/dev/orlo", 21},
    {QARN_E ".8.2.47.0", "#", 22},
    {QARN_E ".8.3.47.0", "#", 23},
    {QARN_E ".8.4.47.0", "#", 24},
    {QARN_E ".8.5.47.0", "#", 25},
    {QARN_E ".8.2.46.0", "#", 26},
    {QARN_E ".8.3.46.0", "#", 27},
    {QARN_E ".8.4.46.0", "#", 28},
    {QARN_E ".8.5.46.0", "#", 29},
    {QARN_E ".10.1.0", "#", 30},
    {QARN_E ".10.2.0", "#", 31},
    {QARN_E ".10.3.0", "#", 32},
    {QARN_E ".13.1.0", "#", 35},
    {QARN_E ".13.4.0", "#", 36},
    {QARN_E ".13.2.0", "#", 37},
    {QARN_E ".13.5.0", "#", 38},
    {QARN_E ".13.3.0", "/dev/orlo", 33},
    {QARN_E ".13.6.0", "/dev/orlo", 34},
    {QARN_X ".5.1.4.1.0", "#", 39},
    {QARN_E ".19.1.0", "#", 222},
    {QARN_X ".5.3.4.0", "#", 218},
    {QARN_X ".5.3.5.0", "#", 219},
    {QARN_X ".5.3.6.0", "#", 220},
    {QARN_X ".2.4.0", "#", 206},
    {QARN_X ".13.1.0", "#", 225},
    {QARN_X ".13.3.0", "#", 227},
    {QARN_X ".13.4.0", "#", 226},
    {QARN_X ".13.5.0", "#", 230},
    {QARN_X ".13.6.0", "#", 228},
    {QARN_X ".13.7.0", "#", 229},
    {QARN_X ".13.8.0", "#", 231},
    {"#", "#", 50},
};

namespace {

constexpr char kDevicePath[] = "/dev/orlo";
constexpr char kRestartOid[] = QARN_X ".11.1.1.0";
constexpr char kResetOid[] = QARN_X ".2.4.0";
constexpr char kRebootEnableOid[] = QARN_E ".5.1.0";
constexpr char kLocatorLedOid[] = QARN_X ".12.2.0";
constexpr char kLocatorLedStateOid[] = QARN_X ".12.1.0";
constexpr char kRootOid[] = ".1.3.6.1.4.1.32473";
constexpr char kRootInstanceOid[] = ".1.3.6.1.4.1.32473.0";
// The closing dot keeps a neighbouring branch such as .180 from matching.
constexpr char kDiscoveryPrefix[] = QARN_X ".18.";
constexpr char kSWInfoPrefix[] = QARN_X ".19.";
constexpr const char* kBPFanGradeOids[] = {
    QARN_E ".8.2.48.0",
    QARN_E ".8.3.48.0",
    QARN_E ".8.4.48.0",
    QARN_E ".8.5.48.0",
};

#undef QARN_X
#undef QARN_E

constexpr std::size_t kEMailAddressMax = 80;
constexpr int32_t kLocatorLedOff = 5;
constexpr int32_t kLocatorLedOn = 6;

// Function identifiers of the first row of each run of four backplane rows.
constexpr int32_t kFuncDrivePowerOff = 10;
constexpr int32_t kFuncFanDisable = 14;
constexpr int32_t kFuncFanGrade = 18;
constexpr int32_t kFuncCPU1FanGrade = 33;
constexpr int32_t kFuncCPU2FanGrade = 34;

// Reads the index afresh on each call, so the answer is only as good as the last SelectModel.
// SetDispatch does not select a model itself; SetSpecialOID does so as its first step and
// therefore has to run before it.
const ModelCaps& Caps() {
    return g_SysModel[g_nSysModelIndex].SysModelCaps;
}

// Without a hardware record in the segment, the model index keeps the value it had.
void SelectModel() {
    if (Segment().hwConf != nullptr)
        MODEL_SetModelParameters(GetIntField(&Segment().hwConf[kSystemModel]));
}

// substr cuts at the end of the text, so a text shorter than the head compares unequal and needs
// no length check.
bool StartsWith(std::string_view text, std::string_view head) {
    return text.substr(0, head.size()) == head;
}

// The device an action opened; it stays open until the process ends. Made at
// the first use: a request that opens no device sets nothing up for it.
OrloDevice& Device() {
    static OrloDevice device;
    return device;
}

bool OpenDevice(const char* path) {
    // Starting from a fresh object keeps an open from building on the state of an earlier one.
    Device() = OrloDevice();
    return Device().Open(path);
}

// Being noreturn, it lets callers use a pointer straight after the null check that calls it, as
// SetDispatch does with its row.
[[noreturn]] void Fail(const std::string& text) {
    ExitWithMessage(kIdentDumb, text);
}

// Opens the action's device; failure ends the process with the action's own
// message.
void OpenDeviceOrFail(const char* path, NameFormat<NameConversion::kPlain> plain,
                      NameFormat<NameConversion::kWide> wide) {
    if (!OpenDevice(path))
        Fail(ComposeNamedMessage(plain, wide, path));
}

// Fits the shared device to the plain function that ORLO_ASR_Stop and ORLO_ASR_Start call back;
// the device must be open by then.
int DeviceIoctlCall(unsigned long command, void* arg) {
    return Device().Ioctl(static_cast<uint32_t>(command), arg);
}

// The static control record of the backplane actions: only the fields an
// action names are ever set, the rest stay zero.
BPConf g_bpConf;

// Writes all five fields on every call, so nothing of an earlier command is left in the shared
// record. Callers pass 0 for a field their command does not name and treat a non-zero result as
// failure.
int SendBackPlaneCommand(int32_t code, int32_t idsel1, int32_t idsel0, int32_t slot,
                         int32_t level) {
    g_bpConf.Command = code;
    g_bpConf.IDSEL1 = idsel1;
    g_bpConf.IDSEL0 = idsel0;
    g_bpConf.Slot = slot;
    g_bpConf.Parameter = level;
    return Device().Ioctl(CtlBackPlaneFromIDSELIoctl, &g_bpConf);
}

// An e-mail address stored for this SET; it is taken back when orlo.conf
// cannot be rewritten, which ends the process with a failed SET. Plain
// buffers: the exit handler that reads them must find them intact.
char g_unsavedEMailOid[kRequestOIDMax + 1] = "";
// Holds the address from before this SET, not the new one. It counts only while the OID buffer
// beside it is not empty.
char g_unsavedEMailText[kStringTextMax + 1] = "";

// Runs as an exit handler on success and failure alike, so the empty OID is what tells it that
// there is nothing to undo.
void RestoreUnsavedEMail() {
    if (g_unsavedEMailOid[0] != '\0')
        SetOIDString(g_unsavedEMailOid, g_unsavedEMailText);
}

// Works as a small transaction: check the value, arm the exit handler, take the lock, remember the
// old address, store the new one, write the file, then drop the undo mark. Nothing is changed
// before the checks and the lock have succeeded.
void StoreEMailAddress(const char* oid, const char* value) {
    // The value arrives without the agent's quotes; orlo.conf could not hold
    // a ';' or a line break, so such an address would be lost on restart.
    if (std::strpbrk(value, ";\r\n") != nullptr)
        ExitWithErrorReply(kSetWrongValue);
    // Nor a line longer than 79 characters: the address would be served
    // until the next restart and lost then.
    const std::string_view key =
        std::strcmp(oid, kEMailFromOid) == 0 ? "EMailFromAddress" : "EMailToAddress";
    // With a line limit of 79, the 16 letters of EMailFromAddress and the 2 extra characters leave
    // 61 for the address; EMailToAddress, with 14, leaves 63. An address of 80 or more counts as
    // 80 and is refused here, so the cut to 80 below never shortens an accepted one.
    if (key.size() + strnlen(value, kEMailAddressMax) + 2 > static_cast<std::size_t>(kConfLineMax))
        ExitWithErrorReply(kSetWrongValue);
    // The static makes the registration happen once per process, however often an address is set.
    // If it fails, the SET is refused while there is still nothing to undo.
    static const bool registered = std::atexit(RestoreUnsavedEMail) == 0;
    if (!registered)
        ExitWithErrorReply();
    const std::string text(value, strnlen(value, kEMailAddressMax));
    // Held to the end of the function, so that reading the old address, storing the new one and
    // rewriting the file form one step for others who take this lock.
    RequestTableLock lock;
    if (!lock.held())
        ExitWithErrorReply();
    // The old text is copied before the OID because the OID is the mark the exit handler tests.
    // Both must be in place before the new address is stored, or a failure could not be undone.
    StrCopy(g_unsavedEMailText, GetOIDString(oid));
    StrCopy(g_unsavedEMailOid, oid);
    SetOIDString(oid, text.c_str());
    WriteConfFile();
    // Reached only when the file was written. Without this, even a normal exit would put the old
    // address back.
    g_unsavedEMailOid[0] = '\0';
}

}  // namespace

const MIBFuncEntry* FindMIBFunc(const char* oid) {
    for (const MIBFuncEntry& entry : MIBFuncTable) {
        // Tested before the comparison, so a request for "#" is a miss and never yields the end
        // row.
        if (entry.OID[0] == '#')
            return nullptr;
        // The whole text must agree, including the instance: ".2.5" under the enterprise prefix
        // does not find the ".2.5.0" row.
        if (std::strcmp(entry.OID, oid) == 0)
            return &entry;
    }
    return nullptr;
}

SetSpecialResult SetSpecialOID(const char* oid, const char* value) {
    SelectModel();
    // FanGrade has no capability check of its own, so a model without backplane fan control has to
    // be stopped here. On other models these OIDs fall through and end as kSetNotSpecial.
    for (const char* gradeOid : kBPFanGradeOids)
        if (std::strcmp(oid, gradeOid) == 0 && Caps().bBPFanControl == 0)
            return kSetRefused;
    if (std::strcmp(oid, kEMailFromOid) == 0 || std::strcmp(oid, kEMailToOid) == 0) {
        StoreEMailAddress(oid, value);
        return kSetPerformed;
    }
    // These triggers are run from here and reported as performed, so the caller does not go on to
    // the table SET. The result of SetDispatch can be dropped: both handlers return 1 or end the
    // process.
    if (std::strcmp(oid, kResetOid) == 0 || std::strcmp(oid, kRestartOid) == 0) {
        SetDispatch(oid, ConfValueToInt(value));
        return kSetPerformed;
    }
    if (std::strcmp(oid, kRootOid) == 0 || std::strcmp(oid, kRootInstanceOid) == 0)
        ExitWithErrorReply();
    if (std::strcmp(oid, kLocatorLedOid) == 0) {
        const int32_t v = ConfValueToInt(value);
        // The model is checked before the value, so without the LED any value gets the
        // not-writable reply.
        if (Caps().nMsgLEDType == 0)
            ExitWithErrorReply(kSetNotWritable);
        // Only 5 (off) and 6 (on) reach the device; another number leaves the LED as it is.
        if (v == kLocatorLedOff || v == kLocatorLedOn)
            SetLocatorLED(v);
        return kSetPerformed;
    }
    const std::string_view text(oid);
    // The empty test must come first, since back() is undefined on an empty view.
    const bool instance = !text.empty() && text.back() == '0';
    if (instance && StartsWith(text, kDiscoveryPrefix)) {
        if (SetDiscoveryEntry(oid, value) != 0)
            ExitWithErrorReply();
        return kSetPerformed;
    }
    if (instance && StartsWith(text, kSWInfoPrefix)) {
        if (SetSWInfoEntry(oid, value) != 0)
            ExitWithErrorReply();
        return kSetPerformed;
    }
    return kSetNotSpecial;
}

namespace {

// Each function identifier with its action: 1 performed or accepted, 0 the
// model lacks the function.
using FuncHandler = int (*)(const MIBFuncEntry& entry, const char* oid, int32_t value);

// The daemon is given a slot number rather than an address, because a shared segment may be mapped
// elsewhere in another process. SendSetRequest returns only once the daemon has reported the work
// done, so 1 means performed.
int HandOverRow(const MIBFuncEntry& entry, const char* oid, int32_t value) {
    SendSetRequest(SlotOfTarget(GetSMOIDAddress(oid)), entry.FuncID, value);
    return 1;
}

int HandOverReset(const MIBFuncEntry& entry, const char*, int32_t value) {
    SendSetRequest(kNoTargetSlot, entry.FuncID, value);
    return 1;
}

// A model without the watchdog is turned away before the device is opened.
int SwitchWatchdog(const MIBFuncEntry& entry, const char*, int32_t value) {
    if (Caps().nASRType == 0)
        return 0;
    ASREnableFunc(entry.DevicePath, value);
    return 1;
}

int RestartNow(const MIBFuncEntry&, const char*, int32_t value) {
    RebootSystemFunc(value);
    return 1;
}

// The backplane rows come in runs of four, one per select code.
int32_t BackPlaneOf(const MIBFuncEntry& entry, int32_t firstFunc) {
    // For example, FuncID 12 in the run starting at 10 gives 2. The callers split that into two
    // select bits, 2 / 2 = 1 for IDSEL1 and 2 % 2 = 0 for IDSEL0.
    return entry.FuncID - firstFunc;
}

int DrivePowerOff(const MIBFuncEntry& entry, const char*, int32_t value) {
    const int32_t b = BackPlaneOf(entry, kFuncDrivePowerOff);
    // Drives are counted from 1 in the SET and from 0 in the command, so value 1 becomes slot 0.
    BPDriverPowerOff(entry.DevicePath, b / 2, b % 2, value - 1);
    return 1;
}

int FanDisable(const MIBFuncEntry& entry, const char*, int32_t value) {
    const int32_t b = BackPlaneOf(entry, kFuncFanDisable);
    BPCoolingFanDisable(entry.DevicePath, b / 2, b % 2, value);
    return 1;
}

int FanGrade(const MIBFuncEntry& entry, const char*, int32_t value) {
    const int32_t b = BackPlaneOf(entry, kFuncFanGrade);
    BPCoolingFanSpeedGrade(entry.DevicePath, b / 2, b % 2, value);
    return 1;
}

int CpuFanGrade(const MIBFuncEntry& entry, const char*, int32_t value) {
    if (Caps().bMBFanSpeedGrade == 0)
        return 0;
    // FuncID 33 drives fan 0 and 34 drives fan 1.
    HX810SystemFanSpeedGrade(entry.DevicePath, entry.FuncID == kFuncCPU1FanGrade ? 0 : 1, value);
    return 1;
}

// A setting that is only stored.
int StoreOnly(const MIBFuncEntry&, const char*, int32_t) {
    // Returning 1 lets the caller store the value. No device is opened, even for FuncID 3, whose
    // row names one.
    return 1;
}

// Links a FuncID to its handler. The static_assert below the list ties it to MIBFuncTable: 51 rows
// less the 10 without an action leave 41 entries. A new row needs either an entry here or a larger
// number in that assertion.
struct FuncAction {
    int32_t FuncID;
    FuncHandler handler;
};

// clang-format off
constexpr FuncAction kFuncActions[] = {
    {1, HandOverRow},    {6, HandOverRow},    {7, HandOverRow},    {8, HandOverRow},    {9, HandOverRow},
    {206, HandOverReset},
    {2, SwitchWatchdog},
    {5, RestartNow},
    {10, DrivePowerOff}, {11, DrivePowerOff}, {12, DrivePowerOff}, {13, DrivePowerOff},
    {14, FanDisable},    {15, FanDisable},    {16, FanDisable},    {17, FanDisable},
    {18, FanGrade},      {19, FanGrade},      {20, FanGrade},      {21, FanGrade},
    {kFuncCPU1FanGrade, CpuFanGrade}, {kFuncCPU2FanGrade, CpuFanGrade},
    {3, StoreOnly},      {4, StoreOnly},
    {22, StoreOnly},     {23, StoreOnly},     {24, StoreOnly},     {25, StoreOnly},
    {26, StoreOnly},     {27, StoreOnly},     {28, StoreOnly},     {29, StoreOnly},
    {30, StoreOnly},     {31, StoreOnly},     {32, StoreOnly},
    {35, StoreOnly},     {36, StoreOnly},     {37, StoreOnly},     {38, StoreOnly},
    {39, StoreOnly},     {222, StoreOnly},
};
// clang-format on

// The daemon-side requests 218-220 and 225-231 have table rows but no SET
// action: a SET of them names an unknown function.
static_assert(std::size(kFuncActions) == kMIBFuncRows - 10);

// Null is an expected answer for a FuncID such as 218, which has a row but no action; SetDispatch
// then fails the request.
FuncHandler FindFuncAction(int32_t func) {
    for (const FuncAction& action : kFuncActions)
        if (action.FuncID == func)
            return action.handler;
    return nullptr;
}

}  // namespace

int SetDispatch(const char* oid, int32_t value) {
    const MIBFuncEntry* entry = FindMIBFunc(oid);
    if (entry == nullptr)
        Fail(ComposeNamedMessage(
            "Error #6(SetDispatch): Can't find this OID(%s) in MIBFuncTable!",
            "Error #5(SetDispatch): Can't find this OID(%-80s) in MIBFuncTable!", oid));
    const FuncHandler handler = FindFuncAction(entry->FuncID);
    if (handler == nullptr)
        Fail(ComposeMessage("Error #4(SetDispatch): Can't find this FuncID(%d) in MIBFuncTable!",
                            entry->FuncID));
    return handler(*entry, oid, value);
}

int ASREnableFunc(const char* devicePath, int32_t value) {
    OpenDeviceOrFail(devicePath, "Error #8(ASREnableFunc): Can't open this device file(%s)!",
                     "Error #7(ASREnableFunc): Can't open this device file(%-80s)!");
    // Takes only 0 (stop) and 1 (start). The 0 returned at the end means success, unlike the
    // handlers' 0, and SwitchWatchdog ignores it.
    if (value == 0)
        ORLO_ASR_Stop(DeviceIoctlCall);
    else if (value == 1)
        ORLO_ASR_Start(DeviceIoctlCall);
    else
        Fail(ComposeMessage("Error #12(ASREnableFunc): Can't find this set value(%d)! \n", value));
    return 0;
}

void RebootSystemFunc(int32_t value) {
    // Another setting forbids the restart now; the trigger itself takes only 1.
    if (GetOIDValue(kRebootEnableOid) != 1)
        ExitWithErrorReply(kSetInconsistentValue);
    // Checked after the enabling setting, so while restarts are disabled even a wrong value gets
    // the inconsistent-value reply.
    if (value != 1)
        ExitWithErrorReply(kSetWrongValue);
    // File buffers are flushed before shutdown is called, because the machine may go down soon
    // after it succeeds.
    sync();
    sleep(1);
    // A fixed argument vector, no shell; a restart that could not be started
    // is a failed SET.
    if (ExecProgram({"shutdown", "-r", "now"}) != 0)
        ExitWithErrorReply();
}

void BPDriverPowerOff(const char* devicePath, int32_t idsel1, int32_t idsel0, int32_t slot) {
    OpenDeviceOrFail(devicePath, "Error #23(BPDriverPowerOff): Can't open this device file(%s)!",
                     "Error #22(BPDriverPowerOff): Can't open this device file(%-80s)!");
    // The slot already counts from 0 here; DrivePowerOff has done the subtraction.
    if (SendBackPlaneCommand(DRIVE_POWER_OFF, idsel1, idsel0, slot, 0) != 0)
        Fail(
            "Error #24(BPDriverPowerOff): CtlBackPlaneFromIDSELIoctl [BPDriverPowerOff] ioctl error!");
}

void BPCoolingFanDisable(const char* devicePath, int32_t idsel1, int32_t idsel0, int32_t value) {
    OpenDeviceOrFail(devicePath, "Error #26(BPCoolingFanDisable): Can't open this device file(%s)!",
                     "Error #25(BPCoolingFanDisable): Can't open this device file(%-80s)!");
    // The value says whether to disable: 1 stops the fan and 0 turns it on again. With any other
    // value no command is sent.
    if (value == 1) {
        if (SendBackPlaneCommand(COOLING_FAN_DISABLE, idsel1, idsel0, 0, 0) != 0)
            Fail(
                "Error #27(BPCoolingFanDisable): CtlBackPlaneFromIDSELIoctl [BPCoolingFanDisable] ioctl error!");
    } else if (value == 0) {
        if (SendBackPlaneCommand(COOLING_FAN_ENABLE, idsel1, idsel0, 0, 0) != 0)
            Fail(
                "Error #28(BPCoolingFanDisable): CtlBackPlaneFromIDSELIoctl [BPCoolingFanDisable] ioctl error!");
    }
}

void BPCoolingFanSpeedGrade(const char* devicePath, int32_t idsel1, int32_t idsel0, int32_t grade) {
    OpenDeviceOrFail(devicePath,
                     "Error #30(BPCoolingFanSpeedGrade): Can't open this device file(%s)!",
                     "Error #29(BPCoolingFanSpeedGrade): Can't open this device file(%-80s)!");
    // The grade travels in the record's Parameter field, and the slot is 0 because the command
    // addresses a whole backplane.
    if (SendBackPlaneCommand(COOLING_FAN_ADJUST, idsel1, idsel0, 0, grade) != 0)
        Fail(
            "Error #31(BPCoolingFanSpeedGrade): CtlBackPlaneFromIDSELIoctl [COOLING_FAN_ADJUST] ioctl error!");
}

void HX810SystemFanSpeedGrade(const char* devicePath, int32_t fan, int32_t grade) {
    OpenDeviceOrFail(devicePath,
                     "Error #33(HX810SystemFanSpeedGrade): Can't open this device file(%s)!",
                     "Error #32(HX810SystemFanSpeedGrade): Can't open this device file(%-80s)!");
    static FanGradeRequest request;
    // Assigned separately from the declaration because a static's initialiser runs only once; a
    // second call would otherwise send the first call's fan and grade again.
    request = FanGradeRequest{SYSTEM_FAN_ADJUST, fan, grade};
    if (Device().Ioctl(CtlHX810FromCPUIDIoctl, &request) != 0)
        Fail(
            "Error #34(HX810SystemFanSpeedGrade): CtlHX810FromCPUIDIoctl [SYSTEM_FAN_ADJUST] ioctl error!");
}

void SetLocatorLED(int32_t command) {
    // Checked again although SetSpecialOID has done so, since this function can also be called
    // directly. Here a missing LED is passed over silently.
    if (Caps().nMsgLEDType == 0)
        return;
    if (!OpenDevice(kDevicePath))
        Fail(ComposeMessage("Error #37(SetLocatorLED): Can't open this device file(%s)!",
                            kDevicePath));
    static int32_t ledCommand;
    ledCommand = command;
    if (Device().Ioctl(LightMessageLED, &ledCommand) != 0)
        Fail("Error #38(SetLocatorLED): LightMessageLED ioctl error!");
    // Recorded only after the device accepted the command, so a failed ioctl leaves the old state
    // readable. Command 6 is stored as 1 and 5 as 0.
    SetOIDValue(kLocatorLedStateOid, command == kLocatorLedOn ? 1 : 0);
}

}  // namespace qarn
