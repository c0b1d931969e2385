/*
 * Simulates Finch backplane boards on an SMBus channel. The factory checks the options, builds a
 * board and attaches it; the board's inputs then set drive, configuration, temperature and fan
 * state, and bus reads turn that state into register bytes. The monitor and the LED controller sit
 * behind gates that ask the board's present flag. The remote sensors instead share one
 * FinchSensorBus per SMBus and channel, which a board joins when attached and leaves when
 * destroyed. The monitor, the LED controller and the sensor bus each guard their own state with a
 * mutex.
 */
#include "sim/bp_finch.h"

#include <cstdio>
#include <map>
#include <utility>

#include "sim/chip_place.h"

namespace qarn::sim {

using namespace finch;

namespace {

// The 2500 mV of a high line come to 156.25 counts at this scale, which fits the byte a value
// register holds.
constexpr double kMillivoltsPerCount = 16;
// Both bases step by 2 per position: the monitor at position 3 is 0x28 + 6 = 0x2E, or 0x5D in
// 8-bit form with the read bit set.
constexpr uint8_t kMonitorBase7 = 0x28;  // 0x51, 0x55, 0x59, 0x5D
constexpr uint8_t kLedBase7 = 0x18;      // 0x31, 0x35, 0x39, 0x3D
constexpr int kDefaultChannel = 3;
// One for each value of the three sub-address bits, giving 0x48-0x4F.
constexpr int kSensorAddresses = 8;

// Select A and select B of each bay: register and bit.
struct LedSelects {
    // Bays 0-2 split their selects over two registers, while bays 3 and 4 take both from
    // kLedSelectB, so a row has to name a register for each bit.
    uint8_t regA, bitA, regB, bitB;
};
// clang-format off
constexpr LedSelects kLedSelects[kMaxBays] = {
    {kLedSelectA, 0x01, kLedSelectB, 0x01},
    {kLedSelectA, 0x02, kLedSelectB, 0x02},
    {kLedSelectA, 0x04, kLedSelectB, 0x04},
    {kLedSelectB, 0x20, kLedSelectB, 0x08},
    {kLedSelectB, 0x40, kLedSelectB, 0x10},
};
// clang-format on

int BaysOfVariant(const std::string& variant) {
    if (variant == "A")
        return 3;
    if (variant == "B")
        return 4;
    if (variant == "C")
        return 5;
    // 0 marks an unknown variant, which MakeFinchBackplane turns into an error.
    return 0;
}

}  // namespace

// The boards' remote sensors on one channel. They all start at one address
// and answer there together until the probe moves each to its own: the
// lines are open drain, so the bus sees the AND of their bytes.
class FinchSensorBus {
  public:
    // Finds or creates the one bus for this SMBus and channel. The registry keeps weak pointers,
    // so the boards alone keep a bus alive and an expired entry is refilled. The lock covers both
    // lookup and creation, or two boards could each create a bus.
    static std::shared_ptr<FinchSensorBus> For(Smbus* smbus, int channel) {
        static std::mutex registryMutex;
        static std::map<std::pair<Smbus*, int>, std::weak_ptr<FinchSensorBus>> registry;
        std::lock_guard lock(registryMutex);
        auto& slot = registry[{smbus, channel}];
        std::shared_ptr<FinchSensorBus> bus = slot.lock();
        if (!bus) {
            bus = std::make_shared<FinchSensorBus>(smbus, channel);
            slot = bus;
        }
        return bus;
    }

    // Public because make_shared calls it. Boards must go through For, since a second instance
    // would attach the same eight addresses again.
    FinchSensorBus(Smbus* smbus, int channel) : smbus_(smbus) {
        // All eight addresses are taken at once, so a sensor can move without being attached anew:
        // Read compares addresses at each access.
        for (int i = 0; i < kSensorAddresses; ++i) {
            slots_[i].bus = this;
            slots_[i].address7 = static_cast<uint8_t>(kSensorBase7 + i);
            smbus_->Attach(channel, slots_[i].address7, &slots_[i]);
        }
    }
    // The SMBus holds pointers into slots_, so they are withdrawn before the array goes, and the
    // SMBus must outlive this object.
    ~FinchSensorBus() {
        for (Slot& slot : slots_) smbus_->Detach(&slot);
    }
    FinchSensorBus(const FinchSensorBus&) = delete;
    FinchSensorBus& operator=(const FinchSensorBus&) = delete;

