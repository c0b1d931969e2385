// The simulated system management bus: devices keyed by multiplexer channel
// and 7-bit address, and the chipset's host controller that drives it from
// I/O ports. A device that is not there does not acknowledge.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "kernel/clock.h"
#include "sim/chip.h"
#include "sim/port_bus.h"

namespace qarn::sim {

// One device on the bus. Every call returns false when the device does not
// acknowledge (its address, or the protocol or register it was asked for).
class SmbusDevice {
  public:
    virtual ~SmbusDevice() = default;
    virtual bool Quick(bool /*read*/) { return true; }
    virtual bool SendByte(uint8_t /*value*/) { return false; }
    virtual bool ReceiveByte(uint8_t* /*value*/) { return false; }
    virtual bool WriteByteData(uint8_t /*command*/, uint8_t /*value*/) { return false; }
    virtual bool ReadByteData(uint8_t /*command*/, uint8_t* /*value*/) { return false; }
    virtual bool WriteWordData(uint8_t /*command*/, uint16_t /*value*/) { return false; }
    virtual bool ReadWordData(uint8_t /*command*/, uint16_t* /*value*/) { return false; }
};

enum class SmbusProtocol : uint8_t {
    kQuick,
    kSendByte,
    kReceiveByte,
    kWriteByteData,
    kReadByteData,
    kWriteWordData,
    kReadWordData,
    kProcessCall,
};

// One transfer as the bus saw it, for tests that assert a sequence.
struct SmbusTransfer {
    int channel;
    uint8_t address;  // 7-bit
    SmbusProtocol protocol;
    uint8_t command;
    uint16_t data;  // written, or read when acknowledged
    bool ack;

    bool operator==(const SmbusTransfer&) const = default;
};

// A device attached here sits before the multiplexer and answers on every
// channel.
inline constexpr int kSmbusTrunk = -1;

class Smbus {
  public:
    // false when another device already answered there; the new one does
    // from now on.
    bool Attach(int channel, uint8_t address7, SmbusDevice* device);
    void Detach(SmbusDevice* device);
    // The device that answers at that place (or on the trunk), or null.
    SmbusDevice* DeviceAt(int channel, uint8_t address7);

    // The multiplexer's selected channel comes from pins somewhere else on
    // the board; without a source every transfer goes to channel 0.
    void SetChannelSource(std::function<int()> source);
    int Channel();

    bool Quick(uint8_t address7, bool read);
    bool SendByte(uint8_t address7, uint8_t value);
    bool ReceiveByte(uint8_t address7, uint8_t* value);
    bool WriteByteData(uint8_t address7, uint8_t command, uint8_t value);
    bool ReadByteData(uint8_t address7, uint8_t command, uint8_t* value);
    bool WriteWordData(uint8_t address7, uint8_t command, uint16_t value);
    bool ReadWordData(uint8_t address7, uint8_t command, uint16_t* value);
    // Process call: writes a word and reads the device's word answer.
    bool ProcessCall(uint8_t address7, uint8_t command, uint16_t* value);
    // A byte on a given channel, past the multiplexer: a controller with
    // its own private buses (the BMC) reaches each directly.
    bool ReadByteDataOn(int channel, uint8_t address7, uint8_t command, uint8_t* value);
    bool WriteByteDataOn(int channel, uint8_t address7, uint8_t command, uint8_t value);
    bool ReceiveByteOn(int channel, uint8_t address7, uint8_t* value);
    bool SendByteOn(int channel, uint8_t address7, uint8_t value);

    void SetTrace(bool on);
    std::vector<SmbusTransfer> TakeTrace();

    // Test switch: the device at (channel, address7) does not acknowledge
    // its next `transfers` transfers, and from then on no byte or word
    // transfer to a register at or above `fromRegister` (256: none).
    // Silence(channel, address7, 0) makes it answer again.
    void Silence(int channel, uint8_t address7, int transfers, int fromRegister = kNoRegister);
    static constexpr int kNoRegister = 256;

