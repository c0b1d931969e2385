// The Wren backplane board (WREN-A1, five bays), up to four on one channel:
// a temperature sensor whose answer tells the board is there, a status
// expander whose top three latch bits select what its pins 0-4 show, and a
// command expander whose every latched byte other than 0xFF acts on the
// bays' power, the bays' LED patterns or the cooling fans.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/chip.h"
#include "sim/cpu_temp.h"
#include "sim/pcf8574.h"
#include "sim/smbus.h"
#include "sim/smbus_gate.h"

namespace qarn::sim {

namespace wren {
inline constexpr int kBays = 5;
// Status expander selects (its latch bits 5-7).
inline constexpr uint8_t kSelectPlug = 4;
inline constexpr uint8_t kSelectPower = 5;
inline constexpr uint8_t kSelectConfig = 6;
inline constexpr uint8_t kSelectFans = 7;
// Configuration pins.
inline constexpr uint8_t kPinLedFan = 0x04;
inline constexpr uint8_t kPinDelayStart = 0x08;
inline constexpr uint8_t kPinRemoteStart = 0x10;
// Command bytes: top bits 111 are an LED frame (bits 3-4 the pattern, bits
// 0-2 the bay + 1); under the fan select the fan commands below; under the
// others top bits 1-5 name a bay.
inline constexpr uint8_t kNop = 0xFF;
inline constexpr uint8_t kLedFrame = 0xE0;
inline constexpr uint8_t kFansOff = 0x3F;
inline constexpr uint8_t kFansOn = 0xBF;
inline constexpr uint8_t kLevelBit0Clear = 0x5F;
inline constexpr uint8_t kLevelBit0Set = 0xDF;
inline constexpr uint8_t kLevelBit1Clear = 0x7F;
inline constexpr uint8_t kLevelBit1Set = 0x1F;
}  // namespace wren

enum class BayPower { kOn, kWarmOff, kOff };

class WrenBackplane : public Chip {
  public:
    WrenBackplane(int position, int channel);

    int position() const { return position_; }
    CpuTempSensor& sensor() { return sensor_; }

    BayPower Power(int bay);
    int LedPattern(int bay);  // 0 ok, 1 failed, 2 rebuild, 3 hot spare
    bool FansOn();
    int FanLevel();  // 1-4

    void AttachTo(PlacedChip& placed, Smbus* smbus);

    void Reset() override;
    std::vector<ChipInput> Inputs() override;
    std::vector<ChipOutput> Outputs() override;

  private:
    // An expander with the board's wiring around it: the status expander's
    // pins follow its select, each byte the command expander latches acts.
    class ExpanderPort : public SmbusDevice {
      public:
        ExpanderPort(WrenBackplane* board, bool status) : board_(board), status_(status) {}
        bool SendByte(uint8_t value) override;
        bool ReceiveByte(uint8_t* value) override;
        bool WriteByteData(uint8_t command, uint8_t value) override;
        bool ReadByteData(uint8_t command, uint8_t* value) override;

      private:
        WrenBackplane* board_;
        bool status_;
    };

    // What pins 0-4 of the status expander show under its latch's select.
    void UpdateStatusPins();
    void Command(uint8_t value);
    void SetInput(bool* what, double value);

    const int position_;
    const int channel_;
    std::atomic<bool> present_{true};
    CpuTempSensor sensor_;
    Pcf8574 status_;
    Pcf8574 command_;
    ExpanderPort statusPort_{this, true};
    ExpanderPort commandPort_{this, false};
    SmbusGate sensorGate_;
    SmbusGate statusGate_;
    SmbusGate commandGate_;

    std::mutex mutex_;  // the board state below
    std::array<bool, wren::kBays> drive_{};
    std::array<BayPower, wren::kBays> power_{};
    std::array<int, wren::kBays> led_{};
    std::array<bool, 2> fanTurning_{true, true};
    bool ledFan_ = true;
    bool delayStart_ = false;
    bool remoteStart_ = false;
    bool fansOn_ = true;
    uint8_t levelBits_ = 3;  // level 4
};

std::unique_ptr<PlacedChip> MakeWrenBackplane(const ChipContext& context,
                                              const ChipOptions& options, std::string* error);

}  // namespace qarn::sim
