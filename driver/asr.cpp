/*
 * Arms, disarms and kicks the board's hardware watchdog, whichever of several chips or the BMC
 * provides it. The ASR_ functions pick a row of kVariants on each call from the model row, the BMC
 * flag and the monitor chip, then call through its pointers. The variants share g_MBConf, which
 * holds the time-out in minutes and the armed flag ASREnable, and the chip variants do their
 * register work under LM78_Semaphore. ASR_Init has to come before the other calls, since the
 * PC87417 code finds its ports there.
 */
#include "driver/asr.h"

#include "driver/ipmi_services.h"
#include "driver/orlo.h"
#include "driver/smbus.h"
#include "kernel/port_io.h"
#include "kernel/printk.h"
#include "platform/sys_model.h"

namespace qarn::orlo {

namespace {

// nASRType of the model row.
constexpr int32_t kAsrTypeNone = 0;
constexpr int32_t kAsrTypePC87417 = 2;

// PC87417: the watchdog's logical device and its I/O bank.
constexpr uint8_t kLogicalDevice = 0x07;
constexpr uint8_t kWatchdogDevice = 4;
constexpr uint8_t kActivate = 0x30;
constexpr uint8_t kBaseHigh = 0x60;
constexpr uint8_t kBaseLow = 0x61;
constexpr uint8_t kResetRouting = 0x22;  // bit 7: the watchdog resets the board
constexpr uint8_t kRouteBit = 0x80;
constexpr uint16_t kBankSelect = 0x0F;
constexpr uint8_t kWatchdogBank = 3;
constexpr uint16_t kWdControl = 0x10;  // bit 0 enable, bit 7 (written 1) reload
constexpr uint16_t kWdTimeOut = 0x11;
constexpr uint16_t kWdConfig = 0x12;
constexpr uint8_t kWdEnable = 0x01;
constexpr uint8_t kWdReload = 0x80;

// W83977: configuration index/data behind the enter key.
constexpr uint16_t kW977Data = ASR_BasePort + 1;
constexpr uint8_t kW977EnterKey = 0x87;
constexpr uint8_t kW977ExitKey = 0xAA;
constexpr uint8_t kW977Device = 8;
constexpr uint8_t kW977Routing = 0x2C;
constexpr uint8_t kW977TimeOut = 0xF2;
constexpr uint8_t kW977Control = 0xF3;
constexpr uint8_t kW977Status = 0xF4;

// HX5810F on channel 0.
constexpr uint8_t kHxWrite = 0x5A;
// The write address with bit 0 set, as I2C marks a read from the same device.
constexpr uint8_t kHxRead = 0x5B;
constexpr uint8_t kHxBankSelect = 0x4E;
constexpr uint8_t kHxBankHighByte = 0x80;
constexpr uint8_t kHxChassisClear = 0x46;
constexpr uint8_t kHxWdState = 0x20;  // bank 3; bit 7 armed
constexpr uint8_t kHxWdTimeOut = 0x21;
constexpr uint8_t kHxWdMode = 0x22;
constexpr uint8_t kHxWdAction = 0x23;
constexpr uint8_t kHxArmed = 0x80;

// HQ3 at 0xEE on channel 0.
constexpr uint8_t kHq3Address = 0xEE;
constexpr uint8_t kHq3Sequence = 0xB1;
constexpr uint8_t kHq3TimeOut = 0xB2;
constexpr uint8_t kHq3Enable = 0xB3;

constexpr uint16_t kBmcUnitsPerMinute = 600;  // 100 ms units

uint8_t TimeOutByte() {
    // The chip registers take one byte: 255 minutes fits, but 300 would load 44. ASRTimeOut has to
    // be kept within the limits of ASR_TimeOutValid.
    return static_cast<uint8_t>(g_MBConf.ASRTimeOut & 0xFF);
}

bool BmcPresent() {
    return g_nIsIPMICardExist != 0;
}

int32_t AsrType() {
    // g_nSysModelIndex must already name a row of the table; it is not checked here.
    return g_SysModel[g_nSysModelIndex].SysModelCaps.nASRType;
}

// --- PC87417 ---

uint16_t WdPort(uint16_t offset) {
    return static_cast<uint16_t>(BaseAddress87417 + offset);
}

// --- W83977 ---

uint8_t W977Read(uint8_t reg) {
    // The index write and the data access form a pair. Call this and W977Write only inside
    // W977Session, whose lock keeps another index write from coming between them.
    outb(reg, ASR_BasePort);
    return inb(kW977Data);
}

void W977Write(uint8_t reg, uint8_t value) {
    outb(reg, ASR_BasePort);
    outb(value, kW977Data);
}

// Enters the extended mode, keeps the selected logical device, selects the
// watchdog's, runs `work`, restores the device and leaves.
template <typename Work>
void W977Session(Work work) {
    // Held from the enter key to the exit key, because the extended mode and the selected device
    // are chip-wide state.
    SemaphoreHold lock(LM78_Semaphore);
    outb(kW977EnterKey, ASR_BasePort);
    outb(kW977EnterKey, ASR_BasePort);
    // Read before `work` runs, since `work` may select another device.
    uint8_t saved = W977Read(kLogicalDevice);
    work(saved);
    W977Write(kLogicalDevice, saved);
    outb(kW977ExitKey, ASR_BasePort);
}

// --- HX5810F, bus lock held ---

uint8_t HxRead(uint8_t reg, bool* ok = nullptr) {
    uint8_t value = 0;
    int32_t rc = QARNSMB_I2C_ReadCommandHeld(0, kHxRead, reg, &value);
    if (ok)
        *ok = rc == 1;
    // A failed read yields 0, which looks like a register holding 0; callers that must tell them
    // apart pass `ok`.
    return rc == 1 ? value : 0;
}

// The write's result is dropped, so arming and disarming rely on reading the state register back.
void HxWrite(uint8_t reg, uint8_t value) {
    QARNSMB_I2C_WriteCommandHeld(0, kHxWrite, reg, value);
}

void HxSequence(const uint8_t (&bytes)[4]) {
    // The four bytes go to one register, in order; the array reference makes a sequence of another
    // length fail to compile.
    for (uint8_t b : bytes) HxWrite(kHxWdState, b);
}

// Bit 7 of the state register as read back; a failed read confirms nothing.
bool HxArmedReadBack(bool* ok) {
    return (HxRead(kHxWdState, ok) & kHxArmed) != 0;
}

// Takes no lock itself, so HX5810ASR_Enable can call it while already holding the bus.
void HxDisarmHeld() {
    SetBank(kWatchdogBank);
    HxSequence(kAsrDisarmSequence);
    bool ok = false;
    bool armed = HxArmedReadBack(&ok);
    // Without `ok`, a failed read would give 0 and pass for a disarmed watchdog. ASREnable keeps
    // its old value unless the chip confirms.
    if (ok && !armed)
        g_MBConf.ASREnable = 0;
    else
        printk("<1>[HX5810ASR_Disable] Could not disable ASR!\n");
    SetBank(0);
}

// --- HQ3, bus lock held ---

void Hq3Write(uint8_t reg, uint8_t value) {
    QARNSMB_I2C_WriteCommandHeld(0, kHq3Address, reg, value);
}

void Hq3Sequence(const uint8_t (&bytes)[4]) {
    for (uint8_t b : bytes) Hq3Write(kHq3Sequence, b);
}

// --- BMC ---

uint16_t BmcCount() {
    // 5 minutes gives 3000 units. The 16-bit count holds up to 109 minutes (65400); 110 would wrap
    // to 464.
    return static_cast<uint16_t>(static_cast<uint32_t>(g_MBConf.ASRTimeOut) * kBmcUnitsPerMinute);
}

void NoInit() {}

int32_t BmcEnable() {
    QARNSMB_IPMI_ASR_Enable(BmcCount());
    g_MBConf.ASREnable = 1;  // whatever the controller answered
    return 1;
}

void BmcDisable() {
    QARNSMB_IPMI_ASR_Disable(BmcCount());
    g_MBConf.ASREnable = 0;
}

void BmcKick() {
    if (g_MBConf.ASREnable == 1)
        QARNSMB_IPMI_ASR_Reset();
}

// A null pointer means the operation does not exist for the variant: the dispatchers then do
// nothing, and ASR_Enable returns 1.
struct AsrVariant {
    const char* name;
    void (*init)();
    int32_t (*enable)();
    void (*disable)();
    void (*kick)();
};

// The enumerators index kVariants, so both must keep the same order. The assertion after the table
// compares only the sizes, and needs kUnknown to stay last.
enum class Variant { kNone, kBmc, kPC87417, kW83977, kHX5810F, kHQ3, kUnknown };

// clang-format off
constexpr AsrVariant kVariants[] = {
    {"none",     NoInit,         nullptr,          nullptr,           nullptr},
    {"bmc",      NoInit,         BmcEnable,        BmcDisable,        BmcKick},
    {"pc87417",  W87417ASR_Init, W87417ASR_Enable, W87417ASR_Disable, W87417ASR_BlockResetTimer},
    {"w83977",   W83977ASR_Init, W83977ASR_Enable, W83977ASR_Disable, W83977ASR_BlockResetTimer},
    {"hx5810f",  HX5810ASR_Init, HX5810ASR_Enable, HX5810ASR_Disable, HX5810ASR_BlockResetTimer},
    {"hq3",      NoInit,         HQ3ASR_Enable,    HQ3ASR_Disable,    HQ3ASR_BlockResetTimer},
    {"unknown",  nullptr,        nullptr,          nullptr,           nullptr},
};
// clang-format on
static_assert(std::size(kVariants) == static_cast<size_t>(Variant::kUnknown) + 1);

// The first rule that applies wins: no watchdog, the BMC, the PC87417, then
// the one that goes with the monitor chip.
Variant SelectVariant() {
    // Comes before the BMC test: a model without a watchdog type gets none even with a BMC
    // present.
    if (AsrType() == kAsrTypeNone)
        return Variant::kNone;
    if (BmcPresent())
        return Variant::kBmc;
    // Any other nonzero type falls through to the monitor chip, so a new type needs its own test
    // here.
    if (AsrType() == kAsrTypePC87417)
        return Variant::kPC87417;
    switch (g_MBConf.WBLM78Connect) {
        case kMonitorW8378x:
            return Variant::kW83977;
        case kMonitorHX5810F:
        case kMonitorHX5810FAlt:
            return Variant::kHX5810F;
        case kMonitorHQ3:
            return Variant::kHQ3;
        default:
            return Variant::kUnknown;
    }
}

const AsrVariant& Selected(const char* operation) {
    Variant v = SelectVariant();
    if (v == Variant::kUnknown)
        printk("<1>orlo driver can't deal with this WLM78Connect %d in %s.\n",
               g_MBConf.WBLM78Connect, operation);
    // An unknown chip is reported but still yields a row, one with null pointers, so callers need
    // no error path.
    return kVariants[static_cast<size_t>(v)];
}

}  // namespace

// Stays 0 until W87417ASR_Init reads it from the chip. WdPort adds each register offset to it, so
// arming, disarming and kicking all need that init first.
uint16_t BaseAddress87417 = 0;

void ResetAsrState() {
    BaseAddress87417 = 0;
}

bool ASR_TimeOutValid(int32_t minutes) {
    // Both ends are included, and the upper limit depends on whether the BMC or a chip does the
    // timing.
    return minutes >= 1 && minutes <= (BmcPresent() ? kAsrMaxMinutesBmc : kAsrMaxMinutesChip);
}

// --- dispatch ---

void ASR_Init() {
    // Init tests the BMC before the model's type: a BMC board sets up nothing.
    if (BmcPresent())
        return;
    const AsrVariant& v = Selected("ASR_Init");
    if (v.init)
        v.init();
}

int32_t ASR_Enable() {
    const AsrVariant& v = Selected("ASR_Enable");
    return v.enable ? v.enable() : 1;
}

void ASR_Disable() {
    const AsrVariant& v = Selected("ASR_Disable");
    if (v.disable)
        v.disable();
}

void ASR_ResetTimer() {
    // With QTASR at 1 no variant is kicked from here, so an armed watchdog keeps counting down.
    if (QTASR == 1)
        return;
    const AsrVariant& v = Selected("ASR_ResetTimer");
    if (v.kick)
        v.kick();
}

// --- PC87417 ---

void W87417ASR_Init() {
    SemaphoreHold lock(LM78_Semaphore);
    // The base address registers belong to the selected logical device, so the watchdog's must be
    // chosen before they are read.
    WriteW627Reg(kLogicalDevice, kWatchdogDevice);
    ReadW627Reg(kActivate);
    // The two bytes form one port number: 0x0A and 0x20 give 0x0A20.
    BaseAddress87417 = static_cast<uint16_t>(ReadW627Reg(kBaseHigh) << 8 | ReadW627Reg(kBaseLow));
}

int32_t W87417ASR_Enable() {
    // Already armed counts as success, and a changed ASRTimeOut is not loaded. The kick does not
    // load it either, so a new time-out needs a disable first.
    if (g_MBConf.ASREnable != 0)
        return 1;
    SemaphoreHold lock(LM78_Semaphore);
    // The offsets used below mean the watchdog's registers only while its bank is selected.
    outb(kWatchdogBank, WdPort(kBankSelect));
    outb(0, WdPort(kWdConfig));
    outb(TimeOutByte(), WdPort(kWdTimeOut));
    // One write both enables and reloads, keeping the other control bits as read.
    outb(static_cast<uint8_t>(inb(WdPort(kWdControl)) | kWdEnable | kWdReload), WdPort(kWdControl));
    outb(0x80, WdPort(kWdConfig));
    // Routing comes last, so the watchdog can reset the board only once its time-out is loaded.
    WriteW627Reg(kResetRouting, static_cast<uint8_t>(ReadW627Reg(kResetRouting) | kRouteBit));
    g_MBConf.ASREnable = 1;
    return 1;
}

// Written whatever ASREnable says: a watchdog armed before this load (or by
// a failed arm) must stop too.
void W87417ASR_Disable() {
    SemaphoreHold lock(LM78_Semaphore);
    // The reverse of arming: the path to a board reset is cut before the watchdog itself is
    // touched.
    WriteW627Reg(kResetRouting, static_cast<uint8_t>(ReadW627Reg(kResetRouting) & ~kRouteBit));
    outb(kWatchdogBank, WdPort(kBankSelect));
    outb(0, WdPort(kWdConfig));
    outb(static_cast<uint8_t>(inb(WdPort(kWdControl)) & ~kWdEnable), WdPort(kWdControl));
    g_MBConf.ASREnable = 0;
}

void W87417ASR_BlockResetTimer() {
    SemaphoreHold lock(LM78_Semaphore);
    outb(kWatchdogBank, WdPort(kBankSelect));
    // Sets only the reload bit and keeps the enable bit as read, so a kick does not arm a stopped
    // watchdog.
    outb(static_cast<uint8_t>(inb(WdPort(kWdControl)) | kWdReload), WdPort(kWdControl));
}

// --- W83977 ---

void W83977ASR_Init() {
    W977Session([](uint8_t) {
        // Clears bits 2 and 3, then sets bit 3, leaving the others alone: 0xFF becomes 0xFB.
        W977Write(kW977Routing, static_cast<uint8_t>((W977Read(kW977Routing) & 0xF3) | 0x08));
        // Must come before the next two writes, which change registers of the selected device:
        // bits 1 and 2 of the control register and bit 3 of the status register are cleared.
        W977Write(kLogicalDevice, kW977Device);
        W977Write(kW977Control, static_cast<uint8_t>(W977Read(kW977Control) & 0xF9));
        W977Write(kW977Status, static_cast<uint8_t>(W977Read(kW977Status) & 0xF7));
    });
}

int32_t W83977ASR_Enable() {
    if (g_MBConf.ASREnable != 0)
        return 1;
    W977Session([](uint8_t) {
        W977Write(kLogicalDevice, kW977Device);
        // Loaded before the device is activated, so it does not start on an old count.
        W977Write(kW977TimeOut, TimeOutByte());
        W977Write(kActivate, 1);
    });
    g_MBConf.ASREnable = 1;
    return 1;
}

void W83977ASR_Disable() {
    // Runs without looking at ASREnable, so a watchdog left armed from earlier is stopped as well.
    W977Session([](uint8_t) {
        W977Write(kLogicalDevice, kW977Device);
        W977Write(kW977TimeOut, 0);
        W977Write(kW977Status, static_cast<uint8_t>(W977Read(kW977Status) & 0xFE));
    });
    g_MBConf.ASREnable = 0;
}

void W83977ASR_BlockResetTimer() {
    // Without this test a kick after a disable would put a nonzero count back into the register
    // that the disable set to 0.
    if (g_MBConf.ASREnable != 1)
        return;
    W977Session([](uint8_t) {
        W977Write(kLogicalDevice, kW977Device);
        // Writing the full count again is the kick, so here a changed ASRTimeOut takes effect at
        // the next one.
        W977Write(kW977TimeOut, TimeOutByte());
        W977Write(kW977Status, static_cast<uint8_t>(W977Read(kW977Status) & 0xFE));
    });
}

// --- HX5810F ---

// The caller holds the bus lock. A failed read of the bank register counts
// as 0, so the bank written is the one asked for.
void SetBank(uint8_t bank) {
    // Only banks 0 and 3 are used; any other request leaves the current bank selected.
    if (bank != 0 && bank != kWatchdogBank) {
        printk("<1>[SetBank] SetBank error!\n");
        return;
    }
    // Keeps bit 7 and replaces the rest: a register holding 0x80 becomes 0x83 for bank 3.
    uint8_t high = HxRead(kHxBankSelect) & kHxBankHighByte;
    HxWrite(kHxBankSelect, static_cast<uint8_t>(high | bank));
}

void HX5810ASR_Init() {
    SemaphoreHold lock(LM78_Semaphore);
    // Clears bits 5 and 6 and writes the others back as read.
    HxWrite(kHxChassisClear, static_cast<uint8_t>(HxRead(kHxChassisClear) & 0x9F));
}

// The caller holds the bus lock. The values read are dropped. It returns with bank 0 selected, so
// the caller must choose the watchdog's bank again.
void EnableASRSMIFromI2C() {
    HxWrite(0x43, 0xFF);
    HxWrite(0x44, 0xFF);
    SetBank(kWatchdogBank);
    HxWrite(0x02, 0xFF);
    HxWrite(0x03, 0xFF);
    HxRead(0x00);
    HxRead(0x01);
    SetBank(0);
    HxRead(0x41);
    HxRead(0x42);
    HxWrite(0x40, 3);
}

// An arm the chip does not confirm is taken back at once and reported.
int32_t HX5810ASR_Enable() {
    if (g_MBConf.ASREnable != 0)
        return 1;
    SemaphoreHold lock(LM78_Semaphore);
    // The alternative HX5810F connection skips this step and shares all the rest.
    if (g_MBConf.WBLM78Connect == kMonitorHX5810F)
        EnableASRSMIFromI2C();
    SetBank(kWatchdogBank);
    // Time-out, mode and action are in place before the arm sequence starts the watchdog with
    // them.
    HxWrite(kHxWdTimeOut, TimeOutByte());
    HxWrite(kHxWdMode, 1);
    HxWrite(kHxWdAction, 3);
    HxSequence(kAsrArmSequence);
    bool ok = false;
    // The state register lies in bank 3, so it is read before bank 0 is restored.
    bool armed = HxArmedReadBack(&ok);
    SetBank(0);
    if (ok && armed) {
        g_MBConf.ASREnable = 1;
        return 1;
    }
    printk("<1>[HX5810ASR_Enable] Could not enable ASR!\n");
    // The lock is still held, as this helper requires. ASREnable was 0 on entry and stays 0
    // whether or not the disarm is confirmed.
    HxDisarmHeld();
    return 0;
}

void HX5810ASR_Disable() {
    SemaphoreHold lock(LM78_Semaphore);
    HxDisarmHeld();
}

void HX5810ASR_BlockResetTimer() {
    if (g_MBConf.ASREnable != 1)
        return;
    SemaphoreHold lock(LM78_Semaphore);
    // The time-out register lies in this bank. Each routine that selects it goes back to bank 0
    // before releasing the lock, because the others expect to find bank 0.
    SetBank(kWatchdogBank);
    HxWrite(kHxWdTimeOut, TimeOutByte());
    SetBank(0);
}

// --- HQ3 ---

int32_t HQ3ASR_Enable() {
    SemaphoreHold lock(LM78_Semaphore);
    // The time-out goes in first, then the enable, then the arm sequence. Nothing is read back, so
    // the result is 1 even if a bus write failed.
    Hq3Write(kHq3TimeOut, TimeOutByte());
    Hq3Write(kHq3Enable, 1);
    Hq3Sequence(kAsrArmSequence);
    return 1;
}

void HQ3ASR_Disable() {
    SemaphoreHold lock(LM78_Semaphore);
    // Disarming clears the enable register before it sends its sequence.
    Hq3Write(kHq3Enable, 0);
    Hq3Sequence(kAsrDisarmSequence);
}

void HQ3ASR_BlockResetTimer() {
    SemaphoreHold lock(LM78_Semaphore);
    // Rewriting the time-out is the whole kick; the enable register and the arm sequence are not
    // sent again.
    Hq3Write(kHq3TimeOut, TimeOutByte());
}

}  // namespace qarn::orlo
