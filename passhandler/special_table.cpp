/*
 * Matches a requested OID against an ordered list of forms, takes the index from the component
 * that the form names, and runs a handler that prints OID, type and value on standard output.
 * GetSpecialTable drives this path and ends the process once an answer is out;
 * ClassifySpecialTable makes the same match but only reports it. Handlers get their values from
 * shell commands, from a reply slot read after a request to the daemon, or from tables read on the
 * spot. The processor table is shared state: ReadCpuInfo has to fill it before GetCpuInfoItem
 * reads it.
 */
#include "passhandler/special_table.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "abi/segment.h"
#include "common/exec_command.h"
#include "common/host_stats.h"
#include "common/message.h"
#include "common/shared_segment.h"
#include "common/sys_log.h"
#include "common/sys_path.h"
#include "common/text_scan.h"
#include "hostio/dmi_user.h"
#include "passhandler/service_tables.h"
#include "passhandler/set_request.h"

namespace qarn {
namespace {

// Adjacent string literals join, so each row below holds one complete constant OID. The macro is
// undefined again right after the table.
#define QARN_X ".1.3.6.1.4.1.32473.1.9999"

// Ties a table row to its case in RunHandler. That switch has no default, so an enumerator without
// a case would end the request with status 0 and nothing printed.
enum class Handler {
    kAlarmList,
    kLogPageExists,
    kLogPage,
    kPCIClassCount,
    kPCIDeviceVendor,
    kPCIDeviceDetail,
    kLanInfoEntry,
    kLanInfoReport,
    kMountInfoEntry,
    kMountCount,
    kCPUCount,
    kCPUDescEntry,
    kSystemDate,
    kZero,
    kPromiseCount,
    kRAIDInfoEntry,
    kDiscoveryEntry,
    kSWInfoEntry,
    kHWInventoryEntry,
    kDiskListEntry,
    kNICStatEntry,
    kCPUModuleEntry,
};

// One row of the list that FindTableForm walks from the top; the first match wins. A new table
// needs a row here and, if no present handler fits, a Handler with its case in RunHandler.
struct TableForm {
    // Rows that differ only in class or function share a number: the three PCI class counts are
    // all form 6.
    int form;
    const char* oid;  // a prefix, or the whole OID when exact
    bool exact;
    // Counted from 0 at the first number. In .1.3.6.1.4.1.32473.1.9999.2.1.7.0 component 11 is the
    // 7, so the .2.1. row has 11 here. Exact rows leave it 0 and it is not read.
    int n;  // the component holding the index
    Handler handler;
    // Otherwise the type word that decides whether a negative index is answered with integer 0 or
    // with the empty string.
    int indexType;     // 0: the handler takes any index
    const char* text;  // PCI class or log file
    // Passed to AskDaemon by the alarm, mount and RAID rows; 0 in the rows whose handlers send no
    // request.
    int32_t funcID;
};

constexpr bool kExact = true;
constexpr bool kPrefix = false;
constexpr char kOrloLog[] = "/etc/qarn/orlo.log";
constexpr char kMessagesLog[] = "/var/log/messages";

// In the order they are compared; forms of several OIDs have a line each.
// clang-format off
constexpr TableForm kTableForms[] = {
    { 1, QARN_X ".2.1.",     kPrefix, 11, Handler::kAlarmList,        kIndexString,  "", kFuncAlarmListSince},
    { 2, QARN_X ".2.2.1.",   kPrefix, 12, Handler::kLogPageExists,    kIndexInteger, kOrloLog, 0},
    { 3, QARN_X ".2.3.1.",   kPrefix, 12, Handler::kLogPageExists,    kIndexInteger, kMessagesLog, 0},
    { 4, QARN_X ".2.2.2.",   kPrefix, 12, Handler::kLogPage,          kIndexString,  kOrloLog, 0},
    { 5, QARN_X ".2.3.2.",   kPrefix, 12, Handler::kLogPage,          kIndexString,  kMessagesLog, 0},
    { 6, QARN_X ".4.1.1.0",  kExact,   0, Handler::kPCIClassCount,    0,             "0300", 0},
    { 6, QARN_X ".4.2.1.0",  kExact,   0, Handler::kPCIClassCount,    0,             "0200", 0},
    { 6, QARN_X ".4.3.1.0",  kExact,   0, Handler::kPCIClassCount,    0,             "0100", 0},
    { 7, QARN_X ".4.1.2.",   kPrefix, 12, Handler::kPCIDeviceVendor,  kIndexString,  "0300", 0},
    { 7, QARN_X ".4.2.2.",   kPrefix, 12, Handler::kPCIDeviceVendor,  kIndexString,  "0200", 0},
    { 7, QARN_X ".4.3.2.",   kPrefix, 12, Handler::kPCIDeviceVendor,  kIndexString,  "0100", 0},
    { 8, QARN_X ".4.1.3.",   kPrefix, 12, Handler::kPCIDeviceDetail,  kIndexString,  "0300", 0},
    { 8, QARN_X ".4.2.3.",   kPrefix, 12, Handler::kPCIDeviceDetail,  kIndexString,  "0200", 0},
    { 8, QARN_X ".4.3.3.",   kPrefix, 12, Handler::kPCIDeviceDetail,  kIndexString,  "0100", 0},
    { 9, QARN_X ".9.1.",     kPrefix, 11, Handler::kLanInfoEntry,     kIndexString,  "", 0},
    {10, QARN_X ".9.2.0",    kExact,   0, Handler::kLanInfoReport,    0,             "", 0},
    {11, QARN_X ".5.3.4.",   kPrefix, 12, Handler::kMountInfoEntry,   kIndexString,  "", kFuncFsMountPoint},
    {11, QARN_X ".5.3.5.",   kPrefix, 12, Handler::kMountInfoEntry,   kIndexString,  "", kFuncFsDevice},
    {12, QARN_X ".5.3.7.0",  kExact,   0, Handler::kMountCount,       0,             "", 0},
    {13, QARN_X ".5.3.6.",   kPrefix, 12, Handler::kMountInfoEntry,   kIndexString,  "", kFuncFsSummary},
    {14, QARN_X ".5.1.6.0",  kExact,   0, Handler::kCPUCount,         0,             "", 0},
    {15, QARN_X ".5.1.5.",   kPrefix, 12, Handler::kCPUDescEntry,     kIndexString,  "", 0},
    {16, QARN_X ".1.1.1.3.0", kExact,  0, Handler::kSystemDate,       0,             "", 0},
    {17, QARN_X ".2.4.0",    kExact,   0, Handler::kZero,             0,             "", 0},
    {18, QARN_X ".1.4.1.0",  kExact,   0, Handler::kPromiseCount,     0,             "", 0},
    {19, QARN_X ".13.1.",    kPrefix, 11, Handler::kRAIDInfoEntry,    kIndexString,  "", kFuncRaidCount},
    {19, QARN_X ".13.3.",    kPrefix, 11, Handler::kRAIDInfoEntry,    kIndexString,  "", kFuncRaidConfig},
    {19, QARN_X ".13.4.",    kPrefix, 11, Handler::kRAIDInfoEntry,    kIndexString,  "", kFuncRaidName},
    {19, QARN_X ".13.5.",    kPrefix, 11, Handler::kRAIDInfoEntry,    kIndexString,  "", kFuncRaidErrors},
    {19, QARN_X ".13.6.",    kPrefix, 11, Handler::kRAIDInfoEntry,    kIndexString,  "", kFuncRaidMembers},
    {19, QARN_X ".13.7.",    kPrefix, 11, Handler::kRAIDInfoEntry,    kIndexString,  "", kFuncRaidFaulty},
    {19, QARN_X ".13.8.",    kPrefix, 11, Handler::kRAIDInfoEntry,    kIndexString,  "", kFuncRaidBayMap},
    {20, QARN_X ".18.",      kPrefix, 10, Handler::kDiscoveryEntry,   0,             "", 0},
    {21, QARN_X ".19.",      kPrefix, 10, Handler::kSWInfoEntry,      0,             "", 0},
    {22, QARN_X ".20.",      kPrefix, 10, Handler::kHWInventoryEntry, 0,             "", 0},
    {23, QARN_X ".21.",      kPrefix, 10, Handler::kDiskListEntry,    0,             "", 0},
    {24, QARN_X ".26.",      kPrefix, 10, Handler::kNICStatEntry,     0,             "", 0},
    {25, QARN_X ".17.2.",    kPrefix, 11, Handler::kCPUModuleEntry,   0,             "", 0},
};
// clang-format on

#undef QARN_X

// The command that counts the host's Promise controllers.
constexpr char kPromiseCountCommand[] = "lspci -n|grep 105a:4d30|wc -l";
constexpr char kCommandSuffix[] = "qarn_dumb";
// Shared by GetLogPageExists and GetLogPage, which must cut the file into the same pages.
constexpr long kLogPageLines = 10;

bool EndsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// A form matches an exact OID whole; a prefix form an instance OID (one
// ending in ".0") that begins with it.
const TableForm* FindTableForm(std::string_view oid) {
    for (const TableForm& form : kTableForms) {
        const std::string_view name(form.oid);
        // Each prefix ends in a dot, so .2.1. does not take in .2.10.5.0. The conditional covers
        // the whole && expression: the .0 ending is asked of prefix forms only.
        if (form.exact ? oid == name : oid.substr(0, name.size()) == name && EndsWith(oid, ".0"))
            return &form;
    }
    return nullptr;
}

// A reply is three lines. The value need not be terminated, because the precision bounds how much
// is printed; a newline inside it would add a line to the reply, hence the escaping in the
// handlers.
void PrintReply(const char* oid, const char* type, std::string_view value) {
    std::printf("%s\n%s\n%.*s\n", oid, type, static_cast<int>(value.size()), value.data());
}
void PrintInteger(const char* oid, long value) {
    std::printf("%s\ninteger\n%ld\n", oid, value);
}
void PrintString(const char* oid, std::string_view value) {
    PrintReply(oid, "string", value);
}

// A word for a fixed shell line: the path inside single quotes.
std::string ShellQuoted(const std::string& path) {
    // A single quote cannot stand inside single quotes, so it closes the word, adds an escaped
    // quote and opens the word again: a'b becomes 'a'\''b'.
    std::string quoted = "'";
    for (char c : path) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::string RunCommand(const std::string& command) {
    return GetCommandOutput(command.c_str(), kCommandSuffix);
}

// The host's system log: Debian writes it to /var/log/syslog.
std::string LogFileOf(const char* logical) {
    std::string path = SysPath(logical);
    // The fallback applies to the messages log alone, and only if syslog exists; otherwise the
    // first path is kept. The result is already quoted, so callers put it into a command as it is.
    if (std::strcmp(logical, kMessagesLog) == 0 && access(path.c_str(), F_OK) != 0) {
        const std::string syslog = SysPath("/var/log/syslog");
        if (access(syslog.c_str(), F_OK) == 0)
            path = syslog;
    }
    return ShellQuoted(path);
}

// Expects a word already quoted by LogFileOf. awk drops the file name that wc prints after the
// count, and output without a number becomes 0 through atol.
long LineCount(const std::string& file) {
    return std::atol(RunCommand("wc -l " + file + "|awk '{print $1}'").c_str());
}

// The text a reply slot holds, up to its terminator or the slot's end.
std::string ReplySlot(int32_t funcID) {
    const int slot = ReplySlotOfFunc(funcID);
    const char* text = SlotAt(slot);
    if (text == nullptr)
        return "";
    // The alarm list has a reply size of its own. The bound keeps strnlen inside the slot when no
    // terminator is found.
    const std::size_t size =
        funcID == kFuncAlarmListSince ? kAlarmListReplySize : kReplyTextMax + 1;
    return std::string(text, strnlen(text, size));
}

// Hands the request to the daemon and prints the text it wrote.
std::string AskDaemon(int32_t funcID, long index) {
    // The slot is read only after SendSetRequest has returned, and both steps derive it from the
    // same function number. The index is narrowed to 32 bits for the request.
    SendSetRequest(ReplySlotOfFunc(funcID), funcID, static_cast<int32_t>(index));
    return ReplySlot(funcID);
}

void GetLogPageExists(const char* oid, long page, const char* logical) {
    const long lines = LineCount(LogFileOf(logical));
    // Page p exists when more than 10 * p lines are there. With 25 lines, page 2 gives 25 - 20 = 5
    // and answers 1; page 3 gives -5 and answers 0.
    PrintInteger(oid, lines - kLogPageLines * page > 0 ? 1 : 0);
}

// Pages count from the end of the file, ten lines each, latest month first.
void GetLogPage(const char* oid, long page, const char* logical) {
    const std::string file = LogFileOf(logical);
    const long lines = LineCount(file);
    // With 25 lines, page 0 is 16 to 25 and page 1 is 6 to 15. Page 2 would run from -4 to 5 and
    // is cut to 1 to 5; page 3 ends at -5 and answers the empty string.
    const long last = lines - kLogPageLines * page;
    const long first = lines - kLogPageLines * (page + 1) + 1;
    char range[64];
    if (first > 0)
        std::snprintf(range, sizeof range, "%ld,%ld", first, last);
    else if (last > 0)
        std::snprintf(range, sizeof range, "1,%ld", last);
    else
        return PrintString(oid, "");
    // sed picks the page before sort runs, so the ordering by month affects only the lines within
    // one page.
    const std::string text =
        RunCommand("sed -n -e '" + std::string(range) + "p' " + file + "|sort -M -r");
    PrintString(oid, EscapeReplyText(text, kEscapeNewlines | kEscapeBytes));
}

// The tail is put on unchanged, so it has to bring its own leading blank; an empty tail asks for
// the class as a whole.
std::string PCICommand(const char* pciClass, const std::string& tail) {
    return std::string("get_pciinfo -c ") + pciClass + tail;
}

void GetCPUModuleEntry(const char* oid, long index) {
    std::printf("%s\nstring\n", oid);
    char text[kTableReplyMax + 1] = "";
    // DmiClose pairs only with a successful DmiOpen. If opening fails the text stays empty, and
    // the reply still has its third line.
    if (DmiOpen() >= 0) {
        DetectCPUModule(static_cast<int32_t>(index), text, sizeof text);
        DmiClose();
    }
    std::printf("%s\n", text);
}

// Each case prints one whole reply and returns; flushing and ending the process are left to
// GetSpecialTable.
void RunHandler(const TableForm& form, const char* oid, long i) {
    switch (form.handler) {
        case Handler::kAlarmList:
        case Handler::kRAIDInfoEntry:
            return PrintString(oid, AskDaemon(form.funcID, i));
        // Only the summary has its newlines escaped; the mount point and device texts are printed
        // as the slot holds them.
        case Handler::kMountInfoEntry: {
            const std::string text = AskDaemon(form.funcID, i);
            return PrintString(
                oid, form.funcID == kFuncFsSummary ? EscapeReplyText(text, kEscapeNewlines) : text);
        }
        case Handler::kLogPageExists:
            return GetLogPageExists(oid, i, form.text);
        case Handler::kLogPage:
            return GetLogPage(oid, i, form.text);
        case Handler::kPCIClassCount:
            return PrintInteger(oid, std::atol(RunCommand(PCICommand(form.text, "")).c_str()));
        case Handler::kPCIDeviceVendor:
            return PrintString(
                oid, EscapeReplyText(
                         RunCommand(PCICommand(form.text, " -i " + std::to_string(i) + " -v")), 0));
        case Handler::kPCIDeviceDetail:
            return PrintString(
                oid, EscapeReplyText(
                         RunCommand(PCICommand(form.text, " -i " + std::to_string(i) + " -d")),
                         kEscapeNewlines));
        case Handler::kLanInfoEntry:
            return PrintString(oid,
                               EscapeReplyText(RunCommand("get_laninfo -i " + std::to_string(i)),
                                               kEscapeNewlines));
        case Handler::kLanInfoReport:
            return PrintString(oid, EscapeReplyText(RunCommand("get_laninfo -r"), kEscapeNewlines));
        case Handler::kMountCount:
            read_mountdev();
            return PrintInteger(oid, std::atol(get_fs_info(0, "nm")));
        case Handler::kCPUCount:
            // The result is not needed here: if the file cannot be read, a table not filled before
            // is empty, so the count is 0 and any description is N/A.
            ReadCpuInfo();
            return PrintInteger(oid, std::atol(GetCpuInfoItem(0, "n")));
        case Handler::kCPUDescEntry:
            ReadCpuInfo();
            return PrintString(oid, GetCpuInfoItem(i, "d"));
        case Handler::kSystemDate:
            return PrintString(oid, EscapeReplyText(RunCommand("date"), kEscapeBytes));
        case Handler::kZero:
            return PrintInteger(oid, 0);
        case Handler::kPromiseCount:
            return PrintInteger(oid, std::atol(RunCommand(kPromiseCountCommand).c_str()));
        // This and the service tables below have index type 0, so a negative number reaches them
        // unchecked. They also get the whole OID, from which they can take further components.
        case Handler::kDiscoveryEntry:
            return GetDiscoveryEntry(oid, static_cast<int32_t>(i));
        case Handler::kSWInfoEntry:
            return GetSWInfoEntry(oid, static_cast<int32_t>(i));
        case Handler::kHWInventoryEntry:
            return GetHWInventoryEntry(oid, static_cast<int32_t>(i));
        case Handler::kDiskListEntry:
            return GetDiskListEntry(oid, static_cast<int32_t>(i));
        case Handler::kNICStatEntry:
            return GetNICStatEntry(oid, static_cast<int32_t>(i));
        case Handler::kCPUModuleEntry:
            return GetCPUModuleEntry(oid, i);
    }
}

// --- processors

struct CpuInfoRecord {
    char Model[128];
    float MHz;
    int32_t CacheKB;
};

// The processors read from /proc/cpuinfo, made at the first use.
std::vector<CpuInfoRecord>& CpuTable() {
    static std::vector<CpuInfoRecord> table;
    return table;
}
// Holds the latest answer of GetCpuInfoItem; the next call overwrites it.
char g_cpuItem[256] = "";

constexpr char kCpuInfo[] = "/proc/cpuinfo";
// The tabs are part of the key and must match the layout of /proc/cpuinfo exactly.
constexpr char kModelKey[] = "model name\t: ";
constexpr char kMHzKey[] = "cpu MHz\t\t: ";
constexpr char kCacheKey[] = "cache size\t: ";

// One pass over the text: for each processor the next `key`, from where the
// last one was found; `fill` reads the value after it. Stops when a key is
// missing.
template <typename Fill>
void CpuPass(const std::string& text, const char* key, Fill fill) {
    std::size_t from = 0;
    for (CpuInfoRecord& cpu : CpuTable()) {
        const std::size_t at = text.find(key, from);
        if (at == std::string::npos)
            return;
        // Moving past the key makes the next search find the following processor's entry rather
        // than this one again.
        from = at + std::strlen(key);
        fill(cpu, text.c_str() + from);
    }
}

}  // namespace

std::string EscapeReplyText(std::string_view text, unsigned escapes, std::size_t max) {
    std::string out;
    // Room for the longest escape, such as \xff, and its terminator.
    char hex[5];
    for (const char& c : text) {
        std::string_view piece(&c, 1);
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '\n' && (escapes & kEscapeNewlines) != 0) {
            piece = "\\n";
        } else if (byte > 127 && (escapes & kEscapeBytes) != 0) {
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            piece = hex;
        }
        // Checked for the whole piece before any of it is added. With 1,998 characters written and
        // a limit of 1,999, an escaped newline needs two, so the text ends at 1,998.
        if (out.size() + piece.size() > max)
            break;
        out.append(piece);
    }
    return out;
}

std::string GetOIDSubString(std::string_view oid, int k, int n) {
    // For .1.3.6 with k = 2 and n = 1, the start lands after the second dot and the end after the
    // third, which gives "3". Too few dots before the start give the empty string.
    std::size_t start = 0;
    for (int dots = 0; dots < k; ++dots) {
        const std::size_t dot = oid.find('.', start);
        if (dot == std::string_view::npos)
            return "";
        start = dot + 1;
    }
    std::size_t end = start;
    for (int dots = 0; dots < n; ++dots) {
        const std::size_t dot = oid.find('.', end);
        if (dot == std::string_view::npos)
            return std::string(oid.substr(start));
        end = dot + 1;
    }
    // The end lies one past the closing dot, so the length leaves that dot out.
    return std::string(oid.substr(start, end - 1 - start));
}

void CheckTableIndex(const char* oid, long index, int type) {
    if (index >= 0)
        return;
    if (type == kIndexInteger)
        PrintInteger(oid, 0);
    else
        PrintString(oid, "");
    std::fflush(nullptr);
    std::exit(0);
}

// Takes the index just as GetSpecialTable does but does not check its sign, prints nothing and
// does not end the process.
SpecialTableMatch ClassifySpecialTable(const char* oid) {
    SpecialTableMatch match;
    const TableForm* form = FindTableForm(oid);
    if (form == nullptr)
        return match;
    match.form = form->form;
    match.text = form->text;
    match.funcID = form->funcID;
    if (!form->exact)
        match.index = std::atol(GetOIDSubString(oid, form->n + 1, 1).c_str());
    return match;
}

void GetSpecialTable(const char* oid) {
    const TableForm* form = FindTableForm(oid);
    if (form == nullptr)
        return;
    // atol turns a component that is not a number into 0, which passes the check for negative
    // indexes.
    const long index = form->exact ? 0 : std::atol(GetOIDSubString(oid, form->n + 1, 1).c_str());
    if (form->indexType != 0)
        CheckTableIndex(oid, index, form->indexType);
    RunHandler(*form, oid, index);
    std::fflush(nullptr);
    std::exit(0);
}

int ReadCpuInfo() {
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    // The whole file: a host with many processors has far more than one page.
    std::string text;
    // Returns before the table is touched, so records from an earlier successful call would
    // remain.
    if (!ReadWholeFile(ProcPath(kCpuInfo), &text)) {
        WriteSysLog(kIdentDumb, ComposeMessage("open file %s failed!!", kCpuInfo));
        return 1;
    }
    // One zeroed record per online processor replaces the old contents. A key that is not found
    // leaves its field empty or 0, and a failed sysconf gives an empty table.
    CpuTable().assign(online > 0 ? static_cast<std::size_t>(online) : 0, CpuInfoRecord{});
    CpuPass(text, kModelKey, [](CpuInfoRecord& cpu, const char* value) {
        // The value pointer runs on to the end of the file's text, so the model has to be cut at
        // its newline.
        const std::size_t length = std::strcspn(value, "\n");
        StrCopy(cpu.Model, std::string(value, length).c_str());
    });
    CpuPass(text, kMHzKey,
            [](CpuInfoRecord& cpu, const char* value) { std::sscanf(value, "%f", &cpu.MHz); });
    // The conversion stops at the first character that is no digit: "512 KB" is stored as 512.
    CpuPass(text, kCacheKey,
            [](CpuInfoRecord& cpu, const char* value) { std::sscanf(value, "%d", &cpu.CacheKB); });
    return 0;
}

const char* GetCpuInfoItem(long i, const char* query) {
    const std::vector<CpuInfoRecord>& table = CpuTable();
    const long count = static_cast<long>(table.size());
    if (std::strcmp(query, "n") == 0 && i == 0) {
        std::snprintf(g_cpuItem, sizeof g_cpuItem, "%ld", count);
    } else if (std::strcmp(query, "d") == 0) {
        // Processors count from 1 while the vector counts from 0. This check has to come before
        // the subtraction below.
        if (i <= 0 || i > count) {
            StrCopy(g_cpuItem, "N/A");
        } else {
            const CpuInfoRecord& cpu = table[static_cast<std::size_t>(i - 1)];
            // MHz is printed without decimals, as in "<model> 2400 (512 KB cache)"; a result too
            // long for the buffer is cut.
            std::snprintf(g_cpuItem, sizeof g_cpuItem, "%s %.0f (%d KB cache)", cpu.Model,
                          static_cast<double>(cpu.MHz), cpu.CacheKB);
        }
    } else {
        g_cpuItem[0] = '\0';
    }
    return g_cpuItem;
}

}  // namespace qarn
