/*
 * Tracks an LED through the toggle line: WriteByteData compares each byte with the latched one and
 * flips the state when kToggle rises, and ReadByteData composes the pins from latch and state.
 */
#include "sim/locator.h"

namespace qarn::sim {

void LocatorExpander::Reset() {
    std::lock_guard lock(mutex_);
    latch_ = 0xFF;
    on_ = false;
}

void LocatorExpander::SetNotReady(int reads) {
    std::lock_guard lock(mutex_);
    notReady_ = reads;
}

bool LocatorExpander::LocatorOn() {
    std::lock_guard lock(mutex_);
    return on_;
}

std::vector<ChipOutput> LocatorExpander::Outputs() {
    return {{"led.locator", [this] { return std::string(LocatorOn() ? "on" : "off"); }, nullptr}};
}

bool LocatorExpander::WriteByteData(uint8_t /*command*/, uint8_t value) {
    std::lock_guard lock(mutex_);
    // The LED toggles at the end of a low pulse on the toggle line.
    if ((latch_ & kToggle) == 0 && (value & kToggle) != 0)
        on_ = !on_;
    latch_ = value;
    return true;
}

bool LocatorExpander::ReadByteData(uint8_t /*command*/, uint8_t* value) {
    std::lock_guard lock(mutex_);
    // With the latch at 0xFF, a lit LED reads 0x7F and a dark one 0xFF.
    uint8_t pins = static_cast<uint8_t>((latch_ & ~kIsOff) | (on_ ? 0 : kIsOff));
    // A negative count is never decremented, so kNeverReady lasts until SetNotReady is called
    // again.
    if (notReady_ != 0) {
        pins &= static_cast<uint8_t>(~kToggle);
        if (notReady_ > 0)
            --notReady_;
    }
    *value = pins;
    return true;
}

}  // namespace qarn::sim
