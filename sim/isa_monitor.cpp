/*
 * Offset 0 holds the register index, and any other offset reads or writes the chip register it
 * selects.
 */
#include "sim/isa_monitor.h"

namespace qarn::sim {

uint8_t IsaMonitorPort::Read(uint16_t offset) {
    if (offset == 0)
        return index_;
    return chip_->ReadRegister(index_);
}

void IsaMonitorPort::Write(uint16_t offset, uint8_t value) {
    if (offset == 0)
        index_ = value & 0x7F;
    else
        chip_->WriteRegister(index_, value);
}

}  // namespace qarn::sim
