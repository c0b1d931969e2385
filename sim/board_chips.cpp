// The chips of a profile on the board: built by the chip factory, placed on
// the board's buses, their inputs wired to the board's physical inputs.
#include <algorithm>

#include "sim/board.h"

namespace qarn::sim {

namespace {

constexpr const char* kUnmodelledKinds[] = {
    "fru-eeprom",  // board FRU SEEPROM
    "power-cage",  // power modules and their presence expander
    "chipset-pm",  // power-management index/data ports 0xCD6/0xCD7 (bus-speed strap)
};

struct UnitName {
    InputUnit unit;
    const char* name;
};
constexpr UnitName kUnitNames[] = {
    {InputUnit::kCelsius, kUnitCelsius},
    {InputUnit::kMillivolt, kUnitMillivolt},
    {InputUnit::kRpm, kUnitRpm},
    {InputUnit::kFlag, kUnitSwitch},
};

const char* UnitText(InputUnit unit) {
    for (const UnitName& u : kUnitNames) {
        if (u.unit == unit)
            return u.name;
    }
    return "?";
}

}  // namespace

std::span<const char* const> UnmodelledChipKinds() {
    return kUnmodelledKinds;
}

// A kind the chip factory builds is modelled, whether or not it is listed here.
bool IsUnmodelledChipKind(const std::string& kind) {
    std::span<const ChipFactory> factories = ChipFactories();
    if (std::any_of(factories.begin(), factories.end(),
                    [&](const ChipFactory& f) { return kind == f.type; }))
        return false;
    return std::any_of(std::begin(kUnmodelledKinds), std::end(kUnmodelledKinds),
                       [&](const char* k) { return kind == k; });
}

bool Board::PlaceChip(const ProfileChip& line, std::string* why) {
    ChipOptions options;
    for (const auto& [key, value] : line.Options()) options[key] = value;
    std::unique_ptr<PlacedChip> placed =
        MakeChip(line.kind, ChipContext{&ports_, &smbus_, &clock_}, options, why);
    if (!placed)
        return false;
    // Two chips on one port range or bus address would each answer for the
    // other: the board the profile describes does not exist.
    if (!placed->conflict().empty()) {
        *why = placed->conflict();
        return false;
    }
    std::vector<ChipInput> chipInputs = placed->Inputs();
    for (const InputBinding& b : line.Bindings()) {
        auto in = std::find_if(chipInputs.begin(), chipInputs.end(),
                               [&](const ChipInput& c) { return c.name == b.chipInput; });
        if (in == chipInputs.end()) {
            *why = line.kind + " has no input '" + b.chipInput + "'";
            return false;
        }
        const std::string unit = inputs_.Unit(b.boardInput);
        if (unit != UnitText(in->unit)) {
            *why = "input." + b.chipInput + " takes " + UnitText(in->unit) + ", '" + b.boardInput +
                   "' is in " + unit;
            return false;
        }
        if (b.inverted && in->unit != InputUnit::kFlag) {
            *why = "input." + b.chipInput + " is no 0/1 input to invert";
            return false;
        }
        inputs_.Attach(b.boardInput, [set = in->set, inverted = b.inverted](int64_t value) {
            set(inverted ? (value == 0 ? 1.0 : 0.0) : static_cast<double>(value));
        });
    }
    // A chip input that carries a board input's own name (a backplane's
    // "bp0.temp", "drive.0.1") takes it without an input. key.
    const std::vector<InputBinding> bindings = line.Bindings();
    for (const ChipInput& in : chipInputs) {
        bool bound = std::any_of(bindings.begin(), bindings.end(),
                                 [&](const InputBinding& b) { return b.chipInput == in.name; });
        if (bound || in.name.find('.') == std::string::npos || inputs_.Unit(in.name).empty())
            continue;
        if (inputs_.Unit(in.name) != UnitText(in.unit)) {
            *why = in.name + " takes " + UnitText(in.unit) + ", the board declares it in " +
                   inputs_.Unit(in.name);
            return false;
        }
        inputs_.Attach(in.name, [set = in.set](int64_t value) { set(static_cast<double>(value)); });
    }
    for (const FanTie& tie : line.Ties()) {
        std::function<double()> duty;
        for (PlacedChip* chip : chips_)
            for (const ChipOutput& out : chip->Outputs())
                if (out.name == tie.output && out.duty)
                    duty = out.duty;
        if (!duty) {
            *why = "tie." + tie.chipInput + ": no PWM output '" + tie.output + "' above";
            return false;
        }
        if (!placed->FeedFan(tie.chipInput, [duty](double rpm) { return rpm * duty(); })) {
            *why = line.kind + " has no fan input '" + tie.chipInput + "'";
            return false;
        }
    }
    chips_.push_back(Keep(std::move(placed)));
    return true;
}

}  // namespace qarn::sim
