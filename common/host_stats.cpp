// CPU, memory and file-system statistics of the host.
#include "common/host_stats.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/exec_command.h"
#include "common/message.h"
#include "common/program_role.h"
#include "common/sys_log.h"
#include "common/sys_path.h"
#include "common/text_scan.h"
#include "platform/unique_fd.h"

namespace qarn {

namespace {

// A figure that cannot be read is reported; snmpd reads a pass handler's
// standard error as part of its answer, so a client logs it instead.
void ReportScanFailure(const std::string& text) {
    if (IsClientBuild())
        WriteSysLog(kIdentDumb, text);
    else
        std::fprintf(stderr, "%s\n", text.c_str());
}

constexpr char kProcStat[] = "/proc/stat";
constexpr char kProcMeminfo[] = "/proc/meminfo";
constexpr char kMtab[] = "/etc/mtab";

std::vector<std::string> Words(std::string_view line) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start)
            words.emplace_back(line.substr(start, i - start));
    }
    return words;
}

// A decimal number that must make up the whole word.
bool ParseNumber(const std::string& word, int64_t* value) {
    if (word.empty())
        return false;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so a leftover error would
    // make a good number fail without this reset.
    errno = 0;
    long long v = std::strtoll(word.c_str(), &end, 10);
    if (errno != 0 || *end != '\0')
        return false;
    *value = v;
    return true;
}

template <std::size_t N>
void CopyText(char (&to)[N], std::string_view from) {
    std::size_t n = std::min(from.size(), N - 1);
    std::memcpy(to, from.data(), n);
    to[n] = '\0';
}

// --- CPU

struct CpuState {
    int cpuCount = 1;
    std::array<CpuTicks, kCpuTickSlots> a{};
    std::array<CpuTicks, kCpuTickSlots> b{};
    // get_cputicks swaps these two pointers instead of copying ticks from one buffer to the other.
    CpuTicks* current = a.data();
    CpuTicks* previous = b.data();
};
CpuState g_cpu;

// user, nice, system and idle of a "cpu" line into a slot; false when the
// line is not one.
bool ParseCpuLine(std::string_view line, bool allCpus, CpuTicks* slot) {
    std::vector<std::string> words = Words(line);
    if (words.size() < 5)
        return false;
    const std::string& label = words[0];
    if (allCpus ? label != "cpu"
                : label.size() < 4 || label.compare(0, 3, "cpu") != 0 ||
                      label.find_first_not_of("0123456789", 3) != std::string::npos)
        return false;
    // All four figures are parsed before slot is touched, so a bad line leaves it unchanged. "cpu
    // 100 5 20 300" gives Idle 300 and Total 425; later columns are ignored.
    int64_t v[4];
    for (int i = 0; i < 4; ++i)
        if (!ParseNumber(words[1 + i], &v[i]))
            return false;
    // The counters are kept in 32 bits; differences are taken modulo 2^32.
    slot->Idle = static_cast<int32_t>(static_cast<uint32_t>(v[3]));
    slot->Total = static_cast<int32_t>(static_cast<uint32_t>(v[0] + v[1] + v[2] + v[3]));
    return true;
}

// Slots a host of this many CPUs fills: slot 0, and one per CPU up to four.
int FilledSlots() {
    // A single CPU needs no slot of its own because the summary line has the same figures. Two
    // CPUs fill three slots.
    return g_cpu.cpuCount == 1 ? 1 : 1 + std::min(g_cpu.cpuCount, kCpuTickSlots - 1);
}

// --- memory

MemTotals g_mem{};

// --- file systems

std::array<FsEntry, kFsTableMax> g_fs{};
// Slots 0 to g_fsCount - 1 are in use. Until ResetHostStats the count never falls and slots are
// not reordered, so a given k keeps meaning the same device between reads.
int g_fsCount = 0;
// Shared by the answers of get_fs_info: the returned pointer stays valid, but the next call
// overwrites the text.
char g_fsAnswer[256];

constexpr std::size_t kFsAnswerMax = sizeof g_fsAnswer - 1;

// The disk file systems the table counts: the older types and those of a
// current host, so its disks show too.
constexpr const char* kCountedFsTypes[] = {"reiserfs", "ext3", "ext2", "vfat",
                                           "ext4",     "xfs",  "btrfs"};

