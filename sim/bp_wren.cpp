/*
 * Models a five-bay backplane as three SMBus devices, a sensor and two expanders, over one shared
 * board state. The top bits last written to the status expander decide both what its pins show and
 * how most command bytes are read, so a host writes the select before the command. Bay, LED and
 * fan state sits behind mutex_, while presence is an atomic that the gates read. Port writes and
 * the drive, fan and configuration inputs end in UpdateStatusPins, which works the pins out afresh
 * from that state.
 */
#include "sim/bp_wren.h"

#include "sim/chip_place.h"

namespace qarn::sim {

using namespace wren;

namespace {

constexpr int kDefaultChannel = 3;
constexpr double kDefaultCelsius = 30;
// 7-bit addresses by position.
constexpr uint8_t kSensor7[4] = {0x4F, 0x4D, 0x4E, 0x4C};   // 0x9F 0x9B 0x9D 0x99
// At each position the status address is the command address plus one. The trailing values are the
// 8-bit read forms: 0x26 shifted left with the read bit set is 0x4D.
constexpr uint8_t kCommand7[4] = {0x26, 0x22, 0x24, 0x20};  // 0x4D 0x45 0x49 0x41
constexpr uint8_t kStatus7[4] = {0x27, 0x23, 0x25, 0x21};   // 0x4F 0x47 0x4B 0x43

constexpr uint8_t kSelectShift = 5;
constexpr uint8_t kLowPins = 0x1F;
constexpr uint8_t kLedPatternShift = 3;
constexpr uint8_t kLedPatternMask = 0x03;
constexpr uint8_t kLedBayMask = 0x07;

// Indexed by the two-bit pattern of an LED frame, so the order must match the pattern codes 0-3.
const char* const kPatternNames[] = {"ok", "failed", "rebuild", "spare"};

const char* PowerName(BayPower p) {
    switch (p) {
        case BayPower::kOn:
            return "on";
        case BayPower::kWarmOff:
            return "warm-off";
        case BayPower::kOff:
            return "off";
    }
    return "?";
}

}  // namespace

// The gates get lambdas, not a value, so each asks present_ anew and the ".present" input can pull
// the board or put it back at run time.
WrenBackplane::WrenBackplane(int position, int channel)
    : position_(position),
      channel_(channel),
      sensorGate_(&sensor_, [this] { return present_.load(); }),
      statusGate_(&statusPort_, [this] { return present_.load(); }),
      commandGate_(&commandPort_, [this] { return present_.load(); }) {
    sensor_.SetTemperature(kDefaultCelsius);
    Reset();
}

// position_ indexes the address tables unchecked and must be 0-3; MakeWrenBackplane enforces that.
void WrenBackplane::AttachTo(PlacedChip& placed, Smbus* smbus) {
    AttachSmbus(placed, smbus, channel_, kSensor7[position_], &sensorGate_);
    AttachSmbus(placed, smbus, channel_, kStatus7[position_], &statusGate_);
    AttachSmbus(placed, smbus, channel_, kCommand7[position_], &commandGate_);
}

// Drives, turning fans and the configuration pins keep their values, as they come from the inputs
// and not from commands.
void WrenBackplane::Reset() {
    sensor_.Reset();
    status_.Reset();
    command_.Reset();
    {
        std::lock_guard lock(mutex_);
        power_.fill(BayPower::kOn);
        led_.fill(0);
        fansOn_ = true;
        levelBits_ = 3;
    }
    // Called after the lock's scope ends, because it takes the same non-recursive mutex.
    UpdateStatusPins();
}

BayPower WrenBackplane::Power(int bay) {
    std::lock_guard lock(mutex_);
    return power_[bay];
}

int WrenBackplane::LedPattern(int bay) {
    std::lock_guard lock(mutex_);
    return led_[bay];
}

bool WrenBackplane::FansOn() {
    std::lock_guard lock(mutex_);
    return fansOn_;
}

int WrenBackplane::FanLevel() {
    std::lock_guard lock(mutex_);
    return 1 + levelBits_;
}

void WrenBackplane::UpdateStatusPins() {
    uint8_t select = status_.Latch() >> kSelectShift;
    uint8_t low = kLowPins;
    {
        std::lock_guard lock(mutex_);
        switch (select) {
            case kSelectPlug:
                // Bit b stands for bay b: drives in bays 0 and 2 give 0x05.
                low = 0;
                for (int b = 0; b < kBays; ++b) low |= drive_[b] ? 1 << b : 0;
                break;
            case kSelectPower:
                // An empty bay draws nothing: its power line reads off.
                low = 0;
                for (int b = 0; b < kBays; ++b)
                    low |= drive_[b] && power_[b] == BayPower::kOn ? 1 << b : 0;
                break;
            case kSelectConfig:
                // Pins 0 and 1 read high under this select whatever the inputs are.
                low = 0x03 | (ledFan_ ? kPinLedFan : 0) | (delayStart_ ? kPinDelayStart : 0) |
                      (remoteStart_ ? kPinRemoteStart : 0);
                break;
            case kSelectFans:
                // A fan shows as turning only while the fans are switched on as well; pins 2-4
                // stay high.
                low = 0x1C | (fansOn_ && fanTurning_[0] ? 0x01 : 0) |
                      (fansOn_ && fanTurning_[1] ? 0x02 : 0);
                break;
            default:
                break;
        }
    }
    // The top three bits go out as ones so that the board never pulls the select pins low: low =
    // 0x05 is set as 0xE5.
    status_.SetOutside(static_cast<uint8_t>(~kLowPins | low));
}

void WrenBackplane::Command(uint8_t value) {
    if (value == kNop)
        return;
    uint8_t select = status_.Latch() >> kSelectShift;
    std::lock_guard lock(mutex_);
    // LED frames are taken before the select is looked at, so they work under each select. 0xEA
    // carries pattern 1 and bay field 2, which marks bay 1 as failed; bay fields 0, 6 and 7 are
    // dropped.
    if ((value & kLedFrame) == kLedFrame) {
        int bay = (value & kLedBayMask) - 1;
        if (bay >= 0 && bay < kBays)
            led_[bay] = (value >> kLedPatternShift) & kLedPatternMask;
        return;
    }
    if (select == kSelectFans) {
        switch (value) {
            case kFansOff:
                fansOn_ = false;
                break;
            case kFansOn:
                fansOn_ = true;
                break;
            case kLevelBit0Clear:
                // Keeps bit 1 and drops bit 0. From level 4 (bits 3) this leaves bits 2, which is
                // level 3.
                levelBits_ &= 0x02;
                break;
            case kLevelBit0Set:
                levelBits_ |= 0x01;
                break;
            case kLevelBit1Clear:
                levelBits_ &= 0x01;
                break;
            case kLevelBit1Set:
                levelBits_ |= 0x02;
                break;
            default:
                break;
        }
        return;
    }
    // Top bits 1-5 become bays 0-4. 0x5F gives 2 - 1, bay 1, and under kSelectPower turns it
    // warm-off; under the fan select the same byte clears level bit 0 instead.
    int bay = (value >> kSelectShift) - 1;
    if (bay < 0 || bay >= kBays)
        return;
    if (select == kSelectPlug)
        power_[bay] = BayPower::kOn;
    else if (select == kSelectPower)
        power_[bay] = BayPower::kWarmOff;
    else if (select == kSelectConfig)
        power_[bay] = BayPower::kOff;
}

bool WrenBackplane::ExpanderPort::SendByte(uint8_t value) {
    if (status_) {
        board_->status_.SendByte(value);
    } else {
        board_->command_.SendByte(value);
        board_->Command(value);
    }
    // Needed after a command too, since a power or fan command can change what the current select
    // shows.
    board_->UpdateStatusPins();
    return true;
}
bool WrenBackplane::ExpanderPort::ReceiveByte(uint8_t* value) {
    if (!status_)
        return board_->command_.ReceiveByte(value);
    board_->UpdateStatusPins();
    return board_->status_.ReceiveByte(value);
}
// The chip knows no command byte: a byte-data write is two port writes, a
// byte-data read a port write and a read.
bool WrenBackplane::ExpanderPort::WriteByteData(uint8_t, uint8_t value) {
    return SendByte(value);
}
bool WrenBackplane::ExpanderPort::ReadByteData(uint8_t command, uint8_t* value) {
    // On the status port this selects and reads in one transfer: 0x9F selects 4 and leaves latch
    // bits 0-4 high, so the drive pins can show through.
    return SendByte(command) && ReceiveByte(value);
}

// `what` must point at a field guarded by mutex_; the lock is dropped before UpdateStatusPins
// takes it again.
void WrenBackplane::SetInput(bool* what, double value) {
    {
        std::lock_guard lock(mutex_);
        *what = value != 0;
    }
    UpdateStatusPins();
}

// The setters capture this, so they must not be called once the board is gone. Bays count from 0
// and fans from 1, as in "drive.1.4" and "bp1.fan.2".
std::vector<ChipInput> WrenBackplane::Inputs() {
    const std::string bp = "bp" + std::to_string(position_);
    std::vector<ChipInput> inputs = {
        {bp + ".present", InputUnit::kFlag, [this](double v) { present_ = v != 0; }},
        {bp + ".temp", InputUnit::kCelsius, [this](double v) { sensor_.SetTemperature(v); }},
        {bp + ".fan.1", InputUnit::kFlag, [this](double v) { SetInput(&fanTurning_[0], v); }},
        {bp + ".fan.2", InputUnit::kFlag, [this](double v) { SetInput(&fanTurning_[1], v); }},
        {bp + ".ledfan", InputUnit::kFlag, [this](double v) { SetInput(&ledFan_, v); }},
        {bp + ".delay-start", InputUnit::kFlag, [this](double v) { SetInput(&delayStart_, v); }},
        {bp + ".remote-start", InputUnit::kFlag, [this](double v) { SetInput(&remoteStart_, v); }},
    };
    for (int bay = 0; bay < kBays; ++bay)
        inputs.push_back({"drive." + std::to_string(position_) + "." + std::to_string(bay),
                          InputUnit::kFlag, [this, bay](double v) { SetInput(&drive_[bay], v); }});
    return inputs;
}

// Each output computes its text when called, through the locking getters, so it shows the state of
// that moment.
std::vector<ChipOutput> WrenBackplane::Outputs() {
    const std::string bp = "bp" + std::to_string(position_);
    std::vector<ChipOutput> outputs;
    for (int bay = 0; bay < kBays; ++bay)
        outputs.push_back({bp + ".bay." + std::to_string(bay),
                           [this, bay] { return std::string(PowerName(Power(bay))); }});
    for (int bay = 0; bay < kBays; ++bay)
        outputs.push_back({bp + ".led." + std::to_string(bay),
                           [this, bay] { return std::string(kPatternNames[LedPattern(bay)]); }});
    outputs.push_back({bp + ".fan", [this] { return std::string(FansOn() ? "on" : "off"); }});
    outputs.push_back({bp + ".fan-level", [this] { return std::to_string(FanLevel()); }});
    return outputs;
}

std::unique_ptr<PlacedChip> MakeWrenBackplane(const ChipContext& context,
                                              const ChipOptions& options, std::string* error) {
    long position = 0, channel = 0, bays = 0;
    if (!OnlyKeys(options, {"position", "channel", "bays"}, error) ||
        !OptionNumber(options, "position", 0, 3, &position, error) ||
        !OptionNumber(options, "channel", kDefaultChannel, 3, &channel, error) ||
        !OptionNumber(options, "bays", kBays, kBays, &bays, error) ||
        !Need(context.smbus, "SMBus", error))
        return nullptr;
    // Only counts below 5 get here: bays=3 earns this message, while bays=6 already failed in
    // OptionNumber as a bad value.
    if (bays != kBays) {
        *error = "a Wren board has 5 bays";
        return nullptr;
    }
    auto chip =
        std::make_unique<WrenBackplane>(static_cast<int>(position), static_cast<int>(channel));
    // Taken before the move, as PlacedChip owns the board from then on.
    WrenBackplane* raw = chip.get();
    auto placed = std::make_unique<PlacedChip>(std::move(chip));
    raw->AttachTo(*placed, context.smbus);
    return placed;
}

}  // namespace qarn::sim
