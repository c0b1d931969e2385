/*
 * Finds the host's hd and sd disks, asks each for its SMART failure prediction and keeps the
 * results in a table file. BuildHdTable creates the table from /proc/partitions, PollSmartStatus
 * fills in each present disk's status, and the query functions turn records into text. The file is
 * the only state the functions share, so each one loads it anew and the table must be built before
 * a poll or query finds anything. CheckDiskSmart chooses between ATA and SCSI commands by the
 * device name. A status of 0 covers both a disk that predicts no failure and one that could not be
 * checked.
 */
#include "hostinfo/smart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "abi/host_ioctl.h"
#include "common/file_replace.h"
#include "common/sys_path.h"
#include "common/text_scan.h"
#include "hostio/host_devices.h"

namespace qarn {

namespace {

// The sink of every SMART failure text: it writes nothing, by design, so a
// disk that cannot be checked never fills a log.
void SmartMessage(const char* /*format*/, ...) __attribute__((format(printf, 1, 2)));
void SmartMessage(const char* /*format*/, ...) {}

// --- ATA

constexpr uint8_t kAtaSmart = 0xB0;
constexpr uint8_t kSmartReadData = 0xD0;
constexpr uint8_t kSmartReadThresholds = 0xD1;
constexpr uint8_t kSmartEnableOperations = 0xD8;
constexpr uint8_t kSmartReturnStatus = 0xDA;

// IDENTIFY words.
constexpr int kWordMajorVersion = 80;
constexpr int kWordCommandSet1 = 82;      // bit 0: SMART supported
constexpr int kWordCommandSet2 = 83;      // bit 13: FLUSH CACHE EXT (not SMART)
constexpr int kWordCommandsEnabled = 85;  // bit 0: SMART enabled
constexpr int kWordCommandsDefault = 87;  // bits 15:14 = 01: words 85-87 valid
constexpr uint16_t kSmartSupportedBit = 0x0001;
constexpr uint16_t kSmartEnabledBit = 0x0001;
constexpr uint16_t kValidityMask = 0xC000;
constexpr uint16_t kValidityValue = 0x4000;
constexpr int kOldAtaVersion = 5;

constexpr int kAttributes = 30;
constexpr int kAttributeBytes = 12;
// Entry i starts at byte 2 + 12 * i, so the last of the 30 covers bytes 350 to 361 of the 512-byte
// sector. Data and thresholds share this layout.
constexpr int kAttributeTable = 2;
constexpr uint16_t kPreFailure = 0x0001;
constexpr uint8_t kThresholdAlwaysPassing = 0xFE;

// What the IDENTIFY words say: no SMART, a drive too old for the enabled bit to be consulted,
// SMART on, or SMART present but not known to be on.
enum class SmartSupport { kNone, kOld, kReady, kEnable };

// Sends one SMART subcommand through HDIO_DRIVE_CMD. The buffer starts with the argument bytes and
// has room for a sector behind them, where the kernel puts the data. `data` may be null for
// commands that return none; otherwise it must hold a whole sector, and it is untouched on
// failure.
bool DriveCommand(int fd, uint8_t sector, uint8_t feature, uint8_t count, uint8_t* data) {
    uint8_t buf[sizeof(AtaDriveCmd) + kAtaSectorBytes] = {};
    buf[0] = kAtaSmart;
    buf[1] = sector;
    buf[2] = feature;
    buf[3] = count;
    if (Devices().Ioctl(fd, HDIO_DRIVE_CMD, buf) != 0)
        return false;
    if (data != nullptr)
        std::memcpy(data, buf + sizeof(AtaDriveCmd), kAtaSectorBytes);
    return true;
}

bool EnableSmart(int fd) {
    if (DriveCommand(fd, 1, kSmartEnableOperations, 0, nullptr))
        return true;
    SmartMessage("Err#1004 Enable Smart failed: %s", std::strerror(errno));
    return false;
}

// The highest set bit is the newest version the drive claims: 0x00F0 has bits 4 to 7 set and gives
// 7. The values 0 and 0xFFFF mean that no version is reported.
int AtaMajorVersion(uint16_t word80) {
    if (word80 == 0 || word80 == 0xFFFF)
        return 0;
    for (int bit = 15; bit >= 1; --bit)
        if ((word80 & (1u << bit)) != 0)
            return bit;
    return 0;
}

SmartSupport SupportOf(const uint16_t* id) {
    if ((id[kWordCommandSet1] & kSmartSupportedBit) == 0)
        return SmartSupport::kNone;
    // A drive that reports no version counts as 0 and so lands here too.
    if (AtaMajorVersion(id[kWordMajorVersion]) <= kOldAtaVersion)
        return SmartSupport::kOld;
    const uint16_t w83 = id[kWordCommandSet2];
    if (w83 == 0 || w83 == 0xFFFF)
        return SmartSupport::kNone;
    // The enabled bit counts only when the top two bits of word 87 are 01, as in 0x4000. Without
    // that mark the drive is treated as one to be enabled.
    const bool valid = (id[kWordCommandsDefault] & kValidityMask) == kValidityValue;
    return valid && (id[kWordCommandsEnabled] & kSmartEnabledBit) != 0 ? SmartSupport::kReady
                                                                       : SmartSupport::kEnable;
}

// True only when SMART can be read right now. A drive that first has to be enabled gives false
// even if enabling works, so its attributes are first read in a later poll.
bool AtaCheckSmartUsable(int fd) {
    uint8_t raw[kAtaSectorBytes] = {};
    if (Devices().Ioctl(fd, HDIO_GET_IDENTITY, raw) != 0) {
        SmartMessage("Err#1005 Get HD Identity failed: %s", std::strerror(errno));
        return false;
    }
    uint16_t id[kAtaSectorBytes / 2];
    // Copying the bytes into a 16-bit array gives the words proper alignment, which a cast of the
    // byte buffer would not guarantee.
    std::memcpy(id, raw, sizeof id);
    switch (SupportOf(id)) {
        case SmartSupport::kReady:
            return true;
        case SmartSupport::kEnable:
            EnableSmart(fd);
            return false;
        case SmartSupport::kOld:
            // For old drives the test is practical: if RETURN STATUS is accepted, SMART is already
            // on.
            if (DriveCommand(fd, 1, kSmartReturnStatus, 0, nullptr))
                return true;
            EnableSmart(fd);
            return false;
        case SmartSupport::kNone:
            break;
    }
    SmartMessage("Err#1013 Not support %s", "SMART");
    return false;
}

// --- SCSI

constexpr uint8_t kInquiry = 0x12;
constexpr uint8_t kModeSense6 = 0x1A;
constexpr uint8_t kModeSelect6 = 0x15;
constexpr uint8_t kLogSense10 = 0x4D;
constexpr uint8_t kRequestSense = 0x03;
constexpr uint8_t kModeSelectPfSp = 0x11;  // page format, save pages
constexpr uint8_t kLogCumulative = 0x40;

constexpr uint8_t kIeControlPage = 0x1C;
constexpr uint8_t kIeLogPage = 0x2F;
constexpr uint8_t kSupportedLogPages = 0x00;
constexpr int kModeHeader = 4;
constexpr int kBlockDescriptor = 8;
// The page follows the 4-byte header and the 8-byte block descriptor, so it starts at byte 12, and
// its flag byte, page[2], is byte 14 of the reply.
constexpr int kIePage = kModeHeader + kBlockDescriptor;
constexpr uint8_t kPerf = 0x80;
constexpr uint8_t kDexcpt = 0x08;
constexpr uint8_t kMriePeriodic = 4;  // report on request (REQUEST SENSE)
constexpr uint8_t kPageCodeMask = 0x3F;
constexpr uint8_t kAscFailurePrediction = 0x5D;

// 255 is the largest length the one-byte field of a 6-byte command can carry; LOG SENSE has two
// bytes for it and can ask for 1024.
constexpr uint32_t kShortReply = 255;
constexpr uint32_t kLogReply = 1024;

// One command: `cdb` (6 or 10 bytes) with `in` bytes of input; the reply
// (at most `outlen`) into `out`.
bool ScsiCommand(int fd, const uint8_t* cdb, std::size_t cdbLen, const uint8_t* in, uint32_t inlen,
                 uint8_t* out, uint32_t outlen) {
    // Sized for the largest reply plus 16 bytes for a command. Callers must keep command plus
    // input, and the reply, within that space, as no length is checked here.
    uint8_t buf[kScsiReplyOffset + 16 + kLogReply] = {};
    const ScsiCommandHeader head{inlen, outlen};
    std::memcpy(buf, &head, sizeof head);
    std::memcpy(buf + kScsiReplyOffset, cdb, cdbLen);
    if (inlen > 0)
        std::memcpy(buf + kScsiReplyOffset + cdbLen, in, inlen);
    if (Devices().Ioctl(fd, SCSI_IOCTL_SEND_COMMAND, buf) != 0)
        return false;
    // The kernel writes the reply over the command, at the same offset, so the command bytes are
    // gone after the call.
    if (out != nullptr)
        std::memcpy(out, buf + kScsiReplyOffset, outlen);
    return true;
}

// Reads the cumulative values of one log page; page 0x2F is sent as 0x40 | 0x2F = 0x6F. The length
// 1024 is split into the bytes 4 and 0. `out` must hold kLogReply bytes.
bool LogSense(int fd, uint8_t page, uint8_t* out) {
    const uint8_t cdb[10] = {kLogSense10,
                             0,
                             static_cast<uint8_t>(kLogCumulative | page),
                             0,
                             0,
                             0,
                             0,
                             kLogReply >> 8,
                             kLogReply & 0xFF,
                             0};
    return ScsiCommand(fd, cdb, sizeof cdb, nullptr, 0, out, kLogReply);
}

// Turns the exceptions on: PERF and DEXCPT cleared, MRIE 4, written back.
void EnableExceptions(int fd, uint8_t* mode) {
    uint8_t* page = mode + kIePage;
    page[2] &= static_cast<uint8_t>(~(kPerf | kDexcpt));
    page[3] = kMriePeriodic;
    // The first byte gives the length of what follows it, so the total is one more: 23 means 24
    // bytes, a 12-byte page after header and descriptor. The largest value, 255, gives 256, which
    // is exactly the size of `list` and of the caller's buffer.
    const uint32_t n = static_cast<uint32_t>(mode[0]) + 1;
    uint8_t list[kShortReply + 1] = {};
    std::memcpy(list, mode, n);
    // Sense and select headers differ: the data length is reserved when writing and must go back
    // as 0, so the header is built anew instead of copied.
    const uint8_t header[kModeHeader] = {0, 0, 0, kBlockDescriptor};
    const uint8_t descriptor[kBlockDescriptor] = {0, 0, 0, 0, 0, 0x00, 0x02, 0x00};  // 512
    std::memcpy(list, header, sizeof header);
    std::memcpy(list + kModeHeader, descriptor, sizeof descriptor);
    // The top bits of the page code byte are cleared because the saveable flag a drive returns
    // there is reserved in MODE SELECT: 0x9C is sent as 0x1C.
    list[kIePage] &= kPageCodeMask;
    const uint8_t cdb[6] = {kModeSelect6, kModeSelectPfSp, 0, 0, static_cast<uint8_t>(n), 0};
    // The result is not needed: the next check reads the mode page again and repeats this if the
    // exceptions are still off.
    ScsiCommand(fd, cdb, sizeof cdb, list, n, nullptr, 0);
}

// --- the table

struct HdTable {
    // Only the first `count` records are meaningful; the others stay zero.
    uint32_t count = 0;
    HdRecord records[kHdTableMax] = {};
};

bool ReadTable(HdTable* t) {
    return HdTableIO(&t->count, t->records, 0) == 0;
}

// The part after the last slash: "/dev/sda" gives "sda". A path ending in a slash gives an empty
// name, which CheckDiskSmart rejects before looking at its first letter.
std::string DeviceName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Appends as much of the piece as fits and keeps the text terminated. `text` must already be a
// terminated string; when it is full, nothing changes.
void AppendText(char* text, std::size_t size, const char* piece) {
    const std::size_t used = std::strlen(text);
    if (used + 1 < size)
        std::snprintf(text + used, size - used, "%s", piece);
}

}  // namespace

// Compares the drive's attributes with their thresholds and returns the ID of the first failing
// one. IDs of 0 mark empty entries and are skipped, so a nonzero result is unambiguous, while 0
// also covers each failed step.
uint32_t AtaGetFailingAttribute(int fd) {
    if (!AtaCheckSmartUsable(fd))
        return 0;
    uint8_t data[kAtaSectorBytes] = {};
    uint8_t thresholds[kAtaSectorBytes] = {};
    if (!DriveCommand(fd, 0, kSmartReadData, 1, data)) {
        SmartMessage("Error #1001(Get Valule failed): %s", std::strerror(errno));
        return 0;
    }
    uint8_t sum = 0;
    // The last byte of the sector is chosen so that all 512 add up to 0 modulo 256; any other sum
    // means damaged data.
    for (uint8_t b : data) sum = static_cast<uint8_t>(sum + b);
    if (sum != 0) {
        SmartMessage("Error #1002(Chksum error): %s", "SMART data");
        return 0;
    }
    if (!DriveCommand(fd, 1, kSmartReadThresholds, 1, thresholds)) {
        SmartMessage("Err#1003 Get Thresholds failed: %s", std::strerror(errno));
        return 0;
    }
    for (int i = 0; i < kAttributes; ++i) {
        // Value and threshold are paired by their position in the two tables, not by searching for
        // the ID.
        const uint8_t* v = data + kAttributeTable + i * kAttributeBytes;
        const uint8_t* t = thresholds + kAttributeTable + i * kAttributeBytes;
        // The flags are stored low byte first, in bytes 1 and 2 of the entry.
        const uint16_t flags = static_cast<uint16_t>(v[1] | (v[2] << 8));
        // Only pre-failure attributes count. With a current value of 20 and a threshold of 36, the
        // attribute has failed.
        if (v[0] != 0 && t[0] != 0 && (flags & kPreFailure) != 0 && v[3] < t[1] &&
            t[1] != kThresholdAlwaysPassing) {
            SmartMessage("Err#1006 Attribute ID %i Failed", v[0]);
            return v[0];
        }
    }
    return 0;
}

// Checks that the drive answers, that its exception reporting is on, and then fetches the
// additional sense code from the log page, or by REQUEST SENSE when the drive has no such page.
// Each failed step returns 0.
uint32_t ScsiCheckSmart(int fd) {
    uint8_t reply[kLogReply] = {};
    // The inquiry data is not used; the command only shows that the device answers before more is
    // asked of it.
    const uint8_t inquiry[6] = {kInquiry, 0, 0, 0, 0xFF, 0};
    if (!ScsiCommand(fd, inquiry, sizeof inquiry, nullptr, 0, reply, kShortReply)) {
        SmartMessage("Err#1007 Standard Inquiry failed: %s", std::strerror(errno));
        return 0;
    }
    // One byte longer than the reply, because EnableExceptions may copy up to 256 bytes from it.
    uint8_t mode[kShortReply + 1] = {};
    const uint8_t sense[6] = {kModeSense6, 0, kIeControlPage, 0, 0xFF, 0};
    if (!ScsiCommand(fd, sense, sizeof sense, nullptr, 0, mode, kShortReply)) {
        SmartMessage("Err#1011 scsiGetSmartData Failed");
        return 0;
    }
    // With exceptions disabled the drive would have nothing to report, so they are switched on and
    // this check ends without a result.
    if ((mode[kIePage + 2] & kDexcpt) != 0) {
        EnableExceptions(fd, mode);
        return 0;
    }
    if (!LogSense(fd, kSupportedLogPages, reply)) {
        SmartMessage("Err#1007 Log Sense failed: %s", std::strerror(errno));
        return 0;
    }
    bool hasIePage = false;
    // Byte 3 is the length of the page list, which starts at byte 4: a length of 3 means the codes
    // in bytes 4, 5 and 6.
    for (int i = 0; i < reply[3] && 4 + i < static_cast<int>(kLogReply); ++i)
        hasIePage = hasIePage || reply[4 + i] == kIeLogPage;
    uint8_t asc = 0;
    uint8_t ascq = 0;
    if (hasIePage) {
        // This overwrites the page list in `reply`, so the search above has to be finished first.
        if (!LogSense(fd, kIeLogPage, reply)) {
            SmartMessage("Err#1008 Log Sense failed: %s", std::strerror(errno));
            return 0;
        }
        // Bytes 2 and 3 hold the page length; zero means there is no parameter to read.
        if (reply[2] == 0 && reply[3] == 0) {
            SmartMessage("Err#1009 failed read of page 2F");
            return 0;
        }
        // The 4-byte page header and the 4-byte parameter header come first, so the code and its
        // qualifier are bytes 8 and 9.
        asc = reply[8];
        ascq = reply[9];
    } else {
        const uint8_t cdb[6] = {kRequestSense, 0, 0, 0, 0xFF, 0};
        if (!ScsiCommand(fd, cdb, sizeof cdb, nullptr, 0, reply, kShortReply)) {
            SmartMessage("Err#1010 Request Sense failed: %s", std::strerror(errno));
            return 0;
        }
        // In fixed-format sense data the code and its qualifier are bytes 12 and 13.
        asc = reply[12];
        ascq = reply[13];
    }
    // Code 0x5D announces a predicted failure and its qualifier tells the kind: 0x5D with 0x10
    // returns 16. Other codes are unrelated conditions and return 0.
    return asc == kAscFailurePrediction ? ascq : 0;
}

uint32_t CheckDiskSmart(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting for a device that is not ready.
    DeviceFd fd(path, O_RDONLY | O_NONBLOCK);
    if (!fd) {
        SmartMessage("Err#1012 open %s failed: %s", path.c_str(), std::strerror(errno));
        return 0;
    }
    const std::string name = DeviceName(path);
    if (name.empty())
        return 0;
    // hd names take ATA commands, names beginning with s or c take SCSI commands, and others are
    // not checked.
    if (name[0] == 'h')
        return AtaGetFailingAttribute(fd.get());
    if (name[0] == 's' || name[0] == 'c')
        return ScsiCheckSmart(fd.get());
    return 0;
}

// Mode 1 writes the table and any other mode reads it; 0 is success and 1 failure. The file is the
// count followed directly by that many raw records, so a change to HdRecord makes existing files
// unreadable or misread. When reading, `records` must have room for kHdTableMax entries, and
// neither output is touched on failure.
int HdTableIO(uint32_t* count, HdRecord* records, int mode) {
    if (mode == 1) {
        // Checked before the count is used as a size, as it also bounds the read from `records`.
        if (*count > static_cast<uint32_t>(kHdTableMax))
            return 1;
        std::string bytes(kHdTableCountBytes + *count * sizeof(HdRecord), '\0');
        std::memcpy(bytes.data(), count, kHdTableCountBytes);
        std::memcpy(bytes.data() + kHdTableCountBytes, records, *count * sizeof(HdRecord));
        // Through a temporary file and a rename: the daemon's write-back and
        // a pass handler's rebuild never leave half a table.
        if (!ReplaceFile(SysPath(kSmartTable), bytes, 0644)) {
            SmartMessage("Err#1014 Open %s failed: %s\n", kSmartTable, std::strerror(errno));
            return 1;
        }
        return 0;
    }
    std::string bytes;
    if (!ReadWholeFile(SysPath(kSmartTable), &bytes)) {
        SmartMessage("Err#1019 Open %s failed: %s\n", kSmartTable, std::strerror(errno));
        return 1;
    }
    uint32_t n = 0;
    if (bytes.size() >= kHdTableCountBytes)
        std::memcpy(&n, bytes.data(), kHdTableCountBytes);
    // The count comes from the file, so it is limited before it sizes the copy into `records`. The
    // length test comes first, which also keeps the subtraction below from wrapping.
    if (bytes.size() < kHdTableCountBytes || n > static_cast<uint32_t>(kHdTableMax)) {
        SmartMessage("Err#1017 Read %s failed: %s\n", kSmartTable, "count");
        return 1;
    }
    if (bytes.size() - kHdTableCountBytes < n * sizeof(HdRecord)) {
        SmartMessage("Err#1018 Read hstab %s failed: %s\n", kSmartTable, "short");
        return 1;
    }
    std::memcpy(records, bytes.data() + kHdTableCountBytes, n * sizeof(HdRecord));
    // A name from the file might fill its field without a terminator; ending it here lets the
    // callers use it as a string.
    for (uint32_t i = 0; i < n; ++i) records[i].Name[sizeof records[i].Name - 1] = '\0';
    *count = n;
    return 0;
}

// Follows /dev/cdrom and /dev/cdrom1 to /dev/cdrom7 and tells whether the path begins with the
// target of one of these links.
bool IsCdromDevice(const std::string& path) {
    for (int k = 0; k <= 7; ++k) {
        const std::string link = k == 0 ? "/dev/cdrom" : "/dev/cdrom" + std::to_string(k);
        char target[256] = {};
        // readlink adds no terminator; the zeroed buffer and the byte held back supply it.
        const ssize_t n = ::readlink(SysPath(link).c_str(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        if (path.compare(0, static_cast<std::size_t>(n), target) == 0)
            return true;
    }
    return false;
}

// Rebuilds the table from scratch and returns the number of disks present, or 0 when it cannot be
// stored. All statuses start at 0 again until the next PollSmartStatus.
int BuildHdTable() {
    std::string partitions;
    ReadWholeFile(ProcPath("/proc/partitions"), &partitions);
    bool ide[kHdIdeSlots] = {};
    bool scsi[kHdScsiSlots] = {};
    int ideCount = 0;
    int highestScsi = 0;
    for (const std::string& line : LineStrings(partitions)) {
        int major = 0;
        char minor[256], blocks[256], name[256];
        // No word can be longer than its line, so the length limit keeps each one within its
        // 256-byte buffer. The heading and blank lines fail at the number and are skipped.
        if (line.size() > 255 ||
            std::sscanf(line.c_str(), "%d%255s%255s%255s", &major, minor, blocks, name) != 4)
            continue;
        // Three letters select whole disks: sda passes, while the partition sda1 does not.
        if (std::strlen(name) != 3 || IsCdromDevice(std::string("/dev/") + name))
            continue;
        // The third letter is the slot, so sdc gives 2; the range tests below also reject names
        // whose third character is not a letter.
        const int slot = name[2] - 'a';
        if (std::strncmp(name, "hd", 2) == 0 && slot >= 0 && slot < kHdIdeSlots) {
            if (!ide[slot])
                ++ideCount;
            ide[slot] = true;
        } else if (std::strncmp(name, "sd", 2) == 0 && slot >= 0 && slot < kHdScsiSlots) {
            scsi[slot] = true;
            highestScsi = std::max(highestScsi, slot + 1);
        }
    }
    HdTable t;
    int present = 0;
    // IDE disks are packed: with hda and hdc present they become records 0 and 1, with no gap for
    // hdb.
    for (int i = 0; i < kHdIdeSlots; ++i) {
        if (!ide[i])
            continue;
        HdRecord& r = t.records[t.count++];
        r.Present = 1;
        std::snprintf(r.Name, sizeof r.Name, "hd%c", 'a' + i);
        ++present;
    }
    // SCSI disks keep their gaps: with sda and sdc present, sdb still gets a record, marked
    // absent, so that sdc's position does not depend on sdb.
    for (int i = 0; i < highestScsi; ++i) {
        HdRecord& r = t.records[t.count++];
        r.Present = scsi[i] ? 1 : 0;
        std::snprintf(r.Name, sizeof r.Name, "sd%c", 'a' + i);
        present += scsi[i] ? 1 : 0;
    }
    // 0700: a directory needs its search bit.
    if (::mkdir(SysPath(kSmartDir).c_str(), 0700) != 0 && errno != EEXIST) {
        SmartMessage("Err#1020 Create %s failed: %s\n", kSmartDir, std::strerror(errno));
        return 0;
    }
    if (HdTableIO(&t.count, t.records, 1) != 0)
        return 0;
    return present;
}

// Counts the records, absent SCSI disks included, so it is the upper limit for the number passed
// to GetHdStatus. A table that cannot be read gives 0.
int HdTableSlots() {
    HdTable t;
    return ReadTable(&t) ? static_cast<int>(t.count) : 0;
}

// Checks each present disk, stores its status and returns 1 when at least one predicts a failure.
// The result is 1 only if the table was also written back, so the queries can then show which disk
// it is.
int PollSmartStatus() {
    HdTable t;
    if (!ReadTable(&t))
        return 0;
    bool failing = false;
    for (uint32_t i = 0; i < t.count; ++i) {
        HdRecord& r = t.records[i];
        // Absent disks are not opened; their records go back to the file unchanged.
        if (r.Present != 1)
            continue;
        r.Status = CheckDiskSmart(std::string("/dev/") + r.Name);
        failing = failing || r.Status != 0;
    }
    if (HdTableIO(&t.count, t.records, 1) != 0)
        return 0;
    return failing ? 1 : 0;
}

// Disks are numbered from 1 in table order. A number without a present disk gives "$" and still
// returns 0; 1 means that the table could not be read, and leaves the text untouched.
int GetHdStatus(char* text, std::size_t size, int n) {
    HdTable t;
    if (!ReadTable(&t))
        return 1;
    if (n < 1 || static_cast<uint32_t>(n) > t.count || t.records[n - 1].Present != 1) {
        std::snprintf(text, size, "$");
        return 0;
    }
    const HdRecord& r = t.records[n - 1];
    // SCSI codes in the high byte, ATA codes in the low byte.
    const uint32_t code = r.Name[0] == 'h' ? r.Status : r.Status * 256;
    // ATA attribute 5 prints as "5", while SCSI qualifier 16 prints as 16 * 256 = "4096", so the
    // number alone tells the two kinds apart.
    std::snprintf(text, size, "%d", static_cast<int>(code));
    return 0;
}

// Joins the names of disks 1 to n with colons and puts "$" for those absent or beyond the table:
// with hda and sda in the table, n = 3 gives "hda:sda:$". Each position thus matches the number
// GetHdStatus takes. A list too long for the buffer is cut off.
int GetHdNameList(char* text, std::size_t size, int n) {
    HdTable t;
    if (!ReadTable(&t))
        return 1;
    if (size > 0)
        text[0] = '\0';
    for (int i = 1; i <= n; ++i) {
        if (i > 1)
            AppendText(text, size, ":");
        const bool present = static_cast<uint32_t>(i) <= t.count && t.records[i - 1].Present == 1;
        AppendText(text, size, present ? t.records[i - 1].Name : "$");
    }
    return 0;
}

}  // namespace qarn
