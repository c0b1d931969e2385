// The baseboard management controller: its three system interfaces as
// register machines (KCS at 0xCA2/0xCA3, BT at 0xE4/0xE5, SMIC at
// 0xCA9-0xCAB), a front that takes each complete request, answers the OEM
// I2C pass-through from the simulated SMBus itself and hands the rest to a
// back end: the model BMC below, or a bridge to an outside BMC simulator.
// The exchange runs synchronously on the write that completes a request, so
// a host that polls without pausing never sees the back end's latency.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "kernel/clock.h"
#include "sim/chip.h"
#include "sim/port_bus.h"
#include "sim/smbus.h"
#include "sim/watchdog.h"

namespace qarn::sim {

// A request as an interface hands it on: NetFn << 2 | LUN, command, data.
// A response: NetFn << 2 | LUN, command, completion code, data; empty when
// the BMC gives none.
using IpmiMessage = std::vector<uint8_t>;

namespace ipmi {
inline constexpr uint8_t kNetFnSensor = 0x04;
inline constexpr uint8_t kNetFnApp = 0x06;
inline constexpr uint8_t kNetFnStorage = 0x0A;
inline constexpr uint8_t kNetFnOem = 0x30;

inline constexpr uint8_t kCmdGetDeviceId = 0x01;
inline constexpr uint8_t kCmdResetWatchdog = 0x22;
inline constexpr uint8_t kCmdSetWatchdog = 0x24;
inline constexpr uint8_t kCmdGetWatchdog = 0x25;
inline constexpr uint8_t kCmdGetSensorReading = 0x2D;
inline constexpr uint8_t kCmdOemI2c = 0x03;
inline constexpr uint8_t kCmdGetSelInfo = 0x40;
inline constexpr uint8_t kCmdReserveSel = 0x42;
inline constexpr uint8_t kCmdGetSelEntry = 0x43;
inline constexpr uint8_t kCmdAddSelEntry = 0x44;
inline constexpr uint8_t kCmdDeleteSelEntry = 0x46;
inline constexpr uint8_t kCmdClearSel = 0x47;
inline constexpr uint8_t kCmdGetSelTime = 0x48;
inline constexpr uint8_t kCmdSetSelTime = 0x49;

inline constexpr uint8_t kCcOk = 0x00;
inline constexpr uint8_t kCcNotPresent = 0x80;  // watchdog never set
inline constexpr uint8_t kCcI2cNak = 0x83;
inline constexpr uint8_t kCcInvalidCommand = 0xC1;
inline constexpr uint8_t kCcOutOfSpace = 0xC4;
inline constexpr uint8_t kCcReservationCancelled = 0xC5;
inline constexpr uint8_t kCcLengthInvalid = 0xC7;
inline constexpr uint8_t kCcNotPresentRecord = 0xCB;
inline constexpr uint8_t kCcInvalidField = 0xCC;

inline constexpr uint8_t kWatchdogActionNone = 0;
inline constexpr uint8_t kWatchdogActionHardReset = 1;
inline constexpr int kSelRecordBytes = 16;

// The reply frame for a request: the response NetFn, the same command and
// the completion code, then `data`.
IpmiMessage Reply(const IpmiMessage& request, uint8_t cc, std::vector<uint8_t> data = {});
}  // namespace ipmi

class BmcBackEnd {
  public:
    virtual ~BmcBackEnd() = default;
    virtual IpmiMessage Exchange(const IpmiMessage& request) = 0;
    virtual WatchdogTimer* watchdog() { return nullptr; }
};

// Faults a test can put into the BMC. Each holds until it is changed.
struct BmcKnobs {
    int completionCode = -1;       // every reply carries this code (-1: the real one)
    bool silent = false;           // no reply at all
    int lengthChange = 0;          // bytes added to (> 0, zeros) or cut from (< 0) each reply
    bool wrongNetFn = false;       // the reply's NetFn is not the request's + 1
    bool wrongCommand = false;     // the reply's command byte is changed
    long delayTicks = 0;           // board ticks before a reply shows
    long busyReads = 0;            // status reads that still show busy after each write
    bool kcsError = false;         // KCS enters ERROR on the next write phase
    bool kcsErrorStrict = false;   // ... and keeps it until ABORT (GET_STATUS) is written
    bool lostReservation = false;  // the model's next reservation check fails
};

// The front every interface machine calls with a complete request.
class BmcFront {
  public:
    BmcFront(Smbus* smbus, Clock* clock, BmcBackEnd* backEnd)
        : smbus_(smbus), clock_(clock), backEnd_(backEnd) {}