bool IsCountedFsType(std::string_view type) {
    for (const char* counted : kCountedFsTypes)
        if (type == counted)
            return true;
    return false;
}

// df's output; false when df could not be run at all. Its complaints must
// not reach a pass handler's reply.
bool RunDf(std::string* output) {
    const int status = ProgramOutput({"df"}, output);
    // RunAndWait's child exits with 127 when no exec succeeds, so that status with no output means
    // df never ran. Other failures still count as a run, since df can print usable rows and exit
    // non-zero.
    return status != -1 && !(output->empty() && WIFEXITED(status) && WEXITSTATUS(status) == 127);
}

FsEntry* FindMounted(const std::string& dev) {
    for (int i = 0; i < g_fsCount; ++i)
        if (g_fs[i].Mounted == 1 && std::strcmp(g_fs[i].Dev, dev.c_str()) == 0)
            return &g_fs[i];
    return nullptr;
}

void ReadMtab(const std::string& text) {
    for (std::string_view line : SplitLines(text)) {
        std::vector<std::string> w = Words(line);
        if (w.size() < 3 || !IsCountedFsType(w[2]))
            continue;
        // The name is cut to the size of Dev before the search, so a long one still matches the
        // cut copy stored by an earlier read.
        char dev[sizeof(FsEntry::Dev)];
        CopyText(dev, w[0]);
        FsEntry* entry = nullptr;
        for (int i = 0; i < g_fsCount && entry == nullptr; ++i)
            if (std::strcmp(g_fs[i].Dev, dev) == 0)
                entry = &g_fs[i];
        if (entry == nullptr) {
            // Floppies come and go; they never get a slot.
            if (std::strstr(dev, "fd") != nullptr || g_fsCount == kFsTableMax)
                continue;
            entry = &g_fs[g_fsCount++];
            *entry = FsEntry{};
            CopyText(entry->Dev, dev);
        }
        entry->Mounted = 1;
        CopyText(entry->MountPoint, w[1]);
        CopyText(entry->FsType, w[2]);
    }
}

void ReadDfOutput(const std::string& text) {
    std::vector<std::string_view> lines = SplitLines(text);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::vector<std::string> w = Words(lines[i]);
        if (w.empty())
            continue;
        // A long device name puts the figures on the next line.
        if (w.size() == 1 && i + 1 < lines.size()) {
            // Moving i on here keeps the figures line from being read again as a row of its own.
            std::vector<std::string> rest = Words(lines[++i]);
            w.insert(w.end(), rest.begin(), rest.end());
        }
        int64_t size, used, avail;
        if (w.size() < 5 || !ParseNumber(w[1], &size) || !ParseNumber(w[2], &used) ||
            !ParseNumber(w[3], &avail)) {
            ReportScanFailure("fscanf failed on df output");
            continue;
        }
        FsEntry* entry = FindMounted(w[0]);
        if (entry == nullptr)
            continue;
        entry->SizeKB = size;
        entry->FreeKB = avail;
        const std::string& use = w[4];
        CopyText(entry->UsePct, std::string_view(use).substr(0, use.empty() ? 0 : use.size() - 1));
    }
}

// Appends an item and its "$"; the answer never passes its 255 characters.
void AppendItem(std::string& answer, std::string_view item) {
    answer.append(item);
    answer.push_back('$');
}

const char* SetAnswer(std::string_view answer) {
    CopyText(g_fsAnswer, answer.substr(0, std::min(answer.size(), kFsAnswerMax)));
    return g_fsAnswer;
}

const char* ListAnswer(std::string answer) {
    if (!answer.empty())
        answer.pop_back();  // the last "$"
    return SetAnswer(answer);
}

// k counts from 1, as callers of get_fs_info pass it; an index out of range and an entry missing
// from the latest mtab both give null.
const FsEntry* MountedEntry(int k) {
    if (k < 1 || k > g_fsCount || g_fs[k - 1].Mounted != 1)
        return nullptr;
    return &g_fs[k - 1];
}

