/*
 * Tells where each chassis fan is counted and switches fans that share a count register onto it
 * through a multiplexer. One table, indexed by model, gives the device and register of a fan;
 * another, chosen by fan layout, gives the multiplexer input. The presence test joins them: it
 * switches the fan to its input, lets the count settle, then reads the register. Separately, a
 * cycle steps the current input through those of the layout. The switch drivers record the input
 * in ucCurrentChassisFan and wait a second, so calls can block that long.
 */
#include "driver/chassis_fan.h"

#include "driver/board_config.h"
#include "driver/monitor.h"
#include "driver/smbus.h"
#include "kernel/port_io.h"

namespace qarn::orlo {

namespace {

constexpr int32_t kSettleTicks = 100;  // one second for the new fan's count

constexpr uint8_t kInputIdle = kChassisFanIdle;  // 0x7F, the first input
constexpr int kNoInput = -1;                     // a fan that selects nothing

// --- the fan table ---

constexpr uint8_t kNoDevice = 0xFF;
// The presence test recognises an unused slot by its channel, 0xFF.
constexpr FanAddressEntry kUnused{kNoDevice, kNoDevice, kNoDevice};
// The fields are channel, device read address and count register. The M, S and Q entries differ in
// the device they name.
constexpr FanAddressEntry M28{0, kBoardMonitorRead, 0x28};
constexpr FanAddressEntry M29{0, kBoardMonitorRead, 0x29};
constexpr FanAddressEntry M2A{0, kBoardMonitorRead, 0x2A};
constexpr FanAddressEntry S28{0, kSecondMonitorRead, 0x28};
constexpr FanAddressEntry S29{0, kSecondMonitorRead, 0x29};
constexpr FanAddressEntry Q28{0, kHQ3Read, 0x28};
constexpr FanAddressEntry Q29{0, kHQ3Read, 0x29};

// One row a line: the fans of a model in fan-index order.
#define U kUnused
// clang-format off
constexpr FanAddressEntry kFans3A[kFanAddressEntries] = {M2A, M28, M29, U,   U,   U,   U,   U,   U,   U,   U,   U};
// Fans 0 and 3 share register 0x2A. On a multiplexed layout the input chosen beforehand decides
// which of them it counts.
constexpr FanAddressEntry kFans4A[kFanAddressEntries] = {M2A, M28, M29, M2A, U,   U,   U,   U,   U,   U,   U,   U};
constexpr FanAddressEntry kFans4S[kFanAddressEntries] = {S28, M28, M29, S29, U,   U,   U,   U,   U,   U,   U,   U};
constexpr FanAddressEntry kFans3B[kFanAddressEntries] = {M28, M29, M2A, U,   U,   U,   U,   U,   U,   U,   U,   U};
constexpr FanAddressEntry kFans3C[kFanAddressEntries] = {M29, M28, M2A, U,   U,   U,   U,   U,   U,   U,   U,   U};
constexpr FanAddressEntry kFans2Q[kFanAddressEntries] = {Q29, Q28, U,   U,   U,   U,   U,   U,   U,   U,   U,   U};
constexpr FanAddressEntry kFans5A[kFanAddressEntries] = {M2A, M28, M29, M2A, M2A, U,   U,   U,   U,   U,   U,   U};
// Three count registers with four fans each, in the same grouping as the Fennoc and Sedmor wiring
// tables: fans 0-3, 4-7 and 8-11.
constexpr FanAddressEntry kFans12[kFanAddressEntries] = {S28, S28, S28, S28, M28, M28, M28, M28, M29, M29, M29, M29};
constexpr FanAddressEntry kFans3D[kFanAddressEntries] = {M29, M2A, M28, U,   U,   U,   U,   U,   U,   U,   U,   U};
// Fans 0, 1, 2 and 6 share register 0x28, fans 3 and 4 share 0x29, and fan 5 has 0x2A to itself,
// as in the Tansel wiring.
constexpr FanAddressEntry kFans7[kFanAddressEntries]  = {M28, M28, M28, M29, M29, M2A, M28, U,   U,   U,   U,   U};
// clang-format on
#undef U

// Arrays cannot be assigned, so the entries are copied one by one. Being constexpr, it lets the
// table below be filled before any code runs.
constexpr FanAddressRow Row(int32_t id, int32_t count, const FanAddressEntry (&fans)[12]) {
    FanAddressRow row{id, count, {}};
    for (int i = 0; i < kFanAddressEntries; ++i) row.fans[i] = fans[i];
    return row;
}

}  // namespace

// Looked up by g_nSysModelIndex and not by the id in the row, so each row must stand at the place
// its id names. A row out of order would give a model another model's fans.
const FanAddressRow g_FanAddress[kSysModelCount] = {
    Row(0, 3, kFans3A),  Row(1, 3, kFans3A),   Row(2, 3, kFans3A),  Row(3, 3, kFans3A),
    Row(4, 4, kFans4A),  Row(5, 4, kFans4A),   Row(6, 3, kFans3A),  Row(7, 3, kFans3A),
    Row(8, 4, kFans4A),  Row(9, 4, kFans4A),   Row(10, 4, kFans4S), Row(11, 4, kFans4S),
    Row(12, 3, kFans3A), Row(13, 3, kFans3B),  Row(14, 3, kFans3C), Row(15, 2, kFans2Q),
    Row(16, 4, kFans4S), Row(17, 3, kFans3A),  Row(18, 5, kFans5A), Row(19, 4, kFans4S),
    Row(20, 4, kFans4S), Row(21, 4, kFans4S),  Row(22, 4, kFans4S), Row(23, 12, kFans12),
    Row(24, 5, kFans5A), Row(25, 12, kFans12), Row(26, 3, kFans3D), Row(27, 3, kFans3B),
    Row(28, 7, kFans7),  Row(29, 3, kFans3C),  Row(30, 2, kFans2Q), Row(31, 12, kFans12),
    Row(32, 4, kFans4A), Row(33, 5, kFans5A),  Row(34, 5, kFans5A),
};

namespace {

// Fan layouts (the model row's nFanLayout) with wiring of their own.
constexpr int32_t kLayoutHalvor = 1;
constexpr int32_t kLayoutTwoMonitors = 2;
constexpr int32_t kLayoutQB41 = 4;
constexpr int32_t kLayoutFennoc = 5;
constexpr int32_t kLayoutSedmor = 6;
constexpr int32_t kLayoutTansel = 7;
constexpr int32_t kLayoutQB51 = 8;

// --- the wiring of the fans ---
//
// One table per layout serves both the fan-speed read and the fan switches,
// so a fan is read at the input it is switched to. The shared inputs follow
// the fan switches: on layouts 5-7 that puts several fans at other inputs
// than the older read map did (which had four fans at one input of one
// count register on layout 7).

constexpr uint8_t kMon = 0x5B;   // board monitor
constexpr uint8_t kMon2 = 0x51;  // second monitor
constexpr int16_t D = kDirectRead;
constexpr int8_t N = kNotSwitched;

// clang-format off
constexpr FanWire kWiresPlain[] = {
    {0x28, kMon, 0x28, D, N}, {0x29, kMon, 0x29, D, N}, {0x2A, kMon, 0x2A, D, N},
    {0x2B, kMon, 0x2A, D, N},
};
// Fans 0 and 3 are both counted in register 0x2A, at inputs 0x7F and 0. The first column, 0x2A or
// 0x2B, is the number a caller uses to tell them apart.
constexpr FanWire kWiresHalvor[] = {
    {0x28, kMon, 0x28, D, N}, {0x29, kMon, 0x29, D, N},
    {0x2A, kMon, 0x2A, kInputIdle, 0}, {0x2B, kMon, 0x2A, 0, 3},
};
constexpr FanWire kWiresTwoMonitors[] = {
    {0x28, kMon, 0x28, D, N}, {0x29, kMon, 0x29, D, N}, {0x2A, kMon2, 0x28, D, N},
    {0x2B, kMon2, 0x29, D, N},
};
// Three fans share count register 0x2A here: fans 0, 3 and 4 at inputs 0x7F, 0 and 1.
constexpr FanWire kWiresQB41[] = {
    {0x28, kMon, 0x28, D, N}, {0x29, kMon, 0x29, D, N},
    {0x2A, kMon, 0x2A, kInputIdle, 0}, {0x2B, kMon, 0x2A, 0, 3}, {0x2C, kMon, 0x2A, 1, 4},
};
// Each group of four fans uses each input once, so one setting serves three fans, one per count
// register: input 0x7F counts fans 0, 6 and 10.
constexpr FanWire kWiresFennoc[] = {
    {0x28, kMon2, 0x28, kInputIdle, 0}, {0x29, kMon2, 0x28, 0, 1},
    {0x2A, kMon2, 0x28, 2, 2},          {0x2B, kMon2, 0x28, 1, 3},
    {0x2C, kMon, 0x28, 1, 4},           {0x2D, kMon, 0x28, 2, 5},
    {0x2E, kMon, 0x28, kInputIdle, 6},  {0x2F, kMon, 0x28, 0, 7},
    {0x30, kMon, 0x29, 1, 8},           {0x31, kMon, 0x29, 2, 9},
    {0x32, kMon, 0x29, kInputIdle, 10}, {0x33, kMon, 0x29, 0, 11},
};
// Differs from the Fennoc table only in fans 2 and 3, which sit at inputs 1 and 2 here and at 2
// and 1 there.
constexpr FanWire kWiresSedmor[] = {
    {0x28, kMon2, 0x28, kInputIdle, 0}, {0x29, kMon2, 0x28, 0, 1},
    {0x2A, kMon2, 0x28, 1, 2},          {0x2B, kMon2, 0x28, 2, 3},
    {0x2C, kMon, 0x28, 1, 4},           {0x2D, kMon, 0x28, 2, 5},
    {0x2E, kMon, 0x28, kInputIdle, 6},  {0x2F, kMon, 0x28, 0, 7},
    {0x30, kMon, 0x29, 1, 8},           {0x31, kMon, 0x29, 2, 9},
    {0x32, kMon, 0x29, kInputIdle, 10}, {0x33, kMon, 0x29, 0, 11},
};
// Fan 5 has a register to itself and is read directly. Fans 0 and 3 sit at the same input but in
// different count registers, so one switch serves both.
constexpr FanWire kWiresTansel[] = {
    {0x28, kMon, 0x28, kInputIdle, 0}, {0x29, kMon, 0x28, 0, 1}, {0x2A, kMon, 0x28, 1, 2},
    {0x2B, kMon, 0x29, kInputIdle, 3}, {0x2C, kMon, 0x29, 0, 4}, {0x2D, kMon, 0x2A, D, N},
    {0x2E, kMon, 0x28, 2, 6},
};
// clang-format on

template <size_t Count>
constexpr FanWiring Wiring(const FanWire (&wires)[Count]) {
    // The count comes from the array's type, so it follows when a row is added. The tables have
    // static storage, so the pointer stays valid.
    return FanWiring{wires, static_cast<int>(Count)};
}

}  // namespace

FanWiring FanWiringOf(int32_t layout) {
    switch (layout) {
        // These two layouts are wired alike and differ only in the driver that switches them.
        case kLayoutHalvor:
        case kLayoutQB51:
            return Wiring(kWiresHalvor);
        case kLayoutTwoMonitors:
            return Wiring(kWiresTwoMonitors);
        case kLayoutQB41:
            return Wiring(kWiresQB41);
        case kLayoutFennoc:
            return Wiring(kWiresFennoc);
        case kLayoutSedmor:
            return Wiring(kWiresSedmor);
        case kLayoutTansel:
            return Wiring(kWiresTansel);
        default:  // 0, 3 and layouts the model table does not use
            return Wiring(kWiresPlain);
    }
}

// The register is the fan's number in the first column, not the count register: on layout 5, 0x2D
// leads to the board monitor's register 0x28 at input 2. A number the layout lacks gives a null
// pointer.
const FanWire* FanWireForReg(int32_t layout, int32_t reg) {
    FanWiring wiring = FanWiringOf(layout);
    for (int i = 0; i < wiring.count; ++i) {
        if (wiring.wires[i].reg == reg)
            return &wiring.wires[i];
    }
    return nullptr;
}

namespace {

// --- the multiplexer hardware ---

// QB-12 style: a register file on channel 2.
constexpr uint8_t kQB12Channel = 2;
constexpr uint8_t kQB12Device = 0x30;
// The multiplexer behind device 0x3E on channel 0 (Tansel, Fennoc-N, QB-41).
constexpr uint8_t kMuxDevice = 0x3E;
constexpr uint8_t kMuxReadDevice = 0x3F;
constexpr uint8_t kRegSelect = 9;
constexpr uint8_t kRegClear[] = {10, 11, 12};
// This is register 11, which is also in the clear list above; 0x7C has the two select bits at 0.
constexpr uint8_t kRegPinMode = 0x0B;
constexpr uint8_t kPinModeMux = 0x7C;
constexpr uint8_t kSelectBits = 0x03;
// QB-51: three GPIO ports, bit 5 of each.
constexpr uint16_t kQB51Port0 = 0xEC30;
constexpr uint16_t kQB51Port1 = 0xEC34;
constexpr uint16_t kQB51Port2 = 0xEC38;
constexpr uint8_t kQB51Bit = 0x20;

// One flag per board type, so that the pin mode is written before the first switch and not again
// until ResetChassisFanState.
bool g_fennocPinModeDone = false;
bool g_sedmorPinModeDone = false;
bool g_tanselPinModeDone = false;
// Last input chosen through Tansel_SwitchSysFan, kept to avoid another one-second wait for a fan
// at the same input.
int g_tanselLastInput = kNoInput;

// Select value of the Tansel-type register 9 for an input; -1 for none.
int TanselSelect(int32_t input) {
    switch (input) {
        case kInputIdle:
            return 0;
        case 0:
            return 1;
        case 1:
            return 2;
        case 2:
            return 3;
        default:
            return -1;
    }
}

// AutoAdjustSwitchChassisFan works out its next step from this value.
void Record(int32_t input) {
    ucCurrentChassisFan = static_cast<uint8_t>(input);
}

// Reads the port first so that its other seven bits go back unchanged.
void SetPortBit(uint16_t port, bool on) {
    uint8_t v = inb(port);
    outb(static_cast<uint8_t>(on ? (v | kQB51Bit) : (v & ~kQB51Bit)), port);
}

void WritePinModeOnce(bool* done) {
    if (*done)
        return;
    QARNSMB_I2C_WriteCommand(0, kMuxDevice, kRegPinMode, kPinModeMux);
    *done = true;
}

// The input a fan is counted at on a layout; kNoInput for a fan read
// directly or not wired.
int InputOf(int32_t layout, int32_t fan) {
    // On layout 7, fan 6 gives input 2, while fan 5 is read directly and gives kNoInput.
    FanWiring wiring = FanWiringOf(layout);
    for (int i = 0; i < wiring.count; ++i) {
        const FanWire& w = wiring.wires[i];
        if (w.input != kDirectRead && w.fan == fan)
            return w.input;
    }
    return kNoInput;
}

}  // namespace

void ResetChassisFanState() {
    g_fennocPinModeDone = false;
    g_sedmorPinModeDone = false;
    g_tanselPinModeDone = false;
    g_tanselLastInput = kNoInput;
}

// Writes the input itself to the select register, 0x7F or 0 in the cycle, without the translation
// the Tansel boards need. Registers 10-12 are cleared first.
int32_t Service_SwitchFan_QB_12(int32_t input) {
    for (uint8_t reg : kRegClear) QARNSMB_I2C_WriteCommand(kQB12Channel, kQB12Device, reg, 0);
    Record(input);
    QARNSMB_I2C_WriteCommand(kQB12Channel, kQB12Device, kRegSelect, static_cast<uint8_t>(input));
    // The count register needs a full settling time on the new fan; read at once, it could still
    // show the previous one.
    myWait10MS(kSettleTicks);
    return 1;
}

int32_t Service_SwitchFan_Tansel(int32_t input) {
    int select = TanselSelect(input);
    // An input without a select value writes nothing, but is still recorded and waited for.
    if (select >= 0)
        QARNSMB_I2C_WriteCommand(0, kMuxDevice, kRegSelect, static_cast<uint8_t>(select));
    Record(input);
    myWait10MS(kSettleTicks);
    return 1;
}

int32_t Service_SwitchFan_Fennoc_N(int32_t input) {
    // The pin mode goes out ahead of the first select; after that this is the Tansel switch.
    WritePinModeOnce(&g_fennocPinModeDone);
    return Service_SwitchFan_Tansel(input);
}

int32_t Service_SwitchFan_QB_41(int32_t input) {
    // 127 -> 0, 0 -> 1, 1 -> 2 as on the Tansel boards; this one has no
    // fourth input and ignores the request altogether.
    int select = input == 2 ? -1 : TanselSelect(input);
    // Leaves before anything is recorded or waited for, so the current input stays what it was.
    if (select < 0)
        return 1;
    Record(input);
    for (uint8_t reg : kRegClear) {
        uint8_t v = 0;
        QARNSMB_I2C_ReadCommand(0, kMuxReadDevice, reg, &v);
        // Clears only the two select bits and keeps the other six of each register.
        QARNSMB_I2C_WriteCommand(0, kMuxDevice, reg, static_cast<uint8_t>(v & ~kSelectBits));
    }
    uint8_t v = 0;
    QARNSMB_I2C_ReadCommand(0, kMuxReadDevice, kRegSelect, &v);
    // With 0xA4 read back, input 1 has select value 2 and 0xA6 is written.
    QARNSMB_I2C_WriteCommand(0, kMuxDevice, kRegSelect,
                             static_cast<uint8_t>((v & ~kSelectBits) | select));
    myWait10MS(kSettleTicks);
    return 1;
}

int32_t Service_SwitchFan_QB_51(int32_t input) {
    // Ports 0 and 1 get the same levels for both inputs; bit 5 of port 2 makes the choice, 1 for
    // the idle input and 0 for input 0. Other inputs leave the ports alone.
    if (input == 0 || input == kInputIdle) {
        SetPortBit(kQB51Port0, true);
        SetPortBit(kQB51Port1, false);
        SetPortBit(kQB51Port2, input == kInputIdle);
    }
    Record(input);
    myWait10MS(kSettleTicks);
    return 1;
}

// A fan that is read directly has no input, so the call returns at once, without the settling
// wait. The other layouts' switch routines do the same.
void Halvor_SwitchSysFan(int32_t fan) {
    int input = InputOf(kLayoutHalvor, fan);
    if (input != kNoInput)
        Service_SwitchFan_QB_12(input);
}

void QB_41_SwitchSysFan(int32_t fan) {
    int input = InputOf(kLayoutQB41, fan);
    if (input != kNoInput)
        Service_SwitchFan_QB_41(input);
}

void QB_51_SwitchSysFan(int32_t fan) {
    int input = InputOf(kLayoutQB51, fan);
    if (input != kNoInput)
        Service_SwitchFan_QB_51(input);
}

void Fennoc_N_SwitchSysFan(int32_t fan) {
    int input = InputOf(kLayoutFennoc, fan);
    if (input != kNoInput)
        Service_SwitchFan_Fennoc_N(input);
}

void Sedmor_SwitchSysFan(int32_t fan) {
    WritePinModeOnce(&g_sedmorPinModeDone);
    // The Fennoc driver is used with this layout's own table, so fan 2 goes to input 1 and not 2.
    int input = InputOf(kLayoutSedmor, fan);
    if (input != kNoInput)
        Service_SwitchFan_Fennoc_N(input);
}

void Tansel_SwitchSysFan(int32_t fan) {
    WritePinModeOnce(&g_tanselPinModeDone);
    int input = InputOf(kLayoutTansel, fan);
    // Fans asked for one after the other at the same input, such as 0 and 3 at 0x7F, are switched
    // and waited for once.
    if (input == kNoInput || input == g_tanselLastInput)
        return;
    g_tanselLastInput = input;
    Service_SwitchFan_Tansel(input);
}

int32_t ORLOINS_IsSysFanExist(int32_t fan) {
    // Guards the index into the model's row of twelve entries.
    if (fan < 0 || fan >= kFanAddressEntries)
        return 0;
    // Switching has to come before the count is read, or a shared register would answer for
    // another fan. The case numbers are the kLayout values; layouts 0, 2 and 3 go to the default,
    // their fans being read directly.
    switch (g_SysModel[g_nSysModelIndex].SysModelCaps.nFanLayout) {
        case 1:
            Halvor_SwitchSysFan(fan);
            break;
        case 4:
            QB_41_SwitchSysFan(fan);
            break;
        case 5:
            Fennoc_N_SwitchSysFan(fan);
            break;
        case 6:
            Sedmor_SwitchSysFan(fan);
            break;
        case 7:
            Tansel_SwitchSysFan(fan);
            break;
        case 8:
            QB_51_SwitchSysFan(fan);
            break;
        default:  // no multiplexer
            break;
    }
    const FanAddressEntry& entry = g_FanAddress[g_nSysModelIndex].fans[fan];
    if (entry.channel == kUnused.channel)
        return 0;
    // Starts at 0, which counts as no fan below.
    uint8_t count = 0;
    QARNSMB_I2C_ReadCommand(entry.channel, entry.address, entry.reg, &count);
    // Both ends of the range mean no fan, so counts from 1 to 254 report one.
    return count != 0 && count != 0xFF ? 1 : 0;
}

namespace {

// The chassis-fan cycle per layout: the inputs in step order and the
// multiplexer driver. From an input not in the order the cycle restarts.
struct FanCycle {
    int32_t layout;
    int32_t (*driver)(int32_t input);
    // How many entries of order are in use. The rest are zero, and 0 is a valid input, so a walk
    // must stop at this count.
    int steps;
    int16_t order[4];
};
// clang-format off
constexpr FanCycle kFanCycles[] = {
    {kLayoutHalvor, Service_SwitchFan_QB_12,    2, {kInputIdle, 0}},
    {kLayoutQB41,   Service_SwitchFan_QB_41,    3, {kInputIdle, 0, 1}},
    {kLayoutFennoc, Service_SwitchFan_Fennoc_N, 4, {kInputIdle, 0, 1, 2}},
    {kLayoutSedmor, Service_SwitchFan_Fennoc_N, 4, {kInputIdle, 0, 1, 2}},
    {kLayoutTansel, Service_SwitchFan_Tansel,   4, {kInputIdle, 0, 1, 2}},
    {kLayoutQB51,   Service_SwitchFan_QB_51,    2, {kInputIdle, 0}},
};
// clang-format on

const FanCycle* CycleOf(int32_t layout) {
    for (const FanCycle& cycle : kFanCycles) {
        if (cycle.layout == layout)
            return &cycle;
    }
    // Layouts 0, 2 and 3 have no cycle; callers take the null pointer as nothing to switch.
    return nullptr;
}

int32_t RunningLayout() {
    return g_SysModel[g_nSysModelIndex].SysModelCaps.nFanLayout;
}

}  // namespace

// Returns 0 on a layout without a multiplexer and otherwise the driver's result. The input is
// passed on unchecked; each driver decides what to do with one it does not know.
int32_t SwitchChassisFan(int32_t input) {
    const FanCycle* cycle = CycleOf(RunningLayout());
    return cycle != nullptr ? cycle->driver(input) : 0;
}

int32_t AutoAdjustSwitchChassisFan() {
    const FanCycle* cycle = CycleOf(RunningLayout());
    if (cycle == nullptr)
        return 0;
    int16_t next = cycle->order[0];
    // Stops before the last entry, so both the last input and an unlisted one leave next at the
    // first. On layout 4 the steps run 0x7F, 0, 1 and back to 0x7F.
    for (int i = 0; i + 1 < cycle->steps; ++i) {
        if (cycle->order[i] == ucCurrentChassisFan)
            next = cycle->order[i + 1];
    }
    ucCurrentChassisFan = static_cast<uint8_t>(next);
    return SwitchChassisFan(next);
}

}  // namespace qarn::orlo