  private:
    struct Silenced {
        int transfers;
        int fromRegister;
    };
    SmbusDevice* Find(int channel, uint8_t address7);
    bool Silent(int channel, uint8_t address7, SmbusProtocol protocol, uint8_t command);
    bool Run(uint8_t address7, SmbusProtocol protocol, uint8_t command, uint16_t* data,
             const std::function<bool(SmbusDevice&, uint16_t*)>& call,
             int channel = kSelectedChannel);
    static constexpr int kSelectedChannel = -2;  // the multiplexer's

    // Recursive so that a device may start a transfer of its own (a bridge).
    std::recursive_mutex mutex_;
    std::map<std::pair<int, uint8_t>, SmbusDevice*> devices_;
    std::function<int()> channelSource_;
    std::map<std::pair<int, uint8_t>, Silenced> silenced_;
    bool trace_ = false;
    std::vector<SmbusTransfer> traceLog_;
};

// The chipset's SMBus host controller in the ICH register layout. A transfer
// runs on the bus when START is written; its outcome shows in the status
// register once the busy time has passed on the clock.
class SmbusHost : public Chip, public PortDevice {
  public:
    static constexpr uint16_t kDefaultBase = 0xE800;
    static constexpr uint16_t kPortCount = 16;

    // Register offsets.
    static constexpr uint16_t HST_STS = 0x00;
    static constexpr uint16_t HST_CNT = 0x02;
    static constexpr uint16_t HST_CMD = 0x03;
    static constexpr uint16_t XMIT_SLVA = 0x04;
    static constexpr uint16_t HST_D0 = 0x05;
    static constexpr uint16_t HST_D1 = 0x06;

    // HST_STS bits; all but HOST_BUSY are cleared by writing 1.
    static constexpr uint8_t HOST_BUSY = 0x01;
    static constexpr uint8_t INTR = 0x02;
    static constexpr uint8_t DEV_ERR = 0x04;
    static constexpr uint8_t BUS_ERR = 0x08;
    static constexpr uint8_t FAILED = 0x10;
    static constexpr uint8_t SMBALERT_STS = 0x20;
    static constexpr uint8_t INUSE_STS = 0x40;
    static constexpr uint8_t BYTE_DONE_STS = 0x80;

    // HST_CNT bits and the protocol field (bits 2-4).
    static constexpr uint8_t INTREN = 0x01;
    static constexpr uint8_t KILL = 0x02;
    static constexpr uint8_t START = 0x40;
    static constexpr uint8_t SMB_CMD_MASK = 0x1C;
    static constexpr uint8_t SMB_QUICK = 0x00;
    static constexpr uint8_t SMB_BYTE = 0x04;
    static constexpr uint8_t SMB_BYTE_DATA = 0x08;
    static constexpr uint8_t SMB_WORD_DATA = 0x0C;
    static constexpr uint8_t SMB_PROCESS_CALL = 0x10;

    SmbusHost(Smbus* bus, Clock* clock);

    // Ticks from START until the transfer shows as finished (0: at once).
    void SetBusyTicks(long ticks);
    void Reset() override;

    uint8_t Read(uint16_t offset) override;
    void Write(uint16_t offset, uint8_t value) override;

  private:
    void Start(uint8_t control);
    void Finish();
    bool Busy() const { return (status_ & HOST_BUSY) != 0; }

    Smbus* bus_;
    Clock* clock_;
    std::atomic<long> busyTicks_{0};

    uint8_t status_ = 0;
    uint8_t control_ = 0;
    uint8_t command_ = 0;
    uint8_t address_ = 0;
    uint8_t data0_ = 0;
    uint8_t data1_ = 0;
    uint8_t other_[kPortCount] = {};

    // The outcome of the running transfer, shown when the busy time ends.
    uint64_t doneAt_ = 0;
    uint8_t doneStatus_ = 0;
    bool doneHasData_ = false;
    uint8_t doneData0_ = 0;
    uint8_t doneData1_ = 0;
};

}  // namespace qarn::sim
