#include "driver/monitor.h"

#include "driver/board_config.h"
#include "driver/chassis_fan.h"
#include "driver/model_detect.h"
#include "driver/orlo.h"
#include "driver/smbus.h"
#include "kernel/port_io.h"
#include "kernel/sched.h"
#include "platform/sys_model.h"

namespace qarn::orlo {

namespace {

// Monitor registers with behaviour of their own.
constexpr int32_t kRegVcore1 = 0x20;
constexpr int32_t kRegVcore2 = 0x21;
constexpr int32_t kRegChassis = 0x42;
constexpr int32_t kRegChassisClear = 0x46;
constexpr int32_t kRegCpu1Temp = 0x50;
constexpr int32_t kRegCpu2Temp = 0x51;
constexpr int32_t kRegFirstFan = 0x28;
constexpr int32_t kRegLastFan = 0x33;
constexpr int32_t kRegFirstDivisor = 0xF1;
constexpr int32_t kRegLastDivisor = 0xFC;
constexpr uint8_t kChassisBit = 0x10;

// Devices, 8-bit read form, all on channel 0.
constexpr uint8_t kMon = kBoardMonitorRead;
constexpr uint8_t kMon2 = kSecondMonitorRead;
constexpr uint8_t kCpuSensor31 = 0x31;
constexpr uint8_t kCpuSensor33 = 0x33;
constexpr uint8_t kCpuSensor91 = 0x91;
constexpr uint8_t kCpuSensor93 = 0x93;
constexpr uint8_t kCpuSensor9C = 0x9C;
constexpr uint8_t kCpuTempRegister = 0;

constexpr int32_t kHQ3TempModel = kModelFenrowM2;  // the one HQ3 model with a system temperature
constexpr uint8_t kDefaultDivisor = 2;

const ModelCaps& Caps() {
    return g_SysModel[g_nSysModelIndex].SysModelCaps;
}

int32_t ReadMonitor(uint8_t device, int32_t reg, uint8_t* value) {
    return QARNSMB_I2C_ReadCommand(0, device, static_cast<uint8_t>(reg), value);
}

// --- fan divisors ---

struct DivisorField {
    uint8_t device;  // 0: the layout has no divisor for this fan
    uint8_t reg;
    uint8_t shift;  // 4 or 6
};
constexpr DivisorField kNone{0, 0, 0};
constexpr DivisorField M47a{kMon, 0x47, 4};
constexpr DivisorField M47b{kMon, 0x47, 6};
constexpr DivisorField M4Bb{kMon, 0x4B, 6};
constexpr DivisorField S47a{kMon2, 0x47, 4};
constexpr DivisorField S47b{kMon2, 0x47, 6};

constexpr int kDivisorFans = 9;  // F1-F8 each, F9-FC share the last
using DivisorRow = DivisorField[kDivisorFans];

constexpr DivisorRow kDivisorsPlain = {M47a, M47b, M4Bb, M4Bb, kNone, kNone, kNone, kNone, kNone};
constexpr DivisorRow kDivisorsScheme3 = {M47b, M4Bb, M47a, M4Bb, kNone, kNone, kNone, kNone, kNone};
constexpr DivisorRow kDivisorsScheme6 = {M47b, M47a, M4Bb, M4Bb, kNone, kNone, kNone, kNone, kNone};
constexpr DivisorRow kDivisorsTwoMonitors = {M47a,  M47b,  S47a,  S47b, kNone,
                                             kNone, kNone, kNone, kNone};
constexpr DivisorRow kDivisorsThreeShared = {M47a,  M47b,  M4Bb,  M4Bb, M4Bb,
                                             kNone, kNone, kNone, kNone};
constexpr DivisorRow kDivisorsTwelve = {S47a, S47a, S47a, S47a, M47a, M47a, M47a, M47a, M47b};
constexpr DivisorRow kDivisorsSeven = {M47a, M47a, S47a, M47b, M47b, M4Bb, M47a, kNone, kNone};

const DivisorRow& DivisorRowOf(int32_t layout, int32_t scheme) {
    switch (layout) {
        case 0:
            if (scheme == 3)
                return kDivisorsScheme3;
            if (scheme == 6)
                return kDivisorsScheme6;
            return kDivisorsPlain;
        case 2:
            return kDivisorsTwoMonitors;
        case 4:
            return kDivisorsThreeShared;
        case 5:
        case 6:
            return kDivisorsTwelve;
        case 7:
            return kDivisorsSeven;
        default:  // 1, 3, 8, and layouts the model table does not use
            return kDivisorsPlain;
    }
}

// --- the CPU temperature sensors ---

uint8_t Cpu1TempSensor() {
    switch (Caps().nCPUTempSensor) {
        case 2:
            return XEON_533 == 1 ? kCpuSensor93 : kCpuSensor31;
        case 1:
            return kCpuSensor31;
        default:
            return kCpuSensor93;
    }
}

uint8_t Cpu2TempSensor() {
    switch (Caps().nCPUTempSensor) {
        case 2:
            return XEON_533 == 1 ? kCpuSensor91 : kCpuSensor9C;
        case 1:
            return kCpuSensor33;
        default:
            return kCpuSensor91;
    }
}

// --- the paths ---

int32_t ReadIsa(int32_t reg, uint8_t* value) {
    SemaphoreHold bus(LM78_Semaphore);
    outb(static_cast<uint8_t>(reg), static_cast<uint16_t>(LM78_BasePort));
    *value = inb(static_cast<uint16_t>(LM78_BasePort + 1));
    return 1;
}

int32_t ReadHQ3(int32_t reg, uint8_t* value) {
    uint8_t hq3Reg =
        Translate2HQ3Address(reg, g_SysModel[g_nSysModelIndex].nModelId == kHQ3TempModel);
    if (hq3Reg == kHQ3Unsupported) {
        *value = 0;
        return 1;
    }
    int32_t rc = QARNSMB_I2C_ReadCommand(0, kHQ3Read, hq3Reg, value);
    if (rc)
        Translate2HQ3Value(reg, value);
    return rc;
}

int32_t ReadSMBusMonitor(int32_t reg, uint8_t* value) {
    if (reg == kRegVcore2)
        return ReadMonitor(kMon, Caps().bVcore2AsVcore1 == 1 ? kRegVcore1 : kRegVcore2, value);
    if (reg == kRegCpu1Temp)
        return ReadMonitor(Cpu1TempSensor(), kCpuTempRegister, value);
    if (reg == kRegCpu2Temp)
        return ReadMonitor(Cpu2TempSensor(), kCpuTempRegister, value);
    if (reg >= kRegFirstFan && reg <= kRegLastFan)
        return GetFanSpeed(reg, value);
    if (reg >= kRegFirstDivisor && reg <= kRegLastDivisor)
        return GetFanDivisor(reg, value);
    return ReadMonitor(kMon, reg, value);
}

bool IntrusionFiltered() {
    return g_MBConf.WBLM78Connect != kMonitorNone &&
           LoadConfWord(g_MBConf.LM78ChassisIntrusionExist) != 0;
}

}  // namespace

uint8_t ucChassisFanSpeed[kChassisFans] = {};
uint8_t ucCurrentChassisFan = kChassisFanIdle;
ChassisStatusWords ChassisStatus = {0, 0, 2, 0, 0};

void ResetMonitorState() {
    for (uint8_t& speed : ucChassisFanSpeed) speed = 0;
    ucCurrentChassisFan = kChassisFanIdle;
    ChassisStatus = {0, 0, 2, 0, 0};
}

int32_t GetFanSpeed(int32_t reg, uint8_t* value) {
    *value = 0;
    const FanWire* wire = FanWireForReg(Caps().nFanLayout, reg);
    if (wire == nullptr)
        return 0;
    if (wire->input == kDirectRead)
        return ReadMonitor(wire->device, wire->devReg, value);
    // The count register shows this fan only while the multiplexer is at its
    // input; at any other input the last count stands.
    if (ucCurrentChassisFan != wire->input) {
        *value = ucChassisFanSpeed[wire->fan];
        return 1;
    }
    int32_t rc = ReadMonitor(wire->device, wire->devReg, value);
    ucChassisFanSpeed[wire->fan] = rc ? *value : 0;
    return rc;
}

int32_t GetFanDivisor(int32_t reg, uint8_t* value) {
    int fan = reg - kRegFirstDivisor;
    if (fan >= kDivisorFans)
        fan = kDivisorFans - 1;
    const DivisorField& field = DivisorRowOf(Caps().nFanLayout, Caps().nFanDivisorScheme)[fan];
    *value = kDefaultDivisor;
    if (field.device == 0)
        return 1;
    uint8_t raw = 0;
    if (!ReadMonitor(field.device, field.reg, &raw))
        return 0;
    *value = static_cast<uint8_t>(1 << ((raw >> field.shift) & 0x03));
    return 1;
}

uint8_t Translate2HQ3Address(int32_t reg, bool model30) {
    switch (reg) {
        case 0x00:
        case 0x01:
        case 0x20:
        case 0x22:
        case 0x23:
        case 0x24:
        case 0x28:
        case 0x29:
            return static_cast<uint8_t>(reg);
        case 0x27:
            return model30 ? 0x13 : kHQ3Unsupported;
        case 0x50:
            return 0x27;
        case 0xF1:
        case 0xF2:
            return 0xA1;
        default:
            return kHQ3Unsupported;
    }
}

void Translate2HQ3Value(int32_t reg, uint8_t* value) {
    if (reg == 0xF1)
        *value = static_cast<uint8_t>(1 << ((*value >> 4) & 0x03));
    else if (reg == 0xF2)
        *value = static_cast<uint8_t>(1 << ((*value >> 6) & 0x03));
}

int32_t HW_IOR(int32_t reg, uint8_t* value) {
    if (IntrusionFiltered() && reg == kRegChassisClear) {
        // The clear register would read back the latch's control bits; the
        // daemon only needs to see it is there.
        *value = static_cast<uint8_t>(kRegChassisClear);
        return 1;
    }
    int32_t rc = 0;
    if (g_MBConf.IsaPath == 1 && reg != kRegCpu1Temp && reg != kRegCpu2Temp)
        rc = ReadIsa(reg, value);
    else if (g_MBConf.WBLM78Connect == kMonitorHQ3)
        rc = ReadHQ3(reg, value);
    else
        rc = ReadSMBusMonitor(reg, value);

    if (IntrusionFiltered() && reg == kRegChassis) {
        SemaphoreHold lock(CheckChassis_Semaphore);
        // A failed read says nothing about the cover: the debounce keeps
        // its state rather than taking the untouched byte for "closed".
        if (rc)
            CheckChassisStatus(reg, *value);
        *value = static_cast<uint8_t>(ChassisStatus.state != 0 ? kChassisBit : 0);
    }
    return rc;
}

void CheckChassisStatus(int32_t, uint8_t value) {
    int32_t bit = (value & kChassisBit) != 0 ? 1 : 0;
    if (bit == ChassisStatus.state) {
        ChassisStatus.debouncing = 0;
        return;
    }
    auto now = static_cast<int32_t>(jiffies());
    if (bit == 1) {
        // Opened: reported at once.
        ChassisStatus.debouncing = 0;
        ChassisStatus.state = 1;
        return;
    }
    // Closed after an intrusion: reported only once it stayed closed.
    if (!ChassisStatus.debouncing) {
        ChassisStatus.start = now;
        ChassisStatus.deadline = now + ChassisStatus.seconds * static_cast<int32_t>(HZ);
        ChassisStatus.debouncing = 1;
        return;
    }
    if (static_cast<int32_t>(static_cast<uint32_t>(now) -
                             static_cast<uint32_t>(ChassisStatus.deadline)) < 0)
        return;
    ChassisStatus.debouncing = 0;
    ChassisStatus.state = 0;
}

void HaveISAPath() {
    constexpr uint8_t kProbeRegister = 0x27;
    outb(kProbeRegister, static_cast<uint16_t>(LM78_BasePort));
    uint8_t v = inb(static_cast<uint16_t>(LM78_BasePort + 1));
    g_MBConf.IsaPath = v != 0xFF ? 1 : 0;
    if (isapath == 1)
        g_MBConf.IsaPath = 1;
    else if (isapath == 0)
        g_MBConf.IsaPath = 0;
}

}  // namespace qarn::orlo
