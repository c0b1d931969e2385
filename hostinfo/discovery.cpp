/*
 * Builds and checks ICMP echo packets, turns a probe's answer into a host's peer line, creates and
 * locks the discovery files, and parses dotted parameter texts. The functions share no variables;
 * they meet in the files under the discovery directory and in the rule that addresses stay in
 * network byte order. discoverytest has to run before the lock file can be opened, and
 * LockDiscovery and UnlockDiscovery then form a pair around that descriptor. The longer parameter
 * forms cut off their extra part and hand the rest to ParseMaskIP.
 */
#include "hostinfo/discovery.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/file_replace.h"
#include "common/message.h"
#include "common/sys_log.h"
#include "common/sys_path.h"
#include "common/text_scan.h"
#include "platform/unique_fd.h"

namespace qarn {

namespace {

constexpr std::size_t kIcmpHeaderMin = 8;
constexpr std::size_t kEchoReplyMin = 16;
constexpr char kUnknownAnswer[] = "\"Unknow\"";
constexpr int kFieldSeparators = 5;
constexpr char kLockText[] = "lk";
constexpr char kCommunityKey[] = "DiscoveryCommunity=";

void Put16(uint8_t* at, uint16_t v) {
    std::memcpy(at, &v, sizeof v);  // host byte order, as the packet's fields are
}

std::string EmptyLine(const std::string& address) {
    return "32." + address + ":EMPTY\n";
}

}  // namespace

uint16_t EchoIdentifier() {
    return static_cast<uint16_t>(::getpid() & 0xFFFF);
}

// Adds the data as 16-bit words in host order. The one's complement sum is right on either byte
// order as long as the result is also stored in host order, as BuildEchoRequest does.
uint16_t IcmpChecksum(const uint8_t* data, std::size_t length) {
    uint32_t sum = 0;
    std::size_t i = 0;
    for (; i + 1 < length; i += 2) {
        uint16_t word;
        std::memcpy(&word, data + i, sizeof word);
        sum += word;
    }
    if (i < length) {
        // The odd last byte as the low byte of a word (in memory order).
        uint16_t word = 0;
        std::memcpy(&word, data + i, 1);
        sum += word;
    }
    // The first fold can carry again, so there are two: 0x1FFFF gives 0x10000, then 0x10001, whose
    // low 16 bits hold the sum 1.
    sum = (sum >> 16) + (sum & 0xFFFF);
    sum += sum >> 16;
    return static_cast<uint16_t>(~sum);
}

// The buffer must have room for 64 bytes. The checksum covers the whole packet with its own field
// still zero, so the memset comes first and the sum is stored last.
int BuildEchoRequest(uint16_t sequence, uint8_t* buffer, uint16_t identifier) {
    std::memset(buffer, 0, kEchoRequestBytes);
    buffer[0] = kIcmpEchoRequest;
    buffer[1] = 0;
    Put16(buffer + 4, identifier);
    Put16(buffer + 6, sequence);
    timeval now{};
    ::gettimeofday(&now, nullptr);
    const int32_t sec = static_cast<int32_t>(now.tv_sec);
    const int32_t usec = static_cast<int32_t>(now.tv_usec);
    std::memcpy(buffer + 8, &sec, 4);
    std::memcpy(buffer + 12, &usec, 4);
    const uint16_t sum = IcmpChecksum(buffer, kEchoRequestBytes);
    std::memcpy(buffer + 2, &sum, sizeof sum);
    return static_cast<int>(kEchoRequestBytes);
}

int CheckEchoReply(const uint8_t* packet, std::size_t length, uint16_t identifier) {
    if (length < 1)
        return -1;
    // The low four bits count 32-bit words: a first byte of 0x45 means a 20-byte header, so the
    // shortest reply accepted is then 36 bytes.
    const std::size_t ipHeader = 4u * (packet[0] & 0x0F);
    // Has to precede the subtraction and the read of the identifier, which would otherwise wrap or
    // run past the packet.
    if (length < ipHeader + kIcmpHeaderMin)
        return -1;
    const uint8_t* icmp = packet + ipHeader;
    const std::size_t icmpLength = length - ipHeader;
    uint16_t id;
    std::memcpy(&id, icmp + 4, sizeof id);
    if (icmp[0] != kIcmpEchoReply || id != identifier || icmpLength < kEchoReplyMin)
        return -1;
    return 1;
}

std::string FormatPeerLine(const std::string& answer, const std::string& address) {
    if (answer.empty())
        return EmptyLine(address);
    const std::string text = answer.substr(0, answer.size() - 1);  // the closing quote
    const std::size_t bar = text.find('|');
    if (text.compare(0, std::strlen(kUnknownAnswer), kUnknownAnswer) == 0 ||
        bar == std::string::npos)
        return EmptyLine(address);
    std::string fields = text.substr(bar + 1);
    int turned = 0;
    // The first five bars become colons; later ones stay as they are.
    for (char& c : fields)
        if (c == '|' && turned < kFieldSeparators) {
            c = ':';
            ++turned;
        }
    std::string line = "32." + address + ":" + fields;
    // The line, its newline and the '0' after it stay inside the host's slot.
    if (line.size() > kPeerSlotBytes - 2)
        line.resize(kPeerSlotBytes - 2);
    return line + "\n";
}

// The lock belongs to the process, not to the descriptor: a forked child does not inherit it, and
// closing any descriptor of the lock file in this process drops it. A write lock needs a
// descriptor open for writing. After -1 the caller must not close it again.
int LockDiscovery(int fd) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    if (::fcntl(fd, F_SETLK, &lock) != 0) {
        ::close(fd);
        return -1;
    }
    return 1;
}