// Device name from after its second "/" (the plain name of a /dev device).
const char* DeviceTail(const char* dev) {
    // In "/dev/sda1" the second slash is at offset 4, leaving "sda1"; "/dev/mapper/root" leaves
    // "mapper/root". A name with fewer than two slashes is returned whole.
    const char* first = std::strchr(dev, '/');
    const char* second = first != nullptr ? std::strchr(first + 1, '/') : nullptr;
    return second != nullptr ? second + 1 : dev;
}

}  // namespace

// --- CPU

void init_cputicks() {
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    init_cputicks(online > 0 ? static_cast<int>(online) : 1);
}

void init_cputicks(int cpuCount) {
    // The assignment copies pointers into the temporary's arrays, which are about to vanish, so
    // the next two lines aim them at g_cpu's own. Both samples start at zero, so the first
    // get_cputicks is measured against zero counters.
    g_cpu = CpuState{};
    g_cpu.current = g_cpu.a.data();
    g_cpu.previous = g_cpu.b.data();
    g_cpu.cpuCount = std::max(cpuCount, 1);
}

int get_cputicks() {
    // The last sample becomes the previous one and the older buffer is overwritten below. Usage
    // over an interval therefore takes a get_cputicks call at each end of it.
    std::swap(g_cpu.current, g_cpu.previous);
    std::string text;
    if (!ReadWholeFile(ProcPath(kProcStat), &text))
        ExitWithMessage(kIdentQarn,
                        ComposeMessage("Error #56(get_cputicks): Can't open %s file!", kProcStat),
                        PassReplyOnExit::kNone);
    std::vector<std::string_view> lines = SplitLines(text);
    const int slots = FilledSlots();
    for (int slot = 0; slot < slots; ++slot) {
        CpuTicks& now = g_cpu.current[slot];
        CpuTicks& before = g_cpu.previous[slot];
        bool parsed = static_cast<std::size_t>(slot) < lines.size() &&
                      ParseCpuLine(lines[slot], slot == 0, &now);
        if (!parsed) {
            ReportScanFailure("fscanf failed on /proc/stat for cpu " + std::to_string(slot));
            // An unreadable line counts as no time passed for that slot.
            now = before;
            continue;
        }
        // An idle counter that stepped back would turn into a huge unsigned difference: going from
        // 500 to 490 reads as -10, so before.Idle becomes 490 and the idle time is 0. A wrap past
        // 2^32 normally still gives a small positive difference and is left alone.
        if (static_cast<int32_t>(static_cast<uint32_t>(now.Idle) -
                                 static_cast<uint32_t>(before.Idle)) < 0)
            before.Idle = now.Idle;
    }
    return 0;
}

// Works from the two samples get_cputicks left and reads nothing itself. k is 0 for the whole host
// and 1 upwards for single CPUs; an index without a slot gives 0.
double get_cpu_usage(int k) {
    if (g_cpu.cpuCount == 1 && k == 1)
        k = 0;
    // Only four CPUs have a slot of their own, whatever the host has.
    if (k < 0 || k > g_cpu.cpuCount || k >= FilledSlots())
        return 0;
    const CpuTicks& now = g_cpu.current[k];
    const CpuTicks& before = g_cpu.previous[k];
    uint32_t dT = static_cast<uint32_t>(now.Total) - static_cast<uint32_t>(before.Total);
    uint32_t dI = static_cast<uint32_t>(now.Idle) - static_cast<uint32_t>(before.Idle);
    if (dT == 0)
        return 0;
    // With Total going from 425 to 625 and Idle from 300 to 450, dT is 200 and dI 150, which gives
    // 25 percent. If idle grew more than the total, the negative result is returned as 0.
    double usage = (static_cast<double>(dT) - static_cast<double>(dI)) / dT * 100.0;
    return usage < 0 ? 0 : usage;
}

// --- memory

