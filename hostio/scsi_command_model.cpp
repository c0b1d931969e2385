/*
 * Plays a SCSI disk for SCSI_IOCTL_SEND_COMMAND. ModelScsiSendCommand copies the command out of
 * the caller's record, lets one builder per operation code fill a zeroed reply, and copies back no
 * more than the caller's outlen. MODE SELECT takes its own way out: it reads parameter data,
 * returns no reply and is the one command that changes the disk. What it stores in the disk's
 * extra keys is what later MODE SENSE and REQUEST SENSE replies are built from.
 */
#include "hostio/scsi_command_model.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "abi/host_ioctl.h"

namespace qarn {

namespace {

constexpr uint8_t kInquiry = 0x12;
constexpr uint8_t kModeSense6 = 0x1A;
constexpr uint8_t kModeSelect6 = 0x15;
constexpr uint8_t kLogSense10 = 0x4D;
constexpr uint8_t kRequestSense = 0x03;

constexpr uint8_t kIeControlPage = 0x1C;
constexpr uint8_t kIeLogPage = 0x2F;
constexpr uint8_t kSupportedPages = 0x00;
constexpr uint8_t kPageCode = 0x3F;
constexpr uint8_t kPageSavable = 0x80;  // PS: in MODE SENSE data only
constexpr uint8_t kPageFormat = 0x10;   // MODE SELECT byte 1
constexpr uint8_t kPerf = 0x80;
constexpr uint8_t kDexcpt = 0x08;
constexpr uint8_t kIePageLength = 10;
constexpr int kModeHeader = 4;
constexpr int kBlockDescriptor = 8;
constexpr uint32_t kBlockLength = 512;
constexpr uint8_t kFixedSense = 0x70;
constexpr uint8_t kRecoveredError = 0x01;

// Longest reply or parameter list the model handles.
constexpr uint32_t kMaxData = 4096;

// Base 0 lets a model file use decimal or hex: "0x5D" reads as 93. The fallback serves a missing
// key only; text that is not a number reads as 0.
int Key(const ModelDisk& d, const char* key, int fallback) {
    auto it = d.extra.find(key);
    return it == d.extra.end() ? fallback
                               : static_cast<int>(std::strtol(it->second.c_str(), nullptr, 0));
}

void SetKey(ModelDisk& d, const char* key, int value) {
    d.extra[key] = std::to_string(value);
}

// Command bytes by operation-code group.
std::size_t CdbLength(uint8_t op) {
    // The top three bits of the operation code are its group: 0x4D >> 5 is 2, so LOG SENSE has 10
    // bytes, and 0x12 >> 5 is 0, so INQUIRY has 6. The longest result, 16, is the size of the
    // command copy in ModelScsiSendCommand, so the two must grow together.
    switch (op >> 5) {
        case 0:
            return 6;
        case 1:
        case 2:
            return 10;
        case 4:
            return 16;
        case 5:
            return 12;
        default:
            return 6;
    }
}

std::string Hex(const uint8_t* p, std::size_t n) {
    std::string s;
    char b[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

// SCSI text fields have a fixed width: short text is padded with spaces, long text is cut, and no
// terminating null is written.
void PutText(uint8_t* at, const std::string& text, std::size_t width) {
    std::memset(at, ' ', width);
    std::memcpy(at, text.data(), std::min(text.size(), width));
}

std::size_t Inquiry(const ModelDisk& d, uint8_t* r) {
    r[0] = 0x00;  // direct access
    r[2] = 0x03;  // SPC
    r[3] = 0x02;
    // Counts the bytes after this one: 5 + 31 is the 36 returned.
    r[4] = 31;
    PutText(r + 8, d.vendor, 8);
    PutText(r + 16, d.model, 16);
    PutText(r + 32, d.rev, 4);
    return 36;
}

std::size_t IeModePage(const ModelDisk& d, uint8_t* r) {
    // The mode data length leaves out its own byte: 3 + 8 + 2 + 10 = 23 for a reply of 24 bytes.
    r[0] = kModeHeader - 1 + kBlockDescriptor + 2 + kIePageLength;
    r[3] = kBlockDescriptor;
    // The descriptor has only three bytes for the block count, so a larger disk reports 0xFFFFFF.
    const uint32_t blocks = d.sectors > 0xFFFFFF ? 0xFFFFFF : static_cast<uint32_t>(d.sectors);
    r[5] = static_cast<uint8_t>(blocks >> 16);
    r[6] = static_cast<uint8_t>(blocks >> 8);
    r[7] = static_cast<uint8_t>(blocks);
    r[9] = static_cast<uint8_t>(kBlockLength >> 16);
    r[10] = static_cast<uint8_t>(kBlockLength >> 8);
    r[11] = static_cast<uint8_t>(kBlockLength);
    uint8_t* page = r + kModeHeader + kBlockDescriptor;
    page[0] = kPageSavable | kIeControlPage;
    page[1] = kIePageLength;
    page[2] = static_cast<uint8_t>((Key(d, "ie_perf", 0) != 0 ? kPerf : 0) |
                                   (Key(d, "ie_dexcpt", 0) != 0 ? kDexcpt : 0));
    page[3] = static_cast<uint8_t>(Key(d, "ie_mrie", 0) & 0x0F);
    return kModeHeader + kBlockDescriptor + 2 + kIePageLength;
}

// A MODE SELECT(6) of the control page: the header's mode data length and
// the page's PS bit are reserved there, and the page format bit is needed.
int ModeSelect(ModelDisk& d, const uint8_t* cdb, const uint8_t* data, uint32_t n, bool* changed) {
    // Recorded before the checks, so a refused command is kept too and the model is marked as
    // changed.
    d.extra["mode_select"] = Hex(cdb, 6) + Hex(data, n);
    *changed = true;
    // The test of n comes before data[0] is read. The command's own parameter list length, cdb[4],
    // must equal the length given in the record.
    if ((cdb[1] & kPageFormat) == 0 || n < kModeHeader || data[0] != 0 || cdb[4] != n)
        return EINVAL;
    const uint32_t at = kModeHeader + data[3];
    // data[3] is the block descriptor length: with 8 the page starts at byte 12 and n must be at
    // least 16, which keeps page[0] to page[3] and the descriptor inside the data. Both bits above
    // the page code must be clear, so 0x1C passes and 0x9C, as MODE SENSE returns it, does not.
    if (at + 4 > n || (data[at] & ~kPageCode) != 0 || (data[at] & kPageCode) != kIeControlPage)
        return EINVAL;
    if (data[3] == kBlockDescriptor) {
        const uint32_t length =
            (data[kModeHeader + 5] << 16) | (data[kModeHeader + 6] << 8) | data[kModeHeader + 7];
        if (length != kBlockLength)
            return EINVAL;
    }
    const uint8_t* page = data + at;
    // The settings change only once every check has passed, so a refused command leaves them as
    // they were.
    SetKey(d, "ie_perf", (page[2] & kPerf) != 0 ? 1 : 0);
    SetKey(d, "ie_dexcpt", (page[2] & kDexcpt) != 0 ? 1 : 0);
    SetKey(d, "ie_mrie", page[3] & 0x0F);
    return 0;
}

int LogSense(const ModelDisk& d, uint8_t page, uint8_t* r, std::size_t* length) {
    const bool hasIe = Key(d, "ie_log", 1) != 0;
    if (page == kSupportedPages) {
        r[0] = kSupportedPages;
        r[4] = kSupportedPages;
        int n = 1;
        // With the log page present the list is 00 2F, n is 2 and the reply 6 bytes long.
        if (hasIe)
            r[4 + n++] = kIeLogPage;
        r[3] = static_cast<uint8_t>(n);
        *length = 4 + static_cast<std::size_t>(n);
        return 0;
    }
    if (page != kIeLogPage || !hasIe)
        return EINVAL;
    r[0] = kIeLogPage;
    // The normal length of 8 is one parameter: a 4-byte header and 4 value bytes. With ie_loglen0
    // set only this field becomes 0; the 12 bytes are still returned.
    r[3] = Key(d, "ie_loglen0", 0) != 0 ? 0 : 8;
    r[7] = 4;  // parameter 0000h, 4 bytes
    r[8] = static_cast<uint8_t>(Key(d, "ie_asc", 0));
    r[9] = static_cast<uint8_t>(Key(d, "ie_ascq", 0));
    r[10] = 38;  // temperature
    *length = 12;
    return 0;
}

std::size_t RequestSense(const ModelDisk& d, uint8_t* r) {
    r[0] = kFixedSense;
    r[7] = 10;
    // With exceptions disabled or no code stored, the sense key stays 0, meaning no sense.
    if (Key(d, "ie_dexcpt", 0) == 0 && Key(d, "ie_asc", 0) != 0) {
        r[2] = kRecoveredError;
        r[12] = static_cast<uint8_t>(Key(d, "ie_asc", 0));
        r[13] = static_cast<uint8_t>(Key(d, "ie_ascq", 0));
    }
    return 18;
}

}  // namespace

int ModelScsiSendCommand(ModelDisk& disk, void* arg, bool* changed) {
    if (arg == nullptr)
        return EFAULT;
    auto* buf = static_cast<uint8_t*>(arg);
    ScsiCommandHeader head{};
    std::memcpy(&head, buf, sizeof head);
    if (head.inlen > kMaxData || head.outlen > kMaxData)
        return EINVAL;
    uint8_t* cdb = buf + kScsiReplyOffset;
    const std::size_t cdbLen = CdbLength(cdb[0]);
    // The reply goes to the same place as the command, from byte 8, so the command is copied out
    // first. MODE SELECT data is read in place, right behind the command bytes.
    uint8_t cmd[16] = {};
    std::memcpy(cmd, cdb, cdbLen);
    uint8_t reply[kMaxData] = {};
    std::size_t length = 0;
    int rc = 0;
    switch (cmd[0]) {
        case kInquiry:
            length = Inquiry(disk, reply);
            break;
        case kModeSense6:
            if ((cmd[2] & kPageCode) != kIeControlPage)
                return EINVAL;
            length = IeModePage(disk, reply);
            break;
        case kModeSelect6:
            return ModeSelect(disk, cmd, cdb + cdbLen, head.inlen, changed);
        case kLogSense10:
            // The mask drops the two page control bits: 0x6F selects page 0x2F.
            rc = LogSense(disk, cmd[2] & kPageCode, reply, &length);
            break;
        case kRequestSense:
            length = RequestSense(disk, reply);
            break;
        default:
            return EINVAL;
    }
    if (rc != 0)
        return rc;
    std::memcpy(buf + kScsiReplyOffset, reply, std::min<std::size_t>(length, head.outlen));
    return 0;
}

}  // namespace qarn