    // Stores a plain pointer without checking for duplicates; the board has to call Leave before
    // it is destroyed.
    void Join(FinchBackplane* board) {
        std::lock_guard lock(mutex_);
        boards_.push_back(board);
    }
    void Leave(FinchBackplane* board) {
        std::lock_guard lock(mutex_);
        std::erase(boards_, board);
    }

  private:
    struct Slot : SmbusDevice {
        FinchSensorBus* bus = nullptr;
        uint8_t address7 = 0;
        bool ReadByteData(uint8_t command, uint8_t* value) override {
            return bus->Read(address7, command, value);
        }
        bool ReceiveByte(uint8_t* value) override { return bus->Read(address7, 0, value); }
        // Writes change nothing. The null value asks Read only whether a sensor answers at this
        // address.
        bool WriteByteData(uint8_t, uint8_t) override { return bus->Read(address7, 0, nullptr); }
        bool SendByte(uint8_t) override { return bus->Read(address7, 0, nullptr); }
    };

    // Register 0 holds the sensor's identifying byte; the others read 0.
    bool Read(uint8_t address7, uint8_t command, uint8_t* value) {
        std::lock_guard lock(mutex_);
        bool ack = false;
        // All ones is the level of released lines, so a single sensor's byte passes unchanged. Two
        // sensors at one address holding 0xC8 and 0x98 read as 0x88.
        uint8_t wired = 0xFF;
        for (FinchBackplane* board : boards_) {
            if (!board->present() || board->monitor().SensorAddress7() != address7)
                continue;
            ack = true;
            wired &= command == 0 ? board->sensorByte() : 0;
        }
        // Without an answering board *value stays untouched, and for writes there is no value to
        // fill.
        if (ack && value)
            *value = wired;
        return ack;
    }