int read_meminfo() {
    std::string text;
    if (!ReadWholeFile(ProcPath(kProcMeminfo), &text))
        ExitWithMessage(
            kIdentQarn,
            ComposeMessage("Error #57(read_meminfo): Can't open %s file!", kProcMeminfo),
            PassReplyOnExit::kNone);
    std::vector<std::string_view> lines = SplitLines(text);
    // The old form: "Mem:" and "Swap:" lines of total, used and free bytes.
    auto tableLine = [](std::string_view line, const char* label, int64_t* total, int64_t* used,
                        int64_t* free) {
        std::vector<std::string> w = Words(line);
        int64_t t, u, f;
        if (w.size() < 4 || w[0] != label || !ParseNumber(w[1], &t) || !ParseNumber(w[2], &u) ||
            !ParseNumber(w[3], &f))
            return false;
        *total = t;
        *used = u;
        *free = f;
        return true;
    };
    auto mem = std::find_if(lines.begin(), lines.end(),
                            [](std::string_view l) { return l.starts_with("Mem:"); });
    if (mem != lines.end()) {
        if (!tableLine(*mem, "Mem:", &g_mem.MemTotal, &g_mem.MemUsed, &g_mem.MemFree))
            ReportScanFailure("fscanf failed on /proc/meminfo");
        if (mem + 1 == lines.end() ||
            !tableLine(*(mem + 1), "Swap:", &g_mem.SwapTotal, &g_mem.SwapUsed, &g_mem.SwapFree))
            ReportScanFailure("fscanf failed on /proc/meminfo");
        return 0;
    }
    // The current form: one "Key:  N kB" line per figure; used is total less
    // free, as the old form counted it.
    auto kilobytes = [&](const char* key, int64_t* bytes) {
        // The first line whose first word is the key, colon included, and whose figure parses
        // wins. "MemTotal: 2048 kB" gives 2097152 bytes; the unit itself is not checked.
        for (std::string_view line : lines) {
            std::vector<std::string> w = Words(line);
            int64_t kb;
            if (w.size() >= 2 && w[0] == key && ParseNumber(w[1], &kb)) {
                *bytes = kb * 1024;
                return true;
            }
        }
        return false;
    };
    int64_t total, free;
    // Both figures must be found before g_mem changes, so total, free and used come from one
    // reading. After a failure the older values remain.
    if (kilobytes("MemTotal:", &total) && kilobytes("MemFree:", &free)) {
        g_mem.MemTotal = total;
        g_mem.MemFree = free;
        g_mem.MemUsed = total - free;
    } else {
        ReportScanFailure("fscanf failed on /proc/meminfo");
    }
    if (kilobytes("SwapTotal:", &total) && kilobytes("SwapFree:", &free)) {
        g_mem.SwapTotal = total;
        g_mem.SwapFree = free;
        g_mem.SwapUsed = total - free;
    } else {
        ReportScanFailure("fscanf failed on /proc/meminfo");
    }
    return 0;
}

const MemTotals& MemInfo() {
    return g_mem;
}

double get_mem_usage(int k) {
    read_meminfo();
    int64_t used, total;
    switch (k) {
        case 0:
            // Weighted by size, not an average of two percentages: 600 of 1000 used in memory and
            // 0 of 200 in swap give 50 percent.
            used = g_mem.MemUsed + g_mem.SwapUsed;
            total = g_mem.MemTotal + g_mem.SwapTotal;
            break;
        case 1:
            used = g_mem.MemUsed;
            total = g_mem.MemTotal;
            break;
        case 2:
            used = g_mem.SwapUsed;
            total = g_mem.SwapTotal;
            break;
        default:
            return 0;
    }
    if (total == 0)
        return 0;
    return static_cast<double>(used) / static_cast<double>(total) * 100.0;
}

// --- file systems

int read_mountdev() {
    std::string df;
    bool dfRan = RunDf(&df);
    std::string mtab;
    if (!ReadWholeFile(SysPath(kMtab), &mtab))
        ExitWithMessage(kIdentQarn,
                        ComposeMessage("Error #58(read_mountdev): Can't open %s file!", kMtab));
    // Clears the marks but keeps the slots; ReadMtab sets the marks again for what is mounted now.
    // It must run before ReadDfOutput, which fills mounted entries alone.
    for (int i = 0; i < g_fsCount; ++i) g_fs[i].Mounted = 0;
    ReadMtab(mtab);
    // The mount marks are already current here, but sizes and percentages were not refreshed; the
    // 1 tells the caller so.
    if (!dfRan)
        return 1;
    ReadDfOutput(df);
    return 0;
}

