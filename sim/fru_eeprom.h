// A 256-byte serial EEPROM on the SMBus holding a board's IPMI FRU image: a
// byte-data read of register n gives byte n; a receive byte reads on from the
// chip's address counter; a byte-data write stores the byte.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

#include "sim/chip.h"
#include "sim/smbus.h"

namespace qarn::sim {

inline constexpr std::size_t kFruEepromSize = 256;
using FruImage = std::array<uint8_t, kFruEepromSize>;

// The image the maker programs into a mainboard's EEPROM: the common header,
// a board area naming the board and a product area naming the server model,
// each with its checksum. An empty name leaves its area out; with neither
// the EEPROM is erased (all 0xFF).
FruImage BuildBoardFruImage(const std::string& boardProduct, const std::string& product);

class FruEeprom : public Chip, public SmbusDevice {
  public:
    explicit FruEeprom(const FruImage& image) : programmed_(image) { Reset(); }

    // Reprograms the whole EEPROM.
    void SetImage(const FruImage& image);
    FruImage Image();

    void Reset() override;
    bool ReceiveByte(uint8_t* value) override;
    bool ReadByteData(uint8_t command, uint8_t* value) override;
    bool WriteByteData(uint8_t command, uint8_t value) override;

  private:
    std::mutex mutex_;
    FruImage programmed_;  // survives a reset: the memory is not volatile
    uint8_t counter_ = 0;
};

}  // namespace qarn::sim
