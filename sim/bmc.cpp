/*
 * Models a baseboard management controller from the host's port accesses down to sensor, event log
 * and watchdog commands. An interface machine collects request bytes from register writes and
 * passes the finished message to BmcFront::Exchange, which answers I2C pass-through requests
 * itself, gives the rest to the back end and then applies the fault settings. The machine keeps
 * the reply and its ready tick, and later register reads hand it out byte by byte. Each interface
 * holds its own mutex through the exchange; the front locks only to record the request and copy
 * the settings, and the model locks its log and watchdog state separately.
 */
#include "sim/bmc.h"

#include <algorithm>

namespace qarn::sim {

namespace ipmi {

// Setting bit 2 of the first byte adds one to the NetFn and leaves the LUN alone: 0x18 (NetFn 6)
// becomes 0x1C (NetFn 7). Missing request bytes count as 0, so the result has at least three bytes
// even for an empty request.
IpmiMessage Reply(const IpmiMessage& request, uint8_t cc, std::vector<uint8_t> data) {
    IpmiMessage reply;
    reply.reserve(3 + data.size());
    reply.push_back(static_cast<uint8_t>(request.empty() ? 0 : request[0] | 0x04));
    reply.push_back(static_cast<uint8_t>(request.size() > 1 ? request[1] : 0));
    reply.push_back(cc);
    for (uint8_t b : data) reply.push_back(b);
    return reply;
}

}  // namespace ipmi

using namespace ipmi;

namespace {

// The low two bits of the first byte are the LUN, so 0x28 gives NetFn 0x0A.
uint8_t NetFn(const IpmiMessage& m) {
    return m.empty() ? 0 : static_cast<uint8_t>(m[0] >> 2);
}

uint8_t Command(const IpmiMessage& m) {
    return m.size() > 1 ? m[1] : 0;
}

// Low byte first: 0x58, 0x02 gives 0x0258, or 600. There is no bounds check, so callers must first
// make sure the message reaches byte at + 1.
uint16_t Word(const IpmiMessage& m, size_t at) {
    return static_cast<uint16_t>(m[at] | m[at + 1] << 8);
}

std::vector<uint8_t> Le16(uint16_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
}

void AppendLe32(std::vector<uint8_t>* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Watchdog counts are in units of 100 ms, and this converts them to and from board ticks.
constexpr long kTicksPer100ms = HZ / 10;
constexpr uint8_t kExpanderFirst = 0x20;  // 7-bit addresses of the expanders
constexpr uint8_t kExpanderLast = 0x27;

}  // namespace

// --- front ---

IpmiMessage BmcFront::Exchange(const IpmiMessage& request, uint64_t* readyAt) {
    BmcKnobs knobs;
    {
        std::lock_guard lock(mutex_);
        // Recorded before any check, so tests also see requests that are too short or get no
        // reply.
        requests_.push_back(request);
        // One copy serves the whole exchange, so a setting changed while the back end works cannot
        // apply to half of a reply.
        knobs = knobs_;
    }
    IpmiMessage reply;
    if (request.size() < 2)
        reply = {};
    else if (NetFn(request) == kNetFnOem && Command(request) == kCmdOemI2c)
        reply = OemI2c(request);
    else if (backEnd_)
        reply = backEnd_->Exchange(request);
    // The command has already run by now. A silent BMC still adds log entries or starts the
    // watchdog; only the answer is lost.
    if (knobs.silent)
        reply.clear();
    // The faults below rewrite bytes 0 to 2, so they apply only to a reply with a full header. An
    // empty reply stays empty.
    if (reply.size() >= 3) {
        if (knobs.completionCode >= 0)
            reply[2] = static_cast<uint8_t>(knobs.completionCode);
        if (knobs.wrongNetFn)
            reply[0] = request[0];  // the request's NetFn, not the response's
        if (knobs.wrongCommand)
            reply[1] = static_cast<uint8_t>(request[1] ^ 0x01);
        // Comes last because a cut may remove the bytes changed above. The cut is capped at the
        // reply's size: -6 on a 4-byte reply leaves nothing, which the interfaces treat as no
        // reply.
        if (knobs.lengthChange > 0)
            reply.insert(reply.end(), static_cast<size_t>(knobs.lengthChange), 0);
        else if (knobs.lengthChange < 0)
            reply.resize(reply.size() -
                         std::min(reply.size(), static_cast<size_t>(-knobs.lengthChange)));
    }
    *readyAt = clock_->Jiffies() + static_cast<uint64_t>(std::max(0L, knobs.delayTicks));
    return reply;
}

// Empties the record as it returns it, so each request is handed out once.
std::vector<IpmiMessage> BmcFront::TakeRequests() {
    std::lock_guard lock(mutex_);
    return std::exchange(requests_, {});
}

// Data: bus id (private bus n as (n << 1) | 1), device address (bit 0 set
// for a read), register, and for a write the value.
IpmiMessage BmcFront::OemI2c(const IpmiMessage& request) {
    if (request.size() < 5)
        return Reply(request, kCcLengthInvalid);
    // Bus id 0x05 selects channel 2. Device address 0x5B means 7-bit address 0x2D with the read
    // bit set.
    int channel = (request[2] >> 1) & 0x07;
    uint8_t address7 = static_cast<uint8_t>(request[3] >> 1);
    uint8_t reg = request[4];
    bool read = (request[3] & 1) != 0;
    // The firmware knows the board's PCF8574-type expanders take no command
    // byte: it reads and writes them as plain bytes.
    bool plain = address7 >= kExpanderFirst && address7 <= kExpanderLast;
    // A read needs the register byte even for an expander, where it is ignored. A device that does
    // not acknowledge gives kCcI2cNak and no data.
    if (read) {
        uint8_t value = 0;
        bool ack = plain ? smbus_->ReceiveByteOn(channel, address7, &value)
                         : smbus_->ReadByteDataOn(channel, address7, reg, &value);
        if (!ack)
            return Reply(request, kCcI2cNak);
        return Reply(request, kCcOk, {value});
    }
    // Only a write carries a sixth byte, so this length check has to wait until the direction is
    // known.
    if (request.size() < 6)
        return Reply(request, kCcLengthInvalid);
    bool ack = plain ? smbus_->SendByteOn(channel, address7, request[5])
                     : smbus_->WriteByteDataOn(channel, address7, reg, request[5]);
    if (!ack)
        return Reply(request, kCcI2cNak);
    return Reply(request, kCcOk);
}

// --- KCS ---

uint8_t KcsInterface::State() {
    // Works out the state bits for a status read, and also puts the first reply byte into the
    // output register once the reply is due. The caller must hold mutex_. An empty reply never
    // becomes due, so the host keeps seeing WRITE until it aborts or starts again.
    switch (phase_) {
        case Phase::kIdle:
            return kIdle;
        case Phase::kWriting:
        case Phase::kLastByte:
            return kWrite;
        case Phase::kReading:
            // Still working on the request: the state stays WRITE.
            if (reply_.empty() || front_->clock()->Jiffies() < readyAt_)
                return kWrite;
            // Waits until an older unread byte has been taken, so it is not overwritten. loaded_
            // stops byte 0 from being loaded again after the host has read it and cleared obf_.
            if (replyIndex_ == 0 && !obf_ && !loaded_) {
                Output(reply_[0]);
                loaded_ = true;
            }
            return kRead;
        case Phase::kError:
            return kError;
    }
    return kError;
}

void KcsInterface::Output(uint8_t byte) {
    output_ = byte;
    obf_ = true;
}

uint8_t KcsInterface::Read(uint16_t offset) {
    std::lock_guard lock(mutex_);
    if (offset == 0) {
        // Reading the data port empties the register, but output_ keeps its value, so a second
        // read returns the same byte.
        obf_ = false;
        return output_;
    }
    // Must run before obf_ is tested: it may load the first reply byte, and the same status read
    // then shows both READ and OBF.
    uint8_t state = State();
    uint8_t status = state;
    if (obf_)
        status |= OBF;
    if (busy_.Busy())
        status |= IBF;
    if (lastWasCommand_)
        status |= CD;
    return status;
}

void KcsInterface::Write(uint16_t offset, uint8_t value) {
    std::lock_guard lock(mutex_);
    lastWasCommand_ = offset == 1;
    if (offset == 1)
        Command(value);
    else
        Data(value);
    // Armed after writes to either port. With busyReads at 3, the next three status reads show IBF
    // and the fourth does not.
    busy_.Arm(front_->knobs().busyReads);
}

void KcsInterface::Command(uint8_t code) {
    BmcKnobs& knobs = front_->knobs();
    switch (code) {
        // Accepted in any phase, and the only way out of a strict error. The request or reply in
        // progress is abandoned.
        case GET_STATUS_ABORT:
            phase_ = Phase::kIdle;
            errorStrict_ = false;
            Output(0);  // the status byte: no error
            return;
        case WRITE_START:
            // Other codes are still handled during a strict error, but a new request cannot begin.
            if (errorStrict_)
                return;  // held until the host aborts
            if (knobs.kcsError) {
                phase_ = Phase::kError;
                errorStrict_ = knobs.kcsErrorStrict;
                // The plain error happens once, so the host's next WRITE_START succeeds. A strict
                // error leaves the setting on, and a WRITE_START after the abort fails again until
                // the setting is cleared.
                if (!knobs.kcsErrorStrict)
                    knobs.kcsError = false;
                return;
            }
            phase_ = Phase::kWriting;
            // A restart in the middle of a request drops the bytes collected so far.
            request_.clear();
            return;
        case WRITE_END:
            // Announces that the next data byte is the last. Outside the write phase it is a
            // protocol error.
            phase_ = phase_ == Phase::kWriting ? Phase::kLastByte : Phase::kError;
            return;
        default:
            phase_ = Phase::kError;
            return;
    }
}

void KcsInterface::Data(uint8_t value) {
    switch (phase_) {
        case Phase::kWriting:
            request_.push_back(value);
            return;
        case Phase::kLastByte:
            request_.push_back(value);
            // The last byte completes the request, and the exchange runs inside this port write.
            // The index and loaded_ are reset with it so that State() starts at byte 0 of the new
            // reply.
            reply_ = front_->Exchange(request_, &readyAt_);
            replyIndex_ = 0;
            loaded_ = false;
            phase_ = Phase::kReading;
            return;
        case Phase::kReading:
            // During the read phase the host may write only READ, which asks for the next byte.
            // Anything else, or a READ when there is no reply, is an error.
            if (value != READ || reply_.empty()) {
                phase_ = Phase::kError;
                return;
            }
            // State() supplied byte 0, so each READ moves on first. For a 3-byte reply, two READs
            // bring bytes 1 and 2, and the third goes to idle with the dummy byte.
            if (++replyIndex_ < reply_.size()) {
                Output(reply_[replyIndex_]);
            } else {
                phase_ = Phase::kIdle;
                Output(0);  // the dummy byte that ends the read
            }
            return;
        case Phase::kIdle:
        case Phase::kError:
            return;
    }
}

// --- BT ---

uint8_t BtInterface::Read(uint16_t offset) {
    // Buffer reads advance readPtr_ and wrap after 256 bytes. Control reads use up one busy read
    // and show B2H_ATN only from the reply's ready tick on.
    std::lock_guard lock(mutex_);
    if (offset == 1)
        return out_[readPtr_++ & 0xFF];
    uint8_t control = 0;
    if (busy_.Busy())
        control |= B_BUSY;
    if (hBusy_)
        control |= H_BUSY;
    if (replyPending_ && front_->clock()->Jiffies() >= readyAt_)
        control |= B2H_ATN;
    return control;
}

void BtInterface::Write(uint16_t offset, uint8_t value) {
    std::lock_guard lock(mutex_);
    // Buffer writes do not arm the busy counter; only control writes do.
    if (offset == 1) {
        in_[writePtr_++ & 0xFF] = value;
        return;
    }
    // The bits are handled one by one, so a single control write can combine several of them.
    if (value & CLR_WR_PTR)
        writePtr_ = 0;
    if (value & CLR_RD_PTR)
        readPtr_ = 0;
    if (value & B2H_ATN)
        replyPending_ = false;  // the host acknowledges the reply
    if (value & H_BUSY)
        hBusy_ = !hBusy_;  // each 1 written toggles it
    // Comes after the acknowledgement, so a write with both bits clears the old reply's flag
    // without losing the new one.
    if (value & H2B_ATN)
        TakeRequest();
    busy_.Arm(front_->knobs().busyReads);
}

// The buffer holds the length, NetFn/LUN, sequence, command and data.
void BtInterface::TakeRequest() {
    // The length does not count itself. With 4 the buffer holds NetFn/LUN, sequence, command and
    // one data byte, and the loop copies bytes 3 and 4. Below 3 there is no command, so nothing is
    // sent.
    size_t length = in_[0];
    if (length < 3)
        return;
    IpmiMessage request{in_[1]};
    // The sequence number is not part of the message given to the front; it is kept here and
    // echoed in the reply.
    uint8_t sequence = in_[2];
    for (size_t i = 3; i <= length; ++i) request.push_back(in_[i & 0xFF]);
    IpmiMessage reply = front_->Exchange(request, &readyAt_);
    if (reply.size() < 2)
        return;  // a BMC that says nothing never raises B2H_ATN
    // The extra byte is the sequence number. A 4-byte reply gives length 5 and fills out_[1] to
    // out_[5]. The length is a single byte, so a longer reply is cut to fit 255.
    size_t n = std::min<size_t>(reply.size() + 1, 0xFF);
    out_[0] = static_cast<uint8_t>(n);
    out_[1] = reply[0];
    out_[2] = sequence;
    for (size_t i = 1; i < n - 1 && i < reply.size(); ++i) out_[i + 2] = reply[i];
    replyPending_ = true;
}

// --- SMIC ---

bool SmicInterface::ReplyReady() {
    // An empty reply is never ready, so the host sees no RX_DATA_RDY for a BMC that stays silent.
    return replyPending_ && !reply_.empty() && front_->clock()->Jiffies() >= readyAt_;
}

uint8_t SmicInterface::Read(uint16_t offset) {
    std::lock_guard lock(mutex_);
    switch (offset) {
        case 0:
            // A byte counts as consumed once, on its first read. Reading the port again returns
            // the same byte and leaves the count alone.
            if (outFresh_) {
                outFresh_ = false;
                ++consumed_;
            }
            return dataOut_;
        case 1:
            return status_;
        default: {
            uint8_t flags = 0;
            if (busyFlag_ || busy_.Busy())
                flags |= BUSY;
            else
                flags |= TX_DATA_RDY;
            // Stays set while reply bytes remain unread.
            if (ReplyReady() && consumed_ < reply_.size())
                flags |= RX_DATA_RDY;
            return flags;
        }
    }
}

void SmicInterface::Write(uint16_t offset, uint8_t value) {
    std::lock_guard lock(mutex_);
    // Data and control writes only latch their value. The host must set both before it writes
    // BUSY, which makes Execute() act on them.
    switch (offset) {
        case 0:
            dataIn_ = value;
            return;
        case 1:
            control_ = value;
            return;
        default:
            // Only BUSY can be set by the host: it hands the control code over.
            if (value & BUSY) {
                busyFlag_ = true;
                Execute();
                busyFlag_ = false;
                busy_.Arm(front_->knobs().busyReads);
            }
            return;
    }
}

void SmicInterface::Execute() {
    switch (control_) {
        case GET_STATUS:
            status_ = READY;
            return;
        case WR_START:
            // Starts a new request with the latched byte and drops any reply still waiting, so
            // RD_START fails until the new request is complete.
            request_ = {dataIn_};
            replyPending_ = false;
            status_ = ST_WR_START;
            return;
        case WR_NEXT:
            if (request_.empty()) {
                status_ = ERR_SEQUENCE;
                return;
            }
            request_.push_back(dataIn_);
            status_ = ST_WR_NEXT;
            return;
        case WR_END:
            if (request_.empty()) {
                status_ = ERR_SEQUENCE;
                return;
            }
            // The end code carries the last byte itself, so a 2-byte request is just WR_START and
            // WR_END.
            request_.push_back(dataIn_);
            reply_ = front_->Exchange(request_, &readyAt_);
            // Emptied so that a WR_NEXT or WR_END without a new WR_START gets ERR_SEQUENCE.
            request_.clear();
            replyPending_ = true;
            replyIndex_ = 0;
            consumed_ = 0;
            status_ = ST_WR_END;
            return;
        case RD_START:
            // Also refuses while the reply is delayed, so the host should wait for RX_DATA_RDY
            // first.
            if (!ReplyReady()) {
                status_ = ERR_SEQUENCE;
                return;
            }
            // Rewinds, so a second RD_START before RD_END reads the same reply again from byte 0.
            replyIndex_ = 0;
            consumed_ = 0;
            NextReplyByte(ST_RD_START);
            return;
        case RD_NEXT:
            if (!ReplyReady() || replyIndex_ >= reply_.size()) {
                status_ = ERR_SEQUENCE;
                return;
            }
            NextReplyByte(ST_RD_NEXT);
            return;
        case RD_END:
            replyPending_ = false;
            status_ = READY;
            return;
        default:
            status_ = ERR_SEQUENCE;
            return;
    }
}

// Needs replyIndex_ inside the reply, which both callers check. The last byte reports ST_RD_END in
// place of the given status: a 3-byte reply answers with ST_RD_START, ST_RD_NEXT, ST_RD_END.
void SmicInterface::NextReplyByte(uint8_t status) {
    dataOut_ = reply_[replyIndex_++];
    outFresh_ = true;
    status_ = replyIndex_ == reply_.size() ? ST_RD_END : status;
}

// --- model BMC ---

ModelBmc::ModelBmc(Smbus* smbus, Clock* clock, std::vector<BmcSensor> sensors, int selEntries)
    : smbus_(smbus),
      clock_(clock),
      sensors_(std::move(sensors)),
      selCapacity_(static_cast<size_t>(std::max(0, selEntries))),
      watchdog_(clock) {}

// Storage and App lock mutex_ themselves. Sensor does not, because its table stays unchanged after
// construction.
IpmiMessage ModelBmc::Exchange(const IpmiMessage& request) {
    switch (NetFn(request)) {
        case kNetFnSensor:
            return Sensor(request);
        case kNetFnStorage:
            return Storage(request);
        case kNetFnApp:
            return App(request);
        default:
            return Reply(request, kCcInvalidCommand);
    }
}

IpmiMessage ModelBmc::Sensor(const IpmiMessage& request) {
    if (Command(request) != kCmdGetSensorReading)
        return Reply(request, kCcInvalidCommand);
    if (request.size() < 3)
        return Reply(request, kCcLengthInvalid);
    // The first entry with the number wins, so numbers in the table should be unique.
    for (const BmcSensor& s : sensors_) {
        if (s.number != request[2])
            continue;
        uint8_t value = 0;
        constexpr uint8_t kScanningEnabled = 0xC0;
        constexpr uint8_t kUnavailable = 0x20;
        // A device that does not answer is no command failure: the code is still kCcOk, and the
        // unavailable flag tells the host to ignore the value.
        if (!smbus_->ReadByteDataOn(s.channel, s.address7, s.reg, &value))
            return Reply(request, kCcOk, {0, kScanningEnabled | kUnavailable, 0});
        return Reply(request, kCcOk, {value, kScanningEnabled, 0});
    }
    return Reply(request, kCcNotPresentRecord);
}

size_t ModelBmc::SelCount() {
    std::lock_guard lock(mutex_);
    return sel_.size();
}

void ModelBmc::FillSel() {
    std::lock_guard lock(mutex_);
    // AddEntry overwrites the first two bytes with the id, so one record can serve for every added
    // entry.
    uint8_t record[kSelRecordBytes] = {0, 0, 0x02};
    while (sel_.size() < selCapacity_) AddEntry(record);
}

// Stores a 16-byte record under the next id, whatever id the caller put into bytes 0 and 1. The
// caller must hold mutex_ and have checked the capacity.
uint16_t ModelBmc::AddEntry(const uint8_t* bytes) {
    SelEntry e{nextId_, {}};
    std::copy(bytes, bytes + kSelRecordBytes, e.bytes.begin());
    e.bytes[0] = static_cast<uint8_t>(e.id);
    e.bytes[1] = static_cast<uint8_t>(e.id >> 8);
    sel_.push_back(e);
    // Wraps from 0xFFFE to 1, since 0 and 0xFFFF stand for the first and the last entry in
    // requests.
    nextId_ = nextId_ >= 0xFFFE ? 1 : static_cast<uint16_t>(nextId_ + 1);
    addTime_ = selTimeBase_ + static_cast<uint32_t>((clock_->Jiffies() - selTimeSetAt_) / HZ);
    return e.id;
}

bool ModelBmc::ReservationOk(const IpmiMessage& request, size_t at) {
    // The fault fires once and clears itself, so a host that reserves again and retries gets
    // through.
    if (knobs_ && knobs_->lostReservation) {
        knobs_->lostReservation = false;
        return false;
    }
    // A reservation_ of 0 means none was made, so a request carrying 0 does not match by accident.
    return reservation_ != 0 && Word(request, at) == reservation_;
}

IpmiMessage ModelBmc::Storage(const IpmiMessage& request) {
    // Held for the whole command; AddEntry and ReservationOk rely on it and do not lock.
    std::lock_guard lock(mutex_);
    const size_t n = request.size();
    // The entry an id names: 0 the first, 0xFFFF the last.
    auto find = [&](uint16_t id) {
        if (sel_.empty())
            return sel_.end();
        if (id == 0)
            return sel_.begin();
        if (id == 0xFFFF)
            return sel_.end() - 1;
        return std::find_if(sel_.begin(), sel_.end(),
                            [id](const SelEntry& e) { return e.id == id; });
    };
    switch (Command(request)) {
        case kCmdGetSelInfo: {
            std::vector<uint8_t> data{0x51};
            for (uint8_t b : Le16(static_cast<uint16_t>(sel_.size()))) data.push_back(b);
            // Free space in bytes, 16 per entry: a capacity of 64 with 60 entries used gives 64.
            for (uint8_t b : Le16(static_cast<uint16_t>((selCapacity_ - sel_.size()) * 16)))
                data.push_back(b);
            AppendLe32(&data, addTime_);
            AppendLe32(&data, eraseTime_);
            data.push_back(0x02);  // reserve supported
            return Reply(request, kCcOk, data);
        }
        case kCmdReserveSel:
            // A newer reservation cancels the older one.
            reservation_ = static_cast<uint16_t>(reservation_ + 1 == 0 ? 1 : reservation_ + 1);
            return Reply(request, kCcOk, Le16(reservation_));
        case kCmdGetSelEntry: {
            if (n < 8)
                return Reply(request, kCcLengthInvalid);
            // Reading with reservation 0 is allowed. The test order also keeps such a read from
            // using up the lostReservation fault.
            if (Word(request, 2) != 0 && !ReservationOk(request, 2))
                return Reply(request, kCcReservationCancelled);
            auto it = find(Word(request, 4));
            if (it == sel_.end())
                return Reply(request, kCcNotPresentRecord);
            // The id that follows lets the host walk the log; 0xFFFF marks the end.
            uint16_t next = it + 1 == sel_.end() ? 0xFFFF : (it + 1)->id;
            // Offset and count are clamped to the record: offset 4 with count 0xFF returns 12
            // bytes, and an offset of 16 or more returns none.
            size_t offset = std::min<size_t>(request[6], kSelRecordBytes);
            size_t count = request[7] == 0xFF
                               ? kSelRecordBytes - offset
                               : std::min<size_t>(request[7], kSelRecordBytes - offset);
            std::vector<uint8_t> data = Le16(next);
            data.insert(data.end(), it->bytes.begin() + static_cast<long>(offset),
                        it->bytes.begin() + static_cast<long>(offset + count));
            return Reply(request, kCcOk, data);
        }
        case kCmdAddSelEntry:
            if (n < 2 + kSelRecordBytes)
                return Reply(request, kCcLengthInvalid);
            if (sel_.size() >= selCapacity_)
                return Reply(request, kCcOutOfSpace);
            return Reply(request, kCcOk, Le16(AddEntry(request.data() + 2)));
        case kCmdDeleteSelEntry: {
            if (n < 6)
                return Reply(request, kCcLengthInvalid);
            if (!ReservationOk(request, 2))
                return Reply(request, kCcReservationCancelled);
            auto it = find(Word(request, 4));
            if (it == sel_.end())
                return Reply(request, kCcNotPresentRecord);
            // Copied before the erase invalidates the iterator. The reply names the real id even
            // if the request said 0 or 0xFFFF.
            uint16_t id = it->id;
            sel_.erase(it);
            return Reply(request, kCcOk, Le16(id));
        }
        case kCmdClearSel: {
            if (n < 8)
                return Reply(request, kCcLengthInvalid);
            if (request[4] != 'C' || request[5] != 'L' || request[6] != 'R')
                return Reply(request, kCcInvalidField);
            if (!ReservationOk(request, 2))
                return Reply(request, kCcReservationCancelled);
            constexpr uint8_t kInitiateErase = 0xAA;
            constexpr uint8_t kEraseCompleted = 0x01;
            // Any other value only asks for progress. The erase finishes at once, so both cases
            // report it as completed.
            if (request[7] == kInitiateErase) {
                sel_.clear();
                eraseTime_ =
                    selTimeBase_ + static_cast<uint32_t>((clock_->Jiffies() - selTimeSetAt_) / HZ);
            }
            return Reply(request, kCcOk, {kEraseCompleted});
        }
        case kCmdGetSelTime: {
            std::vector<uint8_t> data;
            AppendLe32(&data, selTimeBase_ +
                                  static_cast<uint32_t>((clock_->Jiffies() - selTimeSetAt_) / HZ));
            return Reply(request, kCcOk, data);
        }
        case kCmdSetSelTime:
            if (n < 6)
                return Reply(request, kCcLengthInvalid);
            // The time arrives low byte first. Later times are this base plus the whole seconds
            // since selTimeSetAt_: a base of 1000 set three seconds ago reads as 1003.
            selTimeBase_ = static_cast<uint32_t>(request[2] | request[3] << 8 | request[4] << 16 |
                                                 static_cast<uint32_t>(request[5]) << 24);
            selTimeSetAt_ = clock_->Jiffies();
            return Reply(request, kCcOk);
        default:
            return Reply(request, kCcInvalidCommand);
    }
}

IpmiMessage ModelBmc::App(const IpmiMessage& request) {
    std::lock_guard lock(mutex_);
    switch (Command(request)) {
        case kCmdGetDeviceId:
            return Reply(request, kCcOk,
                         {0x20, 0x01, 0x01, 0x00, 0x51, 0x9F, 0x91, 0x12, 0x00, 0x02, 0x0F});
        case kCmdSetWatchdog: {
            if (request.size() < 8)
                return Reply(request, kCcLengthInvalid);
            constexpr uint8_t kDontStop = 0x40;
            // Taken before the timer is touched, because it decides between restarting and
            // stopping below.
            bool running = watchdog_.Armed();
            timerUse_ = request[2];
            action_ = request[3] & 0x07;
            pretimeout_ = request[4];
            // Each 1 bit in the request clears the matching expiration flag; 0 bits leave theirs
            // alone.
            expirationFlags_ &= static_cast<uint8_t>(~request[5]);
            initialCount_ = Word(request, 6);
            watchdogSet_ = true;
            watchdog_.SetResetsBoard(action_ == kWatchdogActionHardReset);
            // A running timer goes on with the new count only if the host asked for it. Otherwise
            // it stops, and the reset command must start it.
            if (running && (timerUse_ & kDontStop))
                watchdog_.Start(initialCount_ * kTicksPer100ms);
            else
                watchdog_.Stop();
            return Reply(request, kCcOk);
        }
        case kCmdResetWatchdog:
            // There is no count to start from until the host has set one.
            if (!watchdogSet_)
                return Reply(request, kCcNotPresent);
            watchdog_.Start(initialCount_ * kTicksPer100ms);
            return Reply(request, kCcOk);
        case kCmdGetWatchdog: {
            // Rounded down, so less than 100 ms left reads as 0.
            long left = watchdog_.TicksLeft() / kTicksPer100ms;
            std::vector<uint8_t> data{
                static_cast<uint8_t>(timerUse_ | (watchdog_.Armed() ? 0x40 : 0)), action_,
                pretimeout_, expirationFlags_};
            for (uint8_t b : Le16(initialCount_)) data.push_back(b);
            for (uint8_t b : Le16(static_cast<uint16_t>(left))) data.push_back(b);
            return Reply(request, kCcOk, data);
        }
        default:
            return Reply(request, kCcInvalidCommand);
    }
}

// clang-format off
const std::vector<BmcSensor>& DefaultBmcSensors() {
    // The board monitor at 0x2D, the second monitor at 0x28, the CPU
    // sensors at 0x49 and 0x48, all on channel 0.
    static const std::vector<BmcSensor> kSensors = [] {
        std::vector<BmcSensor> s;
        // Registers 0 to 5 become sensors 0x3B to 0x40, and the next loop maps 0x20 to 0x26 to
        // sensors 0x34 to 0x3A, so the two ranges do not overlap.
        for (uint8_t r = 0; r <= 5; ++r) s.push_back({static_cast<uint8_t>(0x3B + r), 0, 0x2D, r});
        for (uint8_t r = 0x20; r <= 0x26; ++r)
            s.push_back({static_cast<uint8_t>(0x34 + (r - 0x20)), 0, 0x2D, r});
        const BmcSensor rest[] = {
            {0x33, 0, 0x2D, 0x27},
            {0x31, 0, 0x49, 0x00},
            {0x32, 0, 0x48, 0x00},
            {0x41, 0, 0x2D, 0x28},
            {0x42, 0, 0x2D, 0x29},
            {0x43, 0, 0x28, 0x28},
            {0x44, 0, 0x28, 0x29},
            {0x46, 0, 0x2D, 0x47},
            {0x47, 0, 0x2D, 0x4B},
            {0x48, 0, 0x28, 0x47},
            {0x49, 0, 0x28, 0x4B},
            {0x4A, 0, 0x2D, 0x59},
            {0x4B, 0, 0x2D, 0x5A},
            {0x4C, 0, 0x28, 0x59},
            {0x4D, 0, 0x28, 0x5A},
        };
        s.insert(s.end(), std::begin(rest), std::end(rest));
        return s;
    }();
    return kSensors;
}
// clang-format on

// --- the chip ---

Bmc::Bmc(Interface interface, Smbus* smbus, Clock* clock, int selEntries)
    : interface_(interface),
      model_(smbus, clock, DefaultBmcSensors(), selEntries),
      front_(smbus, clock, &model_) {
    // The model reads the front's own settings, so a lostReservation set through the front reaches
    // its reservation check.
    model_.SetKnobs(&front_.knobs());
    switch (interface) {
        case Interface::kKcs:
            port_ = std::make_unique<KcsInterface>(&front_);
            break;
        case Interface::kBt:
            port_ = std::make_unique<BtInterface>(&front_);
            break;
        case Interface::kSmic:
            port_ = std::make_unique<SmicInterface>(&front_);
            break;
    }
}

// Together with portCount() this gives the port range of the chosen interface; port offsets count
// from here.
uint16_t Bmc::base() const {
    switch (interface_) {
        case Interface::kKcs:
            return KcsInterface::kBase;
        case Interface::kBt:
            return BtInterface::kBase;
        case Interface::kSmic:
            return SmicInterface::kBase;
    }
    return 0;
}

uint16_t Bmc::portCount() const {
    switch (interface_) {
        case Interface::kKcs:
            return KcsInterface::kPortCount;
        case Interface::kBt:
            return BtInterface::kPortCount;
        case Interface::kSmic:
            return SmicInterface::kPortCount;
    }
    return 0;
}

// Asks the back end in use now, not model_, so a replacement that has no watchdog gives null, as
// does having no back end.
WatchdogTimer* Bmc::Watchdog() {
    BmcBackEnd* back = front_.backEnd();
    return back ? back->watchdog() : nullptr;
}

}  // namespace qarn::sim
