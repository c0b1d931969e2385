/*
 * Turns a chip type name and its text options into a chip placed on the board's port bus and
 * SMBus. MakeChip finds the factory in kFactories; the factory checks its options, builds the
 * chip, hands it to a PlacedChip and claims its ports or addresses. A bad option or a missing bus
 * gives a null result with a text in error, whereas a place already taken is noted on the
 * PlacedChip and the chip is still returned. Claims register an undo that runs when the PlacedChip
 * is destroyed. Chips are placed in order where one needs another: a fan multiplexer looks up its
 * monitor on the bus.
 */
#include "sim/chip.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <type_traits>

#include "sim/bmc.h"
#include "sim/bp_crane.h"
#include "sim/bp_finch.h"
#include "sim/bp_heron.h"
#include "sim/bp_wren.h"
#include "sim/chip_place.h"
#include "sim/chipset_pm.h"
#include "sim/cpu_temp.h"
#include "sim/fan_mux.h"
#include "sim/fru_eeprom.h"
#include "sim/isa_monitor.h"
#include "sim/locator.h"
#include "sim/monitor.h"
#include "sim/pc87366.h"
#include "sim/pcf8574.h"
#include "sim/smbus.h"
#include "sim/superio.h"

namespace qarn::sim {

// Runs the undo steps newest first, so that a later claim is gone before the one it was built on.
// The destructor body runs before members are destroyed, so the steps can still use pointers to
// objects held here.
PlacedChip::~PlacedChip() {
    for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) (*it)();
}

// A missing key yields `fallback` without a range check; a given one must be a whole number from 0
// to `max` with nothing after it. Base 0 lets a profile write 46 or 0x2E, but a leading zero means
// octal, so "010" is 8. On failure *value is left alone.
bool OptionNumber(const ChipOptions& options, std::string_view key, long fallback, long max,
                  long* value, std::string* error) {
    auto it = options.find(key);
    if (it == options.end()) {
        *value = fallback;
        return true;
    }
    const char* text = it->second.c_str();
    char* end = nullptr;
    // strtol reports overflow only through errno and does not clear it on success, so an older
    // error would otherwise look like a bad number.
    errno = 0;
    long number = std::strtol(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || number < 0 || number > max) {
        *error = "bad value for " + std::string(key) + ": " + it->second;
        return false;
    }
    *value = number;
    return true;
}

// "tie.NAME" belongs to the board as "input.NAME" does.
bool OnlyKeys(const ChipOptions& options, std::initializer_list<std::string_view> known,
              std::string* error) {
    // Stops at the first unknown key. A key listed twice in `known` does no harm, which some
    // factories use to fill a slot of a fixed-length list.
    for (const auto& [key, value] : options) {
        bool found = key == "input" || key.starts_with("input.") || key.starts_with("tie.");
        for (std::string_view k : known) found = found || k == key;
        if (!found) {
            *error = "unknown option " + key;
            return false;
        }
    }
    return true;
}

// Returns its own condition so that factories can chain it with the option checks and stop at the
// first failure.
bool Need(bool present, const char* what, std::string* error) {
    if (!present)
        *error = std::string("the board has no ") + what;
    return present;
}

// A conflict does not fail the placement; it is noted and the chip goes on without these ports.
// The device must live until the undo steps have run, so it is either the chip, a part of it or
// something given to Own.
void ClaimPorts(PlacedChip& placed, PortBus* ports, uint16_t base, uint16_t count,
                PortDevice* device) {
    if (!ports->Claim(base, count, device)) {
        char what[64];
        std::snprintf(what, sizeof what, "ports 0x%x-0x%x are taken by another chip", base,
                      base + count - 1);
        placed.NoteConflict(what);
    }
    // Release goes by device and not by range, so the undo does not need the base and count.
    placed.OnRemove([ports, device] { ports->Release(device); });
}

// Takes the 7-bit address and, like ClaimPorts, notes a conflict instead of failing. The undo
// detaches by device, whatever address it had.
void AttachSmbus(PlacedChip& placed, Smbus* smbus, int channel, uint8_t address7,
                 SmbusDevice* device) {
    if (!smbus->Attach(channel, address7, device)) {
        char what[64];
        std::snprintf(what, sizeof what,
                      "SMBus address 0x%02x on channel %d is taken by another chip", address7,
                      channel);
        placed.NoteConflict(what);
    }
    placed.OnRemove([smbus, device] { smbus->Detach(device); });
}

