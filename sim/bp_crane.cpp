/*
 * Simulates a drive backplane as seen over SMBus: a monitor chip with temperature, fan and I/O
 * registers, and one or two FRU EEPROMs beside it. LsMonitor holds the registers and the physical
 * state under one mutex and works out measured values and input lines at the moment of a read.
 * LsBackplane wraps the monitor and FRUs in gates that share one presence flag, puts them on the
 * bus and exposes inputs and LED outputs. The factories at the end check the options and hand the
 * finished backplane to a PlacedChip.
 */
#include "sim/bp_crane.h"

#include <cstdio>

#include "sim/chip_place.h"

namespace qarn::sim {

namespace {

using namespace lsmon;

// clang-format off
constexpr DriveLine kDriveLines[6] = {
    {kIo49, 0x80}, {kIo49, 0x20}, {kIo49, 0x08},  // bays 1-3
    {kIo4B, 0x10},                                // bay 4
    {kIo48, 0x20}, {kIo48, 0x80},                 // bays 5-6, Crane only
};
// clang-format on

constexpr int kCraneBays = 6;
// Ibis uses this count too; both take the first four entries of the table.
constexpr int kEgretBays = 4;

constexpr uint8_t kFruAddress7 = 0x53;      // Crane board FRU, 0xA6
constexpr uint8_t kCageFruAddress7 = 0x50;  // Egret: the power cage's FRU, 0xA0
constexpr int kCageFruChannel = 1;
constexpr uint8_t kBoardFruAddress7 = 0x52;  // Egret: the board's FRU, 0xA4
constexpr int kBoardFruChannel = 2;

constexpr int kCraneChannel = 2;
constexpr int kEgretChannel = 1;

// The low two bits are an exponent: 0 to 3 give 1, 2, 4 and 8.
int Divisor(uint8_t field) {
    return 1 << (field & 0x03);
}

const char* BoardName(LsKind kind) {
    switch (kind) {
        case LsKind::kCrane:
            return "CRANE-K1";
        case LsKind::kEgret:
            return "EGRET-K1";
        case LsKind::kIbis:
            return "IBIS-K1";
    }
    return "";
}

}  // namespace

LsMonitor::LsMonitor(LsKind kind) : kind_(kind) {
    Reset();
}

int LsMonitor::WiredBays() const {
    return kind_ == LsKind::kCrane ? kCraneBays : kEgretBays;
}

// The bits of reg that act as inputs on this kind: on Crane, kIo49 gives 0x80 | 0x20 | 0x08 =
// 0xA8. Reads and writes both split their bytes by this mask, so a new input line must appear here
// and in InputLevels.
uint8_t LsMonitor::InputMask(uint8_t reg) const {
    uint8_t mask = 0;
    for (int bay = 0; bay < WiredBays(); ++bay)
        if (kDriveLines[bay].reg == reg)
            mask |= kDriveLines[bay].bit;
    if (kind_ != LsKind::kCrane && reg == kIo4B)
        mask |= kLocatorLine;
    return mask;
}

// Each input line is pulled high and pulled low by what drives it.
uint8_t LsMonitor::InputLevels(uint8_t reg) const {
    uint8_t levels = 0xFF;
    // A present drive pulls its line low and an empty bay reads 1; bits that are no inputs stay 1
    // and are masked off by the caller.
    for (int bay = 0; bay < WiredBays(); ++bay)
        if (kDriveLines[bay].reg == reg && drive_[bay])
            levels &= static_cast<uint8_t>(~kDriveLines[bay].bit);
    if (kind_ != LsKind::kCrane && reg == kIo4B && locator_)
        levels &= static_cast<uint8_t>(~kLocatorLine);
    return levels;
}

// Only the registers go back to their start values; temperature, fan speeds, drives and the
// locator state stay. The toggle bit starts high so that a first write with it high does not count
// as a rising edge.
void LsMonitor::Reset() {
    std::lock_guard lock(mutex_);
    regs_.fill(0);
    regs_[kFanDivisor] = kFanDivisorReset;
    regs_[kIo4B] = kLocatorToggle;  // the toggle line rests high
}

// Needs mutex_ held. Fan 0 takes its divisor field from bits 4-5, fan 1 from bits 6-7: a register
// of 0x90 gives fields 1 and 2, so divisors 2 and 4.
int LsMonitor::FanCountLocked(int fan) const {
    int shift = fan == 0 ? 4 : 6;
    return FanCount(rpm_[fan], Divisor(static_cast<uint8_t>(regs_[kFanDivisor] >> shift)));
}

uint8_t LsMonitor::ReadRegister(uint8_t reg) {
    std::lock_guard lock(mutex_);
    switch (reg) {
        case kTemp:
            return TemperatureByte(celsius_);
        case kFan1:
            return static_cast<uint8_t>(FanCountLocked(0));
        case kFan2:
            return static_cast<uint8_t>(FanCountLocked(1));
        default:
            break;
    }
    if (reg >= kIoFirst && reg < kIoFirst + kIoRegisters) {
        uint8_t inputs = InputMask(reg);
        // Input bits come from the lines, the rest from the last write. On Crane, with a drive in
        // the second bay only and a latch of 0, kIo49 reads 0xDF & 0xA8 = 0x88.
        auto value = static_cast<uint8_t>((regs_[reg] & ~inputs) | (InputLevels(reg) & inputs));
        if (kind_ != LsKind::kCrane && reg == kIo4B && locatorNotReady_ != 0) {
            value &= static_cast<uint8_t>(~kLocatorToggle);
            if (locatorNotReady_ > 0)
                --locatorNotReady_;
        }
        return value;
    }
    return regs_[reg];
}

// A positive count makes that many reads of kIo4B show the toggle bit low, a negative one does so
// until the next call, and 0 ends it. The latch is left alone, so the edge test in WriteRegister
// is unaffected. Crane ignores the setting.
void LsMonitor::SetLocatorNotReady(int reads) {
    std::lock_guard lock(mutex_);
    locatorNotReady_ = reads;
}

void LsMonitor::WriteRegister(uint8_t reg, uint8_t value) {
    std::lock_guard lock(mutex_);
    if (reg == kTemp || reg == kFan1 || reg == kFan2)
        return;  // measured values
    if (reg >= kIoFirst && reg < kIoFirst + kIoRegisters) {
        uint8_t inputs = InputMask(reg);
        uint8_t before = regs_[reg];
        // Writes to input bits are dropped: the stored bits there keep their old value.
        regs_[reg] = static_cast<uint8_t>((value & ~inputs) | (before & inputs));
        // The locator toggles when its line comes back up after a low pulse.
        if (kind_ != LsKind::kCrane && reg == kIo4B && !(before & kLocatorToggle) &&
            (value & kLocatorToggle))
            locator_ = !locator_;
        return;
    }
    regs_[reg] = value;
}

void LsMonitor::SetTemperature(double celsius) {
    std::lock_guard lock(mutex_);
    celsius_ = celsius;
}

// Fans count from 1 here, as in the input names, and from 0 in rpm_; other numbers are ignored.
void LsMonitor::SetFanRpm(int fan, double rpm) {
    std::lock_guard lock(mutex_);
    if (fan >= 1 && fan <= 2)
        rpm_[fan - 1] = rpm;
}

void LsMonitor::SetDrive(int bay, bool present) {
    std::lock_guard lock(mutex_);
    if (bay >= 0 && bay < static_cast<int>(drive_.size()))
        drive_[bay] = present;
}

void LsMonitor::SetLocator(bool on) {
    std::lock_guard lock(mutex_);
    locator_ = on;
}

bool LsMonitor::Locator() {
    std::lock_guard lock(mutex_);
    return locator_;
}

uint8_t LsMonitor::MessagePattern() {
    std::lock_guard lock(mutex_);
    return static_cast<uint8_t>((regs_[kIo48] & kMessagePattern) >> 4);
}

// The byte as stored, without the input lines or measured values that ReadRegister puts in.
uint8_t LsMonitor::Latch(uint8_t reg) {
    std::lock_guard lock(mutex_);
    return regs_[reg];
}

// The gates call back into this object to read present_, so it must stay at one address once
// built.
LsBackplane::LsBackplane(LsKind kind, int position, int channel)
    : kind_(kind),
      position_(position),
      channel_(channel),
      monitor_(kind),
      monitorPort_(&monitor_),
      monitorGate_(&monitorPort_, [this] { return present_.load(); }) {
    auto addFru = [this](int ch, uint8_t address7, const std::string& board,
                         const std::string& product) {
        // The gate keeps a plain pointer to the EEPROM, which sits on the heap, so the pointer
        // holds when frus_ grows and moves its entries.
        Fru fru{ch, address7, std::make_unique<FruEeprom>(BuildBoardFruImage(board, product)),
                nullptr};
        fru.gate =
            std::make_unique<SmbusGate>(fru.eeprom.get(), [this] { return present_.load(); });
        frus_.push_back(std::move(fru));
    };
    // The Crane FRU follows the monitor's channel; the other kinds keep their two FRUs on fixed
    // channels 1 and 2, whatever the channel option says.
    if (kind == LsKind::kCrane) {
        addFru(channel, kFruAddress7, BoardName(kind), "");
    } else {
        // The cage is a product of its own: the daemon publishes its
        // product area.
        addFru(kCageFruChannel, kCageFruAddress7, "POWER-CAGE", "POWER-CAGE");
        addFru(kBoardFruChannel, kBoardFruAddress7, BoardName(kind), "");
    }
}

void LsBackplane::AttachTo(PlacedChip& placed, Smbus* smbus) {
    AttachSmbus(placed, smbus, channel_, kAddress7, &monitorGate_);
    for (Fru& fru : frus_) AttachSmbus(placed, smbus, fru.channel, fru.address7, fru.gate.get());
}

void LsBackplane::Reset() {
    monitor_.Reset();
    for (Fru& fru : frus_) fru.eeprom->Reset();
}

// These names contain dots, so PlaceChip ties each to a board input of the same name when the
// profile gives no binding.
std::vector<ChipInput> LsBackplane::Inputs() {
    const std::string bp = "bp" + std::to_string(position_);
    std::vector<ChipInput> inputs = {
        {bp + ".present", InputUnit::kFlag, [this](double v) { SetPresent(v != 0); }},
        {bp + ".temp", InputUnit::kCelsius, [this](double v) { monitor_.SetTemperature(v); }},
        {bp + ".fan.1", InputUnit::kRpm, [this](double v) { monitor_.SetFanRpm(1, v); }},
        {bp + ".fan.2", InputUnit::kRpm, [this](double v) { monitor_.SetFanRpm(2, v); }},
    };
    // All kinds offer six drive inputs, with bays counted from 0; on Egret and Ibis the last two
    // change no register.
    for (int bay = 0; bay < kCraneBays; ++bay)
        inputs.push_back({"drive." + std::to_string(position_) + "." + std::to_string(bay),
                          InputUnit::kFlag,
                          [this, bay](double v) { monitor_.SetDrive(bay, v != 0); }});
    if (kind_ != LsKind::kCrane)
        inputs.push_back(
            {bp + ".locator", InputUnit::kFlag, [this](double v) { monitor_.SetLocator(v != 0); }});
    return inputs;
}

std::vector<ChipOutput> LsBackplane::Outputs() {
    if (kind_ == LsKind::kCrane)
        return {};
    // The functions read the monitor when called, so the LEDs show its state at that moment. A
    // message pattern of 3 gives "pattern-0x3", 0 gives "off".
    return {
        {"led.locator", [this] { return std::string(monitor_.Locator() ? "on" : "off"); }},
        {"led.message",
         [this] {
             char text[16];
             std::snprintf(text, sizeof text, "pattern-0x%x", monitor_.MessagePattern());
             return monitor_.MessagePattern() == 0 ? std::string("off") : std::string(text);
         }},
    };
}

namespace {

std::unique_ptr<PlacedChip> MakeLsBackplane(LsKind kind, int defaultChannel,
                                            const ChipContext& context, const ChipOptions& options,
                                            std::string* error) {
    long position = 0, channel = 0, bays = 0;
    if (!OptionNumber(options, "position", 0, 3, &position, error) ||
        !OptionNumber(options, "channel", defaultChannel, 3, &channel, error) ||
        !OptionNumber(options, "bays", kCraneBays, kCraneBays, &bays, error) ||
        !Need(context.smbus, "SMBus", error))
        return nullptr;
    auto chip =
        std::make_unique<LsBackplane>(kind, static_cast<int>(position), static_cast<int>(channel));
    // Taken before ownership moves into the PlacedChip, which has to exist before AttachTo can be
    // given it.
    LsBackplane* raw = chip.get();
    auto placed = std::make_unique<PlacedChip>(std::move(chip));
    raw->AttachTo(*placed, context.smbus);
    return placed;
}

}  // namespace

std::unique_ptr<PlacedChip> MakeCraneBackplane(const ChipContext& context,
                                               const ChipOptions& options, std::string* error) {
    if (!OnlyKeys(options, {"position", "channel", "bays"}, error))
        return nullptr;
    return MakeLsBackplane(LsKind::kCrane, kCraneChannel, context, options, error);
}

std::unique_ptr<PlacedChip> MakeEgretBackplane(const ChipContext& context,
                                               const ChipOptions& options, std::string* error) {
    if (!OnlyKeys(options, {"position", "channel", "bays", "variant"}, error))
        return nullptr;
    auto it = options.find("variant");
    // Without a variant option the kind stays Egret; an unknown value is refused and does not fall
    // back to it.
    LsKind kind = LsKind::kEgret;
    if (it != options.end()) {
        if (it->second != "ibis" && it->second != "egret") {
            *error = "backplane-egret knows variant=egret or variant=ibis";
            return nullptr;
        }
        kind = it->second == "ibis" ? LsKind::kIbis : LsKind::kEgret;
    }
    return MakeLsBackplane(kind, kEgretChannel, context, options, error);
}

}  // namespace qarn::sim
