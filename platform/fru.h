// The IPMI FRU image codec: decodes the EEPROM image of a mainboard, riser,
// backplane or power part into the fixed record the FRU commands hand to user
// space, tells the driver how much of the EEPROM to read, and composes an image
// from a record. Pure code over byte buffers, built into the driver and the
// programs alike.
#pragma once

#include <cstddef>
#include <cstdint>

#include "abi/orlo_ioctl.h"

namespace qarn {

inline constexpr std::size_t kFruImageLen = 256;  // the largest EEPROM image
inline constexpr std::size_t kFruHeaderLen = 8;
inline constexpr int kFruUnit = 8;  // header offsets and area lengths count 8-byte units
inline constexpr uint8_t kFruEndOfFields = 0xC1;

// Common header bytes.
enum FruHeaderByte : int {
    FRU_HDR_VERSION = 0,
    FRU_HDR_INTERNAL = 1,
    FRU_HDR_CHASSIS = 2,
    FRU_HDR_BOARD = 3,
    FRU_HDR_PRODUCT = 4,
    FRU_HDR_MULTIRECORD = 5,
    FRU_HDR_PAD = 6,
    FRU_HDR_CHECKSUM = 7,
};

// 1 when the 8-bit sum of the `count` bytes is 0; an empty or all-zero block
// (an erased EEPROM) is bad.
int32_t CheckCheckSum(const uint8_t* block, uint8_t count);

// The byte that makes the block's 8-bit sum zero.
uint8_t GetCheckSum(const uint8_t* block, uint8_t count);

// Decodes `image` into `fru`, every field written; 1 when no area failed its
// checksum, else 0. `imageLen` is how many bytes of the image are valid (at
// most 256 are looked at): an area or field that runs past them counts as cut
// off there, and an area whose checksum range does not fit is bad.
int32_t ParseIpmiFru(const uint8_t* image, FruInfoRecord* fru, std::size_t imageLen = kFruImageLen);

// How much of the EEPROM holds the image, from its first bytes: -1 when the
// common header is bad, 0 when there is no internal-use area (or its length
// byte lies beyond the `imageLen` bytes given, so the whole EEPROM is read),
// else the total length in 8-byte units. Fills `bHeaderOk` and the header copy.
int32_t GetFruTotalLength(const uint8_t* image, FruInfoRecord* fru,
                          std::size_t imageLen = kFruImageLen);

// Writes the image of `fru` into `image` (zero-filled first): header,
// internal-use area, then the chassis, board and product areas whose flags are
// set. 1 on success; 0 with an all-zero image when the areas do not fit in
// `imageLen` bytes (at most 256).
int32_t ComposeIpmiFru(uint8_t* image, const FruInfoRecord* fru,
                       std::size_t imageLen = kFruImageLen);

}  // namespace qarn
