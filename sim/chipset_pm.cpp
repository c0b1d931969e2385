#include "sim/chipset_pm.h"

namespace qarn::sim {

namespace {
constexpr uint8_t kRegMisc = 0x34;
constexpr uint8_t kMiscPowerOn = 0x30;  // the firmware leaves bits 4 and 5 set
constexpr uint8_t kStrapOtherBits = 0xA1;
}  // namespace

uint8_t ChipsetPm::Register(uint8_t index) {
    std::lock_guard lock(mutex_);
    return regs_[index];
}

void ChipsetPm::Reset() {
    std::lock_guard lock(mutex_);
    regs_.fill(0);
    index_ = 0;
    regs_[kRegMisc] = kMiscPowerOn;
    // The strap is read-only: it is the board's wiring.
    regs_[kRegStrap] = static_cast<uint8_t>(kStrapOtherBits | (fsbMHz_ == 533 ? 0 : kStrap400));
}

uint8_t ChipsetPm::Read(uint16_t offset) {
    std::lock_guard lock(mutex_);
    return offset == 0 ? index_ : regs_[index_];
}

void ChipsetPm::Write(uint16_t offset, uint8_t value) {
    std::lock_guard lock(mutex_);
    if (offset == 0)
        index_ = value;
    else if (index_ != kRegStrap)
        regs_[index_] = value;
}

}  // namespace qarn::sim