namespace {

// The chip's select pins pick the SMBus channel while it is on the board.
void DriveMultiplexer(PlacedChip& placed, Smbus* smbus, std::function<int()> channel) {
    smbus->SetChannelSource(std::move(channel));
    // The channel function holds a bare pointer to the chip, so the source is cleared on removal
    // while the chip still exists.
    placed.OnRemove([smbus] { smbus->SetChannelSource(nullptr); });
}

// Where an SMBus device sits: "smbus=CH:ADDR" with the multiplexer channel
// (0-3, or "any" before the multiplexer) and the 8-bit address (read bit
// ignored); "smbus=none" keeps it off the bus. Absent: `fallback7` on
// channel 0.
struct SmbusSpot {
    bool present = true;
    int channel = 0;
    // In 7-bit form, the one AttachSmbus takes, although profiles write 8 bits.
    uint8_t address7 = 0;
};

// "1:0x5A" gives channel 1 and address 0x5A >> 1 = 0x2D; 0x5B gives the same, as the shift drops
// the read bit. With "none" the result is still true, and address7 keeps the fallback for chips
// that want an address even off the bus.
bool SmbusPlace(const ChipOptions& options, uint8_t fallback7, SmbusSpot* spot,
                std::string* error) {
    auto it = options.find("smbus");
    spot->address7 = fallback7;
    if (it == options.end())
        return true;
    const std::string& text = it->second;
    if (text == "none") {
        spot->present = false;
        return true;
    }
    size_t colon = text.find(':');
    // The two halves are put into an option map of their own so that OptionNumber can parse and
    // range-check them.
    ChipOptions parts;
    if (colon != std::string::npos) {
        parts["channel"] = text.substr(0, colon);
        parts["address"] = text.substr(colon + 1);
    }
    long channel = 0, address = 0;
    bool any = colon != std::string::npos && parts["channel"] == "any";
    // "any" is not a number, so the key is taken out and OptionNumber falls back to 0; the trunk
    // channel is put in below.
    if (any)
        parts.erase("channel");
    // Whichever half is bad, the message from OptionNumber is replaced by one that quotes the
    // whole value and the expected form.
    if (colon == std::string::npos || !OptionNumber(parts, "channel", 0, 3, &channel, error) ||
        !OptionNumber(parts, "address", -1, 0xFF, &address, error) || address < 0) {
        *error = "bad value for smbus: " + text + " (CH:ADDR, ADDR in 8-bit form)";
        return false;
    }
    spot->channel = any ? kSmbusTrunk : static_cast<int>(channel);
    spot->address7 = static_cast<uint8_t>(address >> 1);
    return true;
}

std::unique_ptr<PlacedChip> MakeSmbusHost(const ChipContext& context, const ChipOptions& options,
                                          std::string* error) {
    // The base may go up to 0xFFF0, which leaves 16 ports up to 0xFFFF.
    long base = 0, busy = 0;
    if (!OnlyKeys(options, {"base", "busy"}, error) ||
        !OptionNumber(options, "base", SmbusHost::kDefaultBase, 0xFFF0, &base, error) ||
        !OptionNumber(options, "busy", 0, 10000, &busy, error) ||
        !Need(context.ports && context.smbus && context.clock, "port bus, SMBus or clock", error))
        return nullptr;
    auto host = std::make_unique<SmbusHost>(context.smbus, context.clock);
    host->SetBusyTicks(busy);
    // ClaimPorts needs the concrete type, and the unique_ptr is empty after the move, so the
    // pointer is taken first. The other factories do the same.
    SmbusHost* raw = host.get();
    auto placed = std::make_unique<PlacedChip>(std::move(host));
    ClaimPorts(*placed, context.ports, static_cast<uint16_t>(base), SmbusHost::kPortCount, raw);
    return placed;
}

// The firmware's part for a National Super-I/O: GPIO base and activation.
std::vector<ConfigWrite> GpioDeviceFirmware(uint8_t device, long base) {
    // Splits the base over two byte registers and activates last, once the address is complete:
    // 0xEC80 becomes 0xEC and 0x80. MakePc87366 uses the same three writes for its fan and voltage
    // devices.
    return {{device, superio::kBaseHigh, static_cast<uint8_t>(base >> 8)},
            {device, superio::kBaseLow, static_cast<uint8_t>(base)},
            {device, superio::kActivate, 1}};
}

// ReadSuperIoPlace overwrites each of these defaults with its own fallback, so a changed default
// has to be changed there as well.
struct SuperIoPlace {
    long port = superio::kIndexPort;
    long gpio = 0xEC80;
    long channel = 0;
    long mux = 1;
};

// Stops at the first bad value, so error names that one. The multiplexer is on unless the profile
// says mux=0.
bool ReadSuperIoPlace(const ChipOptions& options, SuperIoPlace* place, std::string* error) {
    return OptionNumber(options, "port", superio::kIndexPort, 0xFFFE, &place->port, error) &&
           OptionNumber(options, "gpio", 0xEC80, 0xFFF0, &place->gpio, error) &&
           OptionNumber(options, "channel", 0, 3, &place->channel, error) &&
           OptionNumber(options, "mux", 1, 1, &place->mux, error);
}

// Builds a National part whose GPIO pins drive the SMBus multiplexer. The
// firmware leaves the select pins driving the channel the profile names.
template <typename Part>
std::unique_ptr<PlacedChip> MakeNational(const ChipContext& context, const ChipOptions& options,
                                         std::string* error,
                                         std::vector<std::pair<uint16_t, uint8_t>> pins) {
    SuperIoPlace place;
    // The SMBus is asked for only when the chip is to drive the multiplexer; with mux=0 a board
    // without one will do.
    if (!OnlyKeys(options, {"port", "gpio", "channel", "mux"}, error) ||
        !ReadSuperIoPlace(options, &place, error) || !Need(context.ports, "port bus", error) ||
        !Need(!place.mux || context.smbus, "SMBus", error))
        return nullptr;
    std::unique_ptr<Part> chip;
    // Chosen at compile time, so a part needs just one of the two constructors.
    if constexpr (std::is_constructible_v<Part, Clock*>)
        chip = std::make_unique<Part>(context.clock);
    else
        chip = std::make_unique<Part>();
    Part* raw = chip.get();
    raw->SetFirmware(GpioDeviceFirmware(Part::kGpioDevice, place.gpio));
    raw->gpio().SetFirmware(std::move(pins));
    auto placed = std::make_unique<PlacedChip>(std::move(chip));
    // The index port and the GPIO block are claimed for different devices, the chip and its gpio()
    // part, so each gets its own undo.
    ClaimPorts(*placed, context.ports, static_cast<uint16_t>(place.port), SuperIo::kPortCount, raw);
    ClaimPorts(*placed, context.ports, static_cast<uint16_t>(place.gpio), GpioPorts::kPortCount,
               &raw->gpio());
    if (place.mux)
        DriveMultiplexer(*placed, context.smbus, [raw] { return raw->MuxChannel(); });
    return placed;
}

// Drops the error on purpose: MakeNational parses the same option again and reports it. Until then
// a bad value counts as channel 0, which only shapes pin values that are never used.
long ChannelOption(const ChipOptions& options) {
    long channel = 0;
    std::string ignored;
    OptionNumber(options, "channel", 0, 3, &channel, &ignored);
    return channel;
}

std::unique_ptr<PlacedChip> MakePc97317(const ChipContext& context, const ChipOptions& options,
                                        std::string* error) {
    long channel = ChannelOption(options);
    // The two channel bits sit on bit 4 of two different ports: channel 2 gives high = 0x10 and
    // low = 0. In the list below, the writes at +1 and +5 come before the levels at +0 and +4.
    uint8_t high = (channel & 2) ? 0x10 : 0, low = (channel & 1) ? 0x10 : 0;
    // Select pins: bit 4 of the ports at +0 (low) and +4 (high), as outputs.
    return MakeNational<Pc97317>(context, options, error,
                                 {{1, 0x10}, {5, 0x10}, {0, low}, {4, high}});
}

std::unique_ptr<PlacedChip> MakePc87417(const ChipContext& context, const ChipOptions& options,
                                        std::string* error) {
    long channel = ChannelOption(options);
    // Both channel bits share one port here: channel 1 gives 0x10, channel 2 gives 0x20 and
    // channel 3 gives 0x30.
    uint8_t bits = static_cast<uint8_t>(((channel & 2) ? 0x20 : 0) | ((channel & 1) ? 0x10 : 0));
    // Select pins: bits 5 (high) and 4 (low) of the port at +6, as outputs.
    auto placed = MakeNational<Pc87417>(context, options, error, {{7, 0x30}, {6, bits}});
    // The downcast holds because MakeNational<Pc87417> made the chip; a failed placement stays
    // null and is returned as it is.
    auto* raw = placed ? static_cast<Pc87417*>(placed->chip()) : nullptr;
    // Not each chip has watchdog ports, so null is skipped. Their base is fixed and no option
    // moves it.
    if (raw && raw->watchdogPorts())
        ClaimPorts(*placed, context.ports, Pc87417WatchdogPorts::kDefaultBase,
                   Pc87417WatchdogPorts::kPortCount, raw->watchdogPorts());
    return placed;
}

// A Winbond Super-I/O with the enter/exit key. As the W83627 its GPIO port 2
// pins drive the SMBus multiplexer; the W83977 (at 0x3F0) drives none.
std::unique_ptr<PlacedChip> MakeKeyedSuperIo(const ChipContext& context, const ChipOptions& options,
                                             std::string* error, uint16_t defaultPort,
                                             uint8_t defaultId, bool muxPins) {
    SuperIoPlace place;
    long id = 0, port = 0;
    long led = 0;
    // Without select pins the last two slots repeat "id", so channel and mux are then refused as
    // unknown keys. The list needs the same length in both cases.
    if (!OnlyKeys(options,
                  {"port", "id", "led", muxPins ? "channel" : "id", muxPins ? "mux" : "id"},
                  error) ||
        !OptionNumber(options, "led", 0, 1, &led, error) ||
        !ReadSuperIoPlace(options, &place, error) ||
        !OptionNumber(options, "port", defaultPort, 0xFFFE, &port, error) ||
        !OptionNumber(options, "id", defaultId, 0xFF, &id, error) ||
        !Need(context.ports, "port bus", error))
        return nullptr;
    // place.mux is 1 by default even for the part without select pins, so muxPins has to be tested
    // too.
    bool mux = muxPins && place.mux;
    if (!Need(!mux || context.smbus, "SMBus", error))
        return nullptr;
    // The W83977 (no multiplexer pins) carries the watchdog.
    std::unique_ptr<W83627> chip =
        muxPins ? std::make_unique<W83627>(static_cast<uint8_t>(id))
                : std::make_unique<W83977>(static_cast<uint8_t>(id), context.clock);
    W83627* raw = chip.get();
    if (led)
        raw->SetMessageLed(SuperIoLed::kDevice9F3);
    if (muxPins) {
        // GP24 is the low select line, GP23 the high one.
        uint8_t bits = static_cast<uint8_t>(((place.channel & 1) ? 0x10 : 0) |
                                            ((place.channel & 2) ? 0x08 : 0));
        raw->SetFirmware({{0, W83627::kPinSelect, 0x30},
                          {W83627::kGpioDevice, W83627::kGpioDirection, 0xE7},
                          {W83627::kGpioDevice, W83627::kGpioInversion, 0x00},
                          {W83627::kGpioDevice, W83627::kGpioData, bits}});
    }
    auto placed = std::make_unique<PlacedChip>(std::move(chip));
    // Uses the port read with this chip's own default, not place.port, whose fallback is the
    // common index port.
    ClaimPorts(*placed, context.ports, static_cast<uint16_t>(port), SuperIo::kPortCount, raw);
    if (mux)
        DriveMultiplexer(*placed, context.smbus, [raw] { return raw->MuxChannel(); });
    return placed;
}

std::unique_ptr<PlacedChip> MakeW83627(const ChipContext& context, const ChipOptions& options,
                                       std::string* error) {
    return MakeKeyedSuperIo(context, options, error, superio::kIndexPort, W83627::kDefaultId, true);
}

// As this type has no select pins, a profile line with channel= or mux= fails here.
std::unique_ptr<PlacedChip> MakeW83977(const ChipContext& context, const ChipOptions& options,
                                       std::string* error) {
    return MakeKeyedSuperIo(context, options, error, 0x3F0, 0x97, false);
}

std::unique_ptr<PlacedChip> MakePc87366(const ChipContext& context, const ChipOptions& options,
                                        std::string* error) {
    long port = 0, fan = 0, vlm = 0, led = 0;
    if (!OnlyKeys(options, {"port", "fan", "vlm", "led"}, error) ||
        !OptionNumber(options, "led", 0, 1, &led, error) ||
        !OptionNumber(options, "port", superio::kIndexPort, 0xFFFE, &port, error) ||
        !OptionNumber(options, "fan", 0x0C00, 0xFFF0, &fan, error) ||
        !OptionNumber(options, "vlm", 0x0C20, 0xFFF0, &vlm, error) ||
        !Need(context.ports, "port bus", error))
        return nullptr;
    auto chip = std::make_unique<Pc87366>();
    Pc87366* raw = chip.get();
    if (led)
        raw->SetMessageLed(SuperIoLed::kGlobal2C);
    // The writes of both devices go into one list, fan first: by default 0x0C and 0x00 for the
    // fans, then 0x0C and 0x20 for the voltage block, each followed by its activation.
    std::vector<ConfigWrite> firmware = GpioDeviceFirmware(pc87366::kFanDevice, fan);
    for (const ConfigWrite& w : GpioDeviceFirmware(pc87366::kVlmDevice, vlm)) firmware.push_back(w);
    raw->SetFirmware(std::move(firmware));
    auto placed = std::make_unique<PlacedChip>(std::move(chip));
    ClaimPorts(*placed, context.ports, static_cast<uint16_t>(port), SuperIo::kPortCount, raw);
    // Three separate devices are claimed, so a conflict on one range leaves the other two in
    // place.
    ClaimPorts(*placed, context.ports, static_cast<uint16_t>(fan), Pc87366Fans::kPortCount,
               &raw->fans());
    ClaimPorts(*placed, context.ports, static_cast<uint16_t>(vlm), Pc87366Vlm::kPortCount,
               &raw->vlm());
    return placed;
}

// Puts a monitor on the SMBus and, where the chip has one, its ISA port pair
// (`isa` is the index port; 0 for none).
std::unique_ptr<PlacedChip> PlaceMonitor(const ChipContext& context,
                                         std::unique_ptr<MonitorChip> chip, const SmbusSpot& spot,
                                         long isa, std::string* error) {
    // Each bus is required only if the chip is to sit on it, so a monitor with smbus=none and an
    // ISA port works on a board without an SMBus.
    if (!Need(!spot.present || context.smbus, "SMBus", error) ||
        !Need(!isa || context.ports, "port bus", error))
        return nullptr;
    MonitorChip* raw = chip.get();
    auto placed = std::make_unique<PlacedChip>(std::move(chip));
    if (spot.present) {
        // The adapter belongs to the PlacedChip, as the bus gets a bare pointer. It is also what
        // MakeFanMux looks for, so a monitor kept off the SMBus cannot be named there.
        auto* port = placed->Own(std::make_unique<MonitorSmbusPort>(raw));
        AttachSmbus(*placed, context.smbus, spot.channel, spot.address7, port);
    }
    if (isa) {
        // A second adapter to the same chip, so both buses work on one MonitorChip.
        auto* port = placed->Own(std::make_unique<IsaMonitorPort>(raw));
        ClaimPorts(*placed, context.ports, static_cast<uint16_t>(isa), IsaMonitorPort::kPortCount,
                   port);
    }
    return placed;
}

// The HX5810F's vendor id, as a profile names it by either of its bytes.
bool VendorOption(const ChipOptions& options, uint16_t* vendor, std::string* error) {
    // Accepts the full id or either byte of it: 0x12c3, 0x12 and 0xc3 all select 0x12c3. *vendor
    // is set only on a match.
    long value = 0;
    if (!OptionNumber(options, "vendor", W8378x::kWinbondVendor, 0xFFFF, &value, error))
        return false;
    for (uint16_t id : {W8378x::kWinbondVendor, W8378x::kAltVendor}) {
        if (value == id || value == (id >> 8) || value == (id & 0xFF)) {
            *vendor = id;
            return true;
        }
    }
    *error = "the HX5810F carries vendor id 0x5ca3 or 0x12c3";
    return false;
}

template <W8378xKind kKind>
std::unique_ptr<PlacedChip> MakeW8378x(const ChipContext& context, const ChipOptions& options,
                                       std::string* error) {
    constexpr bool kHx = kKind == W8378xKind::kHX5810F;
    SmbusSpot spot;
    long isa = 0;
    uint16_t vendor = W8378x::kWinbondVendor;
    // For the kinds without a vendor option the last slot repeats "smbus", so that vendor= is
    // refused as unknown.
    if (!OnlyKeys(options, {"smbus", "isa", kHx ? "vendor" : "smbus"}, error) ||
        !SmbusPlace(options, 0x2D, &spot, error) ||
        !OptionNumber(options, "isa", 0, 0xFFFE, &isa, error) ||
        (kHx && !VendorOption(options, &vendor, error)))
        return nullptr;
    // The chip gets its address even with smbus=none; SmbusPlace has then left the fallback 0x2D
    // in the spot.
    auto chip = std::make_unique<W8378x>(kKind, vendor, spot.address7);
    // A context without a clock is no error here; the chip then simply has no watchdog attached.
    if (kHx && context.clock)
        chip->AttachWatchdog(context.clock);
    return PlaceMonitor(context, std::move(chip), spot, isa, error);
}

std::unique_ptr<PlacedChip> MakeHq3(const ChipContext& context, const ChipOptions& options,
                                    std::string* error) {
    // The 0 handed to PlaceMonitor as `isa` means no port pair, and isa= in the profile is an
    // unknown key.
    SmbusSpot spot;
    long vendor = 0, id = 0;
    if (!OnlyKeys(options, {"smbus", "vendor", "id"}, error) ||
        !SmbusPlace(options, Hq3::kDefaultAddress, &spot, error) ||
        !OptionNumber(options, "vendor", 0x94, 0xFF, &vendor, error) ||
        !OptionNumber(options, "id", 0x56, 0xFF, &id, error))
        return nullptr;
    // The chip is reached over the SMBus only.
    auto chip = std::make_unique<Hq3>(static_cast<uint8_t>(vendor), static_cast<uint8_t>(id));
    if (context.clock)
        chip->AttachWatchdog(context.clock);
    return PlaceMonitor(context, std::move(chip), spot, 0, error);
}

// A chip that is itself the SMBus device (sensor, expander), at its
// profile's place or `kAddress` on channel 0.
template <typename Device, uint8_t kAddress>
std::unique_ptr<PlacedChip> MakeSmbusDevice(const ChipContext& context, const ChipOptions& options,
                                            std::string* error) {
    // Unlike a monitor, such a device has no second way in, so smbus=none is an error. Device
    // needs a default constructor and must be both a Chip and an SmbusDevice.
    SmbusSpot spot;
    if (!OnlyKeys(options, {"smbus"}, error) || !SmbusPlace(options, kAddress, &spot, error) ||
        !Need(spot.present, "place on the SMBus for this device", error) ||
        !Need(context.smbus, "SMBus", error))
        return nullptr;
    auto chip = std::make_unique<Device>();
    Device* raw = chip.get();
    auto placed = std::make_unique<PlacedChip>(std::move(chip));
    AttachSmbus(*placed, context.smbus, spot.channel, spot.address7, raw);
    return placed;
}

// A CPU temperature sensor; led=1 for the part that also drives the message
// LED.
std::unique_ptr<PlacedChip> MakeCpuTemp(const ChipContext& context, const ChipOptions& options,
                                        std::string* error) {
    // The fallback 0x48 is a 7-bit address; a profile would write the same place as 0:0x90.
    SmbusSpot spot;
    long led = 0;
    if (!OnlyKeys(options, {"smbus", "led"}, error) || !SmbusPlace(options, 0x48, &spot, error) ||
        !OptionNumber(options, "led", 0, 1, &led, error) ||
        !Need(spot.present, "place on the SMBus for this device", error) ||
        !Need(context.smbus, "SMBus", error))
        return nullptr;
    auto chip = std::make_unique<CpuTempSensor>(led == 1);
    CpuTempSensor* raw = chip.get();
    auto placed = std::make_unique<PlacedChip>(std::move(chip));
    AttachSmbus(*placed, context.smbus, spot.channel, spot.address7, raw);
    return placed;
}

// The board FRU EEPROM, programmed with the names the profile gives.
std::unique_ptr<PlacedChip> MakeFruEeprom(const ChipContext& context, const ChipOptions& options,
                                          std::string* error) {
    SmbusSpot spot;
    if (!OnlyKeys(options, {"smbus", "board-product", "product"}, error) ||
        !SmbusPlace(options, 0x50, &spot, error) ||
        !Need(spot.present, "place on the SMBus for this device", error) ||
        !Need(context.smbus, "SMBus", error))
        return nullptr;
    // A name the profile leaves out goes into the image builder as an empty string, not as an
    // error.
    auto text = [&](const char* key) {
        auto it = options.find(key);
        return it == options.end() ? std::string() : it->second;
    };
    auto chip =
        std::make_unique<FruEeprom>(BuildBoardFruImage(text("board-product"), text("product")));
    FruEeprom* raw = chip.get();
    auto placed = std::make_unique<PlacedChip>(std::move(chip));
    AttachSmbus(*placed, context.smbus, spot.channel, spot.address7, raw);
    return placed;
}

// The chipset's power-management ports with the board's bus-speed strap.
std::unique_ptr<PlacedChip> MakeChipsetPm(const ChipContext& context, const ChipOptions& options,
                                          std::string* error) {
    long fsb = 0;
    // The limit of 1000 only bounds the parse: fsb=800 gets past it and then fails with the
    // message on the strap, while fsb=1200 fails as a bad value.
    if (!OnlyKeys(options, {"fsb"}, error) ||
        !OptionNumber(options, "fsb", 400, 1000, &fsb, error) ||
        !Need(context.ports, "port bus", error))
        return nullptr;
    if (fsb != 400 && fsb != 533) {
        *error = "the bus strap knows fsb=400 or fsb=533";
        return nullptr;
    }
    auto chip = std::make_unique<ChipsetPm>(static_cast<int>(fsb));
    ChipsetPm* raw = chip.get();
    auto placed = std::make_unique<PlacedChip>(std::move(chip));
    ClaimPorts(*placed, context.ports, ChipsetPm::kDefaultPort, ChipsetPm::kPortCount, raw);
    return placed;
}

// The management controller behind one system interface, with the model
// back end: "interface=kcs|bt|smic", "sel=N" entries of event log.
std::unique_ptr<PlacedChip> MakeBmc(const ChipContext& context, const ChipOptions& options,
                                    std::string* error) {
    long sel = 0;
    // Ports, SMBus and clock are needed whichever interface is chosen, and the one message names
    // all three.
    if (!OnlyKeys(options, {"interface", "sel"}, error) ||
        !OptionNumber(options, "sel", ModelBmc::kDefaultSelEntries, 4096, &sel, error) ||
        !Need(context.ports && context.smbus && context.clock, "port bus, SMBus or clock", error))
        return nullptr;
    auto it = options.find("interface");
    // A profile without the key gets kcs. The names are compared exactly, so "KCS" is refused.
    std::string kind = it == options.end() ? "kcs" : it->second;
    Bmc::Interface interface = Bmc::Interface::kKcs;
    if (kind == "bt")
        interface = Bmc::Interface::kBt;
    else if (kind == "smic")
        interface = Bmc::Interface::kSmic;
    else if (kind != "kcs") {
        *error = "the BMC speaks interface=kcs, bt or smic";
        return nullptr;
    }
    auto chip =
        std::make_unique<Bmc>(interface, context.smbus, context.clock, static_cast<int>(sel));
    Bmc* raw = chip.get();
    auto placed = std::make_unique<PlacedChip>(std::move(chip));
    // The base and count come from the finished chip; there is no option to move them.
    ClaimPorts(*placed, context.ports, raw->base(), raw->portCount(), raw->port());
    return placed;
}

// The select source of a fan multiplexer: the board's one of that kind,
// made by the first switch that names it.
FanSelect* PlaceFanSelect(PlacedChip& placed, const ChipContext& context, FanSelectKind kind,
                          std::string* error) {
    using namespace fanmux;
    // A select made here belongs to `placed`, the switch that first needed it; later switches of
    // that kind find it on the bus and get the same pointer.
    if (kind == FanSelectKind::kPorts) {
        if (!Need(context.ports, "port bus", error))
            return nullptr;
        // dynamic_cast gives null both for free ports and for a device of another type. In the
        // second case a new select is made and ClaimPorts notes the conflict.
        if (auto* found = dynamic_cast<PortFanSelect*>(context.ports->DeviceAt(kPortBase)))
            return found;
        auto* select = placed.Own(std::make_unique<PortFanSelect>(context.clock));
        select->Reset();
        ClaimPorts(placed, context.ports, kPortBase, kPortCount, select);
        return select;
    }
    if (!Need(context.smbus, "SMBus", error))
        return nullptr;
    // Each SMBus kind has one fixed place, which is how a later switch finds the select again.
    int channel = kind == FanSelectKind::kQB12 ? kQB12Channel : kMuxChannel;
    uint8_t address7 = kind == FanSelectKind::kQB12 ? kQB12Address7 : kMuxAddress7;
    SmbusDevice* there = context.smbus->DeviceAt(channel, address7);
    if (auto* found = dynamic_cast<SmbusFanSelect*>(there))
        return found;
    // Stricter than the port case: a foreign device at the address fails the whole placement.
    if (there != nullptr) {
        *error = "another device sits where the fan select goes";
        return nullptr;
    }
    auto* select = placed.Own(std::make_unique<SmbusFanSelect>(kind, context.clock));
    // Reset before it is attached, so the bus never reaches a select that has not been set up.
    select->Reset();
    AttachSmbus(placed, context.smbus, channel, address7, select);
    return select;
}

// "chip fan-mux select=qb12|mux3e|ports monitor=CH:ADDR fan=N input.in0=..":
// the switch in front of fan input N of the monitor at CH:ADDR (a chip
// placed above), on the board's select of that kind.
std::unique_ptr<PlacedChip> MakeFanMux(const ChipContext& context, const ChipOptions& options,
                                       std::string* error) {
    long fan = 0;
    // Values above 3 stop here, but 0 passes, so it is FeedFan below that decides whether the
    // monitor has the input.
    if (!OnlyKeys(options, {"select", "monitor", "fan"}, error) ||
        !OptionNumber(options, "fan", 1, 3, &fan, error))
        return nullptr;
    auto select = options.find("select");
    auto monitor = options.find("monitor");
    if (select == options.end() || monitor == options.end()) {
        *error = "a fan-mux line names its select and its monitor";
        return nullptr;
    }
    FanSelectKind kind;
    if (select->second == "qb12")
        kind = FanSelectKind::kQB12;
    else if (select->second == "mux3e")
        kind = FanSelectKind::kMux3E;
    else if (select->second == "ports")
        kind = FanSelectKind::kPorts;
    else {
        *error = "the fan select is qb12, mux3e or ports";
        return nullptr;
    }
    SmbusSpot spot;
    // The monitor's place is wrapped as an "smbus" option to reuse the CH:ADDR parsing, so a
    // malformed one is reported as a bad value for smbus.
    if (!SmbusPlace(ChipOptions{{"smbus", monitor->second}}, 0, &spot, error) ||
        !Need(context.smbus, "SMBus", error))
        return nullptr;
    // Finds the monitor by the adapter PlaceMonitor attached. The monitor must therefore be placed
    // earlier, and be named by the channel it was placed on, "any" included.
    auto* port =
        dynamic_cast<MonitorSmbusPort*>(context.smbus->DeviceAt(spot.channel, spot.address7));
    if (port == nullptr) {
        *error = "no monitor chip at " + monitor->second;
        return nullptr;
    }
    char name[32];
    // The name carries the 8-bit address as profiles write it: 0x2D on fan 1 gives
    // "fan-mux.0x5a.fan1".
    std::snprintf(name, sizeof name, "fan-mux.0x%02x.fan%ld", spot.address7 << 1, fan);
    auto mux = std::make_unique<FanMux>(name);
    FanMux* raw = mux.get();
    auto placed = std::make_unique<PlacedChip>(std::move(mux));
    // `placed` has to exist first, as a new select is stored in it. A null return below destroys
    // it, and with it a select attached just now.
    FanSelect* source = PlaceFanSelect(*placed, context, kind, error);
    if (source == nullptr)
        return nullptr;
    raw->SetSelect(source);
    // The monitor asks the multiplexer for the speed through this function, which ignores its
    // argument. The select is set beforehand, so that CountedRpm has its source by the time it can
    // be called.
    if (!port->chip()->FeedFan("fan" + std::to_string(fan),
                               [raw](double) { return raw->CountedRpm(); })) {
        *error = "the monitor at " + monitor->second + " has no fan input " + std::to_string(fan);
        return nullptr;
    }
    return placed;
}

// The names are what profiles write. One template serves several rows: the monitor kinds differ by
// their kKind, and the plain SMBus devices by type and 7-bit fallback address.
constexpr ChipFactory kFactories[] = {
    {"ich-smbus", MakeSmbusHost},
    {"pc97317", MakePc97317},
    {"pc87417", MakePc87417},
    {"w83627", MakeW83627},
    {"w83977", MakeW83977},
    {"pc87366", MakePc87366},
    {"w83781d", MakeW8378x<W8378xKind::kW83781D>},
    {"w83782d", MakeW8378x<W8378xKind::kW83782D>},
    {"hx5810f", MakeW8378x<W8378xKind::kHX5810F>},
    {"hq3", MakeHq3},
    {"cpu-temp", MakeCpuTemp},
    {"pcf8574", MakeSmbusDevice<Pcf8574, 0x20>},
    {"fru-eeprom", MakeFruEeprom},
    {"chipset-pm", MakeChipsetPm},
    {"backplane-wren", MakeWrenBackplane},
    {"backplane-finch", MakeFinchBackplane},
    {"backplane-heron", MakeHeronBackplane},
    {"backplane-crane", MakeCraneBackplane},
    {"backplane-egret", MakeEgretBackplane},
    {"bmc", MakeBmc},
    {"fan-mux", MakeFanMux},
    {"locator-expander", MakeSmbusDevice<LocatorExpander, 0x25>},
};

}  // namespace

// The span views a static table, so it stays valid for the whole run.
std::span<const ChipFactory> ChipFactories() {
    return kFactories;
}

// The name must match exactly. Once a factory is found its result is final, so null means either
// an unknown type or a refused placement, and error tells which.
std::unique_ptr<PlacedChip> MakeChip(std::string_view type, const ChipContext& context,
                                     const ChipOptions& options, std::string* error) {
    for (const ChipFactory& factory : kFactories) {
        if (type == factory.type)
            return factory.make(context, options, error);
    }
    *error = "unknown chip type " + std::string(type);
    return nullptr;
}

}  // namespace qarn::sim
