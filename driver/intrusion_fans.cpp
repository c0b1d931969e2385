#include "driver/intrusion_fans.h"

#include "driver/orlo.h"
#include "driver/smbus.h"
#include "kernel/port_io.h"
#include "platform/sys_model.h"

namespace qarn::orlo {

namespace {

constexpr uint8_t kRegChassisClear = 0x46;
constexpr uint8_t kChassisClearBit = 0x80;

// Board monitor (HX5810F) and second monitor (W83782D), 8-bit write form.
constexpr uint8_t kMonitorWrite = 0x5A;
constexpr uint8_t kMonitor2Write = 0x50;
constexpr uint8_t kReadBit = 0x01;

// HX5810F PWM register: bit 7 enables the output, bits 4-6 are other
// settings, bits 0-3 the duty.
constexpr uint8_t kPwmEnable = 0x80;
constexpr uint8_t kPwmKeep = 0xF0;

constexpr uint8_t kRegFanDivisor = 0x47;
constexpr int32_t kDivisorModel = 23;  // Fennoc-N

const SysModelInfo& Model() {
    return g_SysModel[g_nSysModelIndex];
}

// --- the PWM output of each fan, by layout ---

enum Pwm : uint8_t {
    kNoPwm,
    A59,  // HX5810F register 0x59
    A5A,  // HX5810F register 0x5A
    W5B,  // W83782D register 0x5B
    W5A,  // W83782D register 0x5A
};

constexpr int32_t kAny = -1;

struct PwmRow {
    int32_t layout;  // kAny: a layout no earlier row names
    int32_t scheme;  // kAny: every divisor scheme
    Pwm fans[kGradeFans];
};

constexpr Pwm __ = kNoPwm;
// clang-format off
constexpr PwmRow kPwmTable[] = {
    {2,    kAny, {A59, A5A, W5B, W5A, __,  __,  __,  __,  __,  __,  __,  __ }},
    {5,    kAny, {A59, A59, A5A, A5A, W5B, W5B, W5B, W5B, W5A, W5A, W5A, W5A}},
    {6,    kAny, {A5A, A59, A5A, A59, W5B, W5B, W5B, W5B, W5A, W5A, W5A, W5A}},
    {7,    kAny, {A59, A59, A59, A59, A59, A59, A5A, __,  __,  __,  __,  __ }},
    {kAny, 3,    {A59, A5A, A59, A59, __,  __,  __,  __,  __,  __,  __,  __ }},
    {kAny, 4,    {A59, A59, A5A, A59, __,  __,  __,  __,  __,  __,  __,  __ }},
    {kAny, 6,    {A59, A59, A5A, A59, __,  __,  __,  __,  __,  __,  __,  __ }},
    {kAny, kAny, {A59, A5A, A5A, A5A, __,  __,  __,  __,  __,  __,  __,  __ }},
};
// clang-format on

bool LayoutListed(int32_t layout) {
    for (const PwmRow& row : kPwmTable) {
        if (row.layout == layout)
            return true;
    }
    return false;
}

Pwm PwmOf(int32_t fan) {
    const ModelCaps& caps = Model().SysModelCaps;
    bool listed = LayoutListed(caps.nFanLayout);
    for (const PwmRow& row : kPwmTable) {
        bool layout = listed ? row.layout == caps.nFanLayout : row.layout == kAny;
        if (layout && (row.scheme == kAny || row.scheme == caps.nFanDivisorScheme))
            return row.fans[fan];
    }
    return kNoPwm;
}

int32_t WritePwm(Pwm pwm, uint8_t grade) {
    switch (pwm) {
        case A59:
            return SetFanSpeed_5810(0, kMonitorWrite, 0x59, grade);
        case A5A:
            return SetFanSpeed_5810(0, kMonitorWrite, 0x5A, grade);
        case W5B:
            return SetFanSpeed_83782D(0, kMonitor2Write, 0x5B, grade);
        case W5A:
            return SetFanSpeed_83782D(0, kMonitor2Write, 0x5A, grade);
        case kNoPwm:
            break;
    }
    return 0;
}

// --- divisors ---

struct DivisorPlace {
    uint8_t device;  // write address
    int shift;       // of the two-bit field
};
constexpr DivisorPlace kFennocDivisors[] = {
    {kMonitor2Write, 4},  // fan 1
    {kMonitorWrite, 4},   // fan 2
    {kMonitorWrite, 6},   // fan 3
};

int DivisorField(int32_t divisor) {
    switch (divisor) {
        case 1:
            return 0;
        case 2:
            return 1;
        case 4:
            return 2;
        case 8:
            return 3;
        default:
            return -1;
    }
}

void InitialGrades() {
    for (int32_t& grade : _SystemFanSpeedGrade) grade = kInitialGrade;
}

}  // namespace

int32_t _SystemFanSpeedGrade[kGradeFans] = {
    kInitialGrade, kInitialGrade, kInitialGrade, kInitialGrade, kInitialGrade, kInitialGrade,
    kInitialGrade, kInitialGrade, kInitialGrade, kInitialGrade, kInitialGrade, kInitialGrade,
};

void ResetIntrusionFansState() {
    InitialGrades();
}

void ClearChassisIntrusion() {
    SemaphoreHold clearing(ClearChassis_Semaphore);
    if (g_MBConf.IsaPath == 1) {
        SemaphoreHold bus(LM78_Semaphore);
        const auto index = static_cast<uint16_t>(LM78_BasePort);
        const auto data = static_cast<uint16_t>(LM78_BasePort + 1);
        outb(kRegChassisClear, index);
        uint8_t value = inb(data);
        outb(kRegChassisClear, index);
        outb(static_cast<uint8_t>(value | kChassisClearBit), data);
        return;
    }
    // A failed read leaves 0, so the clear bit alone is written.
    uint8_t value = 0;
    QARNSMB_I2C_ReadCommand(0, kMonitorWrite | kReadBit, kRegChassisClear, &value);
    QARNSMB_I2C_WriteCommand(0, kMonitorWrite, kRegChassisClear,
                             static_cast<uint8_t>(value | kChassisClearBit));
}

int32_t SetFanSpeed_5810(uint8_t channel, uint8_t device, uint8_t reg, uint8_t grade) {
    uint8_t value = 0;
    // Without the old byte a write would clear the other settings.
    if (!QARNSMB_I2C_ReadCommand(channel, device | kReadBit, reg, &value))
        return 0;
    value = static_cast<uint8_t>(((value | kPwmEnable) & kPwmKeep) | grade);
    return QARNSMB_I2C_WriteCommand(channel, device, reg, value);
}

int32_t SetFanSpeed_83782D(uint8_t channel, uint8_t device, uint8_t reg, uint8_t grade) {
    return QARNSMB_I2C_WriteCommand(channel, device, reg, static_cast<uint8_t>(grade << 4 | 0x0F));
}

int32_t SetMBFanSpeedGrade(int32_t fan, uint8_t grade) {
    if (grade > kMaxGrade || fan < 0 || fan >= kGradeFans)
        return 0;
    if (_SystemFanSpeedGrade[fan] == grade)
        return 1;
    Pwm pwm = PwmOf(fan);
    if (pwm == kNoPwm) {
        _SystemFanSpeedGrade[fan] = grade;
        return 0;
    }
    // Stored only once the chip took it, so a failed write is tried again
    // by the next request for the same grade.
    if (WritePwm(pwm, grade))
        _SystemFanSpeedGrade[fan] = grade;
    return 1;
}

void Fennoc_N_SetDivisor(int32_t fan, int32_t divisor) {
    int field = DivisorField(divisor);
    if (fan < 1 || fan > 3 || field < 0)
        return;
    const DivisorPlace& place = kFennocDivisors[fan - 1];
    uint8_t value = 0;
    if (!QARNSMB_I2C_ReadCommand(0, place.device | kReadBit, kRegFanDivisor, &value))
        return;
    value = static_cast<uint8_t>((value & ~(0x03 << place.shift)) | field << place.shift);
    QARNSMB_I2C_WriteCommand(0, place.device, kRegFanDivisor, value);
}

void SetDivisor(int32_t fan, int32_t divisor) {
    if (Model().nModelId == kDivisorModel)
        Fennoc_N_SetDivisor(fan, divisor);
}

}  // namespace qarn::orlo
