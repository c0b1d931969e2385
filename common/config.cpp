// install_path.conf and orlo.conf: the directories, and every setting that
// survives a daemon restart.
#include "common/config.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "abi/orlo_ioctl.h"
#include "abi/segment.h"
#include "common/config_writer.h"
#include "common/exec_command.h"
#include "common/message.h"
#include "common/request_lock.h"
#include "common/shared_segment.h"
#include "common/sys_log.h"
#include "common/sys_path.h"

namespace qarn {

namespace {

struct FileCloser {
    // Needs no null test, because unique_ptr does not call its deleter for a null pointer.
    void operator()(std::FILE* fp) const { std::fclose(fp); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// Null on failure, with errno left for the caller, which treats ENOENT differently from other
// errors.
UniqueFile OpenForReading(const std::string& logicalPath) {
    return UniqueFile(OpenConfFile(SysPath(logicalPath)));
}

// One buffer shared by all tags: each successful look-up overwrites the last, so a caller that
// needs a value for longer must copy it, as OrloConfPath does.
char g_confPath[kConfLineMax + 1];

constexpr char kConfPathTag[] = "ConfPath";

// The OIDs of the two rows that orlo.conf saves as texts.

// MIB rows 0-1112 are objects; the scans of this file stop there or at the
// end row, whichever comes first.
constexpr std::size_t kObjectRowCount = kMibRowCount - 1;

// Decides which rows are written to orlo.conf as numbers. The reader does not apply this test; it
// matches rows by name alone.
bool IsSavedRow(const MibRow& row) {
    return row.Access == kAccessThreshold || row.Access == kAccessPollFreq ||
           row.Access == kAccessSetting;
}

// Needs an attached segment: the base is not checked before the offset is added.
MBConfData* SegmentHwConf() {
    return reinterpret_cast<MBConfData*>(static_cast<char*>(Segment().base) + kHwConfOffset);
}

// Reads install_path.conf anew each time and exits when ConfPath is missing or not absolute. It
// also leaves ConfPath's value in g_confPath.
std::string OrloConfPath() {
    return std::string(ReadConfPath("ConfPath")) + "/orlo.conf";
}

// The content both orlo.conf writers produce, from the segment; false when
// the file could not be written.
bool WriteOrloConf(const char* function, const std::string& path) {
    // Snapshot and rename under the request-table lock: of two writers the
    // later rename always holds the later snapshot.
    RequestTableLock lock;
    ConfFileWriter out(function);
    if (!out.Open(path))
        return false;
    void* base = Segment().base;
    const MBConfData* hw = SegmentHwConf();
    const ConfSlot* slots = ConfSlots(base);
    out.Line("ASRTimeOut", hw->ASRTimeOut);
    out.Line("SNMPSetTimeOut", slots[kSlotSNMPSetTimeOut].Value);
    out.Line("EventActionOccured", slots[kSlotEventActionOccured].Value);
    out.Line("EventActionLoopPreventTime", slots[kSlotEventActionLoopPreventTime].Value);
    const MibRow* rows = MibTable(base);
    for (std::size_t i = 0; i < kObjectRowCount && !IsEndRow(rows[i]); ++i) {
        if (!IsSavedRow(rows[i]))
            continue;
        // The extra zero byte ends the name even when it fills the whole Name field, where the row
        // itself would have no terminator.
        char name[sizeof rows[i].Name + 1] = {};
        std::memcpy(name, rows[i].Name, sizeof rows[i].Name);
        // The row's own name becomes the key, and ReadOrloConfLine finds the row again by that
        // name.
        out.Line(name, rows[i].Value);
    }
    // The two mail addresses are texts, so they are written from their strings and not from a
    // row's Value.
    out.Line("EMailFromAddress", GetOIDString(kEMailFromOid));
    out.Line("EMailToAddress", GetOIDString(kEMailToOid));
    return out.Commit();
}

// Belongs to this process, not to the segment: another process sees these fan settings only after
// reading orlo.conf itself. Fan n is at index n - 1.
FanConfEntry g_fanConf[kFanConfCount];

// Fan keys only the reader knows: "Fan3SpeedGrade" .. "Fan12SpeedGrade" and
// "Fan1Divisor" .. "Fan12Divisor". True when the key was one of them.
bool ReadFanKey(const char* key, int32_t value) {
    char name[32];
    for (int fan = 1; fan <= kFanConfCount; ++fan) {
        FanConfEntry& entry = g_fanConf[fan - 1];
        std::snprintf(name, sizeof name, "Fan%dSpeedGrade", fan);
        // Fan1SpeedGrade and Fan2SpeedGrade are not taken here; they return false, and the caller
        // then looks for a MIB row of that name.
        if (fan >= 3 && std::strcmp(key, name) == 0) {
            entry.Grade = value;
            entry.GradeSet = 1;
            return true;
        }
        std::snprintf(name, sizeof name, "Fan%dDivisor", fan);
        if (std::strcmp(key, name) == 0) {
            entry.Divisor = value;
            entry.DivisorSet = 1;
            return true;
        }
    }
    return false;
}

// Applies one line to the segment. The fixed keys are tried first, then the fan keys, then the MIB
// row names; a key that matches none of them is ignored without a message.
void ReadOrloConfLine(const ConfLine& line) {
    void* base = Segment().base;
    MBConfData* hw = SegmentHwConf();
    ConfSlot* slots = ConfSlots(base);
    // Converted up front for every key; the mail addresses ignore the number and use the text.
    const int32_t value = ConfValueToInt(line.value);
    if (std::strcmp(line.key, "ASRTimeOut") == 0) {
        // The fallback is the value already in the segment, so a line out of range changes nothing
        // but the log.
        hw->ASRTimeOut = StoredValueInRange("ReadConfFile", line.key, value, kASRTimeOutMin,
                                            kASRTimeOutMax, hw->ASRTimeOut);
    } else if (std::strcmp(line.key, "SNMPSetTimeOut") == 0) {
        slots[kSlotSNMPSetTimeOut].Value =
            StoredValueInRange("ReadConfFile", line.key, value, kSNMPSetTimeOutMin,
                               kSNMPSetTimeOutMax, slots[kSlotSNMPSetTimeOut].Value);
    } else if (std::strcmp(line.key, "EventActionOccured") == 0) {
        slots[kSlotEventActionOccured].Value = value;
    } else if (std::strcmp(line.key, "EventActionLoopPreventTime") == 0) {
        // The length test makes the strncmp below an exact match. A longer key could otherwise
        // match a name that fills the field, since only its first bytes would be compared.
        slots[kSlotEventActionLoopPreventTime].Value = value;
    } else if (!ReadFanKey(line.key, value) && std::strlen(line.key) < sizeof(MibRow::Name)) {
        MibRow* rows = MibTable(base);
        for (std::size_t i = 0; i < kObjectRowCount && !IsEndRow(rows[i]); ++i) {
            if (std::strncmp(rows[i].Name, line.key, sizeof rows[i].Name) != 0)
                continue;
            if (std::strcmp(rows[i].OID, kEMailFromOid) == 0 ||
                std::strcmp(rows[i].OID, kEMailToOid) == 0) {
                // Returning here skips the numeric store below, which would put the converted
                // number of an address into the row's Value.
                SetOIDString(rows[i].OID, line.value);
                return;
            }
            // The poll interval outside the range a SET allows would stop the
            // threshold pass (0 runs it once, a negative one never).
            if (rows[i].Access == kAccessPollFreq)
                rows[i].Value = StoredValueInRange("ReadConfFile", line.key, value, rows[i].Min,
                                                   rows[i].Max, rows[i].Value);
            else
                rows[i].Value = value;
            // ASREnable is held twice, in its row and in the hardware configuration, so both are
            // set from the one line.
            if (std::strcmp(line.key, "ASREnable") == 0)
                hw->ASREnable = value;
            // Only the first row with this name is set.
            return;
        }
    }
}

// The limit rows that InitVcoreLimits sets, with their factors.
struct VcoreLimitRow {
    const char* oid;
    int cpu;  // 1 or 2
    double factor;
};
// With a nominal 1500 mV the four limits of a CPU come to 1725, 1650, 1350 and 1275 mV.
constexpr VcoreLimitRow kVcoreLimitRows[] = {
    {".1.3.6.1.4.1.32473.1.2.12.0", 1, 1.15},  // Vcore1HighLimit
    {".1.3.6.1.4.1.32473.1.2.14.0", 1, 1.1},   // Vcore1WarningHighLimit
    {".1.3.6.1.4.1.32473.1.2.15.0", 1, 0.9},   // Vcore1WarningLowLimit
    {".1.3.6.1.4.1.32473.1.2.13.0", 1, 0.85},  // Vcore1LowLimit
    {".1.3.6.1.4.1.32473.1.2.17.0", 2, 1.15},  // Vcore2HighLimit
    {".1.3.6.1.4.1.32473.1.2.19.0", 2, 1.1},   // Vcore2WarningHighLimit
    {".1.3.6.1.4.1.32473.1.2.20.0", 2, 0.9},   // Vcore2WarningLowLimit
    {".1.3.6.1.4.1.32473.1.2.18.0", 2, 0.85},  // Vcore2LowLimit
};

// CPU temperature limits of boards whose monitor reads the CPU diodes.
struct CpuTempLimitRow {
    const char* oid;
    int32_t limit;
};
constexpr CpuTempLimitRow kCpuTempLimitRows[] = {
    {".1.3.6.1.4.1.32473.1.6.2.0", 90},  // CPU1TemperatureHighLimit
    {".1.3.6.1.4.1.32473.1.6.4.0", 85},  // CPU1TemperatureWarningHighLimit
    {".1.3.6.1.4.1.32473.1.6.7.0", 90},  // CPU2TemperatureHighLimit
    {".1.3.6.1.4.1.32473.1.6.9.0", 85},  // CPU2TemperatureWarningHighLimit
};

}  // namespace

std::FILE* OpenConfFile(const std::string& realPath) {
    // The "e" opens the file close-on-exec, so programs started by this process do not inherit it.
    std::FILE* fp = std::fopen(realPath.c_str(), "re");
    struct stat st {};
    // On Linux, opening a directory for reading succeeds and only the read fails. Turning it into
    // an open error here keeps a directory from passing for an empty file.
    if (fp != nullptr && fstat(fileno(fp), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(fp);
        // Set after fclose, which may change errno itself. Since it is not ENOENT, ReadConfFile
        // reports an error instead of trying to create the file.
        errno = EISDIR;
        return nullptr;
    }
    return fp;
}

// Both bounds are inclusive. For example, 300 with range 1..255 and fallback 5 logs a warning and
// returns 5.
int32_t StoredValueInRange(const char* function, const char* key, int32_t value, int32_t min,
                           int32_t max, int32_t fallback) {
    if (value >= min && value <= max)
        return value;
    WriteSysLog(kIdentQarn,
                ComposeMessage("Warning #60(%s): The stored %s=%d is outside %d..%d, %d is used!",
                               function, key, value, min, max, fallback));
    return fallback;
}

// --- install_path.conf

const char* ReadConfPath(const char* tag) {
    // The file is read again on every call, so an edited path takes effect at the next look-up. A
    // null result is never returned: each failure ends the process.
    UniqueFile fp = OpenForReading(kInstallPathConf);
    if (!fp) {
        if (errno == ENOENT)
            ExitWithMessage(kIdentQarn,
                            "Error #13(ReadConfPath): Can't find /etc/qarn/install_path.conf!",
                            PassReplyOnExit::kNone);
        ExitWithMessage(kIdentQarn,
                        "Error #14(ReadConfPath): Can't open /etc/qarn/install_path.conf!",
                        PassReplyOnExit::kNone);
    }
    static constexpr ConfLineErrors kErrors = {
        kIdentQarn,
        "Error #10(ReadConfPath): Can't find '=' in 80 column!",
        "Error #9(ReadConfPath): Can't find ending symbol in 80 column!",
        false,
    };
    bool found = false;
    // The scan does not stop at a match, so of several lines with the same tag the last one
    // counts.
    ForEachConfLine(fp.get(), kErrors, [&](const ConfLine& line) {
        if (std::strcmp(line.key, tag) == 0) {
            std::strcpy(g_confPath, line.value);
            found = true;
        }
    });
    // The configuration directory must be absolute: an empty or relative one
    // would put the files at the top of the root, or wherever a program runs.
    if (found && std::strcmp(tag, kConfPathTag) == 0 && g_confPath[0] != '/')
        found = false;
    if (!found)
        ExitWithMessage(
            kIdentQarn,
            ComposeNamedMessage(
                "Error #12(ReadConfPath): No such tag(%s) in /etc/qarn/install_path.conf!",
                "Error #11(ReadConfPath): No such tag(%-80s) in /etc/qarn/install_path.conf!", tag),
            PassReplyOnExit::kNone);
    return g_confPath;
}

// Gives the value of the last look-up, whatever its tag, without reading the file; it is empty
// before the first one.
const char* ConfPathBuffer() {
    return g_confPath;
}

void LoadSnmpdBinPath() {
    // Leaves the SnmpdBinPath value in the shared buffer, so ConfPathBuffer returns that until the
    // next look-up.
    SetSnmpdBinPath(ReadConfPath("SnmpdBinPath"));
}

// --- orlo.conf

int32_t VcoreLimit(int32_t nominal_mV, double factor) {
    // The step through float matters because the cast to an integer truncates. In double, 1500 *
    // 1.15 falls just below 1725 and would give 1724; rounding to float first gives 1725.
    return static_cast<int32_t>(static_cast<float>(nominal_mV * factor));
}

// Derives the voltage limits from the core voltages the driver reports. It overwrites the limit
// rows, so values set there earlier are lost.
void InitVcoreLimits(const DeviceIoctl& ioctl) {
    MBConfData probed{};
    if (ioctl(CheckVCOREConfIoctl, &probed) != 0)
        ExitWithMessage(kIdentAgent, "Error #15(CreateConfFile): CheckVCOREConfIoctl ioctl error!");
    MBConfData* hw = SegmentHwConf();
    hw->CPU1Vcore = probed.CPU1Vcore;
    hw->CPU2Vcore = probed.CPU2Vcore;
    for (const VcoreLimitRow& row : kVcoreLimitRows)
        SetOIDValue(row.oid,
                    VcoreLimit(row.cpu == 1 ? probed.CPU1Vcore : probed.CPU2Vcore, row.factor));
    // Otherwise the temperature rows keep the limits they already have.
    if (hw->WBLM78Connect > 1)
        for (const CpuTempLimitRow& row : kCpuTempLimitRows) SetOIDValue(row.oid, row.limit);
}

void CreateConfFile(const DeviceIoctl& ioctl) {
    // Must come before the write, so that the new file holds the limits of this board and a later
    // read restores them.
    InitVcoreLimits(ioctl);
    const std::string path = OrloConfPath();
    if (!WriteOrloConf("CreateConfFile", path))
        ExitWithMessage(kIdentQarn,
                        ComposeNamedMessage("Error #17(CreateConfFile): Can't open %s!",
                                            "Error #16(CreateConfFile): Can't open %-80s!", path));
}

// Saves the segment as it stands, without probing the voltages again. A failed write is fatal to
// the calling process.
void WriteConfFile() {
    const std::string path = OrloConfPath();
    if (!WriteOrloConf("WriteConfFile", path))
        ExitWithMessage(kIdentQarn,
                        ComposeNamedMessage("Error #26(WriteConfFile): Can't open %s!",
                                            "Error #25(WriteConfFile): Can't open %-80s!", path));
}

// Loads orlo.conf into the segment. Settings with no line in the file keep the values the segment
// already holds.
void ReadConfFile(const DeviceIoctl& ioctl, const std::function<void()>& hardwareAction) {
    const std::string path = OrloConfPath();
    UniqueFile fp = OpenForReading(path);
    if (!fp) {
        if (errno == ENOENT) {
            // A first start without the file writes one from the segment's current values and
            // returns; hardwareAction is not called on this path.
            CreateConfFile(ioctl);
            return;
        }
        ExitWithMessage(kIdentQarn,
                        ComposeNamedMessage("Error #24(ReadConfFile): Can't open %s!",
                                            "Error #23(ReadConfFile): Can't open %-80s!", path),
                        PassReplyOnExit::kNone);
    }
    static constexpr ConfLineErrors kErrors = {
        kIdentQarn,
        "Error #19(ReadConfFile): Can't find '=' in 80 column!",
        "Error #18(ReadConfFile): Can't find ending symbol in 80 column!",
        false,
    };
    ForEachConfLine(fp.get(), kErrors, ReadOrloConfLine);
    // Runs after the last line, so the action sees the complete settings and not a half-read file.
    // An empty function skips it.
    if (hardwareAction)
        hardwareAction();
}

// Points at the live table of kFanConfCount entries, not a copy. GradeSet and DivisorSet tell a
// value read from the file from an entry no line has set.
FanConfEntry* FanConfTable() {
    return g_fanConf;
}

}  // namespace qarn
