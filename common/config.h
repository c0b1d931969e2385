// The configuration files: install_path.conf (the directories), orlo.conf
// (every setting that survives a daemon restart) and orlo_hw.conf (the
// hardware configuration probed once), with the line syntax all three share.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "abi/orlo_ioctl.h"
#include "abi/segment.h"

namespace qarn {

// One read of a configuration line takes at most this many characters; the
// newline that may follow them belongs to the same read (80 columns).
inline constexpr int kConfLineMax = 79;

struct ConfLine {
    char key[kConfLineMax + 1];    // text before the first '='
    char value[kConfLineMax + 1];  // text after it, up to the first ';'
};

enum class ConfLineStatus {
    kLine,      // key and value filled
    kEnd,       // end of file
    kNoEquals,  // the piece read holds no '='
    kNoEnd,     // no ';' after the '='
};

// Reads the next piece of a configuration file (at most 79 characters and
// its newline) and splits it into key and value.
ConfLineStatus ReadConfLine(std::FILE* fp, ConfLine* line);

// The numbered messages one reader gives for a malformed line, written out
// whole by that reader.
struct ConfLineErrors {
    const char* identity;  // syslog identity
    const char* noEquals;  // "... Can't find '=' in 80 column!"
    const char* noEnd;     // "... Can't find ending symbol in 80 column!"
    bool printPassReply;   // a client prints the pending reply first
};

// Calls onLine for every line of the file; a malformed line is fatal with the
// reader's own messages.
void ForEachConfLine(std::FILE* fp, const ConfLineErrors& errors,
                     const std::function<void(const ConfLine&)>& onLine);

// Decimal value of a setting: leading blanks, an optional sign and digits;
// anything else ends the number and no digits give 0.
int32_t ConfValueToInt(const char* value);

// Opens a configuration file (a real path) for reading. A directory is null
// with errno EISDIR: fopen would open it, and every read would end the file,
// so the reader would go on with its defaults without a word.
std::FILE* OpenConfFile(const std::string& realPath);

// A stored setting inside its range is kept; one outside it (a file written
// by hand or cut short) gives `fallback` and "Warning #60" from `function`.
int32_t StoredValueInRange(const char* function, const char* key, int32_t value, int32_t min,
                           int32_t max, int32_t fallback);
// The ranges of the settings orlo.conf keeps outside the MIB table: the
// watchdog chips take the time-out's low byte, and a writer waits for the
// daemon for at most an hour.
inline constexpr int32_t kASRTimeOutMin = 1;
inline constexpr int32_t kASRTimeOutMax = 255;
inline constexpr int32_t kSNMPSetTimeOutMin = 1;
inline constexpr int32_t kSNMPSetTimeOutMax = 10800;

// --- install_path.conf

inline constexpr char kInstallPathConf[] = "/etc/qarn/install_path.conf";

// Looks the tag up in install_path.conf and leaves its value (the last
// matching line) in the process-wide path buffer, which it returns. Every
// failure is fatal.
const char* ReadConfPath(const char* tag);
// The path buffer as the last ReadConfPath left it.
const char* ConfPathBuffer();
// Reads SnmpdBinPath and hands it to the command runner's trap fallback.
void LoadSnmpdBinPath();

// --- orlo.conf

// The caller's /dev/orlo: returns 0, or -1 with errno, as ioctl(2) does.
using DeviceIoctl = std::function<int(unsigned long command, void* arg)>;

// Core-voltage and CPU-temperature limits from the board's nominal voltages.
void InitVcoreLimits(const DeviceIoctl& ioctl);
// InitVcoreLimits, then orlo.conf written afresh from the segment.
void CreateConfFile(const DeviceIoctl& ioctl);
// orlo.conf written afresh from the segment.
void WriteConfFile();
// Reads orlo.conf into the segment, or creates it when missing. After a file
// that was read, hardwareAction applies the settings to the hardware.
void ReadConfFile(const DeviceIoctl& ioctl, const std::function<void()>& hardwareAction);

// Fan settings that only the reader knows (fans 1-12); the daemon's fan
// set-up at start-up applies them.
struct FanConfEntry {
    int32_t GradeSet;
    int32_t DivisorSet;
    int32_t Grade;
    int32_t Divisor;
};
inline constexpr int kFanConfCount = 12;
FanConfEntry* FanConfTable();

// Vcore limit of a nominal voltage and factor: the product in double
// precision, rounded to single precision, truncated toward zero.
int32_t VcoreLimit(int32_t nominal_mV, double factor);

// --- orlo_hw.conf

// Where an orlo_hw.conf key's value lives: a word of the hardware
// configuration record, or a word of one backplane record.
struct HwConfKey {
    const char* key;
    int backplane;  // -1: hardware configuration record; 0-3: backplane record
    int word;
};
// Every key in file order; HwConfNoSMKeyCount counts the keys up to the last
// backplane key.
const HwConfKey* HwConfKeys();
int HwConfKeyCount();
int HwConfNoSMKeyCount();
// The entry of a key, or nullptr when the file has no such key.
const HwConfKey* FindHwConfKey(const char* key);

// orlo_hw.conf from the segment's hardware configuration block and backplane
// table, all keys.
void CreateHWConfFile();
// orlo_hw.conf from process-local records (no segment), all keys as the
// segment writer; backplanes indexed IDSEL1 x 2 + IDSEL0.
void CreateNoSMHWConfFile(const MBConfData& mbconf, const BPConf (&backplanes)[kBackplaneCount]);

}  // namespace qarn
