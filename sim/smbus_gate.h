// A device's answer on the SMBus made conditional: on its board being
// present, and on the test switches that make a working device fall silent
// for a number of transfers or from one register on.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "sim/smbus.h"

namespace qarn::sim {

class SmbusGate : public SmbusDevice {
  public:
    // `answering` says whether the board the device sits on is there.
    SmbusGate(SmbusDevice* inner, std::function<bool()> answering)
        : inner_(inner), answering_(std::move(answering)) {}

    // The next `transfers` transfers are not acknowledged.
    void SilenceFor(int transfers);
    // Byte-data transfers to `reg` and above are not acknowledged.
    void SilenceFrom(uint8_t reg);
    // Back to answering every transfer.
    void Speak();

    bool Quick(bool read) override;
    bool SendByte(uint8_t value) override;
    bool ReceiveByte(uint8_t* value) override;
    bool WriteByteData(uint8_t command, uint8_t value) override;
    bool ReadByteData(uint8_t command, uint8_t* value) override;
    bool WriteWordData(uint8_t command, uint16_t value) override;
    bool ReadWordData(uint8_t command, uint16_t* value) override;

  private:
    static constexpr int kNoRegister = -1;
    // Whether this transfer is acknowledged; counts the silenced ones.
    bool Answers(int command);

    SmbusDevice* inner_;
    std::function<bool()> answering_;
    std::mutex mutex_;
    int silentTransfers_ = 0;
    int silentFrom_ = 256;  // no register
};

}  // namespace qarn::sim
