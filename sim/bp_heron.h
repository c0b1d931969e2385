// The Heron backplane boards (HERON-1U, HERON-2U: three bays each, one
// board on a 1U panel, two on a 2U panel): a temperature sensor whose
// answer tells the board is there, one expander whose pins 0-2 the drives
// pull low and whose pins 3-7 light the drive and panel LEDs, and the
// board's FRU EEPROM.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/chip.h"
#include "sim/cpu_temp.h"
#include "sim/fru_eeprom.h"
#include "sim/pcf8574.h"
#include "sim/smbus.h"
#include "sim/smbus_gate.h"

namespace qarn::sim {

namespace heron {
inline constexpr int kBays = 3;
inline constexpr int kFirstLedPin = 3;  // pins 3-5: the bays' LEDs, 1 = OK
inline constexpr int kPanelPin6 = 6;    // fan LED (the power LED on 2U panels)
inline constexpr int kPanelPin7 = 7;    // thermal LED
}  // namespace heron

class HeronBackplane : public Chip {
  public:
    HeronBackplane(int position, int channel, bool twoU);

    int position() const { return position_; }
    Pcf8574& expander() { return expander_; }

    void AttachTo(PlacedChip& placed, Smbus* smbus);

    void Reset() override;
    std::vector<ChipInput> Inputs() override;
    std::vector<ChipOutput> Outputs() override;

  private:
    const int position_;
    const int channel_;
    std::atomic<bool> present_{true};
    CpuTempSensor sensor_;
    Pcf8574 expander_;
    FruEeprom fru_;
    SmbusGate sensorGate_;
    SmbusGate expanderGate_;
    SmbusGate fruGate_;
};

std::unique_ptr<PlacedChip> MakeHeronBackplane(const ChipContext& context,
                                               const ChipOptions& options, std::string* error);

}  // namespace qarn::sim
