// Super-I/O configuration spaces behind an index/data port pair: global
// registers 0x00-0x2F, and registers 0x30-0xFF of the logical device that
// register 0x07 selects. The National parts answer at once; the W83627 type
// answers only between its enter key (0x87 twice) and its exit byte (0xAA).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sim/chip.h"
#include "sim/port_bus.h"
#include "sim/watchdog.h"

namespace qarn::sim {

namespace superio {
inline constexpr uint16_t kIndexPort = 0x2E;  // data port is the next one
inline constexpr uint8_t kLogicalDevice = 0x07;
inline constexpr uint8_t kDeviceId = 0x20;
inline constexpr uint8_t kRevision = 0x21;
inline constexpr uint8_t kActivate = 0x30;
inline constexpr uint8_t kBaseHigh = 0x60;
inline constexpr uint8_t kBaseLow = 0x61;
inline constexpr uint8_t kEnterKey = 0x87;
inline constexpr uint8_t kExitKey = 0xAA;
}  // namespace superio

// One configuration write the board's firmware makes after every reset
// (I/O bases, activation, pin set-up).
struct ConfigWrite {
    uint8_t device;  // logical device; ignored for global registers
    uint8_t reg;
    uint8_t value;
};

// Where a configuration register drives the board's message LED: global
// register 0x2C bits 5-3 (000 off, 111 on, 011 blink), or register 0xF3 of
// logical device 9 bits 7-6 (00 off, 01 on, 10 blink).
enum class SuperIoLed { kNone, kGlobal2C, kDevice9F3 };

class SuperIo : public Chip, public PortDevice {
  public:
    static constexpr uint16_t kPortCount = 2;

    // The LED the board wires to this part; "led.message" among the outputs.
    void SetMessageLed(SuperIoLed led) { led_ = led; }
    std::vector<ChipOutput> Outputs() override;
    std::string MessageLed();

    void Reset() override;
    uint8_t Read(uint16_t offset) override;
    void Write(uint16_t offset, uint8_t value) override;

    // Register access as the firmware and tests see it: no key, no port.
    uint8_t Register(uint8_t device, uint8_t reg);
    void SetRegister(uint8_t device, uint8_t reg, uint8_t value);
    uint16_t IoBase(uint8_t device);
    // Writes the firmware makes after every reset; applied at once as well.
    void SetFirmware(std::vector<ConfigWrite> writes);
    bool Unlocked();

  protected:
    SuperIo(uint8_t deviceId, bool needsKey);

    // Hooks for registers with behaviour; called with the lock held.
    virtual uint8_t ReadConfig(uint8_t device, uint8_t reg) { return Stored(device, reg); }
    virtual void WriteConfig(uint8_t device, uint8_t reg, uint8_t value);

    uint8_t& Stored(uint8_t device, uint8_t reg);
    // Registers whose power-on value is not 0.
    void SetPowerOn(std::vector<ConfigWrite> values);
    std::mutex mutex_;

  private:
    void ResetLocked();

    const uint8_t deviceId_;
    const bool needsKey_;
    std::array<uint8_t, 0x30> global_{};
    std::array<std::array<uint8_t, 0xD0>, 16> devices_{};
    std::vector<ConfigWrite> powerOn_;
    std::vector<ConfigWrite> firmware_;
    SuperIoLed led_ = SuperIoLed::kNone;
    uint8_t index_ = 0;
    int enterCount_ = 0;
    bool unlocked_ = false;
};

// General-purpose I/O ports of the National parts: each port has a data
// register and, next to it, a direction register (1 = output). A pin reads
// its latch when it drives and its outside level (pulled high) when it does
// not.
class GpioPorts : public PortDevice {
  public:
    static constexpr uint16_t kPortCount = 16;

    explicit GpioPorts(std::vector<uint16_t> dataOffsets);

    // Power-on state (all pins inputs), then the firmware's writes.
    void Reset();
    void SetFirmware(std::vector<std::pair<uint16_t, uint8_t>> writes);
    uint8_t Read(uint16_t offset) override;
    void Write(uint16_t offset, uint8_t value) override;

    // The level on the pins of the port whose data register is at `offset`.
    uint8_t PinLevels(uint16_t offset);
    void SetOutsideLevels(uint16_t offset, uint8_t levels);

