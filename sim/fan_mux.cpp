/*
 * Passes one of up to four fan speeds on to a monitor input. Register and port writes reach
 * Written, which works out the selected input and, if it changed, records the old one and the
 * time; CountedRpm asks CountedInput which of the two still counts and returns its speed.
 * SetSelect has to run before CountedRpm or the output getter, as both follow select_ directly.
 */
#include "sim/fan_mux.h"

namespace qarn::sim {

using namespace fanmux;

FanSelect::FanSelect(FanSelectKind kind, Clock* clock) : kind_(kind), clock_(clock) {}

void FanSelect::Reset() {
    std::lock_guard lock(mutex_);
    regs_.fill(0);
    // Cleared registers select input 0 for kMux3E but input 1 for kQB12 and kPorts. Setting both
    // indices alike leaves no old fan to show.
    index_ = previous_ = IndexLocked();
    changed_ = false;
}

int FanSelect::IndexLocked() const {
    switch (kind_) {
        case FanSelectKind::kQB12:
            return (regs_[kRegSelect] & 0x01) ? 0 : 1;
        case FanSelectKind::kMux3E:
            return regs_[kRegSelect] & 0x03;
        case FanSelectKind::kPorts:
            return (regs_[kPortSelect] & kPortSelectBit) ? 0 : 1;
    }
    return 0;
}

void FanSelect::Written(uint16_t at, uint8_t value) {
    std::lock_guard lock(mutex_);
    regs_[at & 0xFF] = value;
    int index = IndexLocked();
    // Writing the same selection again does not restart the window.
    if (index == index_)
        return;
    previous_ = index_;
    index_ = index;
    changedAt_ = clock_ ? clock_->Jiffies() : 0;
    changed_ = true;
}

uint8_t FanSelect::Stored(uint16_t at) {
    std::lock_guard lock(mutex_);
    return regs_[at & 0xFF];
}

int FanSelect::Selected() {
    std::lock_guard lock(mutex_);
    return index_;
}

int FanSelect::CountedInput() {
    std::lock_guard lock(mutex_);
    // After a switch at tick 1000 the old input shows through tick 1049. Without a clock the new
    // one shows at once.
    if (changed_ && clock_ && clock_->Jiffies() < changedAt_ + kWindowTicks)
        return previous_;
    return index_;
}

bool SmbusFanSelect::WriteByteData(uint8_t command, uint8_t value) {
    Written(command, value);
    return true;
}

bool SmbusFanSelect::ReadByteData(uint8_t command, uint8_t* value) {
    *value = Stored(command);
    return true;
}

uint8_t PortFanSelect::Read(uint16_t offset) {
    return Stored(offset);
}

void PortFanSelect::Write(uint16_t offset, uint8_t value) {
    Written(offset, value);
}

std::vector<ChipInput> FanMux::Inputs() {
    std::vector<ChipInput> inputs;
    for (int i = 0; i < kInputs; ++i)
        inputs.push_back({"in" + std::to_string(i), InputUnit::kRpm, [this, i](double rpm) {
                              std::lock_guard lock(mutex_);
                              rpm_[i] = rpm;
                          }});
    return inputs;
}

std::vector<ChipOutput> FanMux::Outputs() {
    return {{name_, [this] { return "in" + std::to_string(select_->Selected()); }, nullptr}};
}

double FanMux::CountedRpm() {
    // CountedInput releases the select's mutex before this one is taken, so the two are not held
    // together.
    int input = select_->CountedInput();
    std::lock_guard lock(mutex_);
    return input >= 0 && input < kInputs ? rpm_[input] : 0;
}

}  // namespace qarn::sim
