/*
 * Measures network interfaces by number and looks up their stored configuration text. Byte, error
 * and drop counts are read from /proc/net/dev, while the link speed is sought in an adapter file,
 * then from mii-tool, then over SNMP. GetNicUtilization ties these together: it keeps one sample
 * per interface in static arrays and compares the current byte count with it, so a first call only
 * sets the base. GetLanInfo reads the configuration file and has get_laninfo rewrite it when the
 * interface is not found.
 */
#include "hostinfo/nic_stats.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "common/exec_command.h"
#include "common/message.h"
#include "common/snmp_tool.h"
#include "common/sys_log.h"
#include "common/sys_path.h"
#include "common/text_scan.h"

namespace qarn {

namespace {

// Fields of an interface's /proc/net/dev line after the ':', by position.
constexpr int kFieldRxBytes = 0;
constexpr int kFieldRxErrs = 2;
constexpr int kFieldRxDrop = 3;
constexpr int kFieldTxBytes = 8;
constexpr int kFieldTxErrs = 10;
constexpr int kFieldTxDrop = 11;
constexpr int kNetDevFields = 16;

constexpr int64_t kFullDuplexPerMbit = 1000000;
constexpr int64_t kHalfDuplexPerMbit = 500000;
constexpr int64_t kSpeed100 = 100000000;
constexpr int64_t kSpeed10 = 10000000;
// A sample older than this starts over.
constexpr double kSampleMaxSeconds = 30.0;
constexpr double kUtilizationScale = 400.0;
constexpr std::size_t kLanconfigLineMax = 254;
constexpr std::size_t kSpeedAnswerMax = 64;

NicClock g_clock = nullptr;
// Indexed directly by interface number, hence the extra element; slot 0 stays unused. g_sampled is
// nonzero while the slot holds a base to compare with.
NicSample g_samples[kNicSamples + 1];
int g_sampled[kNicSamples + 1];

timeval Now() {
    if (g_clock != nullptr)
        return g_clock();
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    return tv;
}

std::string EthName(int n) {
    return "eth" + std::to_string(n - 1);
}

// The counters of interface `name`: its line is the one whose name before
// the ':' is exactly it (eth1 is neither eth10 nor veth1 nor eth1.5).
bool ReadNetDevFields(const std::string& name, uint64_t fields[kNetDevFields]) {
    std::string text;
    // A failed read needs no test of its own: without lines the search ends in false.
    ReadWholeFile(ProcPath(kProcNetDev), &text);
    for (const std::string& line : LineStrings(text)) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string_view head(line.data(), colon);
        while (!head.empty() && (head.front() == ' ' || head.front() == '\t'))
            head.remove_prefix(1);
        if (head != name)
            continue;
        const char* p = line.c_str() + colon + 1;
        for (int i = 0; i < kNetDevFields; ++i) {
            char* end = nullptr;
            fields[i] = std::strtoull(p, &end, 10);
            // No digits where a field is due means the line is short. The caller's array is then
            // partly filled and must not be used.
            if (end == p)
                return false;
            p = end;
        }
        return true;
    }
    return false;
}

// The speed from a PRO_LAN adapter file: the number after the word on the
// first "Speed" line, times the factor of each "Duplex" line. False when the
// file cannot be opened.
bool ProLanSpeed(int n, int64_t* speed) {
    std::string text;
    if (!ReadWholeFile(ProcPath("/proc/net/PRO_LAN_Adapters/" + EthName(n) + ".info"), &text))
        return false;
    // Starts at 1 so the duplex factor can be multiplied in: "Speed 100" with "Duplex full" gives
    // 100 * 1000000 = 100000000, and any other mode gives 50000000.
    int64_t value = 1;
    bool haveSpeed = false;
    for (const std::string& line : LineStrings(text)) {
        char word[256];
        if (!haveSpeed && line.find("Speed") != std::string::npos) {
            long long mbit = 0;
            if (std::sscanf(line.c_str(), "%255s%lld", word, &mbit) == 2)
                value = mbit;
            haveSpeed = true;
        }
        if (line.find("Duplex") != std::string::npos) {
            char mode[256] = {};
            if (std::sscanf(line.c_str(), "%255s%255s", word, mode) == 2 &&
                std::strcmp(mode, "full") == 0)
                value *= kFullDuplexPerMbit;
            else
                value *= kHalfDuplexPerMbit;
        }
    }
    *speed = value;
    return true;
}

// ifSpeed as snmpget prints it: an unsigned 32-bit number; 0 when the
// answer is not one.
int64_t ParseIfSpeed(const std::string& text) {
    const char* p = text.c_str();
    while (*p == ' ') ++p;
    if (*p < '0' || *p > '9')
        return 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(p, &end, 10);
    // Larger values, including the maximum strtoull returns on overflow, count as no answer.
    return v > 0xFFFFFFFFull ? 0 : static_cast<int64_t>(v);
}

}  // namespace

int GetNicBytes(int n, uint64_t* bytes) {
    uint64_t f[kNetDevFields];
    if (!ReadNetDevFields(EthName(n), f))
        return -1;
    *bytes = f[kFieldRxBytes] + f[kFieldTxBytes];
    return 0;
}

int GetNicErrors(int n, uint64_t* errors, uint64_t* drops) {
    uint64_t f[kNetDevFields];
    if (!ReadNetDevFields(EthName(n), f))
        return -1;
    *errors = f[kFieldRxErrs] + f[kFieldTxErrs];
    *drops = f[kFieldRxDrop] + f[kFieldTxDrop];
    return 0;
}

