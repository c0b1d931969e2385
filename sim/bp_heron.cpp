/*
 * Simulates a Heron backplane board: a temperature sensor, an I/O expander and a FRU EEPROM on one
 * SMBus channel, at addresses picked by the board's position. The factory checks the options,
 * builds the board and attaches the three devices through gates that ask its present flag. Drive
 * inputs set expander pins, and the LED and panel outputs read pins of the same expander, so that
 * chip holds the state between bus and panel.
 */
#include "sim/bp_heron.h"

#include "sim/chip_place.h"

namespace qarn::sim {

using namespace heron;

namespace {

constexpr int kDefaultChannel = 3;
constexpr double kDefaultCelsius = 30;
// 7-bit addresses by position.
constexpr uint8_t kSensor7[2] = {0x4C, 0x48};    // 0x99 0x91
// Position 0 is 0x24, or 0x49 in 8-bit form with the read bit set.
constexpr uint8_t kExpander7[2] = {0x24, 0x20};  // 0x49 0x41
constexpr uint8_t kFru7[2] = {0x56, 0x52};       // 0xAD 0xA5

}  // namespace

HeronBackplane::HeronBackplane(int position, int channel, bool twoU)
    : position_(position),
      channel_(channel),
      fru_(BuildBoardFruImage(twoU ? "HERON-2U" : "HERON-1U", "")),
      sensorGate_(&sensor_, [this] { return present_.load(); }),
      expanderGate_(&expander_, [this] { return present_.load(); }),
      fruGate_(&fru_, [this] { return present_.load(); }) {
    // Gives the sensor a plausible reading before the temperature input is first set.
    sensor_.SetTemperature(kDefaultCelsius);
}

void HeronBackplane::AttachTo(PlacedChip& placed, Smbus* smbus) {
    // The position indexes two-entry tables unchecked, so it must be 0 or 1; the factory's option
    // check sees to that.
    AttachSmbus(placed, smbus, channel_, kSensor7[position_], &sensorGate_);
    AttachSmbus(placed, smbus, channel_, kExpander7[position_], &expanderGate_);
    AttachSmbus(placed, smbus, channel_, kFru7[position_], &fruGate_);
}

void HeronBackplane::Reset() {
    sensor_.Reset();
    expander_.Reset();
    fru_.Reset();
}

std::vector<ChipInput> HeronBackplane::Inputs() {
    const std::string bp = "bp" + std::to_string(position_);
    std::vector<ChipInput> inputs = {
        {bp + ".present", InputUnit::kFlag, [this](double v) { present_ = v != 0; }},
        {bp + ".temp", InputUnit::kCelsius, [this](double v) { sensor_.SetTemperature(v); }},
    };
    // A drive in its bay pulls the bay's pin low.
    for (int bay = 0; bay < kBays; ++bay)
        inputs.push_back({"drive." + std::to_string(position_) + "." + std::to_string(bay),
                          InputUnit::kFlag,
                          [this, bay](double v) { expander_.SetPin(bay, v == 0); }});
    return inputs;
}

std::vector<ChipOutput> HeronBackplane::Outputs() {
    const std::string bp = "bp" + std::to_string(position_);
    // The shift binds before the mask: Pins() at 0x40 gives true for n = 6. Each output copies
    // this lambda and with it the board pointer, so the outputs must not outlive the board.
    auto pin = [this](int n) { return (expander_.Pins() >> n & 1) != 0; };
    std::vector<ChipOutput> outputs;
    for (int bay = 0; bay < kBays; ++bay)
        outputs.push_back({bp + ".led." + std::to_string(bay), [pin, bay] {
                               // A high LED pin reads "ok" and a low one "failed"; the drive's own
                               // pin plays no part.
                               return std::string(pin(kFirstLedPin + bay) ? "ok" : "failed");
                           }});
    for (int n : {kPanelPin6, kPanelPin7})
        outputs.push_back({bp + ".pin." + std::to_string(n),
                           [pin, n] { return std::string(pin(n) ? "high" : "low"); }});
    return outputs;
}

std::unique_ptr<PlacedChip> MakeHeronBackplane(const ChipContext& context,
                                               const ChipOptions& options, std::string* error) {
    long position = 0, channel = 0, bays = 0;
    if (!OnlyKeys(options, {"form", "position", "channel", "bays"}, error))
        return nullptr;
    auto it = options.find("form");
    const std::string form = it == options.end() ? "1U" : it->second;
    if (form != "1U" && form != "2U") {
        *error = "backplane-heron knows form=1U or form=2U";
        return nullptr;
    }
    if (!OptionNumber(options, "position", 0, 1, &position, error) ||
        !OptionNumber(options, "channel", kDefaultChannel, 3, &channel, error) ||
        !OptionNumber(options, "bays", kBays, kBays, &bays, error) ||
        !Need(context.smbus, "SMBus", error))
        return nullptr;
    // The range check accepts position 1 for either form, so a 1U board there is refused here.
    if (form == "1U" && position != 0) {
        *error = "a 1U panel has one Heron board, at position 0";
        return nullptr;
    }
    auto chip = std::make_unique<HeronBackplane>(static_cast<int>(position),
                                                 static_cast<int>(channel), form == "2U");
    // Taken before the move leaves chip empty; it stays valid because placed now owns the board.
    HeronBackplane* raw = chip.get();
    auto placed = std::make_unique<PlacedChip>(std::move(chip));
    raw->AttachTo(*placed, context.smbus);
    return placed;
}

}  // namespace qarn::sim
