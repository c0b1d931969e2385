// orlo_ioctl: checks the command, runs its handler in the caller's context,
// and turns the handler's result into 0 or a negative errno.
#include <cerrno>
#include <cstddef>

#include "driver/asr.h"
#include "driver/backplane_frame.h"
#include "driver/board_config.h"
#include "driver/bp_heron.h"
#include "driver/chassis_fan.h"
#include "driver/intrusion_fans.h"
#include "driver/ipmi_services.h"
#include "driver/leds.h"
#include "driver/model_detect.h"
#include "driver/monitor.h"
#include "driver/orlo.h"
#include "driver/smbus.h"
#include "kernel/printk.h"
#include "kernel/uaccess.h"
#include "platform/board_tables.h"
#include "platform/sys_model.h"

namespace qarn::orlo {

namespace {

// The bound is inclusive: number 99 still reaches the table search, 100 is refused with -EINVAL.
constexpr uint32_t kMaxCommandNr = 99;
constexpr int kDisabledResult = -1;  // the caller sees EPERM

// Result rules of the command table.
int ResultOne(int32_t rc) {
    // Only exactly 1 counts as success. A result of 0, 2 or a negative number becomes -EAGAIN.
    return rc == 1 ? 0 : -EAGAIN;
}
// Looser than ResultOne: a negative result is a success here too.
int ResultNonzero(int32_t rc) {
    return rc != 0 ? 0 : -EAGAIN;
}

// The caller's address of the int32 word at a byte offset of its record.
int32_t* UserWord(unsigned long arg, size_t offset) {
    return reinterpret_cast<int32_t*>(arg + offset);
}
template <typename T>
T* UserRecord(unsigned long arg) {
    return reinterpret_cast<T*>(arg);
}

// Holds one of the watchdog try-lock bits for a handler.
class TryBit {
  public:
    // test_and_set_bit returns the old bit, so held_ is true only when the bit was clear before.
    // Testing and setting are one atomic step, and the constructor does not wait for a busy bit.
    explicit TryBit(int bit) : bit_(bit), held_(!test_and_set_bit(bit, &CommonSemaphore)) {}
    // Only the object that set the bit clears it. Otherwise a failed try would release the bit
    // under the handler that still holds it.
    ~TryBit() {
        if (held_)
            clear_bit(bit_, &CommonSemaphore);
    }
    // A copy would clear the bit a second time, perhaps after another caller has taken it.
    TryBit(const TryBit&) = delete;
    TryBit& operator=(const TryBit&) = delete;
    bool held() const { return held_; }

