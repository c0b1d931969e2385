/*
 * Routes each simulated SMBus transfer to the device at its channel and address, and presents that
 * bus to a driver as a register-level host controller. The typed bus methods pack their arguments
 * and a small callback into Run, which picks the channel, finds the device, applies any silencing
 * and logs the result under the bus lock. SmbusHost gathers address, command and data from
 * register writes, performs the transfer as soon as START is accepted, and keeps the outcome
 * aside. Finish, called at the head of both register accessors, publishes that outcome once the
 * clock reaches its time.
 */
#include "sim/smbus.h"

#include <algorithm>

namespace qarn::sim {

// The bus keeps the plain pointer and never deletes it, so a device must be detached before it is
// destroyed. Attaching the same device twice at one place still returns true.
bool Smbus::Attach(int channel, uint8_t address7, SmbusDevice* device) {
    std::lock_guard lock(mutex_);
    // The trunk is a key of its own: a device on channel 0 and one on the trunk can share an
    // address without this returning false.
    SmbusDevice*& held = devices_[{channel, static_cast<uint8_t>(address7 & 0x7F)}];
    const bool free = held == nullptr || held == device;
    held = device;
    return free;
}

// Drops the device from every place it was attached at. Silence entries belong to the address, not
// the device, so they stay for whatever is attached there next.
void Smbus::Detach(SmbusDevice* device) {
    std::lock_guard lock(mutex_);
    std::erase_if(devices_, [device](const auto& entry) { return entry.second == device; });
}

void Smbus::SetChannelSource(std::function<int()> source) {
    std::lock_guard lock(mutex_);
    channelSource_ = std::move(source);
}

int Smbus::Channel() {
    std::lock_guard lock(mutex_);
    // The source runs under the bus lock at each call, so the answer follows the pins as they are
    // now.
    return channelSource_ ? channelSource_() : 0;
}

SmbusDevice* Smbus::DeviceAt(int channel, uint8_t address7) {
    std::lock_guard lock(mutex_);
    return Find(channel, address7);
}

// Takes no lock itself; DeviceAt and Run hold it. The exact channel is tried first, so a device
// there hides a trunk device with the same address.
SmbusDevice* Smbus::Find(int channel, uint8_t address7) {
    auto it = devices_.find({channel, address7});
    if (it == devices_.end())
        it = devices_.find({kSmbusTrunk, address7});
    return it == devices_.end() ? nullptr : it->second;
}

void Smbus::Silence(int channel, uint8_t address7, int transfers, int fromRegister) {
    std::lock_guard lock(mutex_);
    std::pair<int, uint8_t> key{channel, static_cast<uint8_t>(address7 & 0x7F)};
    // With no count and no register limit left the entry would silence nothing, so it is removed.
    // Otherwise the new setting replaces the old one, including any count still running.
    if (transfers <= 0 && fromRegister >= kNoRegister)
        silenced_.erase(key);
    else
        silenced_[key] = {transfers, fromRegister};
}

// Decides whether a present device must stay mute, and uses up one counted transfer when it does.
// Lookup goes from channel to trunk as in Find, so silencing the trunk address affects each
// channel without an entry of its own.
bool Smbus::Silent(int channel, uint8_t address7, SmbusProtocol protocol, uint8_t command) {
    auto it = silenced_.find({channel, address7});
    if (it == silenced_.end())
        it = silenced_.find({kSmbusTrunk, address7});
    if (it == silenced_.end())
        return false;
    // The count comes before the register limit: with {2, 0x40} two transfers of any protocol
    // fail, then only those to registers 0x40 and up.
    if (it->second.transfers > 0) {
        --it->second.transfers;
        return true;
    }
    // Quick, send byte and receive byte carry no register number, so the limit cannot apply to
    // them. The default of 256 is above any 8-bit command and never matches.
    bool registered = protocol != SmbusProtocol::kQuick && protocol != SmbusProtocol::kSendByte &&
                      protocol != SmbusProtocol::kReceiveByte;
    return registered && command >= it->second.fromRegister;
}

// One transfer: finds the device on the selected channel and lets `call`
// talk to it; `data` carries the written value in and the read value out.
bool Smbus::Run(uint8_t address7, SmbusProtocol protocol, uint8_t command, uint16_t* data,
                const std::function<bool(SmbusDevice&, uint16_t*)>& call, int channel) {
    // Held through the device's callback too, so lookup, transfer and log entry are one step to
    // other threads. A transfer the device starts itself is logged before the one that caused it.
    std::lock_guard lock(mutex_);
    if (channel == kSelectedChannel)
        channel = channelSource_ ? channelSource_() : 0;
    SmbusDevice* device = Find(channel, address7);
    // Asked only when a device was found, so transfers to an empty address do not use up the
    // silence count. A silenced device is never called and keeps its state.
    if (device && Silent(channel, address7, protocol, command))
        device = nullptr;
    // The callback works on a copy, so a device that writes a value and then refuses cannot change
    // the caller's data.
    uint16_t value = *data;
    bool ack = device && call(*device, &value);
    if (ack)
        *data = value;
    if (trace_)
        traceLog_.push_back({channel, address7, protocol, command, ack ? value : *data, ack});
    return ack;
}

// The direction is also passed as the data, so a quick read shows as 1 in the trace and a quick
// write as 0.
bool Smbus::Quick(uint8_t address7, bool read) {
    uint16_t data = read;
    return Run(address7, SmbusProtocol::kQuick, 0, &data,
               [read](SmbusDevice& d, uint16_t*) { return d.Quick(read); });
}

bool Smbus::SendByte(uint8_t address7, uint8_t value) {
    uint16_t data = value;
    return Run(address7, SmbusProtocol::kSendByte, 0, &data,
               [value](SmbusDevice& d, uint16_t*) { return d.SendByte(value); });
}

// The device fills a byte while Run carries 16 bits, so the callback widens it and the cast below
// loses nothing. Without an acknowledge *value is left as it was.
bool Smbus::ReceiveByte(uint8_t address7, uint8_t* value) {
    uint16_t data = 0;
    bool ack =
        Run(address7, SmbusProtocol::kReceiveByte, 0, &data, [](SmbusDevice& d, uint16_t* v) {
            uint8_t byte = 0;
            bool ok = d.ReceiveByte(&byte);
            *v = byte;
            return ok;
        });
    if (ack)
        *value = static_cast<uint8_t>(data);
    return ack;
}

bool Smbus::WriteByteData(uint8_t address7, uint8_t command, uint8_t value) {
    uint16_t data = value;
    return Run(address7, SmbusProtocol::kWriteByteData, command, &data,
               [=](SmbusDevice& d, uint16_t*) { return d.WriteByteData(command, value); });
}

bool Smbus::ReadByteData(uint8_t address7, uint8_t command, uint8_t* value) {
    uint16_t data = 0;
    bool ack = Run(address7, SmbusProtocol::kReadByteData, command, &data,
                   [command](SmbusDevice& d, uint16_t* v) {
                       uint8_t byte = 0;
                       bool ok = d.ReadByteData(command, &byte);
                       *v = byte;
                       return ok;
                   });
    if (ack)
        *value = static_cast<uint8_t>(data);
    return ack;
}

// Same as ReadByteData except that the explicit channel keeps Run from asking the channel source.
// A trunk device still answers here.
bool Smbus::ReadByteDataOn(int channel, uint8_t address7, uint8_t command, uint8_t* value) {
    uint16_t data = 0;
    bool ack = Run(
        address7, SmbusProtocol::kReadByteData, command, &data,
        [command](SmbusDevice& d, uint16_t* v) {
            uint8_t byte = 0;
            bool ok = d.ReadByteData(command, &byte);
            *v = byte;
            return ok;
        },
        channel);
    if (ack)
        *value = static_cast<uint8_t>(data);
    return ack;
}

bool Smbus::WriteByteDataOn(int channel, uint8_t address7, uint8_t command, uint8_t value) {
    uint16_t data = value;
    return Run(
        address7, SmbusProtocol::kWriteByteData, command, &data,
        [=](SmbusDevice& d, uint16_t*) { return d.WriteByteData(command, value); }, channel);
}

bool Smbus::ReceiveByteOn(int channel, uint8_t address7, uint8_t* value) {
    uint16_t data = 0;
    bool ack = Run(
        address7, SmbusProtocol::kReceiveByte, 0, &data,
        [](SmbusDevice& d, uint16_t* v) {
            uint8_t byte = 0;
            bool ok = d.ReceiveByte(&byte);
            *v = byte;
            return ok;
        },
        channel);
    if (ack)
        *value = static_cast<uint8_t>(data);
    return ack;
}

bool Smbus::SendByteOn(int channel, uint8_t address7, uint8_t value) {
    uint16_t data = value;
    return Run(
        address7, SmbusProtocol::kSendByte, 0, &data,
        [value](SmbusDevice& d, uint16_t*) { return d.SendByte(value); }, channel);
}

bool Smbus::WriteWordData(uint8_t address7, uint8_t command, uint16_t value) {
    uint16_t data = value;
    return Run(address7, SmbusProtocol::kWriteWordData, command, &data,
               [=](SmbusDevice& d, uint16_t*) { return d.WriteWordData(command, value); });
}

// The caller's word goes straight to Run, which changes it only on an acknowledge; a failed read
// is therefore traced with whatever the word held before.
bool Smbus::ReadWordData(uint8_t address7, uint8_t command, uint16_t* value) {
    return Run(address7, SmbusProtocol::kReadWordData, command, value,
               [command](SmbusDevice& d, uint16_t* v) { return d.ReadWordData(command, v); });
}

bool Smbus::ProcessCall(uint8_t address7, uint8_t command, uint16_t* value) {
    return Run(address7, SmbusProtocol::kProcessCall, command, value,
               [command](SmbusDevice& d, uint16_t* v) {
                   // A device has no process call of its own: it is a word write followed by a
                   // word read of the same command. Both run inside one Run, so they count and
                   // trace as one transfer.
                   return d.WriteWordData(command, *v) && d.ReadWordData(command, v);
               });
}

void Smbus::SetTrace(bool on) {
    std::lock_guard lock(mutex_);
    trace_ = on;
    // Switching off discards transfers not yet taken; switching on keeps those already logged.
    if (!on)
        traceLog_.clear();
}

std::vector<SmbusTransfer> Smbus::TakeTrace() {
    std::lock_guard lock(mutex_);
    std::vector<SmbusTransfer> out;
    // The swap empties the log as it hands it over, so each transfer is returned once and tracing
    // goes on.
    out.swap(traceLog_);
    return out;
}

SmbusHost::SmbusHost(Smbus* bus, Clock* clock) : bus_(bus), clock_(clock) {}

// Negative values count as 0. A running transfer keeps its end time, because Start has already
// worked it out.
void SmbusHost::SetBusyTicks(long ticks) {
    busyTicks_ = ticks < 0 ? 0 : ticks;
}

// Drops a running transfer's result, though the device has already seen the transfer. The busy
// time is a setting and survives.
void SmbusHost::Reset() {
    status_ = control_ = command_ = address_ = data0_ = data1_ = 0;
    std::fill(std::begin(other_), std::end(other_), 0);
    doneAt_ = 0;
    doneStatus_ = 0;
    doneHasData_ = false;
}

// The transfer's outcome becomes visible only once its busy time is over.
void SmbusHost::Finish() {
    if (!Busy() || clock_->Jiffies() < doneAt_)
        return;
    // Result bits are added to those already there, so an old INTR stays until the driver clears
    // it.
    status_ = static_cast<uint8_t>((status_ & ~HOST_BUSY) | doneStatus_);
    if (doneHasData_) {
        data0_ = doneData0_;
        data1_ = doneData1_;
    }
}

// The device is reached here, at once; the busy time only delays what the driver sees. Registers
// are read now, so later writes to them cannot alter this transfer.
void SmbusHost::Start(uint8_t control) {
    // Bit 0 of the address register is the direction: 0x5B means a read from 0x2D.
    uint8_t address7 = address_ >> 1;
    bool read = (address_ & 0x01) != 0;
    bool ack = false;
    uint8_t byte = 0;
    uint16_t word = 0;
    doneHasData_ = false;
    switch (control & SMB_CMD_MASK) {
        case SMB_QUICK:
            ack = bus_->Quick(address7, read);
            break;
        case SMB_BYTE:
            // The byte protocol sends the command register as the data byte.
            if (read) {
                ack = bus_->ReceiveByte(address7, &byte);
                doneHasData_ = ack;
                doneData0_ = byte;
                // Finish copies both data bytes, so a byte read passes the second one through
                // unchanged.
                doneData1_ = data1_;
            } else {
                ack = bus_->SendByte(address7, command_);
            }
            break;
        case SMB_BYTE_DATA:
            if (read) {
                ack = bus_->ReadByteData(address7, command_, &byte);
                doneHasData_ = ack;
                doneData0_ = byte;
                doneData1_ = data1_;
            } else {
                ack = bus_->WriteByteData(address7, command_, data0_);
            }
            break;
        case SMB_WORD_DATA:
            if (read) {
                ack = bus_->ReadWordData(address7, command_, &word);
                doneHasData_ = ack;
                // The low byte travels in HST_D0: 0x1234 gives 0x34 there and 0x12 in HST_D1.
                doneData0_ = static_cast<uint8_t>(word);
                doneData1_ = static_cast<uint8_t>(word >> 8);
            } else {
                ack = bus_->WriteWordData(address7, command_,
                                          static_cast<uint16_t>(data0_ | data1_ << 8));
            }
            break;
        case SMB_PROCESS_CALL:
            // The direction bit is not consulted: this protocol both writes and reads.
            word = static_cast<uint16_t>(data0_ | data1_ << 8);
            ack = bus_->ProcessCall(address7, command_, &word);
            doneHasData_ = ack;
            doneData0_ = static_cast<uint8_t>(word);
            doneData1_ = static_cast<uint8_t>(word >> 8);
            break;
        default:
            // Block and I2C protocols are not modelled: the controller
            // reports them as a device error, as it does an invalid command.
            ack = false;
            break;
    }
    doneStatus_ = ack ? INTR : DEV_ERR;
    // With 2 ticks, a START at jiffy 100 shows as finished from jiffy 102.
    doneAt_ = clock_->Jiffies() + static_cast<uint64_t>(busyTicks_.load());
    status_ |= HOST_BUSY;
    // With a busy time of 0 this completes the transfer before the START write returns.
    Finish();
}

uint8_t SmbusHost::Read(uint16_t offset) {
    Finish();
    switch (offset) {
        case HST_STS: {
            uint8_t value = status_;
            // INUSE is a semaphore: reading it sets it for the next reader.
            status_ |= INUSE_STS;
            return value;
        }
        case HST_CNT:
            return control_;  // START is never stored: it reads as 0
        case HST_CMD:
            return command_;
        case XMIT_SLVA:
            return address_;
        case HST_D0:
            return data0_;
        case HST_D1:
            return data1_;
        default:
            return offset < kPortCount ? other_[offset] : 0xFF;
    }
}

void SmbusHost::Write(uint16_t offset, uint8_t value) {
    // Settles an elapsed transfer first, so the busy checks below see it as over and a late KILL
    // cannot discard its result.
    Finish();
    switch (offset) {
        case HST_STS:
            // Ones clear, zeros keep: writing 0x02 to 0x42 leaves 0x40. HOST_BUSY is masked out,
            // so a driver writing 0xFF cannot end a transfer.
            status_ = static_cast<uint8_t>(status_ & ~(value & ~HOST_BUSY));
            break;
        case HST_CNT:
            control_ = static_cast<uint8_t>(value & ~START);
            if ((value & KILL) && Busy()) {
                // The transfer already reached the device; only its result
                // is thrown away.
                status_ = static_cast<uint8_t>((status_ & ~HOST_BUSY) | FAILED);
                break;
            }
            // START is ignored while a transfer runs, and KILL in the same write wins over it.
            if ((value & START) && !Busy() && !(value & KILL))
                Start(value);
            break;
        case HST_CMD:
            command_ = value;
            break;
        case XMIT_SLVA:
            address_ = value;
            break;
        case HST_D0:
            data0_ = value;
            break;
        case HST_D1:
            data1_ = value;
            break;
        default:
            if (offset < kPortCount)
                other_[offset] = value;
            break;
    }
}

}  // namespace qarn::sim
