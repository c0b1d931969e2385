// Discovery of peer servers on the host's own networks: the ICMP echo packet,
// the scan of a segment, the peer lines of the segment files, the discovery
// lock, the files' set-up and the functions the management station calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qarn {

inline constexpr char kDiscoveryDir[] = "/etc/qarn/discovery";
inline constexpr char kDiscoveryIndex[] = "/etc/qarn/discovery/index";
inline constexpr char kDiscoveryLock[] = "/etc/qarn/discovery/lock";
inline constexpr char kDiscoveryCommunityFile[] = "/etc/qarn/discovery/community";
inline constexpr char kDiscoveryTempFile[] = "/etc/qarn/discovery/tempfile";
inline constexpr char kDefaultDiscoveryCommunity[] = "pomt";
// The peer record every server answers.
inline constexpr char kDiscoveryRecordOid[] = ".1.3.6.1.4.1.32473.1.9998.1.0";

inline constexpr std::size_t kEchoRequestBytes = 64;
// A segment file's slot per host: the peer line, its newline and a '0'.
inline constexpr std::size_t kPeerSlotBytes = 60;

inline constexpr uint8_t kIcmpEchoRequest = 8;
inline constexpr uint8_t kIcmpEchoReply = 0;

// A segment file: AliveCount and ScanTime, then one flag byte per host.
inline constexpr std::size_t kSegmentHeaderBytes = 8;
// Probe children of one scan at the same time.
inline constexpr std::size_t kMaxProbeChildren = 32;

// Start-up: one background scan of the host's own subnets when no segment
// exists yet.
void InitGetVESKIPDiscovery();
// Discovery function `f` (1-12) with its parameter text (none: nullptr) under
// the discovery lock; texts into `result` (`size` bytes), byte results as the
// value 1 or 0 in its first byte.
void GetVESKIPDiscovery(int f, const char* parameter, char* result, std::size_t size);

// One scan's tables: addresses in network byte order, `alive` per host index.
struct ScanTables {
    uint32_t net = 0;
    uint32_t mask = 0;
    int prefix = 0;
    uint32_t count = 0;
    std::vector<int32_t> alive;
};
ScanTables NewScan(uint32_t net, int prefix);
std::string SegmentFilePath(int prefix, uint32_t net);
// The segment file from the scan's tables and the probes' answers in the
// temporary file; the alive count, or -1.
int WriteSegmentFile(const ScanTables& scan);

struct ScanStats {
    std::size_t peakChildren = 0;
};
// Scans the segment (echo to every address, a probe of every host that
// answers) and writes its file; the alive count, or -1.
int ping(uint32_t net, int prefix, ScanStats* stats = nullptr);
// Echo to one host; when it answers, its slot and flag in its segment file:
// 1, or -1 with `result` 0.
int pingonly(uint32_t host, int prefix, uint8_t* result);

// The echo identifier of this process: its pid cut to 16 bits, so a pid
// above 65535 still finds its replies.
uint16_t EchoIdentifier();
// The Internet checksum (RFC 1071) of `length` bytes.
uint16_t IcmpChecksum(const uint8_t* data, std::size_t length);
// Builds the 64-byte echo request with `sequence` into `buffer`; 64.
int BuildEchoRequest(uint16_t sequence, uint8_t* buffer, uint16_t identifier = EchoIdentifier());
// 1 when the IP packet holds an echo reply to this process, else -1.
int CheckEchoReply(const uint8_t* packet, std::size_t length,
                   uint16_t identifier = EchoIdentifier());

// The peer line of a host: "32.<address>:<fields>\n", or "32.<address>:EMPTY\n"
// without a usable answer; cut so that it, its newline and a '0' fit a slot.
std::string FormatPeerLine(const std::string& answer, const std::string& address);

// A non-blocking write lock on byte 0 of the open lock file: 1, or -1 with
// the descriptor closed (another discovery function runs).
int LockDiscovery(int fd);
// Releases the lock and closes the descriptor; 0.
int UnlockDiscovery(int fd);
// Makes the discovery directory (0700), the empty index and the lock file
// when missing; 1, or -1 with the numbered message.
int discoverytest();

// Parameter forms of the discovery functions; addresses in network byte
// order. Each accepts only a prefix of 17-30 and addresses inet_addr parses
// (255.255.255.255 cannot be told from its error).
inline constexpr int kSegmentPrefixMin = 17;
inline constexpr int kSegmentPrefixMax = 30;
// "prefix.a.b.c.d"
bool ParseMaskIP(const std::string& text, int* prefix, uint32_t* address);
// "prefix.a.b.c.d.page"
bool ParseMaskIPPage(const std::string& text, int* prefix, uint32_t* address, int* page);
// "a.b.c.d.prefix.e.f.g.h": a host and a segment
bool ParseIPMaskIP(const std::string& text, uint32_t* host, int* prefix, uint32_t* address);
int CountDots(const std::string& text);
// The number of one bits of a dotted mask (255.255.254.0: 23).
int MaskToPrefix(const std::string& dottedMask);
// "<prefix>.<dotted address>"
std::string SegmentName(int prefix, uint32_t address);
// The IPv4 address and mask of one line of ifconfig's output, in the old
// "inet addr:A  Bcast:B  Mask:M" form or the current "inet A  netmask M";
// false for other lines and for the loopback address.
bool ParseIfconfigInet(const std::string& line, std::string* address, std::string* mask);

// The SNMP read community of the probes, from its own file (0600,
// "DiscoveryCommunity=pomt;"), which is written with the default when missing.
std::string DiscoveryCommunity();

}  // namespace qarn