  private:
    int bit_;
    bool held_;
};

// The same index picks the configuration word and its place in the caller's record, at four bytes
// a word: word 20 goes to byte 80.
int PutConfWord(unsigned long arg, int word) {
    return put_user(LoadConfWord(ConfWordAt(word)), UserWord(arg, word * 4));
}

// --- handlers, in command order ---

int DoHardReset(unsigned long) {
    reset_usage();
    return 0;
}

int DoCheckQarnMB(unsigned long) {
    Check_QARN_MB();
    return 0;
}

// Words 1, 19 and 22 to 24 are not written, so the caller's record keeps what it held there.
int DoCheckMBConf(unsigned long arg) {
    // Word by word: a fault leaves the words before it written.
    // Words 0, 2-18, 20, 21 and 25, in that order.
    static constexpr int kWords[] = {0,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                     12, 13, 14, 15, 16, 17, 18, 20, 21, 25};
    for (int word : kWords)
        if (PutConfWord(arg, word) != 0)
            return -EFAULT;
    return 0;
}

// LM78_GetValue and LM78_GetOne.
int DoGetMonitorRegister(unsigned long arg) {
    int32_t code = 0;
    if (get_user(code, UserWord(arg, offsetof(LM78Attr, Code))) != 0)
        return -EFAULT;
    // Starts at 0 so that a read that stores nothing hands out 0 and not a stray stack byte.
    uint8_t value = 0;
    int32_t rc = HW_IOR(code, &value);
    // Only the lowest byte of Raw is written; its other bytes stay the caller's.
    auto* raw = reinterpret_cast<uint8_t*>(arg + offsetof(LM78Attr, Raw));
    // The byte goes out before rc is looked at, so a failed read still changes the caller's record
    // and then gives -EAGAIN. A fault here takes precedence over that result.
    if (put_user(value, raw) != 0)
        return -EFAULT;
    return ResultOne(rc);
}

int DoAsrDisable(unsigned long) {
    // Held until the handler returns, so a second disable arriving meanwhile gets -EBUSY instead
    // of waiting.
    TryBit bit(kAsrDisablingBit);
    if (!bit.held())
        return -EBUSY;
    ASR_Disable();
    return 0;
}

int DoClearChassisIntrusion(unsigned long) {
    ClearChassisIntrusion();
    return 0;
}

int DoIncUseCount(unsigned long) {
    mod_inc_use_count(&orlo_module);
    return 0;
}

int DoAsrEnable(unsigned long arg) {
    TryBit bit(kAsrEnablingBit);
    if (!bit.held())
        return -EBUSY;
    // The watchdog is disarmed before the argument is even read, so each error return below leaves
    // it off, also when it was running before the call.
    ASR_Disable();
    int32_t timeout = 0;
    if (get_user(timeout, UserWord(arg, 0)) != 0)
        return -EFAULT;  // left disarmed
    // A time-out the watchdog cannot count would arm it for another one.
    if (!ASR_TimeOutValid(timeout))
        return -EINVAL;
    // ASR_Enable is given no time-out, so the new value has to be in the configuration first. It
    // stays there even when enabling fails with -EIO.
    StoreConfWord(g_MBConf.ASRTimeOut, timeout);
    return ASR_Enable() ? 0 : -EIO;
}

int DoDriverDisable(unsigned long) {
    // Set before the watchdog is stopped, so commands that arrive from here on are already refused
    // by orlo_ioctl. No handler in the table sets it back, and a repeat of this command is refused
    // as well.
    DriverDisable = 1;
    ASR_Disable();
    return 0;
}

// The record commands work on a copy in driver memory: copied in first
// (a fault: nothing done) and back out before returning.
template <typename T>
bool CopyIn(T* local, unsigned long arg) {
    // copy_from_user returns the number of bytes it could not copy, so anything but 0, even a
    // partial copy, counts as a fault.
    return copy_from_user(local, UserRecord<T>(arg), sizeof(T)) == 0;
}
template <typename T>
bool CopyOut(unsigned long arg, const T& local) {
    return copy_to_user(UserRecord<T>(arg), &local, sizeof(T)) == 0;
}

int DoCtlBackPlaneFromSCSIID(unsigned long arg) {
    BPConf conf;
    if (!CopyIn(&conf, arg))
        return -EFAULT;
    int32_t position = 0;
    int32_t bay = 0;
    // Failing here returns before CopyOut, so the caller's record is untouched.
    if (!GetBackPlaneSlotFromSCSIID(conf.ScsiId, &position, &bay)) {
        printk("<1>[CtlBackPlaneFromSCSIIDIoctl] Can not find any BackPlane exist!\n");
        return -EFAULT;
    }
    int32_t rc = RunningBackPlaneOps().CtlBackPlaneFromSCSIID(&conf, position, bay);
    // The record is copied back whatever rc says. With -EAGAIN the caller therefore still receives
    // what the operation left in it, while a fault hides rc.
    if (!CopyOut(arg, conf))
        return -EFAULT;
    return ResultOne(rc);
}

// The backplane commands that name their backplane by its IDSEL pair: the
// record is read, the pair found, the operation run and the record copied back.
template <class Record, class Operation>
int BackPlaneByIDSEL(unsigned long arg, Operation operation) {
    Record record;
    if (!CopyIn(&record, arg))
        return -EFAULT;
    int32_t position = 0;
    // A pair that matches no backplane gives the same -EFAULT as a bad address, and the record is
    // not copied back.
    if (!GetBackPlaneFromIDSEL(record.IDSEL1, record.IDSEL0, &position))
        return -EFAULT;
    int32_t rc = operation(&record, position);
    if (!CopyOut(arg, record))
        return -EFAULT;
    return ResultOne(rc);
}

int DoCtlBackPlaneFromIDSEL(unsigned long arg) {
    return BackPlaneByIDSEL<BPConf>(arg, [](BPConf* conf, int32_t position) {
        return RunningBackPlaneOps().CtlBackPlaneFromIDSEL(conf, position);
    });
}

int DoGetBackPlaneStatusFromIDSEL(unsigned long arg) {
    return BackPlaneByIDSEL<LM78Attr>(arg, [](LM78Attr* attr, int32_t position) {
        return RunningBackPlaneOps().GetBackPlaneStatusFromIDSEL(attr, position);
    });
}

int DoCheckVCOREConf(unsigned long arg) {
    // The test stops at the first fault, so the second word is not tried when the first cannot be
    // written.
    if (PutConfWord(arg, kCPU1Vcore) != 0 || PutConfWord(arg, kCPU2Vcore) != 0)
        return -EFAULT;
    return 0;
}

int DoPassChassisConf(unsigned long arg) {
    int32_t value = 0;
    // The argument is the start of a whole configuration record, of which this one word is read.
    if (get_user(value, UserWord(arg, kLM78ChassisIntrusionExist * 4)) != 0)
        return -EFAULT;
    StoreConfWord(g_MBConf.LM78ChassisIntrusionExist, value);
    return 0;
}

int DoPassASRTimeOut(unsigned long arg) {
    int32_t value = 0;
    // Taken from the time-out's place in a configuration record, whereas DoAsrEnable reads it at
    // offset 0. The value is only stored; this command does not arm the watchdog.
    if (get_user(value, UserWord(arg, kASRTimeOut * 4)) != 0)
        return -EFAULT;
    StoreConfWord(g_MBConf.ASRTimeOut, value);
    return 0;
}

int DoCtlHX810FromCPUID(unsigned long arg) {
    FanGradeRequest req;
    if (!CopyIn(&req, arg))
        return -EFAULT;
    if (req.Selector != SYSTEM_FAN_ADJUST)
        return -EINVAL;
    // A model without this capability skips the change and the command still succeeds. Only the
    // low byte of Value is used, so 0x105 is passed on as grade 5. SetMBFanSpeedGrade's result is
    // not reported either.
    if (g_SysModel[g_nSysModelIndex].SysModelCaps.bMBFanSpeedGrade != 0)
        SetMBFanSpeedGrade(req.Fan, static_cast<uint8_t>(req.Value & 0xFF));
    if (!CopyOut(arg, req))
        return -EFAULT;
    return 0;
}

int DoAsrResetTimer(unsigned long) {
    ASR_ResetTimer();
    return 0;
}

int DoPassSysModel(unsigned long arg) {
    return PutConfWord(arg, kSystemModel) == 0 ? 0 : -EFAULT;
}

// The FRU commands only copy out: the record is filled from zero.
template <int32_t (*Read)(FruInfoRecord*)>
int DoFru(unsigned long arg) {
    // Copied out even when Read fails: the caller then gets zeros, plus whatever Read had stored,
    // together with -EAGAIN.
    FruInfoRecord fru{};
    int32_t rc = Read(&fru);
    if (!CopyOut(arg, fru))
        return -EFAULT;
    return ResultNonzero(rc);
}

// Channel and address are template parameters so that each instance is a plain function matching
// DoFru's Read parameter, which lets the command table name the device directly.
template <uint8_t kChannel, uint8_t kAddress>
int32_t ReadFixedFru(FruInfoRecord* fru) {
    return GetIpmiSEEPROM(kChannel, kAddress, fru);
}

// Returning 0 for a board without a row makes DoFru answer -EAGAIN with an all-zero record.
int32_t ReadMBFru(FruInfoRecord* fru) {
    if (MBFruIndex < 0 || MBFruIndex >= kMBFruRows)  // 9999: the board has no row
        return 0;
    const MBFruAddrEntry& row = g_MBFruAddr[MBFruIndex];
    return GetIpmiSEEPROM(row.ucChannel, row.ucSlaveAddr, fru);
}

// Only a Heron model takes it: another family's devices sit at the Heron
// addresses (on a Wren board 0x49 is a command expander that powers drives off).
bool RunningHeronModel() {
    int32_t type = g_SysModel[g_nSysModelIndex].nBPType;
    return type == BP_HERON_1U || type == BP_HERON_2U;
}

int DoCtlHeronFromIDSEL(unsigned long arg) {
    BPConf conf;
    if (!CopyIn(&conf, arg))
        return -EFAULT;
    // Tested before the lookup and the operation, so on another family neither of them runs.
    if (!RunningHeronModel())
        return -EFAULT;
    int32_t position = 0;
    if (!GetBackPlaneFromIDSEL(conf.IDSEL1, conf.IDSEL0, &position))
        return -EFAULT;
    // No outcome of the operation reaches the return code, unlike in BackPlaneByIDSEL.
    Heron_CtlBackPlaneFromIDSEL(&conf, position);
    if (!CopyOut(arg, conf))
        return -EFAULT;
    return 0;
}

int DoSetSMBusSelectPC97317(unsigned long) {
    // Held to the end of the function, so other holders of this semaphore cannot see the bus
    // switched while SMBusChannel still names the old channel.
    SemaphoreHold bus(LM78_Semaphore);
    SetSMBusSelectPC97317(0);
    g_MBConf.SMBusChannel = 0;
    return 0;
}

int DoSetSMBusSelect820(unsigned long) {
    SemaphoreHold bus(LM78_Semaphore);
    SetSMBusSelect820(0);
    g_MBConf.SMBusChannel = 0;
    return 0;
}

int DoLightMessageLED(unsigned long arg) {
    int32_t command = 0;
    if (get_user(command, UserWord(arg, 0)) != 0)
        return -EFAULT;
    MessageLedControl(command);
    return 0;
}

int DoIpmiSetTime(unsigned long arg) {
    int32_t seconds = 0;
    if (get_user(seconds, UserWord(arg, 0)) != 0)
        return -EFAULT;
    return ResultOne(QARNSMB_IPMI_SEL_SetTime(static_cast<uint32_t>(seconds)));
}

int DoIpmiGetSelEntry(unsigned long arg) {
    int32_t id = 0;
    if (get_user(id, UserWord(arg, offsetof(SelEntryRequest, RecordId))) != 0)
        return -EFAULT;
    // Zeroed because it is copied out even after a failed read, which would otherwise expose stack
    // bytes.
    uint8_t record[kSelRecordBytes] = {};
    int32_t next = QARNSMB_IPMI_SEL_GetEntry(static_cast<uint16_t>(id & 0xFFFF), record);
    // Written back even when the read failed.
    if (copy_to_user(reinterpret_cast<void*>(arg + offsetof(SelEntryRequest, Record)), record,
                     sizeof record) != 0)
        return -EFAULT;
    // The low 16 bits go to the caller, but the failure test below needs the full int32: once
    // narrowed, kNoValue could not be told from a record ID.
    auto nextId = static_cast<uint16_t>(next);
    if (put_user(nextId, reinterpret_cast<uint16_t*>(arg + offsetof(SelEntryRequest, NextId))) != 0)
        return -EFAULT;
    return next == kNoValue ? -EAGAIN : 0;
}

int DoIpmiAddSelEntry(unsigned long arg) {
    // Needs no initial value, since a partial copy returns before the record is used. RecordId and
    // NextId of the request are not read.
    uint8_t record[kSelRecordBytes];
    if (copy_from_user(record,
                       reinterpret_cast<const void*>(arg + offsetof(SelEntryRequest, Record)),
                       sizeof record) != 0)
        return -EFAULT;
    return ResultOne(QARNSMB_IPMI_SEL_AddEntry(record));
}

int DoIpmiEraseSel(unsigned long) {
    return ResultOne(QARNSMB_IPMI_SEL_Erase());
}

int DoIpmiDeleteFirstSel(unsigned long) {
    return ResultOne(QARNSMB_IPMI_SEL_DeleteFirst());
}

int DoIpmiGetUsage(unsigned long arg) {
    int32_t usage = QARNSMB_IPMI_SEL_GetUsage();
    // On failure the caller's word receives kNoValue itself, along with -EAGAIN.
    if (put_user(usage, UserWord(arg, 0)) != 0)
        return -EFAULT;
    return usage == kNoValue ? -EAGAIN : 0;
}

int DoSwitchChassisFan(unsigned long) {
    // The result is dropped, so a model without a fan cycle also reports success.
    AutoAdjustSwitchChassisFan();
    return 0;
}

int DoGetLocatorLedStatus(unsigned long arg) {
    int32_t status = GetLocatorLEDStatus();
    return put_user(status, UserWord(arg, 0)) == 0 ? 0 : -EFAULT;
}

int DoSetFanDivisor(unsigned long arg) {
    int32_t fan = 0;
    int32_t divisor = 0;
    // Shares the record of the fan grade command, with Value carrying the divisor. Selector is not
    // looked at.
    if (get_user(fan, UserWord(arg, offsetof(FanGradeRequest, Fan))) != 0 ||
        get_user(divisor, UserWord(arg, offsetof(FanGradeRequest, Value))) != 0)
        return -EFAULT;
    // SetDivisor acts on one model only, for fans 1 to 3 and divisors 1, 2, 4 and 8. Divisor 3,
    // for example, changes nothing and the command still returns 0.
    SetDivisor(fan, divisor);
    return 0;
}

int DoSetQTASR(unsigned long) {
    QTASR = 1;
    return 0;
}

// cmd is the full ioctl number and is compared whole, not just its type and number parts.
struct Handler {
    uint32_t cmd;
    int (*run)(unsigned long arg);
};

// The search takes the first match, so a command listed twice would only ever run its earlier
// handler. Two commands may share one handler, as LM78_GetValue and LM78_GetOne do.
constexpr Handler kHandlers[] = {
    {HardReset, DoHardReset},
    {CheckQarnMBIoctl, DoCheckQarnMB},
    {CheckMBConfIoctl, DoCheckMBConf},
    {LM78_GetValue, DoGetMonitorRegister},
    {ORLO_ASR_Disable, DoAsrDisable},
    {ClearChassisIntrusionIoctl, DoClearChassisIntrusion},
    {IncUseCountIoctl, DoIncUseCount},
    {ORLO_ASR_Enable, DoAsrEnable},
    {DriverDisableIoctl, DoDriverDisable},
    {CtlBackPlaneFromSCSIIDIoctl, DoCtlBackPlaneFromSCSIID},
    {CtlBackPlaneFromIDSELIoctl, DoCtlBackPlaneFromIDSEL},
    {GetBackPlaneStatusFromIDSELIoctl, DoGetBackPlaneStatusFromIDSEL},
    {CheckVCOREConfIoctl, DoCheckVCOREConf},
    {PassChassisConfIoctl, DoPassChassisConf},
    {PassASRTimeOutIoctl, DoPassASRTimeOut},
    {CtlHX810FromCPUIDIoctl, DoCtlHX810FromCPUID},
    {ASR_ResetTimerIoctl, DoAsrResetTimer},
    {PassSysModelIoctl, DoPassSysModel},
    {GetMBFruIoctl, DoFru<ReadMBFru>},
    {GetBackplane1FruIoctl, DoFru<GetBackplane1Fru>},
    {GetRiserFruIoctl, DoFru<ReadFixedFru<2, 0xA1>>},
    {GetBackplane2FruIoctl, DoFru<ReadFixedFru<3, 0xA5>>},
    {GetPowerPanelFruIoctl, DoFru<GetPowerCageFru>},
    {GetPower1FruIoctl, DoFru<ReadFixedFru<3, 0xA1>>},
    {GetPower2FruIoctl, DoFru<ReadFixedFru<3, 0xA3>>},
    {CtlHeronFromIDSELIoctl, DoCtlHeronFromIDSEL},
    {SetSMBusSelectPC97317Ioctl, DoSetSMBusSelectPC97317},
    {SetSMBusSelect820Ioctl, DoSetSMBusSelect820},
    {LightMessageLED, DoLightMessageLED},
    {IPMI_SETTIME, DoIpmiSetTime},
    {IPMI_GETSELENTRY, DoIpmiGetSelEntry},
    {IPMI_ADDSELENTRY, DoIpmiAddSelEntry},
    {IPMI_ERASESEL, DoIpmiEraseSel},
    {IPMI_DELETEFIRSTSEL, DoIpmiDeleteFirstSel},
    {IPMI_GETUSAGE, DoIpmiGetUsage},
    {LM78_GetOne, DoGetMonitorRegister},
    {SwitchChassisFanIoctl, DoSwitchChassisFan},
    {GET_LOCATOR_LED_STATUS, DoGetLocatorLedStatus},
    {SET_FAN_DIVISOR, DoSetFanDivisor},
    {SetQTASRIoctl, DoSetQTASR},
};
// A command must be added to both tables or the build stops. Only the lengths are compared, so a
// wrong pairing is not caught.
static_assert(std::size(kHandlers) == std::size(kOrloCommands));

}  // namespace

int orlo_ioctl(Inode*, File*, unsigned int cmd, unsigned long arg) {
    if (IocType(cmd) != kOrloIocType)
        return -EINVAL;
    if (IocNr(cmd) > kMaxCommandNr)
        return -EINVAL;
    // Comes after the type and number checks, so a malformed command gets -EINVAL even while the
    // driver is disabled.
    if (DriverDisable == 1)
        return kDisabledResult;
    for (const Handler& h : kHandlers)
        if (h.cmd == cmd)
            return h.run(arg);
    return -EINVAL;
}

}  // namespace qarn::orlo
