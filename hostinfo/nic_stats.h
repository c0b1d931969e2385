// NIC statistics: utilization from the kernel's byte counters and the link
// speed, error and drop counts, and the LAN configuration text. Interface n
// (1, 2, ...) is eth<n-1>.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace qarn {

// Interfaces with a utilization sample (the daemon's eight NIC rows).
inline constexpr int kNicSamples = 8;

inline constexpr char kProcNetDev[] = "/proc/net/dev";
inline constexpr char kLanConfigFile[] = "/etc/qarn/nq/lanconfig";
// ifSpeed of the standard interfaces table; the interface index follows.
inline constexpr char kIfSpeedOid[] = ".1.3.6.1.2.1.2.2.1.5";

// One interface's last sample. Counters and speeds in 64 bits: current
// kernels count bytes past 2^32, and ifSpeed reaches 4294967295.
struct NicSample {
    int64_t Speed;   // bits per second, halved for a half-duplex link
    uint64_t Bytes;  // receive + transmit bytes at the sample
    int64_t Sec;
    int64_t Usec;
};

// 0 with receive + transmit bytes of interface n, or -1 when it is not listed
// (or /proc/net/dev cannot be read).
int GetNicBytes(int n, uint64_t* bytes);
// 0 with receive + transmit errors and drops, or -1 when not listed.
int GetNicErrors(int n, uint64_t* errors, uint64_t* drops);
// The link speed of interface n as the utilization formula uses it, or -1.
int64_t GetInterfaceUtility(int n, const std::string& community);
// 0 with a fresh sample, or -1 when the byte counters cannot be read.
int SampleNic(NicSample* sample, int n, const std::string& community);
// Utilization 0-100 of interface n (1..kNicSamples), or -1 for no value now.
int GetNicUtilization(int n, const std::string& community);

// 0 with the value of `name`'s pair in the LAN configuration file (the text
// after its first ':'), 1 when there is none.
int ReadLanconfig(const std::string& name, std::string* out);
// The LAN configuration text of interface n, writing the file with
// "get_laninfo -s" when it lacks the interface; always 0.
int GetLanInfo(int n, std::string* out);

// Tests: the clock the samples are taken with (null: the time of day), and
// forgetting every sample.
using NicClock = timeval (*)();
void SetNicClock(NicClock clock);
void ResetNicSamples();

}  // namespace qarn