    Smbus* smbus_;
    std::array<Slot, kSensorAddresses> slots_;
    std::mutex mutex_;
    std::vector<FinchBackplane*> boards_;
};

FinchMonitor::FinchMonitor(uint8_t address7, int bays)
    : bays_(bays), core_(W8378xKind::kW83782D, W8378x::kWinbondVendor, address7) {}

// Drives and configuration lines keep their state, because they are set from outside and not by
// register writes.
void FinchMonitor::Reset() {
    core_.Reset();
    std::lock_guard lock(mutex_);
    fanDrive_ = 0xFF;
    bay3Enabled_ = false;
}

uint8_t FinchMonitor::Sense(bool high) const {
    return VoltageToRaw(VoltageScale{kMillivoltsPerCount, 0}, high ? kLineMillivolts : 0);
}

// A bay the board lacks reads as empty even if SetDrive marked it. The caller holds mutex_ and
// passes a bay from 0 to 4.
uint8_t FinchMonitor::BaySense(int bay) const {
    return Sense(bay < bays_ && drive_[bay]);
}

// Lays the board's wiring over the core's registers. The senses of bays 2 and 3 appear only in
// bank 5; the registers in the switch answer alike in every bank, and what is not caught here
// comes from the core.
uint8_t FinchMonitor::ReadRegister(uint8_t reg) {
    int bank = core_.ReadRegister(w8378x::kBank) & w8378x::kBankMask;
    std::lock_guard lock(mutex_);
    if (bank == kSenseBank && reg == kBay2Sense)
        return BaySense(1);
    // Until bit 0 of kBay3Enable is written in bank 0, bay 3 reads 0, the same as an empty bay.
    if (bank == kSenseBank && reg == kBay3Sense)
        return bay3Enabled_ ? BaySense(2) : 0;
    switch (reg) {
        case kBay1Sense:
            return BaySense(0);
        case kBay4Sense:
            return BaySense(3);
        case kBay5Sense:
            return BaySense(4);
        case kConfigBit0:
            return Sense(config_[0]);
        case kConfigBit1:
            return Sense(config_[1]);
        case kFan1:
        case kFan2:
            // Only a drive of 0 stops the fans; at 0x40, for example, the core still reports the
            // speed set by the fan inputs, unscaled.
            if (fanDrive_ == 0)
                return 0xFF;  // a stopped fan gives no pulses
            break;
        default:
            break;
    }
    return core_.ReadRegister(reg);
}

void FinchMonitor::WriteRegister(uint8_t reg, uint8_t value) {
    // Read before the write goes through, so a write to the bank register itself is judged by the
    // old bank.
    int bank = core_.ReadRegister(w8378x::kBank) & w8378x::kBankMask;
    {
        std::lock_guard lock(mutex_);
        if (bank == 0 && reg == kBay3Enable)
            bay3Enabled_ = (value & 0x01) != 0;
        if (bank == 0 && reg == kFanDrive)
            fanDrive_ = value;
    }
    core_.WriteRegister(reg, value);
}

void FinchMonitor::SetDrive(int bay, bool present) {
    std::lock_guard lock(mutex_);
    if (bay >= 0 && bay < kMaxBays)
        drive_[bay] = present;
}

void FinchMonitor::SetConfig(int line, bool set) {
    std::lock_guard lock(mutex_);
    if (line == 0 || line == 1)
        config_[line] = set;
}

uint8_t FinchMonitor::FanDrive() {
    std::lock_guard lock(mutex_);
    return fanDrive_;
}

// Derived from the core's register at each call, so a write there moves the sensor at once: 0x30
// gives 0x48 + 3 = 0x4B. The mask keeps the result within the slots of FinchSensorBus.
uint8_t FinchMonitor::SensorAddress7() {
    uint8_t sub = core_.ReadRegister(w8378x::kTempAddress);
    return static_cast<uint8_t>(kSensorBase7 + ((sub & kSensorBits) >> 4));
}

// With the latches cleared both selects of each bay are low, so Pattern reports "failed" until
// they are written. The power lines are inputs and stay.
void FinchLeds::Reset() {
    std::lock_guard lock(mutex_);
    regs_.fill(0);
}

void FinchLeds::SetPowered(int bay, bool powered) {
    std::lock_guard lock(mutex_);
    if (bay >= 0 && bay < kMaxBays)
        powered_[bay] = powered;
}

// The bay indexes the table unchecked and must be 0-4. For bay 3, 0x28 in kLedSelectB sets both
// selects and gives "ok"; 0x08 alone gives "spare".
std::string FinchLeds::Pattern(int bay) {
    std::lock_guard lock(mutex_);
    const LedSelects& s = kLedSelects[bay];
    bool a = (regs_[s.regA] & s.bitA) != 0, b = (regs_[s.regB] & s.bitB) != 0;
    if (a && b)
        return "ok";
    if (!a && !b)
        return "failed";
    return a ? "rebuild" : "spare";
}

uint8_t FinchLeds::Latch(uint8_t reg) {
    std::lock_guard lock(mutex_);
    return regs_[reg];
}

bool FinchLeds::ReadByteData(uint8_t command, uint8_t* value) {
    std::lock_guard lock(mutex_);
    if (command != kLedInput) {
        *value = regs_[command];
        return true;
    }
    // Bays 0 and 2 powered give 0x08 | 0x20 = 0x28. Only the low three bits come from the latch,
    // so writes cannot alter the power lines.
    uint8_t lines = 0;
    for (int bay = 0; bay < kMaxBays; ++bay)
        if (powered_[bay])
            lines |= static_cast<uint8_t>(0x08 << bay);
    *value = static_cast<uint8_t>((regs_[command] & 0x07) | lines);
    return true;
}

bool FinchLeds::WriteByteData(uint8_t command, uint8_t value) {
    std::lock_guard lock(mutex_);
    regs_[command] = value;
    return true;
}

// The gates and the port point at members and capture this, so the board must stay at one address
// for its whole life.
FinchBackplane::FinchBackplane(int position, int channel, int bays, uint8_t sensorByte)
    : position_(position),
      channel_(channel),
      bays_(bays),
      sensorByte_(sensorByte),
      monitor_(static_cast<uint8_t>(kMonitorBase7 + 2 * position), bays),
      monitorPort_(&monitor_),
      monitorGate_(&monitorPort_, [this] { return present_.load(); }),
      ledGate_(&leds_, [this] { return present_.load(); }) {}

FinchBackplane::~FinchBackplane() {
    // Null if AttachTo never ran. Leave waits for the bus mutex, so a sensor read in progress ends
    // before the members go.
    if (sensors_)
        sensors_->Leave(this);
}

void FinchBackplane::AttachTo(PlacedChip& placed, Smbus* smbus) {
    AttachSmbus(placed, smbus, channel_, static_cast<uint8_t>(kMonitorBase7 + 2 * position_),
                &monitorGate_);
    AttachSmbus(placed, smbus, channel_, static_cast<uint8_t>(kLedBase7 + 2 * position_),
                &ledGate_);
    sensors_ = FinchSensorBus::For(smbus, channel_);
    sensors_->Join(this);
}

void FinchBackplane::Reset() {
    monitor_.Reset();
    leds_.Reset();
}

std::vector<ChipInput> FinchBackplane::Inputs() {
    const std::string bp = "bp" + std::to_string(position_);
    std::vector<ChipInput> inputs = {
        {bp + ".present", InputUnit::kFlag, [this](double v) { present_ = v != 0; }},
        {bp + ".temp", InputUnit::kCelsius,
         [this](double v) { monitor_.core().SetTemperature(1, v); }},
        {bp + ".fan.1", InputUnit::kRpm, [this](double v) { monitor_.core().SetFanRpm(1, v); }},
        {bp + ".fan.2", InputUnit::kRpm, [this](double v) { monitor_.core().SetFanRpm(2, v); }},
        {bp + ".config.0", InputUnit::kFlag, [this](double v) { monitor_.SetConfig(0, v != 0); }},
        {bp + ".config.1", InputUnit::kFlag, [this](double v) { monitor_.SetConfig(1, v != 0); }},
    };
    for (int bay = 0; bay < bays_; ++bay)
        inputs.push_back({"drive." + std::to_string(position_) + "." + std::to_string(bay),
                          InputUnit::kFlag, [this, bay](double v) {
                              // One input feeds both chips, so the monitor's sense line and the
                              // LED controller's power line agree about the bay.
                              monitor_.SetDrive(bay, v != 0);
                              leds_.SetPowered(bay, v != 0);
                          }});
    return inputs;
}

std::vector<ChipOutput> FinchBackplane::Outputs() {
    const std::string bp = "bp" + std::to_string(position_);
    std::vector<ChipOutput> outputs = {{bp + ".fan", [this] {
                                            uint8_t drive = monitor_.FanDrive();
                                            if (drive == 0)
                                                return std::string("off");
                                            if (drive == 0xFF)
                                                return std::string("on");
                                            char text[8];
                                            std::snprintf(text, sizeof text, "0x%02x", drive);
                                            return std::string(text);
                                        }}};
    for (int bay = 0; bay < bays_; ++bay)
        outputs.push_back(
            {bp + ".led." + std::to_string(bay), [this, bay] { return leds_.Pattern(bay); }});
    return outputs;
}

std::unique_ptr<PlacedChip> MakeFinchBackplane(const ChipContext& context,
                                               const ChipOptions& options, std::string* error) {
    long position = 0, channel = 0, bays = 0, sensor = 0;
    if (!OnlyKeys(options, {"variant", "position", "channel", "bays", "remote"}, error))
        return nullptr;
    auto it = options.find("variant");
    const std::string variant = it == options.end() ? "C" : it->second;
    int variantBays = BaysOfVariant(variant);
    if (variantBays == 0) {
        *error = "backplane-finch knows variant=A, B or C";
        return nullptr;
    }
    if (!OptionNumber(options, "position", 0, 3, &position, error) ||
        !OptionNumber(options, "channel", kDefaultChannel, 3, &channel, error) ||
        !OptionNumber(options, "bays", variantBays, kMaxBays, &bays, error) ||
        !OptionNumber(options, "remote", kDefaultSensorByte, 0xFF, &sensor, error) ||
        !Need(context.smbus, "SMBus", error))
        return nullptr;
    // The range check allows up to kMaxBays, so variant A with bays=4 gets this far and is refused
    // here.
    if (bays != variantBays) {
        *error = "a Finch" + variant + " board has " + std::to_string(variantBays) + " bays";
        return nullptr;
    }
    auto chip =
        std::make_unique<FinchBackplane>(static_cast<int>(position), static_cast<int>(channel),
                                         static_cast<int>(bays), static_cast<uint8_t>(sensor));
    // Kept because the PlacedChip takes ownership, while AttachTo needs both the board and the
    // PlacedChip.
    FinchBackplane* raw = chip.get();
    auto placed = std::make_unique<PlacedChip>(std::move(chip));
    raw->AttachTo(*placed, context.smbus);
    return placed;
}

}  // namespace qarn::sim
