/*
 * Sets the front panel's message LED and, for two of the LED types, a locator LED, through an I2C
 * device, a Super-I/O chip or the backplane channel. MessageLedControl picks a driver from a table
 * by the LED type of the selected model row, and the driver ignores commands it has no state for.
 * The Super-I/O drivers hold LM78_Semaphore and the backplane drivers SCABP_Semaphore across their
 * whole register sequence. Locator commands sleep with the semaphore held, so callers must be able
 * to sleep. The result is 1 even when a bus access fails or a command is ignored.
 */
#include "driver/leds.h"

#include "driver/orlo.h"
#include "driver/smbus.h"
#include "platform/sys_model.h"

namespace qarn::orlo {

namespace {

// Device addresses here are in 8-bit form with bit 0 clear for a write; a read sets it, so 0x90 is
// read as 0x91.
constexpr uint8_t kReadBit = 0x01;

// Type 1: an I2C device on channel 0.
constexpr uint8_t kKelmoDevice = 0x90;
constexpr uint8_t kKelmoLed = 0x81;
constexpr uint8_t kKelmoSteady = 0x01;
constexpr uint8_t kKelmoBlink = 0x02;
constexpr uint8_t kKelmoControl = 0x83;
constexpr uint8_t kKelmoForceOff = 0x08;

// Types 2 and 3: the Super-I/O at 0x2E/0x2F.
constexpr uint8_t kClevanLed = 0x2C;
constexpr uint8_t kClevanField = 0x38;  // bits 3-5
constexpr uint8_t kClevanOn = 0x38;
constexpr uint8_t kClevanBlink = 0x18;
constexpr uint8_t kRegLogicalDevice = 0x07;
constexpr uint8_t kFenrowLedDevice = 9;
constexpr uint8_t kFenrowLed = 0xF3;
constexpr uint8_t kFenrowOff = 0x00;
constexpr uint8_t kFenrowOn = 0x40;
constexpr uint8_t kFenrowBlink = 0x80;
constexpr uint8_t kRegConfigControl = 0x02;
constexpr uint8_t kConfigDone = 0x02;

// Types 4 and 5: the monitor on backplane channel 1, and for type 5 an
// expander whose one byte is read and written as register 0.
constexpr uint8_t kBpChannel = 1;
constexpr uint8_t kBpMonitor = 0x5A;
constexpr uint8_t kRegPatternSetup = 0x4A;
constexpr uint8_t kPatternSetup = 0x0C;
constexpr uint8_t kRegPattern = 0x48;
constexpr uint8_t kPatternOff = 0x00;
constexpr uint8_t kPatternOn = 0xD0;
constexpr uint8_t kPattern3 = 0x70;
constexpr uint8_t kRegLocator = 0x4B;
constexpr uint8_t kLocatorReady = 0x01;  // the toggle line is high
constexpr uint8_t kLocatorIsOff = 0x04;
constexpr uint8_t kLocatorIdle = 0x03;
constexpr uint8_t kLocatorPulse = 0x02;
constexpr uint8_t kExpander = 0x4A;
constexpr uint8_t kExpanderToggle = 0x40;
constexpr uint8_t kExpanderIsOff = 0x80;
constexpr int kLocatorPolls = 20;
constexpr int32_t kPulseTicks = 5;

bool IsPattern(int32_t command) {
    return command >= MESSAGE_LED_OFF && command <= MESSAGE_LED_PATTERN4;
}
bool IsLocator(int32_t command) {
    return command == LOCATOR_LED_OFF || command == LOCATOR_LED_ON;
}
// This also bounds the index into Fenrow's three-value table, so a wider range needs a longer
// table.
bool IsSimple(int32_t command) {
    return command >= MESSAGE_LED_OFF && command <= MESSAGE_LED_FLASH;
}

// Read-modify-write of one register of the type-1 device; false when the
// read failed and nothing was written.
bool KelmoUpdate(uint8_t reg, uint8_t clear, uint8_t set) {
    uint8_t value = 0;
    if (!QARNSMB_I2C_ReadCommand(0, kKelmoDevice | kReadBit, reg, &value))
        return false;
    // Bits outside both masks survive: with clear 0x02 and set 0x01, 0x86 becomes 0x85.
    QARNSMB_I2C_WriteCommand(0, kKelmoDevice, reg, static_cast<uint8_t>((value & ~clear) | set));
    return true;
}

uint8_t PatternOf(int32_t command) {
    switch (command) {
        case MESSAGE_LED_OFF:
            return kPatternOff;
        case MESSAGE_LED_PATTERN3:
            return kPattern3;
        default:  // on, flash and pattern 4 look alike
            return kPatternOn;
    }
}

void WritePattern(int32_t command) {
    QARNSMB_I2C_WriteCommand(kBpChannel, kBpMonitor, kRegPatternSetup, kPatternSetup);
    QARNSMB_I2C_WriteCommand(kBpChannel, kBpMonitor, kRegPattern, PatternOf(command));
}

// Polls a locator byte until `ready` reads 1; false when it never did.
bool PollReady(uint8_t device, uint8_t reg, uint8_t ready, uint8_t* value) {
    // A tick passes after each read, the successful one included, so giving up costs 20 ticks. The
    // caller's byte then holds whatever the last read left there, and both locator functions go on
    // from it or replace it.
    for (int i = 0; i < kLocatorPolls; ++i) {
        bool read = QARNSMB_I2C_ReadCommand(kBpChannel, device | kReadBit, reg, value) != 0;
        block_sleep_tick(1);
        if (read && (*value & ready) != 0)
            return true;
    }
    return false;
}

void FennocLocator(int32_t command) {
    uint8_t value = 0;
    if (!PollReady(kBpMonitor, kRegLocator, kLocatorReady, &value)) {
        // With no ready byte the line is driven to its idle level, and 0x03 then serves as the
        // state. Its bit 0x04 is clear, so the LED counts as lit: an off command pulses, an on
        // command returns.
        QARNSMB_I2C_WriteCommand(kBpChannel, kBpMonitor, kRegLocator, kLocatorIdle);
        block_sleep_tick(1);
        value = kLocatorIdle;
    }
    bool isOff = (value & kLocatorIsOff) != 0;
    // The hardware offers a toggle, not a set, so a pulse sent when the LED already has the wanted
    // state would invert it. Off with isOff true and on with isOff false both stop here.
    if ((command == LOCATOR_LED_OFF) == isOff)
        return;
    // Going from 0x03 to 0x02 and back drops only bit 0x01; the five ticks between are the width
    // of the pulse.
    QARNSMB_I2C_WriteCommand(kBpChannel, kBpMonitor, kRegLocator, kLocatorPulse);
    block_sleep_tick(kPulseTicks);
    QARNSMB_I2C_WriteCommand(kBpChannel, kBpMonitor, kRegLocator, kLocatorIdle);
}

void TanselLocator(int32_t command) {
    uint8_t value = 0;
    if (!PollReady(kExpander, 0, kExpanderToggle, &value)) {
        // The expander's byte is written whole, so the other bits go back as they were read and
        // only the toggle line is raised.
        value |= kExpanderToggle;
        QARNSMB_I2C_WriteCommand(kBpChannel, kExpander, 0, value);
        block_sleep_tick(1);
    }
    // Bit 0x80 set means the LED is already off. Off checks it in a fresh read and on in the
    // polled byte; each returns when there is nothing to change.
    if (command == LOCATOR_LED_OFF) {
        QARNSMB_I2C_ReadCommand(kBpChannel, kExpander | kReadBit, 0, &value);
        if ((value & kExpanderIsOff) != 0)
            return;
    } else if ((value & kExpanderIsOff) == 0) {
        return;
    }
    // Low, then high, is one toggle: from 0xC0 the writes are 0x80 and 0xC0. The other bits must
    // stay the same in both.
    QARNSMB_I2C_WriteCommand(kBpChannel, kExpander, 0,
                             static_cast<uint8_t>(value & ~kExpanderToggle));
    QARNSMB_I2C_WriteCommand(kBpChannel, kExpander, 0,
                             static_cast<uint8_t>(value | kExpanderToggle));
}

// clang-format off
constexpr int32_t (*kLedDrivers[])(int32_t) = {
    nullptr,              // type 0: no LED
    Kelmo_MessageLed,
    Clevan_MessageLed,
    Fenrow_M_MessageLed,
    Fennoc_N_MessageLed,
    Tansel_MessageLed,
};
// clang-format on
constexpr int32_t kLedTypes = sizeof kLedDrivers / sizeof kLedDrivers[0];

}  // namespace

int32_t Kelmo_MessageLed(int32_t command) {
    switch (command) {
        case MESSAGE_LED_OFF:
            // Off only sets the override bit; the steady and blink bits in register 0x81 keep
            // their last setting.
            KelmoUpdate(kKelmoControl, 0, kKelmoForceOff);
            break;
        case MESSAGE_LED_ON:
            // The override is lifted first, and if the control register can't be read the LED
            // register is left alone. Steady and blink exclude each other, so setting one clears
            // the other.
            if (KelmoUpdate(kKelmoControl, kKelmoForceOff, 0))
                KelmoUpdate(kKelmoLed, kKelmoBlink, kKelmoSteady);
            break;
        case MESSAGE_LED_FLASH:
            if (KelmoUpdate(kKelmoControl, kKelmoForceOff, 0))
                KelmoUpdate(kKelmoLed, kKelmoSteady, kKelmoBlink);
            break;
        default:
            break;
    }
    return 1;
}

int32_t Clevan_MessageLed(int32_t command) {
    if (!IsSimple(command))
        return 1;
    // The bus layer uses the same index/data pair for its own Super-I/O
    // accesses, so the read and the write stay one unit.
    SemaphoreHold bus(LM78_Semaphore);
    // Starting from the field cleared makes off the default. A register of 0x41 stays 0x41 for
    // off, becomes 0x79 for on and 0x59 for flash.
    uint8_t value = static_cast<uint8_t>(ReadW627Reg(kClevanLed) & ~kClevanField);
    if (command == MESSAGE_LED_ON)
        value |= kClevanOn;
    else if (command == MESSAGE_LED_FLASH)
        value |= kClevanBlink;
    WriteW627Reg(kClevanLed, value);
    return 1;
}

int32_t Fenrow_M_MessageLed(int32_t command) {
    if (!IsSimple(command))
        return 1;
    constexpr uint8_t kValues[] = {kFenrowOff, kFenrowOn, kFenrowBlink};
    SemaphoreHold bus(LM78_Semaphore);
    UnlockW627();
    // Register 0xF3 belongs to the logical device selected at that moment, so device 9 has to be
    // chosen before the LED value is written.
    WriteW627Reg(kRegLogicalDevice, kFenrowLedDevice);
    WriteW627Reg(kFenrowLed, kValues[command]);
    WriteW627Reg(kRegConfigControl, kConfigDone);
    return 1;
}

int32_t Fennoc_N_MessageLed(int32_t command) {
    if (!IsPattern(command) && !IsLocator(command))
        return 1;
    SemaphoreHold backplane(SCABP_Semaphore);
    // FennocLocator does not write register 0x4A itself, so the setup byte goes out here, ahead of
    // either kind of command.
    QARNSMB_I2C_WriteCommand(kBpChannel, kBpMonitor, kRegPatternSetup, kPatternSetup);
    if (IsPattern(command))
        WritePattern(command);
    else
        FennocLocator(command);
    return 1;
}

int32_t Tansel_MessageLed(int32_t command) {
    if (!IsPattern(command) && !IsLocator(command))
        return 1;
    SemaphoreHold backplane(SCABP_Semaphore);
    if (IsPattern(command))
        WritePattern(command);
    else
        TanselLocator(command);
    return 1;
}

int32_t MessageLedControl(int32_t command) {
    int32_t type = g_SysModel[g_nSysModelIndex].SysModelCaps.nMsgLEDType;
    // Type 0 has a null entry and must not reach the call. The upper check keeps a type from the
    // model table inside the six entries, 0 to 5.
    if (type <= 0 || type >= kLedTypes)
        return 1;
    return kLedDrivers[type](command);
}

}  // namespace qarn::orlo