    // The reply; `readyAt` says from which tick on the interface shows it.
    IpmiMessage Exchange(const IpmiMessage& request, uint64_t* readyAt);
    BmcKnobs& knobs() { return knobs_; }
    Clock* clock() { return clock_; }
    void SetBackEnd(BmcBackEnd* backEnd) { backEnd_ = backEnd; }
    BmcBackEnd* backEnd() { return backEnd_; }
    // Requests seen, in order, for tests.
    std::vector<IpmiMessage> TakeRequests();

  private:
    IpmiMessage OemI2c(const IpmiMessage& request);

    Smbus* smbus_;
    Clock* clock_;
    BmcBackEnd* backEnd_;
    BmcKnobs knobs_;
    std::mutex mutex_;
    std::vector<IpmiMessage> requests_;
};

// Busy reads left after a write, shared by the three machines.
class BusyCounter {
  public:
    void Arm(long reads) { left_ = reads; }
    // True while the status still shows busy; each call is one read.
    bool Busy() {
        if (left_ <= 0)
            return false;
        --left_;
        return true;
    }

  private:
    long left_ = 0;
};

// KCS: data port at +0, status (read) / command (write) at +1.
class KcsInterface : public PortDevice {
  public:
    static constexpr uint16_t kBase = 0xCA2;
    static constexpr uint16_t kPortCount = 2;
    // Status bits and states.
    static constexpr uint8_t OBF = 0x01;
    static constexpr uint8_t IBF = 0x02;
    static constexpr uint8_t SMS_ATN = 0x04;
    static constexpr uint8_t CD = 0x08;
    static constexpr uint8_t kIdle = 0x00;
    static constexpr uint8_t kRead = 0x40;
    static constexpr uint8_t kWrite = 0x80;
    static constexpr uint8_t kError = 0xC0;
    // Control codes.
    static constexpr uint8_t GET_STATUS_ABORT = 0x60;
    static constexpr uint8_t WRITE_START = 0x61;
    static constexpr uint8_t WRITE_END = 0x62;
    static constexpr uint8_t READ = 0x68;

    explicit KcsInterface(BmcFront* front) : front_(front) {}
    uint8_t Read(uint16_t offset) override;
    void Write(uint16_t offset, uint8_t value) override;

  private:
    enum class Phase { kIdle, kWriting, kLastByte, kReading, kError };
    void Command(uint8_t code);
    void Data(uint8_t value);
    uint8_t State();
    void Output(uint8_t byte);

    BmcFront* front_;
    std::mutex mutex_;
    Phase phase_ = Phase::kIdle;
    std::vector<uint8_t> request_;
    IpmiMessage reply_;
    size_t replyIndex_ = 0;
    uint64_t readyAt_ = 0;
    uint8_t output_ = 0;
    bool obf_ = false;
    bool loaded_ = false;  // the first reply byte is in the output register
    bool lastWasCommand_ = false;
    bool errorStrict_ = false;
    BusyCounter busy_;
};

// BT: control at +0, buffer at +1.
class BtInterface : public PortDevice {
  public:
    static constexpr uint16_t kBase = 0xE4;
    static constexpr uint16_t kPortCount = 2;
    static constexpr uint8_t CLR_WR_PTR = 0x01;
    static constexpr uint8_t CLR_RD_PTR = 0x02;
    static constexpr uint8_t H2B_ATN = 0x04;
    static constexpr uint8_t B2H_ATN = 0x08;
    static constexpr uint8_t SMS_ATN = 0x10;
    static constexpr uint8_t H_BUSY = 0x40;
    static constexpr uint8_t B_BUSY = 0x80;

    explicit BtInterface(BmcFront* front) : front_(front) {}
    uint8_t Read(uint16_t offset) override;
    void Write(uint16_t offset, uint8_t value) override;

  private:
    void TakeRequest();

    BmcFront* front_;
    std::mutex mutex_;
    std::array<uint8_t, 256> in_{};
    std::array<uint8_t, 256> out_{};
    size_t writePtr_ = 0;
    size_t readPtr_ = 0;
    bool hBusy_ = false;
    bool replyPending_ = false;
    uint64_t readyAt_ = 0;
    BusyCounter busy_;
};

// SMIC: data at +0, control (write) / status (read) at +1, flags at +2.
class SmicInterface : public PortDevice {
  public:
    static constexpr uint16_t kBase = 0xCA9;
    static constexpr uint16_t kPortCount = 3;
    static constexpr uint8_t BUSY = 0x01;
    static constexpr uint8_t SMS_ATN = 0x04;
    static constexpr uint8_t TX_DATA_RDY = 0x40;
    static constexpr uint8_t RX_DATA_RDY = 0x80;
    // Control codes and the status codes that answer them.
    static constexpr uint8_t GET_STATUS = 0x40;
    static constexpr uint8_t WR_START = 0x41;
    static constexpr uint8_t WR_NEXT = 0x42;
    static constexpr uint8_t WR_END = 0x43;
    static constexpr uint8_t RD_START = 0x44;
    static constexpr uint8_t RD_NEXT = 0x45;
    static constexpr uint8_t RD_END = 0x46;
    static constexpr uint8_t READY = 0xC0;
    static constexpr uint8_t ST_WR_START = 0xC1;
    static constexpr uint8_t ST_WR_NEXT = 0xC2;
    static constexpr uint8_t ST_WR_END = 0xC3;
    static constexpr uint8_t ST_RD_START = 0xC4;
    static constexpr uint8_t ST_RD_NEXT = 0xC5;
    static constexpr uint8_t ST_RD_END = 0xC6;
    static constexpr uint8_t ERR_SEQUENCE = 0xD0;

