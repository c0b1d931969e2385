/*
 * Fills the board part of g_MBConf at load: fan presence, CPU presence with core voltages, and the
 * intrusion state. CheckMBConf runs the steps in order, with model detection ahead of the fan work
 * because the fan layout and fan count come from the selected g_SysModel row. Fan divisors are set
 * by playing a constant table of steps, each either adjusting one fan's divisor or switching the
 * chassis-fan multiplexer. Only then is each fan tested for presence.
 */
#include "driver/board_config.h"

#include "driver/backplane_frame.h"
#include "driver/chassis_fan.h"
#include "driver/dmi_memory.h"
#include "driver/model_detect.h"
#include "driver/monitor.h"
#include "driver/orlo.h"
#include "driver/smbus.h"
#include "platform/sys_model.h"

namespace qarn::orlo {

namespace {

constexpr uint8_t kCountStopped = 0xFF;  // too slow for the divisor, or stopped
constexpr int32_t kDivisorStepTicks = 3;
constexpr uint8_t kReadBit = 0x01;

constexpr int32_t kRegVcore1 = 0x20;
constexpr int32_t kRegVcore2 = 0x21;
constexpr int32_t kVcoreStepMv = 16;
// PC87366: 2967 mV over 256 steps.
constexpr int32_t kPC87366VcoreFullMv = 2967;
constexpr int32_t kPC87366VcoreSteps = 256;

// --- the divisor set-up, as data ---

constexpr uint8_t kFieldLow[4] = {0x00, 0x10, 0x20, 0x30};   // bits 4-5
constexpr uint8_t kFieldHigh[4] = {0x00, 0x40, 0x80, 0xC0};  // bits 6-7

constexpr uint8_t kMainMonitor = 0x5A;
constexpr uint8_t kSecondMonitor = 0x50;
constexpr uint8_t kHQ3 = 0xEE;

// Fans 1 and 2 keep their divisors in the same register, in separate bit pairs, so a change to one
// has to preserve the other's bits.
struct DivisorFan {
    uint8_t countReg;
    uint8_t divisorReg;
    const uint8_t* values;
};
constexpr DivisorFan kFan1{0x28, 0x47, kFieldLow};
constexpr DivisorFan kFan2{0x29, 0x47, kFieldHigh};
constexpr DivisorFan kFan3{0x2A, 0x4B, kFieldHigh};
constexpr DivisorFan kHQ3Fan1{0x28, 0xA1, kFieldLow};
constexpr DivisorFan kHQ3Fan2{0x29, 0xA1, kFieldHigh};

using SwitchDriver = int32_t (*)(int32_t input);

// One step of a layout's sequence: a fan's divisor on a device, or a switch
// of the chassis-fan multiplexer to an input.
struct DivisorStep {
    uint8_t device;  // 0: a switch step
    DivisorFan fan;
    SwitchDriver driver;
    int32_t input;
};
constexpr DivisorStep Fan(const DivisorFan& fan, uint8_t device = kMainMonitor) {
    return DivisorStep{device, fan, nullptr, 0};
}
constexpr DivisorStep Input(SwitchDriver driver, int32_t input) {
    return DivisorStep{0, {}, driver, input};
}

constexpr int32_t kIdle = kChassisFanIdle;

constexpr DivisorStep kLayoutPlain[] = {Fan(kFan1), Fan(kFan2), Fan(kFan3)};
// Fan 3's step is repeated after each switch because the count input then carries another fan. The
// divisor register is the same one, so each pass starts from the value the pass before left there.
constexpr DivisorStep kLayout1[] = {
    Fan(kFan1),
    Fan(kFan2),
    Input(Service_SwitchFan_QB_12, 0),
    Fan(kFan3),
    Input(Service_SwitchFan_QB_12, kIdle),
    Fan(kFan3),
};
constexpr DivisorStep kLayout2[] = {
    Fan(kFan1),
    Fan(kFan2),
    Fan(kFan1, kSecondMonitor),
    Fan(kFan2, kSecondMonitor),
};
constexpr DivisorStep kLayout3[] = {Fan(kHQ3Fan1, kHQ3), Fan(kHQ3Fan2, kHQ3)};
constexpr DivisorStep kLayout4[] = {
    Fan(kFan1),
    Fan(kFan2),
    Input(Service_SwitchFan_QB_41, 1),
    Fan(kFan3),
    Input(Service_SwitchFan_QB_41, 0),
    Fan(kFan3),
    Input(Service_SwitchFan_QB_41, kIdle),
    Fan(kFan3),
};
// One multiplexer input followed by the three counts to adjust under it. The switch has to come
// first, and with four inputs the table holds 16 steps.
#define FENNOC_INPUT(n) \
    Input(Service_SwitchFan_Fennoc_N, n), Fan(kFan1, kSecondMonitor), Fan(kFan1), Fan(kFan2)
constexpr DivisorStep kLayout5[] = {FENNOC_INPUT(kIdle), FENNOC_INPUT(0), FENNOC_INPUT(1),
                                    FENNOC_INPUT(2)};
#undef FENNOC_INPUT
constexpr DivisorStep kLayout7[] = {
    Input(Service_SwitchFan_Fennoc_N, kIdle),
    Fan(kFan1),
    Fan(kFan2),
    Fan(kFan3),
    Input(Service_SwitchFan_Fennoc_N, 0),
    Fan(kFan1),
    Fan(kFan2),
    Input(Service_SwitchFan_Fennoc_N, 1),
    Fan(kFan1),
    Input(Service_SwitchFan_Fennoc_N, 2),
    Fan(kFan1),
};
constexpr DivisorStep kLayout8[] = {
    Fan(kFan1),
    Fan(kFan2),
    Input(Service_SwitchFan_QB_51, 0),
    Fan(kFan3),
    Input(Service_SwitchFan_QB_51, kIdle),
    Fan(kFan3),
};

struct DivisorSequence {
    const DivisorStep* steps;
    int count;
};
// Takes the table by reference so that its length is deduced: adding a step to a layout needs no
// count changed elsewhere.
template <size_t N>
constexpr DivisorSequence Sequence(const DivisorStep (&steps)[N]) {
    return DivisorSequence{steps, static_cast<int>(N)};
}

// Layouts 5 and 6 share one table, and a number without a case, 0 included, gets the plain
// three-fan sequence.
DivisorSequence DivisorSequenceOf(int32_t layout) {
    switch (layout) {
        case 1:
            return Sequence(kLayout1);
        case 2:
            return Sequence(kLayout2);
        case 3:
            return Sequence(kLayout3);
        case 4:
            return Sequence(kLayout4);
        case 5:
        case 6:
            return Sequence(kLayout5);
        case 7:
            return Sequence(kLayout7);
        case 8:
            return Sequence(kLayout8);
        default:
            return Sequence(kLayoutPlain);
    }
}

// Looked up afresh at each call, so a call after model detection sees the row then selected.
const ModelCaps& Caps() {
    return g_SysModel[g_nSysModelIndex].SysModelCaps;
}

// A Vcore register in mV; a failed read counts as 0.
int32_t ReadVcore(int32_t reg) {
    uint8_t raw = 0;
    if (!HW_IOR(reg, &raw))
        raw = 0;
    // Multiplying before dividing keeps the precision: raw 128 gives 128 * 2967 / 256 = 1483 mV,
    // while dividing first would give 128 * 11 = 1408. With the 16 mV step, raw 100 is 1600 mV.
    if (g_MBConf.WBLM78Connect == kMonitorPC87366)
        return raw * kPC87366VcoreFullMv / kPC87366VcoreSteps;
    return raw * kVcoreStepMv;
}

}  // namespace

void myWait10MS(int32_t ticks) {
    block_sleep_tick(ticks);
}

void InitSystemFanSpeedGrade() {}

int32_t CheckWBLM78() {
    return 1;
}

// The records are filled here from the row selected before detection; scabp_main fills them again
// for the detected model.
int32_t CheckCPUTempConnect() {
    InitBackPlaneCompAddress();
    DetectSysModelType();
    return 1;
}

void AdjustFanDivisor(uint8_t channel, uint8_t device, uint8_t countReg, uint8_t divisorReg,
                      const uint8_t values[4]) {
    const uint8_t read = static_cast<uint8_t>(device | kReadBit);
    // Reads go to the device address with bit 0 set, writes to the plain address: 0x5A is read at
    // 0x5B.
    const uint8_t mask = values[3];
    uint8_t start = 0;
    // Without the register's other bits a write would clobber them.
    if (!QARNSMB_I2C_ReadCommand(channel, read, divisorReg, &start))
        return;
    uint8_t current = start;
    // At most three steps up. For fan 2 with 0x15 in the register, the writes are 0x55, 0x95 and
    // 0xD5, the low six bits staying as they were; if the count is still 0xFF at 0xD5, 0x15 is
    // written back.
    for (;;) {
        uint8_t count = 0;
        if (!QARNSMB_I2C_ReadCommand(channel, read, countReg, &count) || count != kCountStopped)
            return;
        uint8_t field = current & mask;
        if (field == values[3]) {
            QARNSMB_I2C_WriteCommand(channel, device, divisorReg, start);
            return;
        }
        uint8_t next = field == values[0] ? values[1] : field == values[1] ? values[2] : values[3];
        current = static_cast<uint8_t>((current & ~mask) | next);
        QARNSMB_I2C_WriteCommand(channel, device, divisorReg, current);
        // The monitor needs time to count under the new divisor; read too early, the old 0xFF
        // could push the divisor a step too far.
        myWait10MS(kDivisorStepTicks);
    }
}

void Service_AdjustFanDivisor() {
    DivisorSequence sequence = DivisorSequenceOf(Caps().nFanLayout);
    for (int i = 0; i < sequence.count; ++i) {
        const DivisorStep& step = sequence.steps[i];
        // The driver pointer tells the two kinds of step apart; the device byte is not tested.
        if (step.driver)
            step.driver(step.input);
        else
            AdjustFanDivisor(0, step.device, step.fan.countReg, step.fan.divisorReg,
                             step.fan.values);
    }
}

// All flags are cleared first, so fans beyond the model's count read as absent. The divisors are
// set before the presence tests, since a slow fan can read as stopped under too small a divisor.
void CheckFansConnect() {
    for (int32_t& connect : g_MBConf.LM78FanConnect) connect = 0;
    Service_AdjustFanDivisor();
    int32_t fans = Caps().nSystemFans;
    for (int32_t i = 0; i < fans && i < kMBConfFans; ++i)
        g_MBConf.LM78FanConnect[i] = ORLOINS_IsSysFanExist(i);
}

int32_t CheckCPU1() {
    return ReadVcore(kRegVcore1);
}

int32_t CheckCPU2() {
    return ReadVcore(kRegVcore2);
}

// Bit 0 of CurrentCpuExist stands for CPU 1 and bit 1 for CPU 2: a value of 2 marks only the
// second as present, and only its voltage is read. An absent CPU's Vcore field is left untouched.
void CheckCPUsConnect() {
    DmiReader& dmi = DriverDmi();
    dmi.DetectCPUConut();
    g_MBConf.LM78VCORE1Connect = dmi.CurrentCpuExist & 0x01;
    g_MBConf.LM78VCORE2Connect = (dmi.CurrentCpuExist >> 1) & 0x01;
    if (g_MBConf.LM78VCORE1Connect)
        g_MBConf.CPU1Vcore = CheckCPU1();
    if (g_MBConf.LM78VCORE2Connect)
        g_MBConf.CPU2Vcore = CheckCPU2();
}

void InitChassisDataFor810() {
    ChassisStatus.state = g_MBConf.LM78ChassisIntrusionExist != 1 ? 1 : 0;
    // Has to follow the general rule above, because on these two monitor kinds it overrides both
    // the flag and the state derived from it.
    if (g_MBConf.WBLM78Connect == kMonitorHX5810F || g_MBConf.WBLM78Connect == kMonitorHX5810FAlt) {
        g_MBConf.LM78ChassisIntrusionExist = 1;
        ChassisStatus.state = 0;
    }
}

int32_t CheckMBConf() {
    CheckWBLM78();
    CheckCPUTempConnect();
    CheckFansConnect();
    CheckCPUsConnect();
    InitChassisDataFor810();
    return 1;
}

}  // namespace qarn::orlo