  private:
    int PortOf(uint16_t offset) const;  // -1 when no data register is there
    std::mutex mutex_;
    std::vector<uint16_t> dataOffsets_;
    std::vector<std::pair<uint16_t, uint8_t>> firmware_;
    std::array<uint8_t, kPortCount> regs_{};
    std::array<uint8_t, kPortCount> outside_{};
};

// A National part with its GPIO logical device (number 7) and the ports the
// GPIO base decodes.
class NationalSuperIo : public SuperIo {
  public:
    static constexpr uint8_t kGpioDevice = 7;
    GpioPorts& gpio() { return gpio_; }
    void Reset() override;

  protected:
    NationalSuperIo(uint8_t id, std::vector<uint16_t> gpioDataOffsets)
        : SuperIo(id, false), gpio_(std::move(gpioDataOffsets)) {}

  private:
    GpioPorts gpio_;
};

// PC97317: device id 0xDF. The SMBus multiplexer hangs on bit 4 of the
// ports at GPIO base + 4 (high select line) and GPIO base + 0 (low line).
class Pc97317 : public NationalSuperIo {
  public:
    static constexpr uint8_t kId = 0xDF;
    Pc97317() : NationalSuperIo(kId, {0, 4}) {}
    int MuxChannel();
};

// PC87417: device id 0xEE; the multiplexer on bits 5 (high) and 4 (low) of
// GPIO base + 6; the watchdog in logical device 4.
class Pc87417 : public NationalSuperIo {
  public:
    static constexpr uint8_t kId = 0xEE;
    static constexpr uint8_t kWatchdogDevice = 4;
    static constexpr uint8_t kResetRouting = 0x22;  // bit 7: the watchdog resets the board
    static constexpr uint8_t kRouteBit = 0x80;
    // Without a clock the chip has no watchdog.
    explicit Pc87417(Clock* clock = nullptr);
    int MuxChannel();
    void Reset() override;
    WatchdogTimer* Watchdog() override { return timer_.get(); }
    Pc87417WatchdogPorts* watchdogPorts() { return ports_.get(); }

  protected:
    void WriteConfig(uint8_t device, uint8_t reg, uint8_t value) override;

  private:
    std::unique_ptr<WatchdogTimer> timer_;
    std::unique_ptr<Pc87417WatchdogPorts> ports_;
};

// W83627 type: reachable only inside the enter/exit key sequence. GPIO
// port 2 lives in logical device 8: 0xF0 direction (1 = input), 0xF1 data,
// 0xF2 inversion; global register 0x2B bits 4 and 5 give pins GP23 and GP24
// to the GPIO port. The multiplexer hangs on GP24 (low) and GP23 (high);
// a pin not driven as a GPIO output is pulled high.
class W83627 : public SuperIo {
  public:
    static constexpr uint8_t kDefaultId = 0x52;
    static constexpr uint8_t kGpioDevice = 8;
    static constexpr uint8_t kPinSelect = 0x2B;
    static constexpr uint8_t kGpioDirection = 0xF0;
    static constexpr uint8_t kGpioData = 0xF1;
    static constexpr uint8_t kGpioInversion = 0xF2;
    explicit W83627(uint8_t id = kDefaultId);
    int MuxChannel();

  private:
    int PinLevel(int bit);  // lock held
};

// W83977: the W83627's key and layout, with the watchdog in logical device
// 8: 0x30 activates it, 0xF2 holds the minutes (a write reloads, 0 stops),
// 0xF4 bit 0 shows an expiry; global 0x2C bits 2-3 = 10 route it to reset.
class W83977 : public W83627 {
  public:
    static constexpr uint8_t kWatchdogDevice = 8;
    static constexpr uint8_t kRouting = 0x2C;
    static constexpr uint8_t kMinutes = 0xF2;
    static constexpr uint8_t kStatus = 0xF4;
    W83977(uint8_t id, Clock* clock);
    void Reset() override;
    WatchdogTimer* Watchdog() override { return timer_.get(); }

  protected:
    uint8_t ReadConfig(uint8_t device, uint8_t reg) override;
    void WriteConfig(uint8_t device, uint8_t reg, uint8_t value) override;

  private:
    std::unique_ptr<WatchdogTimer> timer_;
    long expiriesSeen_ = 0;
};

}  // namespace qarn::sim
