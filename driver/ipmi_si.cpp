/*
 * Carries one message at a time to the management controller and its reply back, over the KCS,
 * SMIC or BT port interface. DetectIpmiInterface probes the ports and points ImbIf at the entry
 * that SendBmcRequest then calls. Each interface is a table of state functions working on an
 * ImbTransfer, and RunTransfer steps through it until it is done, timed out or out of attempts.
 * The waits report through the global imb_time_out_flag, so two transfers must not run at once.
 */
#include "driver/ipmi_si.h"

#include <algorithm>

#include "driver/orlo.h"
#include "kernel/port_io.h"

namespace qarn::orlo {

namespace {

constexpr uint16_t kSmicDefaultData = 0xCA9;
constexpr uint16_t kSmicDefaultControl = 0xCAA;
constexpr uint16_t kSmicDefaultFlags = 0xCAB;

constexpr uint32_t kRetryDelayUs = 10000;  // one tick before a new attempt
// Passed by the poll loops, where DelayRetryFunc looks at the counter and ignores the delay: these
// loops spin without sleeping.
constexpr uint32_t kPollDelayUs = 5000;
constexpr uint32_t kKcsReadYieldUs = 5000;
// Sleeps are counted in ticks of 10000 us with a minimum of one, so this pause and the 5000 us one
// both last one tick.
constexpr uint32_t kKcsByteYieldUs = 1000;
constexpr uint32_t kBtYieldUs = 1000;
constexpr uint8_t kNoCompletion = 0xFF;
// SmicCheck sends no read-end code after this command.
constexpr uint8_t kSmicNoRdEndCommand = 0x50;

// The state the table calls done.
constexpr int kDone = -1;
// States 5 and up are the read phase for the time-out result.
constexpr int kFirstReadState = 5;

// One transfer in progress, shared by the three machines.
struct ImbTransfer {
    const uint8_t* request;
    uint32_t requestLength;
    uint8_t* response;
    uint32_t capacity;
    // Capacity on entry; CheckResponse writes the stored length here on success, and a failed
    // transfer leaves it alone.
    uint32_t* responseLength;
    int state;
    // The next request byte while writing, the number of response bytes while reading.
    uint32_t index;
    int attempts;
    // Stays at IMB_SUCCESS unless a reply was too long; that error survives new attempts until a
    // matching reply clears it.
    uint32_t result;
    int readPolls;  // pauses of the read-phase wait in this attempt
    // The length byte of a BT reply; it counts the sequence number but not itself.
    uint32_t btLength;
};

ImbTransfer StartTransfer(const uint8_t* request, uint32_t requestLength, uint8_t* response,
                          uint32_t* responseLength, int firstState) {
    // Keeps a completion code 0 from an earlier reply from being taken for this one's.
    if (*responseLength > 2)
        response[2] = kNoCompletion;
    // A flag left over from the previous transfer would end this one after a first step that did
    // no polling.
    imb_time_out_flag = 0;
    return ImbTransfer{request,
                       requestLength,
                       response,
                       *responseLength,
                       responseLength,
                       firstState,
                       0,
                       0,
                       IMB_SUCCESS,
                       0,
                       0};
}

void Sleep1Tick() {
    DelayRetryFunc(kImbSleepCounter, kRetryDelayUs, 0);
}

// A pause of the read-phase wait; the bound ends the wait as a time-out.
void ReadPhasePause(ImbTransfer* t, uint32_t delayUs) {
    DelayRetryFunc(kImbSleepCounter, delayUs, 0);
    // Tested after the sleep, because DelayRetryFunc clears the flag and would wipe out a time-out
    // set before it.
    if (++t->readPolls >= kImbReadPhasePolls)
        imb_time_out_flag = 1;
}

// The step loop: the time-out flag after every step, then done, then the
// attempt count.
template <void (*Step)(ImbTransfer*)>
uint32_t RunTransfer(ImbTransfer* t) {
    for (;;) {
        Step(t);
        // The flag is looked at first, so a time-out in the very step that finished the transfer
        // still fails it.
        if (ImbReqTimedOut()) {
            if (t->result != IMB_SUCCESS)
                return t->result;
            // state is already the one the step moved to: a KCS transfer stuck in state 3 gives a
            // write time-out, one in state 5 a read time-out. kDone is -1 and would pass as a
            // write state without the second test.
            return t->state < kFirstReadState && t->state != kDone ? IMB_ERR_WRITE_TIMEOUT
                                                                   : IMB_ERR_READ_TIMEOUT;
        }
        if (t->state == kDone)
            return IMB_SUCCESS;
        if (t->attempts >= kImbMaxAttempts)
            return IMB_ERR_RETRIES;
    }
}

// The response check every interface ends with: more than NetFn, command
// and completion code, the response NetFn, the same command.
bool ResponseMatches(const ImbTransfer& t) {
    // Compares NetFns without the LUN bits: request 0x18 has NetFn 6, so the reply must have 7, as
    // 0x1C does. The index test keeps a reply without a completion code from matching.
    return t.index > 2 && (t.response[0] >> 2) == ((t.request[0] >> 2) | 1) &&
           t.response[1] == t.request[1];
}

// The last state of every interface: done with the length stored, or a
// pause and a new attempt from `retryState`.
bool CheckResponse(ImbTransfer* t, uint32_t retryDelayUs, int retryState) {
    if (!ResponseMatches(*t)) {
        DelayRetryFunc(kImbSleepCounter, retryDelayUs, 0);
        // KCS and BT pass state 1, not their restart state 0, which would count the same attempt
        // twice.
        t->state = retryState;
        ++t->attempts;
        return false;
    }
    *t->responseLength = t->index;
    t->result = IMB_SUCCESS;
    t->state = kDone;
    return true;
}

void ClearResponse(ImbTransfer* t) {
    // Wipes the whole response area, so no bytes of an earlier attempt remain behind a shorter
    // reply.
    ZeroMemory(t->response, t->capacity);
}

// --- KCS ---

bool KcsStateIs(uint8_t state) {
    return GetKcsState() == state;
}

// Each returns true to continue with the next state in the same step.
bool KcsRestart(ImbTransfer* t) {
    // Reached when a state finds the controller out of step. Returning false hands control back to
    // RunTransfer, which checks the attempt count before the next try.
    Sleep1Tick();
    t->index = 0;
    t->state = 1;
    ++t->attempts;
    return false;
}

bool KcsStart(ImbTransfer* t) {
    t->index = 0;
    WaitOnIBF();
    // Throws away a byte left in the output buffer, which would otherwise be read as part of the
    // reply.
    ClearOBF();
    t->state = 2;
    return true;
}

bool KcsWriteStart(ImbTransfer* t) {
    WriteKcsCmd(KCS_WRITE_START);
    WaitOnIBF();
    // Unless the controller has entered its write state, it did not accept the start code and the
    // message begins again.
    if (!KcsStateIs(KCS_WRITE_STATE)) {
        t->state = 0;
        return false;
    }
    ClearOBF();
    t->state = 3;
    return true;
}

bool KcsWriteData(ImbTransfer* t) {
    // The last byte is held back, as it must follow the write-end code. With 3 bytes, indexes 0
    // and 1 go out here, and at index 2 the test 2 + 1 >= 3 leaves the rest to KcsWriteEnd.
    if (t->index + 1 >= t->requestLength) {
        t->state = 4;
        return false;
    }
    WriteKcsData(t->request[t->index++]);
    // The result is not tested here: a wait that gives up leaves imb_time_out_flag set, and
    // RunTransfer sees it after the step.
    WaitOnIBF();
    if (!KcsStateIs(KCS_WRITE_STATE)) {
        t->state = 0;
        return false;
    }
    ClearOBF();
    t->state = 3;
    return false;
}

bool KcsWriteEnd(ImbTransfer* t) {
    WriteKcsCmd(KCS_WRITE_END);
    WaitOnIBF();
    if (!KcsStateIs(KCS_WRITE_STATE)) {
        t->state = 0;
        return false;
    }
    ClearOBF();
    // No state check follows this byte, because the controller may leave the write state as soon
    // as it has it.
    WriteKcsData(t->request[t->index++]);
    WaitOnIBF();
    // One bound covers the pauses of states 5 and 6 together, counted anew for each attempt.
    t->readPolls = 0;
    t->state = 5;
    return true;
}

bool KcsWaitRead(ImbTransfer* t) {
    switch (GetKcsState()) {
        case KCS_READ_STATE:
            // From here on index counts response bytes.
            t->index = 0;
            ClearResponse(t);
            t->state = 6;
            return false;
        case KCS_ERROR_STATE:
            t->state = 0;
            return false;
        default:
            // Any other state means that the controller is still working on the request.
            ReadPhasePause(t, kKcsReadYieldUs);
            return false;
    }
}

bool KcsReadPoll(ImbTransfer* t) {
    switch (GetKcsState()) {
        case KCS_READ_STATE:
            // In the read state without a byte ready, the same state is tried again after a pause.
            if (OBFset())
                t->state = 7;
            else
                ReadPhasePause(t, kKcsByteYieldUs);
            return false;
        case KCS_IDLE_STATE:
            t->state = 9;
            return false;
        default:
            t->state = 0;
            return false;
    }
}

bool KcsReadByte(ImbTransfer* t) {
    // Tested before the read, so a reply of exactly capacity bytes passes and one byte more fails.
    if (t->index >= t->capacity) {
        t->result = IMB_ERR_RESP_TOO_LONG;
        t->state = 0;
        return false;
    }
    t->response[t->index++] = ReadKcsData();
    // Acknowledges the byte and asks for the next one.
    WriteKcsData(KCS_READ);
    WaitOnIBF();
    t->state = 8;
    return false;
}

bool KcsReadNext(ImbTransfer* t) {
    switch (GetKcsState()) {
        case KCS_READ_STATE:
            // Another byte is on its way; if it does not show up, the message starts over.
            t->state = WaitOnOBF() ? 7 : 0;
            return false;
        case KCS_IDLE_STATE:
            if (!WaitOnOBF()) {
                t->state = 0;
                return false;
            }
            ReadKcsData();  // the dummy byte that ends the read
            t->state = 9;
            return false;
        default:
            t->state = 0;
            return false;
    }
}

bool KcsCheck(ImbTransfer* t) {
    CheckResponse(t, kRetryDelayUs, 1);
    return false;
}

// clang-format off
constexpr bool (*kKcsStates[])(ImbTransfer*) = {
    KcsRestart,     // 0
    KcsStart,       // 1
    KcsWriteStart,  // 2
    KcsWriteData,   // 3
    KcsWriteEnd,    // 4
    KcsWaitRead,    // 5
    KcsReadPoll,    // 6
    KcsReadByte,    // 7
    KcsReadNext,    // 8
    KcsCheck,       // 9
};
// clang-format on
static_assert(std::size(kKcsStates) == 10);

// Runs on through states that return true, so several can make up one step. kDone must be tested
// before it is used as an index.
void SendBmcRequestNew(ImbTransfer* t) {
    while (t->state != kDone && kKcsStates[t->state](t)) {
    }
}

// --- BT ---

bool BtRestart(ImbTransfer* t) {
    DelayRetryFunc(kImbSleepCounter, kBtYieldUs, 0);
    t->index = 0;
    t->state = 1;
    ++t->attempts;
    return false;
}

bool BtStart(ImbTransfer* t) {
    t->index = 0;
    t->state = 2;
    // Written only while set: as the write toggles the bit, writing it while clear would set it.
    if (inb(BT_CTRL_PORT) & BT_H_BUSY)
        outb(BT_H_BUSY, BT_CTRL_PORT);  // writing the bit toggles it off
    WaitOnBBusyClear();
    return false;
}

bool BtClearWrite(ImbTransfer* t) {
    // The controller must have taken the previous message before the buffer is refilled.
    WaitOnH2bAtnClear();
    t->state = 3;
    outb(BT_CLR_WR_PTR, BT_CTRL_PORT);
    // The length counts the added sequence number but not itself: request 0x18, 0x22 goes out as
    // 0x03, 0x18, 0x00, 0x22.
    WriteBtData(static_cast<uint8_t>(t->requestLength + 1));
    return false;
}

// The message goes out with a sequence number 0 after the NetFn.
bool BtWriteByte(ImbTransfer* t) {
    // Index 0 sends the NetFn, index 1 the sequence number, and from index 2 on the request lags
    // by one, so index 2 sends request byte 1.
    uint8_t byte = t->index == 0 ? t->request[0] : t->index == 1 ? 0 : t->request[t->index - 1];
    WriteBtData(byte);
    if (++t->index >= t->requestLength + 1)
        t->state = 4;
    return false;
}

bool BtSignal(ImbTransfer* t) {
    // Tells the controller that the message is complete, so it must come after the last byte.
    outb(BT_H2B_ATN, BT_CTRL_PORT);
    t->state = 5;
    return true;
}

bool BtWaitReply(ImbTransfer* t) {
    WaitOnB2hAtnSet();
    // Set even when the wait gave up, which makes RunTransfer report a read time-out.
    t->state = 6;
    return false;
}

bool BtTakeReply(ImbTransfer* t) {
    // The order matters: claim the buffer, acknowledge the reply, rewind the read pointer, and
    // only then read the length byte.
    outb(BT_H_BUSY, BT_CTRL_PORT);
    outb(BT_B2H_ATN, BT_CTRL_PORT);
    outb(BT_CLR_RD_PTR, BT_CTRL_PORT);
    t->btLength = ReadBtData();
    t->state = 7;
    return false;
}

// The sequence number is dropped: the command takes its place.
bool BtReadReply(ImbTransfer* t) {
    uint32_t n = t->btLength;
    // One more than capacity is allowed since the sequence number is dropped: with capacity 7, 8
    // passes and 9 fails. The host busy bit is still set on this path; BtStart clears it on the
    // next attempt.
    if (n == 0 || n > t->capacity + 1) {
        t->result = IMB_ERR_RESP_TOO_LONG;
        t->state = 0;
        return false;
    }
    // A reply 0x1C, 0x00, 0x22, 0x00 has length 4. The 0x00 at index 1 is overwritten by 0x22,
    // leaving 0x1C, 0x22, 0x00 and an index of 3.
    for (uint32_t k = 0; k < n; ++k) {
        uint8_t byte = ReadBtData();
        if (k == 0)
            t->response[0] = byte;
        else if (k == 1)
            t->response[1] = byte;
        else
            t->response[k - 1] = byte;
    }
    t->index = n - 1;
    t->state = 8;
    return false;
}

bool BtRelease(ImbTransfer* t) {
    // The second write of the toggling bit; it gives up the claim made in BtTakeReply.
    outb(BT_H_BUSY, BT_CTRL_PORT);
    t->state = 9;
    return false;
}

bool BtCheck(ImbTransfer* t) {
    CheckResponse(t, kBtYieldUs, 1);
    return false;
}

// clang-format off
constexpr bool (*kBtStates[])(ImbTransfer*) = {
    BtRestart,     // 0
    BtStart,       // 1
    BtClearWrite,  // 2
    BtWriteByte,   // 3
    BtSignal,      // 4
    BtWaitReply,   // 5
    BtTakeReply,   // 6
    BtReadReply,   // 7
    BtRelease,     // 8
    BtCheck,       // 9
};
// clang-format on
static_assert(std::size(kBtStates) == 10);

void BtStep(ImbTransfer* t) {
    while (t->state != kDone && kBtStates[t->state](t)) {
    }
}

// --- SMIC ---

// Reads the status the last control code produced and compares it.
bool checkSmicStatusInBmcMode(bool (*expected)(uint8_t)) {
    // A controller that stays busy ends the loop through the flag; the status is still read and
    // compared.
    for (uint32_t poll = 0;; ++poll) {
        if (!smicBusy())
            break;
        DelayRetryFunc(poll, kPollDelayUs, 0);
        if (ImbReqTimedOut())
            break;
    }
    uint8_t status = inb(SMIC_CNTL_REGISTER);
    // The data byte that comes with a write-phase status is read and dropped.
    inb(SMIC_DATA_REGISTER);
    return expected(status);
}

bool StatusReady(uint8_t s) {
    return s == SMIC_SC_SMS_READY;
}
// Both codes are valid: the first check follows the write-start code, later ones a write-next
// code.
bool StatusWriting(uint8_t s) {
    return s == SMIC_SC_SMS_WR_START || s == SMIC_SC_SMS_WR_NEXT;
}
bool StatusWriteEnd(uint8_t s) {
    return s == SMIC_SC_SMS_WR_END;
}

bool SmicGetStatus(ImbTransfer* t) {
    t->index = 0;
    t->state = 1;
    writeSmicCommand(SMIC_CC_SMS_GET_STATUS);
    return false;
}

bool SmicWriteStart(ImbTransfer* t) {
    t->state = 2;
    writeSmicCommandAndData(SMIC_CC_SMS_WR_START, t->request[t->index++]);
    return false;
}

bool SmicWriteNext(ImbTransfer* t) {
    // Holds the last byte back for the write-end code. Nothing is sent on this path, so state 3
    // sees the same status again, which for a 2-byte request is still the write-start one.
    if (t->index + 1 >= t->requestLength) {
        t->state = 3;
        return false;
    }
    writeSmicCommandAndData(SMIC_CC_SMS_WR_NEXT, t->request[t->index++]);
    return false;
}

bool SmicWriteEnd(ImbTransfer* t) {
    t->state = 5;
    writeSmicCommandAndData(SMIC_CC_SMS_WR_END, t->request[t->index]);
    return false;
}

bool SmicRestart(ImbTransfer* t) {
    Sleep1Tick();
    t->index = 0;
    t->state = 0;
    ++t->attempts;
    return false;
}

bool SmicReadPhase(ImbTransfer* t) {
    // index now counts response bytes, and the pause count starts afresh for this attempt.
    t->index = 0;
    ClearResponse(t);
    t->readPolls = 0;
    t->state = 6;
    return false;
}

bool SmicWaitReply(ImbTransfer* t) {
    // Pauses before the first look, so a reply takes at least one tick. If the read-start code
    // cannot be handed over, the state stays and tries again.
    ReadPhasePause(t, kRetryDelayUs);
    if (smicDataReady() && writeSmicCommand(SMIC_CC_SMS_RD_START))
        t->state = 7;
    return false;
}

bool SmicReadByte(ImbTransfer* t) {
    if (t->index >= t->capacity) {
        t->result = IMB_ERR_RESP_TOO_LONG;
        t->state = 4;
        return false;
    }
    uint8_t status = 0;
    // If getBmcData gives up, status keeps its 0 and imb_time_out_flag is set.
    getBmcData(&status, &t->response[t->index]);
    ++t->index;
    // The byte that arrives with the read-end status is the last one and has already been stored.
    // The start and next statuses ask for another byte and stay in this state; the 0 sent along is
    // filler.
    if (status == SMIC_SC_SMS_RD_END)
        t->state = 8;
    else if (status == SMIC_SC_SMS_RD_START || status == SMIC_SC_SMS_RD_NEXT)
        writeSmicCommandAndData(SMIC_CC_SMS_RD_NEXT, 0);
    else
        t->state = 4;
    return false;
}

bool SmicCheck(ImbTransfer* t) {
    // CheckResponse must stand first, as it decides the next state. The read-end code follows a
    // matching reply only; a mismatch goes straight to a new attempt.
    if (CheckResponse(t, kRetryDelayUs, 0) && t->request[1] != kSmicNoRdEndCommand)
        writeSmicCommand(SMIC_CC_SMS_RD_END);
    return false;
}

struct SmicState {
    bool (*step)(ImbTransfer*);
    bool (*expected)(uint8_t);  // status the state starts from; null: no check
};

// clang-format off
constexpr SmicState kSmicStates[] = {
    {SmicGetStatus,  nullptr},         // 0
    {SmicWriteStart, StatusReady},     // 1
    {SmicWriteNext,  StatusWriting},   // 2
    {SmicWriteEnd,   StatusWriting},   // 3
    {SmicRestart,    nullptr},         // 4
    {SmicReadPhase,  StatusWriteEnd},  // 5
    {SmicWaitReply,  nullptr},         // 6
    {SmicReadByte,   nullptr},         // 7
    {SmicCheck,      nullptr},         // 8
};
// clang-format on
static_assert(std::size(kSmicStates) == 9);

void SmicStep(ImbTransfer* t) {
    const SmicState& s = kSmicStates[t->state];
    // Each state checks the answer to the code its predecessor sent; a wrong status leads to the
    // restart in state 4.
    if (s.expected && !checkSmicStatusInBmcMode(s.expected)) {
        t->state = 4;
        return;
    }
    s.step(t);
}

template <int (*Ready)()>
int WaitFor() {
    // Tests before counting, so a condition that already holds costs one port read and leaves the
    // flag as it was. DelayRetryFunc sets the flag once poll reaches kImbPollLimit, which bounds
    // the loop.
    for (uint32_t poll = 0;; ++poll) {
        if (Ready())
            return 1;
        DelayRetryFunc(poll, kPollDelayUs, 0);
        if (ImbReqTimedOut())
            return 0;
    }
}

int IbfClear() {
    return (inb(KCS_STATUS_PORT) & KCS_IBF) == 0;
}
int BBusyClear() {
    return (inb(BT_CTRL_PORT) & BT_B_BUSY) == 0;
}
int H2bAtnClear() {
    return (inb(BT_CTRL_PORT) & BT_H2B_ATN) == 0;
}
int B2hAtnSet() {
    return (inb(BT_CTRL_PORT) & BT_B2H_ATN) != 0;
}
int SmicNotBusy() {
    return !smicBusy();
}

// Hands the code (and data) to the controller: BUSY set from the host side.
int SmicHandOver(uint8_t code, const uint8_t* data) {
    if (!WaitFor<smicCtlReady>())
        return 0;
    // Code and data must be in place before BUSY is set, because that bit hands them to the
    // controller.
    outb(code, SMIC_CNTL_REGISTER);
    if (data)
        outb(*data, SMIC_DATA_REGISTER);
    // Reads the flags back first so that the other bits keep their values.
    outb(static_cast<uint8_t>(inb(SMIC_FLAG_REGISTER) | SMIC_BUSY), SMIC_FLAG_REGISTER);
    return WaitFor<SmicNotBusy>();
}

}  // namespace

uint16_t SMIC_DATA_REGISTER = kSmicDefaultData;
uint16_t SMIC_CNTL_REGISTER = kSmicDefaultControl;
uint16_t SMIC_FLAG_REGISTER = kSmicDefaultFlags;

const ImbInterface KcsImbIf = {KcsSendBmcRequest, KcsSmsBufferAvail, KcsProbe};
const ImbInterface SmicImbIf = {SmicSendBmcRequest, SmicSmsBufferAvail, SmicProbe};
const ImbInterface BtImbIf = {BtSendBmcRequest, BtSmsBufferAvail, BtProbe};
// The order is the probing order, and the index becomes imbif_mode. SMIC appears twice, the second
// time to be probed after GetSMICBaseAddr. The null entry stands for no interface.
const ImbInterface* const ImbInterfaces[5] = {&KcsImbIf, &SmicImbIf, &BtImbIf, &SmicImbIf, nullptr};
// Points into the table, not at an interface, and starts at KCS even before detection has run.
const ImbInterface* const* ImbIf = &ImbInterfaces[0];
uint8_t imbif_mode = 0;
int32_t imb_time_out_flag = 0;

void ResetIpmiInterfaceState() {
    SMIC_DATA_REGISTER = kSmicDefaultData;
    SMIC_CNTL_REGISTER = kSmicDefaultControl;
    SMIC_FLAG_REGISTER = kSmicDefaultFlags;
    ImbIf = &ImbInterfaces[0];
    imbif_mode = 0;
    imb_time_out_flag = 0;
}

void GetSMICBaseAddr() {}

int32_t DetectIpmiInterface() {
    constexpr int kProbed = 4;
    for (int i = 0; i < kProbed; ++i) {
        if (i == 3)
            GetSMICBaseAddr();
        if (ImbInterfaces[i]->Probe()) {
            ImbIf = &ImbInterfaces[i];
            imbif_mode = static_cast<uint8_t>(i);
            // One more than the index, so that 0 can mean none: SMIC found at index 1 returns 2
            // and leaves imbif_mode at 1.
            return i + 1;
        }
    }
    ImbIf = &ImbInterfaces[kProbed];  // the end entry: none selected
    return 0;
}

uint32_t SendBmcRequest(const uint8_t* request, uint32_t requestLength, uint8_t* response,
                        uint32_t* responseLength) {
    // After a failed detection this returns without touching the response or its length.
    if (!ImbIf || !*ImbIf)
        return IMB_ERR_RETRIES;
    return (*ImbIf)->SendBmcRequest(request, requestLength, response, responseLength, 0, 0);
}

// --- waits and pacing ---

void DelayRetryFunc(uint32_t counter, uint32_t delayUs, uint32_t) {
    // Every call clears the flag, so a time-out has to be noticed before the next pause or poll.
    imb_time_out_flag = 0;
    if (counter == kImbSleepCounter) {
        // A count of 0 still gives the processor up until the next tick.
        block_sleep_tick(std::max<int32_t>(1, static_cast<int32_t>(delayUs / 10000)));
        return;
    }
    // Poll loops pass their running count, and reaching the limit is the time-out.
    if (counter >= kImbPollLimit)
        imb_time_out_flag = 1;
}

int32_t ImbReqTimedOut() {
    return imb_time_out_flag;
}

void ZeroMemory(uint8_t* buffer, uint32_t count) {
    // Limited to kImbBufferBytes, whatever count the caller gives.
    std::fill_n(buffer, std::min(count, kImbBufferBytes), 0);
}

int WaitOnIBF() {
    return WaitFor<IbfClear>();
}
int WaitOnOBF() {
    return WaitFor<OBFset>();
}
int WaitOnBBusyClear() {
    return WaitFor<BBusyClear>();
}
int WaitOnH2bAtnClear() {
    return WaitFor<H2bAtnClear>();
}
int WaitOnB2hAtnSet() {
    return WaitFor<B2hAtnSet>();
}

int writeSmicCommand(uint8_t code) {
    return SmicHandOver(code, nullptr);
}

int writeSmicCommandAndData(uint8_t code, uint8_t data) {
    return SmicHandOver(code, &data);
}

int getBmcData(uint8_t* status, uint8_t* data) {
    // On a time-out neither output is written, so the caller must preset them.
    if (!WaitFor<smicDataReady>())
        return 0;
    *status = inb(SMIC_CNTL_REGISTER);
    *data = inb(SMIC_DATA_REGISTER);
    return 1;
}

// --- port accessors ---

uint8_t GetKcsState() {
    return inb(KCS_STATUS_PORT) & KCS_STATE_MASK;
}
int OBFset() {
    return (inb(KCS_STATUS_PORT) & KCS_OBF) != 0;
}
uint8_t ReadKcsData() {
    return inb(KCS_DATA_PORT);
}
void WriteKcsData(uint8_t value) {
    outb(value, KCS_DATA_PORT);
}
void WriteKcsCmd(uint8_t value) {
    // Status and command share one port: reading gives the status, writing sends a command.
    outb(value, KCS_STATUS_PORT);
}
int ClearOBF() {
    // Reading the data port is what empties the output buffer; the byte itself is not wanted.
    ReadKcsData();
    return 1;
}
uint8_t ReadBtData() {
    return inb(BT_BUFFER_PORT);
}
void WriteBtData(uint8_t value) {
    outb(value, BT_BUFFER_PORT);
}
int smicCtlReady() {
    // Ready means that the transmit flag is set and BUSY is clear, tested on a single read of the
    // register.
    return (inb(SMIC_FLAG_REGISTER) & (SMIC_TX_DATA_READY | SMIC_BUSY)) == SMIC_TX_DATA_READY;
}
int smicBusy() {
    return (inb(SMIC_FLAG_REGISTER) & SMIC_BUSY) != 0;
}
int smicDataReady() {
    return (inb(SMIC_FLAG_REGISTER) & (SMIC_RX_DATA_READY | SMIC_BUSY)) == SMIC_RX_DATA_READY;
}

// --- transfers ---

uint32_t KcsSendBmcRequest(const uint8_t* request, uint32_t requestLength, uint8_t* response,
                           uint32_t* responseLength, uint32_t, uint32_t) {
    // Starts at 1, since state 0 is the restart that sleeps and counts an attempt; BT does the
    // same.
    ImbTransfer t = StartTransfer(request, requestLength, response, responseLength, 1);
    return RunTransfer<SendBmcRequestNew>(&t);
}

uint32_t BtSendBmcRequest(const uint8_t* request, uint32_t requestLength, uint8_t* response,
                          uint32_t* responseLength, uint32_t, uint32_t) {
    ImbTransfer t = StartTransfer(request, requestLength, response, responseLength, 1);
    return RunTransfer<BtStep>(&t);
}

uint32_t SmicSendBmcRequest(const uint8_t* request, uint32_t requestLength, uint8_t* response,
                            uint32_t* responseLength, uint32_t, uint32_t) {
    // SMIC starts at 0, because its restart is state 4.
    ImbTransfer t = StartTransfer(request, requestLength, response, responseLength, 0);
    return RunTransfer<SmicStep>(&t);
}

int KcsSmsBufferAvail() {
    return (inb(KCS_STATUS_PORT) & KCS_SMS_ATN) != 0;
}
int BtSmsBufferAvail() {
    return (inb(BT_CTRL_PORT) & BT_B2H_ATN) != 0;
}
int SmicSmsBufferAvail() {
    return (inb(SMIC_FLAG_REGISTER) & (SMIC_SMS_ATN | SMIC_BUSY)) == SMIC_SMS_ATN;
}

int KcsProbe() {
    // A port with no device behind it reads as 0xFF, so any other value counts as an interface.
    return inb(KCS_STATUS_PORT) != 0xFF;
}
int SmicProbe() {
    return inb(SMIC_CNTL_REGISTER) != 0xFF;
}
int BtProbe() {
    return inb(BT_CTRL_PORT) != 0xFF;
}

}  // namespace qarn::orlo
