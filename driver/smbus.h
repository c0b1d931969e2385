// The bus layer: one byte read or written on the system management bus,
// given a multiplexer channel, an 8-bit device address and a command byte.
// Underneath: the chipset's host controller, the four-way multiplexer behind
// the Super-I/O's GPIO pins, the board monitor emulated from a PC87366, and
// the management controller that takes every transfer when the board has one.
#pragma once

#include <cstdint>

namespace qarn::orlo {

// --- state set at load ---
extern int32_t I2C_BasePort;           // host controller base (ICH layout)
extern int32_t g_nIsIPMICardExist;     // 1: every transfer goes to the management controller
extern int32_t CPU1FanSwitchPortBase;  // GPIO base of the PC97317 multiplexer driver
extern int32_t SMBusSwitchBaseAddr;    // GPIO base of a PC87417 (multiplexer port = base + 6)
extern int32_t PC87366FanBase;         // PC87366 fan logical device
extern int32_t PC87366VLMBase;         // PC87366 voltage and temperature logical device

// Values of SMBusSelectType (MBConfData word 22).
inline constexpr int32_t kSelectPC97317 = 2;
inline constexpr int32_t kSelectPC87417 = 3;
inline constexpr int32_t kSelectPC87366 = 4;
inline constexpr int32_t kSelectOther = 9999;

// Device addresses, 8-bit read form.
inline constexpr uint8_t kBoardMonitorRead = 0x5B;
inline constexpr uint8_t kSecondMonitorRead = 0x51;
inline constexpr uint8_t kHQ3Read = 0xEF;

// Channel that leaves the multiplexer where it is.
inline constexpr int32_t kChannelKeep = 0xFF;

// Transfers: 1 done, 0 failed. A failed read leaves *value as it was.
int32_t QARNSMB_I2C_ReadCommand(uint8_t channel, uint8_t address, uint8_t command, uint8_t* value);
int32_t QARNSMB_I2C_WriteCommand(uint8_t channel, uint8_t address, uint8_t command, uint8_t value);
// The same for a caller that already holds LM78_Semaphore to keep several
// transfers together (the watchdog sequences).
int32_t QARNSMB_I2C_ReadCommandHeld(uint8_t channel, uint8_t address, uint8_t command,
                                    uint8_t* value);
int32_t QARNSMB_I2C_WriteCommandHeld(uint8_t channel, uint8_t address, uint8_t command,
                                     uint8_t value);

// The bus lock around one transfer.
void I2C_Open();
void I2C_Close();

// Multiplexer: the driver the Super-I/O kind needs; the caller holds the bus
// lock (or the load runs alone).
void SetSMBusSelect(int32_t channel);
void SetSMBusSelectPC97317(int32_t channel);
void SetSMBusSelectPC87417(int32_t channel);
void SetSMBusSelect820(int32_t channel);

// Super-I/O configuration registers through ports 0x2E/0x2F.
uint8_t ReadW627Reg(uint8_t index);
void WriteW627Reg(uint8_t index, uint8_t value);
void UnlockW627();
void LockW627();

// Load: management controller, Super-I/O, board monitor.
void smb_main();
void DetectSMBusSelect();
int32_t GetPC97317Pointer();
void DetectMonitorIC();

// The board monitor's registers as a PC87366 board offers them; 1 or 0.
// Takes the bus lock around its port dialogue.
int32_t ORLOIO_ReadNSPC87366(uint8_t address, uint8_t reg, uint8_t* value);
// The same for a caller that holds the bus lock.
int32_t ReadNSPC87366Held(uint8_t address, uint8_t reg, uint8_t* value);

// Back to the values before the first load.
void ResetBusState();

// --- the host transfer as a state machine ---
// Each step touches ports only through kernel/ and says when to call again;
// the caller owns the sleeping.

enum class SmbState { kClearStatus, kStart, kPoll, kDone, kFailed };
enum class SmbStep { kCallAfterDelay, kDone, kFailed };

struct SmbTransfer {
    bool read;
    bool byteProtocol;  // receive/send byte instead of byte data
    uint8_t address;
    uint8_t command;
    uint8_t data;  // the byte to write, or the byte read
    SmbState state;
    int poll;       // polls made so far
    int32_t delay;  // ticks to sleep before the next step
};

inline constexpr int kSmbMaxPolls = 10;

SmbTransfer SmbReadTransfer(uint8_t address, uint8_t command);
SmbTransfer SmbWriteTransfer(uint8_t address, uint8_t command, uint8_t value);
SmbStep SmbTransferStep(SmbTransfer* t);

}  // namespace qarn::orlo