int UnlockDiscovery(int fd) {
    struct flock lock {};
    lock.l_type = F_UNLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    ::fcntl(fd, F_SETLK, &lock);
    ::close(fd);
    return 0;
}

// Works from the outer directory inwards, since mkdir makes one level only. Files that already
// exist are left untouched, so this can run before each discovery call.
int discoverytest() {
    struct stat st {};
    if (::stat(SysPath("/etc/qarn").c_str(), &st) != 0 &&
        ::mkdir(SysPath("/etc/qarn").c_str(), 0700) != 0) {
        WriteSysLog(kIdentDumb,
                    ComposeMessage("Error #1504(discoverytest): Can't create %s !", "/etc/qarn"));
        return -1;
    }
    if (::stat(SysPath(kDiscoveryDir).c_str(), &st) != 0) {
        if (::mkdir(SysPath(kDiscoveryDir).c_str(), 0700) != 0) {
            WriteSysLog(
                kIdentDumb,
                ComposeMessage("Error #1503(discoverytest): Can't create %s !\n", kDiscoveryDir));
            return -1;
        }
        WriteSysLog(kIdentDumb,
                    ComposeMessage("Warning #1503(discoverytest): %s!\n",
                                   "Directory /etc/qarn/discovry/ does not exist, create it"));
    }
    if (::stat(SysPath(kDiscoveryIndex).c_str(), &st) != 0) {
        UniqueFd fd(::open(SysPath(kDiscoveryIndex).c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd) {
            WriteSysLog(kIdentDumb, ComposeMessage("Error #1501(discoverytest): Can't open %s!\n",
                                                   kDiscoveryIndex));
            return -1;
        }
        // Four zero bytes are a count of 0: an index without segments.
        const char zero[4] = {};
        if (!WriteAll(fd.get(), zero, sizeof zero)) {
            WriteSysLog(
                kIdentDumb,
                ComposeMessage("Error #1501(discoverytest): Can't create %s !\n", kDiscoveryIndex));
            return -1;
        }
    }
    if (::stat(SysPath(kDiscoveryLock).c_str(), &st) != 0) {
        UniqueFd fd(::open(SysPath(kDiscoveryLock).c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd || !WriteAll(fd.get(), kLockText, 2)) {
            WriteSysLog(kIdentDumb, ComposeMessage("Error #1507(discoverytest): Can't open %s!\n",
                                                   kDiscoveryLock));
            return -1;
        }
    }
    return 1;
}

namespace {

bool ParseAddress(const std::string& text, uint32_t* address) {
    const in_addr_t a = ::inet_addr(text.c_str());
    if (a == INADDR_NONE)
        return false;
    *address = a;
    return true;
}

}  // namespace

// For 24.10.0.0.0 the prefix is 24 and the address 10.0.0.0. Text without a number gives 0 from
// atoi, which the range check refuses. Host bits are kept, so a caller that needs the network
// address masks them itself.
bool ParseMaskIP(const std::string& text, int* prefix, uint32_t* address) {
    const std::size_t dot = text.find('.');
    if (dot == std::string::npos)
        return false;
    const int p = std::atoi(text.substr(0, dot).c_str());
    if (p < kSegmentPrefixMin || p > kSegmentPrefixMax ||
        !ParseAddress(text.substr(dot + 1), address))
        return false;
    *prefix = p;
    return true;
}

// Splits at the last dot: 24.10.0.0.0.2 is page 2 of 24.10.0.0.0. A negative page is left for the
// caller to refuse.
bool ParseMaskIPPage(const std::string& text, int* prefix, uint32_t* address, int* page) {
    const std::size_t dot = text.rfind('.');
    if (dot == std::string::npos || !ParseMaskIP(text.substr(0, dot), prefix, address))
        return false;
    *page = std::atoi(text.substr(dot + 1).c_str());
    return true;
}

bool ParseIPMaskIP(const std::string& text, uint32_t* host, int* prefix, uint32_t* address) {
    // The host is the text before the fourth dot.
    std::size_t at = std::string::npos;
    // For 10.0.0.5.24.10.0.0.0 this stops at the dot before 24, with the host on its left and the
    // segment on its right.
    for (std::size_t i = 0, from = 0; i < 4; ++i, from = at + 1) {
        at = text.find('.', from);
        if (at == std::string::npos)
            return false;
    }
    if (!ParseAddress(text.substr(0, at), host))
        return false;
    return ParseMaskIP(text.substr(at + 1), prefix, address);
}

int CountDots(const std::string& text) {
    int dots = 0;
    for (char c : text) dots += c == '.' ? 1 : 0;
    return dots;
}

// Counting bits needs no byte-order conversion. An unreadable mask gives 0, which ParseMaskIP
// refuses as a prefix.
int MaskToPrefix(const std::string& dottedMask) {
    uint32_t mask = 0;
    if (::inet_pton(AF_INET, dottedMask.c_str(), &mask) != 1)
        return 0;
    return __builtin_popcount(mask);
}

std::string SegmentName(int prefix, uint32_t address) {
    in_addr a{};
    a.s_addr = address;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return std::to_string(prefix) + "." + text;
}

bool ParseIfconfigInet(const std::string& line, std::string* address, std::string* mask) {
    std::size_t at = line.find_first_not_of(" \t");
    // The blank after inet keeps inet6 lines out.
    if (at == std::string::npos || line.compare(at, 5, "inet ") != 0)
        return false;
    std::string_view words = std::string_view(line).substr(at + 5);
    std::string_view word;
    NextWord(&words, &word);
    std::string_view maskWord;
    if (word.starts_with("addr:")) {
        *address = word.substr(5);
        while (NextWord(&words, &word))
            if (word.starts_with("Mask:"))
                maskWord = word.substr(5);
    } else {
        *address = word;
        while (NextWord(&words, &word))
            if (word == "netmask")
                NextWord(&words, &maskWord);
    }
    if (address->empty() || maskWord.empty() || address->rfind("127.0.0.1", 0) == 0)
        return false;
    *mask = maskWord;
    return true;
}

// A file whose first line lacks the key or the closing semicolon yields the default and is left
// unchanged; one that is missing, unreadable or empty is written anew. The default is returned
// even if that write fails.
std::string DiscoveryCommunity() {
    std::string text;
    if (ReadWholeFile(SysPath(kDiscoveryCommunityFile), &text) && !text.empty()) {
        const std::string_view line = FirstLine(text);
        const std::size_t keyLength = std::strlen(kCommunityKey);
        if (line.compare(0, keyLength, kCommunityKey) == 0 && line.size() > keyLength &&
            line.back() == ';')
            return std::string(line.substr(keyLength, line.size() - keyLength - 1));
        return kDefaultDiscoveryCommunity;
    }
    if (discoverytest() == 1)
        ReplaceFile(SysPath(kDiscoveryCommunityFile),
                    std::string(kCommunityKey) + kDefaultDiscoveryCommunity + ";\n", 0600);
    return kDefaultDiscoveryCommunity;
}

}  // namespace qarn