// The first word of query picks the answer, and a null or blank query means the use percentage of
// entry k. Nothing is read from the system here: read_mountdev must have filled the table. An
// unknown word gives an empty text.
const char* get_fs_info(int k, const char* query) {
    std::vector<std::string> w = Words(query != nullptr ? query : "");
    const std::string command = w.empty() ? "empty" : w[0];
    std::string answer;
    if (command == "nm") {
        int mounted = 0;
        for (int i = 0; i < g_fsCount; ++i) mounted += g_fs[i].Mounted == 1;
        return SetAnswer(std::to_string(mounted));
    }
    if (command == "nd")
        return SetAnswer(std::to_string(g_fsCount));
    if (command == "a") {
        // Stops once the text is past 255 bytes, since SetAnswer would cut the rest off. Two disks
        // give "sda1;/$sdb1;/home".
        for (int i = 0; i < g_fsCount && answer.size() <= kFsAnswerMax; ++i) {
            if (g_fs[i].Mounted != 1)
                continue;
            const char* slash = std::strrchr(g_fs[i].Dev, '/');
            answer.append(slash != nullptr ? slash + 1 : g_fs[i].Dev);
            answer.push_back(';');
            AppendItem(answer, g_fs[i].MountPoint);
        }
        return ListAnswer(answer);
    }
    if (command == "au" || command == "am") {
        int n = w.size() > 1 ? std::atoi(w[1].c_str()) : 0;
        // atoi gives 0 for text that is not a number, so a missing, bad or negative count means
        // the whole table.
        if (n < 1)
            n = kFsTableMax;
        for (int i = 1; i <= n && answer.size() <= kFsAnswerMax; ++i) {
            const FsEntry* entry = MountedEntry(i);
            // A "#" holds the place of an entry that is not mounted, so the position in the list
            // stays equal to k: with one disk at 40 percent, "au 3" gives "40$#$#".
            AppendItem(answer, entry == nullptr ? "#" : command == "au" ? entry->UsePct : "1");
        }
        return ListAnswer(answer);
    }
    if (command == "empty") {
        const FsEntry* entry = MountedEntry(k);
        return SetAnswer(entry != nullptr ? entry->UsePct : "");
    }
    if (command == "p") {
        const FsEntry* entry = MountedEntry(k);
        return SetAnswer(entry != nullptr ? entry->MountPoint : "");
    }
    if (command == "d") {
        if (k < 1 || k > g_fsCount)
            return SetAnswer("");
        return SetAnswer(DeviceTail(g_fs[k - 1].Dev));
    }
    if (command == "s") {
        if (MountedEntry(k) == nullptr)
            return SetAnswer("");
        FsEntry& entry = g_fs[k - 1];
        // The table keeps the rewritten name until the next mtab read, so a
        // second question about the same file system must find "Dos" as it
        // left it rather than call it unknown.
        if (std::strcmp(entry.FsType, "vfat") == 0)
            CopyText(entry.FsType, "Dos");
        else if (!IsCountedFsType(entry.FsType) && std::strcmp(entry.FsType, "Dos") != 0)
            CopyText(entry.FsType, "Unknown");
        // The doubled backslashes put a backslash and a colon, or a backslash and an "n", into the
        // text as two characters; no real newline is written. snprintf cuts the text to the
        // buffer.
        std::snprintf(g_fsAnswer, sizeof g_fsAnswer,
                      "File System\\:%s\\nCapacity\\:%lld Kbytes\\nFree Space\\:%lld Kbytes",
                      entry.FsType, static_cast<long long>(entry.SizeKB),
                      static_cast<long long>(entry.FreeKB));
        return g_fsAnswer;
    }
    return SetAnswer("");
}

const char* next_line(const char* text) {
    const char* newline = std::strchr(text, '\n');
    return newline != nullptr ? newline + 1 : text + std::strlen(text);
}

const FsEntry* FsTable() {
    return g_fs.data();
}

int FsCount() {
    return g_fsCount;
}

void ResetHostStats() {
    // Leaves a CPU count of 1, so init_cputicks must run again before per-CPU figures of a larger
    // host can be had.
    init_cputicks(1);
    g_mem = MemTotals{};
    g_fs = {};
    g_fsCount = 0;
    g_fsAnswer[0] = '\0';
}

}  // namespace qarn