// The sources are tried in order and the first to give a speed wins. An adapter file that opens
// settles it, with the duplex factor already applied.
int64_t GetInterfaceUtility(int n, const std::string& community) {
    int64_t speed = 0;
    if (ProLanSpeed(n, &speed))
        return speed;
    // The interface number is the command's only variable part.
    const std::string command = "mii-tool eth" + std::to_string(n - 1) + " 2> /dev/null\n";
    std::string media = GetCommandOutput(command.c_str(), "mii");
    // Only the first line of the answer is searched; without a newline, find gives npos and the
    // whole text stays.
    media = media.substr(0, media.find('\n'));
    // "100" must be tested before "10", which it contains.
    if (media.find("100") != std::string::npos)
        speed = kSpeed100;
    else if (media.find("10") != std::string::npos)
        speed = kSpeed10;
    if (speed == 0) {
        std::string answer;
        // The SNMP index is one above the interface number: eth0 is interface 1 and asks for index
        // 2.
        const std::string oid = std::string(kIfSpeedOid) + "." + std::to_string(n + 1);
        if (!SnmpGetFirstLine("localhost", oid, community, kSpeedAnswerMax, &answer)) {
            WriteSysLog(
                kIdentAgent,
                "Error #2050(GetInterfaceUtility): failed to get the ethnetcard speed: cmd");
            return -1;
        }
        // The SNMP speed is returned without the duplex halving below, and may be 0, for which
        // GetNicUtilization gives no value.
        return ParseIfSpeed(answer);
    }
    if (media.find("FD") == std::string::npos && media.find("full") == std::string::npos)
        speed /= 2;
    return speed;
}

// Success depends on the byte counters only; Speed may hold -1 or 0, which GetNicUtilization
// checks before dividing.
int SampleNic(NicSample* sample, int n, const std::string& community) {
    const timeval now = Now();
    sample->Sec = now.tv_sec;
    sample->Usec = now.tv_usec;
    uint64_t bytes = 0;
    if (GetNicBytes(n, &bytes) < 0)
        return -1;
    sample->Bytes = bytes;
    sample->Speed = GetInterfaceUtility(n, community);
    return 0;
}

int GetNicUtilization(int n, const std::string& community) {
    if (n < 1 || n > kNicSamples)
        return -1;
    NicSample& s = g_samples[n];
    // The first call has nothing to compare with: it stores the base and answers 0.
    if (g_sampled[n] == 0) {
        if (SampleNic(&s, n, community) != 0)
            return -1;
        g_sampled[n] = 1;
        return 0;
    }
    const timeval now = Now();
    const double elapsed = static_cast<double>(now.tv_sec - s.Sec) +
                           static_cast<double>(now.tv_usec - s.Usec) / 1000000.0;
    // The old base is replaced, speed included, and this call gives no value; the next one
    // measures from here.
    if (elapsed > kSampleMaxSeconds) {
        SampleNic(&s, n, community);
        return -1;
    }
    // Time and bytes move on at each call, but Speed is kept, since looking it up can mean running
    // a command.
    s.Sec = now.tv_sec;
    s.Usec = now.tv_usec;
    uint64_t bytes = 0;
    if (GetNicBytes(n, &bytes) < 0) {
        // Forgetting the sample makes the next call start with a new base.
        g_sampled[n] = 0;
        return -1;
    }
    // A counter that fell has restarted: its new value is what it counted.
    const uint64_t delta = bytes >= s.Bytes ? bytes - s.Bytes : bytes;
    s.Bytes = bytes;
    // No speed, or no time between the samples: no value (and no endless
    // raise of a zero speed).
    if (s.Speed <= 0 || elapsed <= 0.0)
        return -1;
    // For example, 12500000 bytes in 10 seconds at a speed of 100000000 give 0.125 / 10 * 400 = 5.
    // The speed is captured by reference, so the loop below gets a new result after each raise.
    auto percent = [&] {
        return static_cast<double>(delta) / static_cast<double>(s.Speed) / elapsed *
               kUtilizationScale;
    };
    double pct = percent();
    // More than 100 percent means the link is faster than assumed. A result of 250 at 100000000
    // raises the speed to 1000000000 and becomes 25; the condition then stops further raises. The
    // raised speed stays in the sample for later calls.
    while (pct > 100.0 && s.Speed <= kSpeed100) {
        s.Speed *= 10;
        pct = percent();
    }
    if (pct > 100.0 || pct < 0.0)
        return -1;
    return static_cast<int>(pct);
}

int ReadLanconfig(const std::string& name, std::string* out) {
    std::string text;
    if (!ReadWholeFile(SysPath(kLanConfigFile), &text))
        return 1;
    std::string_view rest = text;
    std::string_view value;
    std::string_view ifname;
    // Both reads must succeed, so a value line without its name line at the end of the file is
    // ignored.
    while (NextLine(&rest, &value) && NextLine(&rest, &ifname)) {
        if (ifname.substr(0, kLanconfigLineMax) != name)
            continue;
        value = value.substr(0, kLanconfigLineMax);
        // Only the first colon separates the name, as the MAC address has colons too. The space
        // after it stays in the result.
        const std::size_t colon = value.find(':');
        *out = colon == std::string_view::npos ? value : value.substr(colon + 1);
        return 0;
    }
    return 1;
}

int GetLanInfo(int n, std::string* out) {
    out->clear();
    const std::string name = EthName(n);
    if (ReadLanconfig(name, out) == 0)
        return 0;
    // The outcome is judged by reading the file again; if the interface is still not there, the
    // text stays empty.
    ExecProgram({"get_laninfo", "-s"});
    ReadLanconfig(name, out);
    return 0;
}

void SetNicClock(NicClock clock) {
    g_clock = clock;
}

void ResetNicSamples() {
    for (int i = 0; i <= kNicSamples; ++i) {
        g_samples[i] = {};
        g_sampled[i] = 0;
    }
}

}  // namespace qarn