    explicit SmicInterface(BmcFront* front) : front_(front) {}
    uint8_t Read(uint16_t offset) override;
    void Write(uint16_t offset, uint8_t value) override;

  private:
    void Execute();
    bool ReplyReady();
    void NextReplyByte(uint8_t firstStatus);

    BmcFront* front_;
    std::mutex mutex_;
    uint8_t control_ = 0;
    uint8_t dataIn_ = 0;
    uint8_t dataOut_ = 0;
    uint8_t status_ = READY;
    bool busyFlag_ = false;
    std::vector<uint8_t> request_;
    IpmiMessage reply_;
    size_t replyIndex_ = 0;
    size_t consumed_ = 0;    // reply bytes the host has read
    bool outFresh_ = false;  // the data register holds a byte not yet read
    bool replyPending_ = false;
    uint64_t readyAt_ = 0;
    BusyCounter busy_;
};

// One sensor of the model BMC's table: which SMBus register it reads.
struct BmcSensor {
    uint8_t number;
    uint8_t channel;
    uint8_t address7;
    uint8_t reg;
};

// The model BMC: sensors from its table, the event log, the watchdog on
// the board clock.
class ModelBmc : public BmcBackEnd {
  public:
    static constexpr int kDefaultSelEntries = 64;

    ModelBmc(Smbus* smbus, Clock* clock, std::vector<BmcSensor> sensors, int selEntries);
    IpmiMessage Exchange(const IpmiMessage& request) override;
    WatchdogTimer* watchdog() override { return &watchdog_; }
    void SetKnobs(BmcKnobs* knobs) { knobs_ = knobs; }

    // The log as it stands, for tests.
    size_t SelCount();
    void FillSel();  // adds entries until the log is full

  private:
    struct SelEntry {
        uint16_t id;
        std::array<uint8_t, ipmi::kSelRecordBytes> bytes;
    };
    IpmiMessage Sensor(const IpmiMessage& request);
    IpmiMessage Storage(const IpmiMessage& request);
    IpmiMessage App(const IpmiMessage& request);
    bool ReservationOk(const IpmiMessage& request, size_t at);
    uint16_t AddEntry(const uint8_t* bytes);

    Smbus* smbus_;
    Clock* clock_;
    std::vector<BmcSensor> sensors_;
    BmcKnobs* knobs_ = nullptr;
    std::mutex mutex_;
    size_t selCapacity_;
    std::deque<SelEntry> sel_;
    uint16_t nextId_ = 1;
    uint16_t reservation_ = 0;
    uint32_t selTimeBase_ = 0;
    uint64_t selTimeSetAt_ = 0;
    uint32_t addTime_ = 0;
    uint32_t eraseTime_ = 0;

    WatchdogTimer watchdog_;
    bool watchdogSet_ = false;
    uint8_t timerUse_ = 0;
    uint8_t action_ = 0;
    uint8_t pretimeout_ = 0;
    uint8_t expirationFlags_ = 0;
    uint16_t initialCount_ = 0;
};

// The sensors of the boards this system knows: the BMC reads the board
// monitor, the second monitor and the CPU sensors on channel 0.
const std::vector<BmcSensor>& DefaultBmcSensors();

// The whole controller as a chip on the board: one interface, the front,
// the model back end (or another one put in its place).
class Bmc : public Chip {
  public:
    enum class Interface { kKcs, kBt, kSmic };
    Bmc(Interface interface, Smbus* smbus, Clock* clock, int selEntries);

    void Reset() override {}
    PortDevice* port() { return port_.get(); }
    uint16_t base() const;
    uint16_t portCount() const;
    BmcFront& front() { return front_; }
    ModelBmc& model() { return model_; }
    WatchdogTimer* Watchdog() override;

  private:
    Interface interface_;
    ModelBmc model_;
    BmcFront front_;
    std::unique_ptr<PortDevice> port_;
};

}  // namespace qarn::sim
