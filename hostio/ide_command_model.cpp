/*
 * Answers two IDE ioctls from a ModelIdeDisk, writing the reply bytes straight into the caller's
 * buffer. ModelIdeIoctl sends an identity request to Identify and reads a drive command's header
 * to pick the SMART action. The two SMART reads share ModelSmartBlock, which builds either table
 * from the same attribute text. The disk's smartEnabled flag gates these reads, so ENABLE
 * OPERATIONS has to come first on a disk that starts with SMART off.
 */
#include "hostio/ide_command_model.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "abi/host_ioctl.h"
#include "common/text_scan.h"

namespace qarn {

namespace {

constexpr uint8_t kAtaSmart = 0xB0;
constexpr uint8_t kReadData = 0xD0;
constexpr uint8_t kReadThresholds = 0xD1;
constexpr uint8_t kEnableOperations = 0xD8;
constexpr uint8_t kReturnStatus = 0xDA;

constexpr int kAttributes = 30;
constexpr int kAttributeBytes = 12;
constexpr int kAttributeTable = 2;
constexpr uint16_t kDataRevision = 0x0010;
constexpr uint16_t kFlushCacheExt = 1 << 13;
constexpr uint16_t kWord83Valid = 1 << 14;
constexpr uint16_t kWord87Valid = 0x4000;

// Identification words are stored low byte first: word 83 with 0x4000 puts 0x00 in byte 166 and
// 0x40 in byte 167.
void PutWord(uint8_t* id, int word, uint16_t value) {
    id[2 * word] = static_cast<uint8_t>(value);
    id[2 * word + 1] = static_cast<uint8_t>(value >> 8);
}

void Identify(const ModelIdeDisk& d, uint8_t* id) {
    std::memset(id, 0, kAtaSectorBytes);
    uint16_t w80 = 0;
    if (d.version < 0)
        w80 = 0xFFFF;
    else
        for (int v = 1; v <= d.version && v <= 15; ++v)
            w80 = static_cast<uint16_t>(w80 | (1u << v));
    PutWord(id, 80, w80);
    PutWord(id, 82, d.smartSupported ? 0x0001 : 0x0000);
    // A word83 of 0 or more replaces the whole word, validity bit included, and flushExt then has
    // no effect.
    const uint16_t w83 =
        d.word83 >= 0 ? static_cast<uint16_t>(d.word83)
                      : static_cast<uint16_t>(kWord83Valid | (d.flushExt ? kFlushCacheExt : 0));
    PutWord(id, 83, w83);
    PutWord(id, 85, d.smartEnabled ? 0x0001 : 0x0000);
    PutWord(id, 87, kWord87Valid);
}

}  // namespace

void ModelSmartBlock(const ModelIdeDisk& d, bool thresholds, uint8_t* block) {
    std::memset(block, 0, kAtaSectorBytes);
    block[0] = static_cast<uint8_t>(kDataRevision);
    block[1] = static_cast<uint8_t>(kDataRevision >> 8);
    std::string_view rest = d.attributes;
    std::string_view entry;
    int i = 0;
    while (i < kAttributes && NextLine(&rest, &entry, ',')) {
        unsigned id = 0, flags = 0, value = 0, threshold = 0;
        // The %i takes hex flags, so "5:0x33:100:36" gives id 5, flags 0x33, value 100 and
        // threshold 36. An entry that lacks a field is skipped without using up a table slot,
        // because i advances only below.
        if (std::sscanf(std::string(entry).c_str(), "%u:%i:%u:%u", &id, &flags, &value,
                        &threshold) != 4)
            continue;
        uint8_t* e = block + kAttributeTable + i++ * kAttributeBytes;
        e[0] = static_cast<uint8_t>(id);
        if (thresholds) {
            e[1] = static_cast<uint8_t>(threshold);
        } else {
            e[1] = static_cast<uint8_t>(flags);
            e[2] = static_cast<uint8_t>(flags >> 8);
            e[3] = static_cast<uint8_t>(value);
            e[4] = static_cast<uint8_t>(value);  // worst
        }
    }
    uint8_t sum = 0;
    for (std::size_t b = 0; b + 1 < kAtaSectorBytes; ++b)
        sum = static_cast<uint8_t>(sum + block[b]);
    // Makes all 512 bytes add up to 0 modulo 256: with no attributes the sum is 0x10 and this byte
    // 0xF0. A nonzero checksumDelta spoils the sum of the data block only.
    block[kAtaSectorBytes - 1] = static_cast<uint8_t>(-sum + (thresholds ? 0 : d.checksumDelta));
}

// The buffer at arg must hold 512 bytes for the identity, or the command header plus 512 bytes for
// a SMART read; no size is passed to check.
int ModelIdeIoctl(ModelIdeDisk& d, unsigned long cmd, void* arg, bool* changed) {
    if (arg == nullptr)
        return EFAULT;
    auto* buf = static_cast<uint8_t*>(arg);
    if (cmd == HDIO_GET_IDENTITY) {
        Identify(d, buf);
        return 0;
    }
    if (cmd != HDIO_DRIVE_CMD)
        return ENOTTY;
    AtaDriveCmd head{};
    std::memcpy(&head, buf, sizeof head);
    if (head.command != kAtaSmart || !d.smartSupported)
        return EIO;
    uint8_t* data = buf + sizeof head;
    switch (head.feature) {
        case kEnableOperations:
            d.smartEnabled = true;
            ++d.enables;
            *changed = true;
            return 0;
        case kReturnStatus:
            return d.smartEnabled ? 0 : EIO;
        case kReadData:
        case kReadThresholds:
            if (!d.smartEnabled)
                return EIO;
            // Exactly one sector is written after the header, so another count is refused.
            if (head.count != 1)
                return EINVAL;
            ModelSmartBlock(d, head.feature == kReadThresholds, data);
            return 0;
        default:
            return EIO;
    }
}

}  // namespace qarn
