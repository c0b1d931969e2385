// The three IPMI system interfaces (KCS, SMIC, BT): which one answers, found
// once at load, and for each a transfer that sends one request message to
// the management controller and collects its response. Each transfer is a
// state machine of numbered states, one function per state, run by a loop
// that checks the time-out flag after every step. Transfers sleep; the
// caller keeps two from overlapping (the bus lock).
#pragma once

#include <cstdint>

namespace qarn::orlo {

// Transfer results.
inline constexpr uint32_t IMB_SUCCESS = 0;
inline constexpr uint32_t IMB_ERR_WRITE_TIMEOUT = 0xE0070006;
inline constexpr uint32_t IMB_ERR_READ_TIMEOUT = 0xE0040007;
inline constexpr uint32_t IMB_ERR_RETRIES = 0xE004000A;
inline constexpr uint32_t IMB_ERR_RESP_TOO_LONG = 0xE004000C;

// KCS ports and bits.
inline constexpr uint16_t KCS_DATA_PORT = 0xCA2;
inline constexpr uint16_t KCS_STATUS_PORT = 0xCA3;
inline constexpr uint8_t KCS_OBF = 0x01;
inline constexpr uint8_t KCS_IBF = 0x02;
inline constexpr uint8_t KCS_SMS_ATN = 0x04;
inline constexpr uint8_t KCS_STATE_MASK = 0xC0;
inline constexpr uint8_t KCS_IDLE_STATE = 0x00;
inline constexpr uint8_t KCS_READ_STATE = 0x40;
inline constexpr uint8_t KCS_WRITE_STATE = 0x80;
inline constexpr uint8_t KCS_ERROR_STATE = 0xC0;
inline constexpr uint8_t KCS_WRITE_START = 0x61;
inline constexpr uint8_t KCS_WRITE_END = 0x62;
inline constexpr uint8_t KCS_READ = 0x68;

// BT ports and control bits.
inline constexpr uint16_t BT_CTRL_PORT = 0xE4;
inline constexpr uint16_t BT_BUFFER_PORT = 0xE5;
inline constexpr uint8_t BT_CLR_WR_PTR = 0x01;
inline constexpr uint8_t BT_CLR_RD_PTR = 0x02;
inline constexpr uint8_t BT_H2B_ATN = 0x04;
inline constexpr uint8_t BT_B2H_ATN = 0x08;
inline constexpr uint8_t BT_H_BUSY = 0x40;
inline constexpr uint8_t BT_B_BUSY = 0x80;

// SMIC ports (moved by a base-address look-up that changes nothing here),
// control codes, status codes and flags.
extern uint16_t SMIC_DATA_REGISTER;
extern uint16_t SMIC_CNTL_REGISTER;
extern uint16_t SMIC_FLAG_REGISTER;
inline constexpr uint8_t SMIC_CC_SMS_GET_STATUS = 0x40;
inline constexpr uint8_t SMIC_CC_SMS_WR_START = 0x41;
inline constexpr uint8_t SMIC_CC_SMS_WR_NEXT = 0x42;
inline constexpr uint8_t SMIC_CC_SMS_WR_END = 0x43;
inline constexpr uint8_t SMIC_CC_SMS_RD_START = 0x44;
inline constexpr uint8_t SMIC_CC_SMS_RD_NEXT = 0x45;
inline constexpr uint8_t SMIC_CC_SMS_RD_END = 0x46;
inline constexpr uint8_t SMIC_SC_SMS_READY = 0xC0;
inline constexpr uint8_t SMIC_SC_SMS_WR_START = 0xC1;
inline constexpr uint8_t SMIC_SC_SMS_WR_NEXT = 0xC2;
inline constexpr uint8_t SMIC_SC_SMS_WR_END = 0xC3;
inline constexpr uint8_t SMIC_SC_SMS_RD_START = 0xC4;
inline constexpr uint8_t SMIC_SC_SMS_RD_NEXT = 0xC5;
inline constexpr uint8_t SMIC_SC_SMS_RD_END = 0xC6;
inline constexpr uint8_t SMIC_BUSY = 0x01;
inline constexpr uint8_t SMIC_SMS_ATN = 0x04;
inline constexpr uint8_t SMIC_TX_DATA_READY = 0x40;
inline constexpr uint8_t SMIC_RX_DATA_READY = 0x80;

// Polls a bounded port wait makes with no pause: counters up to this one.
inline constexpr uint32_t kImbPollLimit = 20480;
inline constexpr uint32_t kImbSleepCounter = 0xFFFFFFFF;
// Polls, a tick apart, of the read-phase waits before READ_TIMEOUT (5 s).
inline constexpr int kImbReadPhasePolls = 500;
inline constexpr int kImbMaxAttempts = 3;
inline constexpr uint32_t kImbBufferBytes = 128;

struct ImbInterface {
    uint32_t (*SendBmcRequest)(const uint8_t* request, uint32_t requestLength, uint8_t* response,
                               uint32_t* responseLength, uint32_t timeOut, uint32_t mode);
    int (*SmsBufferAvail)();
    int (*Probe)();
};

extern const ImbInterface KcsImbIf;
extern const ImbInterface SmicImbIf;
extern const ImbInterface BtImbIf;
// Probe order, null-terminated; the second SMIC entry follows the look-up.
extern const ImbInterface* const ImbInterfaces[5];
extern const ImbInterface* const* ImbIf;  // the selected entry
extern uint8_t imbif_mode;
extern int32_t imb_time_out_flag;

// 1 KCS, 2 SMIC, 3 BT, 4 the second SMIC entry, 0 none.
int32_t DetectIpmiInterface();
// The selected interface's transfer; IMB_ERR_RETRIES when none was found.
uint32_t SendBmcRequest(const uint8_t* request, uint32_t requestLength, uint8_t* response,
                        uint32_t* responseLength);
void GetSMICBaseAddr();
void ResetIpmiInterfaceState();

// Waits and pacing.
void DelayRetryFunc(uint32_t counter, uint32_t delayUs, uint32_t timeOut);
int32_t ImbReqTimedOut();
void ZeroMemory(uint8_t* buffer, uint32_t count);
int WaitOnIBF();
int WaitOnOBF();
int WaitOnBBusyClear();
int WaitOnH2bAtnClear();
int WaitOnB2hAtnSet();
int writeSmicCommand(uint8_t code);
int writeSmicCommandAndData(uint8_t code, uint8_t data);
int getBmcData(uint8_t* status, uint8_t* data);

// Port accessors.
uint8_t GetKcsState();
int OBFset();
uint8_t ReadKcsData();
void WriteKcsData(uint8_t value);
void WriteKcsCmd(uint8_t value);
int ClearOBF();
uint8_t ReadBtData();
void WriteBtData(uint8_t value);
int smicCtlReady();
int smicBusy();
int smicDataReady();

// The three transfers and their companions.
uint32_t KcsSendBmcRequest(const uint8_t* request, uint32_t requestLength, uint8_t* response,
                           uint32_t* responseLength, uint32_t timeOut, uint32_t mode);
uint32_t SmicSendBmcRequest(const uint8_t* request, uint32_t requestLength, uint8_t* response,
                            uint32_t* responseLength, uint32_t timeOut, uint32_t mode);
uint32_t BtSendBmcRequest(const uint8_t* request, uint32_t requestLength, uint8_t* response,
                          uint32_t* responseLength, uint32_t timeOut, uint32_t mode);
int KcsSmsBufferAvail();
int SmicSmsBufferAvail();
int BtSmsBufferAvail();
int KcsProbe();
int SmicProbe();
int BtProbe();

}  // namespace qarn::orlo
