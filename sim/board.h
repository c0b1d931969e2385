// The simulated board: one tick clock, the I/O port space with the chips on
// it, the BIOS area the driver maps, and the physical inputs an operator can
// change while it runs. Built from a profile (sim/profile.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "kernel/clock.h"
#include "sim/chip.h"
#include "sim/dmi_image.h"
#include "sim/inputs.h"
#include "sim/port_bus.h"
#include "sim/profile.h"
#include "sim/smbus.h"

namespace qarn::sim {

// The F segment the BIOS publishes its DMI anchor in.
inline constexpr uint32_t kBiosAreaBase = kDmiWindowBase;
inline constexpr uint32_t kBiosAreaSize = kDmiWindowSize;

// A run of physical memory the board provides.
struct MemoryRegion {
    uint32_t base;
    std::vector<uint8_t> bytes;
};

// Chip kinds a profile may name whose register models are not built yet; the
// board runs without them, as a board with that chip missing would. The chip
// factory (sim/chip.h) builds every kind it knows, listed here or not.
std::span<const char* const> UnmodelledChipKinds();
bool IsUnmodelledChipKind(const std::string& kind);

class Board {
  public:
    // Loads a profile by name (sim/boards/NAME.board) or by path and builds the
    // board; nullptr with the reason in *error when it cannot.
    static std::unique_ptr<Board> Load(const std::string& nameOrPath, Clock::Mode mode,
                                       std::string* error);
    static std::unique_ptr<Board> Build(Profile profile, Clock::Mode mode, std::string* error);

    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    Clock& clock() { return clock_; }
    PortBus& ports() { return ports_; }
    Smbus& smbus() { return smbus_; }
    Inputs& inputs() { return inputs_; }
    const Profile& profile() const { return profile_; }

    // The BIOS area and wherever else the DMI table lives.
    const std::vector<MemoryRegion>& memory() const { return memory_; }
    // [phys, phys + len) as bytes of one region, or nullptr when the range
    // is not wholly inside one (as ioremap of unbacked memory fails).
    const uint8_t* PhysMemory(uint32_t phys, size_t len) const;

    // Tracing of every port access and SMBus transfer, as text lines: the
    // port accesses in order ("out 0x0295 0x27"), then the SMBus transfers in
    // order ("smbus 0 0x2d read-byte-data 0x4f 0xa3 ack").
    void SetTrace(bool on);
    std::vector<std::string> TakeTrace();

    // The board owns its chips for its whole life.
    template <class T>
    T* Keep(std::unique_ptr<T> part) {
        T* raw = part.get();
        parts_.push_back(std::shared_ptr<void>(std::move(part)));
        return raw;
    }

    // What the chips drive (LEDs, PWM duties, multiplexer inputs), in the
    // profile's order.
    std::vector<ChipOutput> Outputs() const;

    // The chips built from the profile, in its order.
    const std::vector<PlacedChip*>& chips() const { return chips_; }
    // Chip kinds the profile names that are not modelled yet.
    const std::vector<std::string>& unmodelled() const { return unmodelled_; }

  private:
    Board(Profile profile, Clock::Mode mode);
    bool PlaceChip(const ProfileChip& line, std::string* why);

    Profile profile_;
    Clock clock_;
    PortBus ports_;
    Smbus smbus_;
    Inputs inputs_;
    std::vector<MemoryRegion> memory_;
    std::vector<std::string> unmodelled_;
    std::vector<PlacedChip*> chips_;
    // Destroyed before the buses and inputs, which chips point into.
    std::vector<std::shared_ptr<void>> parts_;
};

// The BIOS memory of a profile: the F segment with the DMI anchor and table.
std::vector<MemoryRegion> BuildBiosMemory(const Profile& profile);

}  // namespace qarn::sim
