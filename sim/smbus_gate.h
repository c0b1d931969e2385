// A device's answer on the SMBus made conditional on its board being there.
#pragma once

#include <cstdint>
#include <functional>

#include "sim/smbus.h"

namespace qarn::sim {

class SmbusGate : public SmbusDevice {
  public:
    // `answering` says whether the board the device sits on is there.
    SmbusGate(SmbusDevice* inner, std::function<bool()> answering)
        : inner_(inner), answering_(std::move(answering)) {}

    bool Quick(bool read) override;
    bool SendByte(uint8_t value) override;
    bool ReceiveByte(uint8_t* value) override;
    bool WriteByteData(uint8_t command, uint8_t value) override;
    bool ReadByteData(uint8_t command, uint8_t* value) override;
    bool WriteWordData(uint8_t command, uint16_t value) override;
    bool ReadWordData(uint8_t command, uint16_t* value) override;

  private:
    bool Answers() const { return !answering_ || answering_(); }

    SmbusDevice* inner_;
    std::function<bool()> answering_;
};

}  // namespace qarn::sim
