#include "sim/smbus_gate.h"

namespace qarn::sim {

void SmbusGate::SilenceFor(int transfers) {
    std::lock_guard lock(mutex_);
    silentTransfers_ = transfers;
}

void SmbusGate::SilenceFrom(uint8_t reg) {
    std::lock_guard lock(mutex_);
    silentFrom_ = reg;
}

void SmbusGate::Speak() {
    std::lock_guard lock(mutex_);
    silentTransfers_ = 0;
    silentFrom_ = 256;
}

bool SmbusGate::Answers(int command) {
    if (answering_ && !answering_())
        return false;
    std::lock_guard lock(mutex_);
    if (silentTransfers_ > 0) {
        --silentTransfers_;
        return false;
    }
    return command == kNoRegister || command < silentFrom_;
}

bool SmbusGate::Quick(bool read) {
    return Answers(kNoRegister) && inner_->Quick(read);
}

bool SmbusGate::SendByte(uint8_t value) {
    return Answers(kNoRegister) && inner_->SendByte(value);
}

bool SmbusGate::ReceiveByte(uint8_t* value) {
    return Answers(kNoRegister) && inner_->ReceiveByte(value);
}

bool SmbusGate::WriteByteData(uint8_t command, uint8_t value) {
    return Answers(command) && inner_->WriteByteData(command, value);
}

bool SmbusGate::ReadByteData(uint8_t command, uint8_t* value) {
    return Answers(command) && inner_->ReadByteData(command, value);
}

bool SmbusGate::WriteWordData(uint8_t command, uint16_t value) {
    return Answers(command) && inner_->WriteWordData(command, value);
}

bool SmbusGate::ReadWordData(uint8_t command, uint16_t* value) {
    return Answers(command) && inner_->ReadWordData(command, value);
}

}  // namespace qarn::sim
