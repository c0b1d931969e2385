/*
 * Passes each SMBus call to the wrapped device only while the gate's condition holds. Otherwise
 * the call returns false, the same as no acknowledge, and the device is not touched. The condition
 * is asked anew for each transfer, so presence can change at run time.
 */
#include "sim/smbus_gate.h"

namespace qarn::sim {

bool SmbusGate::Quick(bool read) {
    return Answers() && inner_->Quick(read);
}

bool SmbusGate::SendByte(uint8_t value) {
    return Answers() && inner_->SendByte(value);
}

bool SmbusGate::ReceiveByte(uint8_t* value) {
    return Answers() && inner_->ReceiveByte(value);
}

bool SmbusGate::WriteByteData(uint8_t command, uint8_t value) {
    return Answers() && inner_->WriteByteData(command, value);
}

bool SmbusGate::ReadByteData(uint8_t command, uint8_t* value) {
    return Answers() && inner_->ReadByteData(command, value);
}

bool SmbusGate::WriteWordData(uint8_t command, uint16_t value) {
    return Answers() && inner_->WriteWordData(command, value);
}

bool SmbusGate::ReadWordData(uint8_t command, uint16_t* value) {
    return Answers() && inner_->ReadWordData(command, value);
}

}  // namespace qarn::sim
