// Discovery's pieces that need no network: the echo packet and its checksum,
// the reply check, peer lines, the discovery lock, the files' set-up and the
// community setting.
#include "hostinfo/discovery.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/program_runner.h"
#include "tests/support/sys_log_capture.h"
#include "tests/support/test_root.h"

namespace qarn {
namespace {

// Compares the bytes as stored, so the expected values hold on either byte order. In the first
// case the words add up to 0x2ddf0, the carry folds to 0xddf2, and the complement is 0x220d. For
// the odd length the last byte is padded with a zero: 0x0001 + 0xf200 = 0xf201, complement 0x0dfe.
TEST(EchoTest, ChecksumIsTheInternetChecksum) {
    struct Case {
        std::vector<uint8_t> bytes;
        uint8_t sum[2];  // as stored in the packet
    } cases[] = {
        {{0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7}, {0x22, 0x0d}},  // RFC 1071's example
        {{0x00, 0x01, 0xf2}, {0x0d, 0xfe}},                                // odd length
        {{0xff, 0xff, 0xff, 0xff}, {0x00, 0x00}},                          // folded carries
    };
    for (const Case& c : cases) {
        const uint16_t sum = IcmpChecksum(c.bytes.data(), c.bytes.size());
        uint8_t stored[2];
        std::memcpy(stored, &sum, 2);
        EXPECT_EQ(stored[0], c.sum[0]);
        EXPECT_EQ(stored[1], c.sum[1]);
    }
}

TEST(EchoTest, RequestCarriesTypeIdentifierSequenceAndAValidSum) {
    uint8_t packet[kEchoRequestBytes];
    // The sequence number comes first and the identifier last. Type 8 with code 0 is an echo
    // request, and reading both numbers back with memcpy shows that they are stored in the
    // machine's own byte order.
    ASSERT_EQ(BuildEchoRequest(257, packet, 0x1171), 64);
    EXPECT_EQ(packet[0], 8);
    EXPECT_EQ(packet[1], 0);
    uint16_t id, seq;
    std::memcpy(&id, packet + 4, 2);
    std::memcpy(&seq, packet + 6, 2);
    EXPECT_EQ(id, 0x1171);
    EXPECT_EQ(seq, 257);
    EXPECT_EQ(IcmpChecksum(packet, sizeof packet), 0);  // a packet with its sum sums to 0
    for (std::size_t i = 16; i < sizeof packet; ++i) EXPECT_EQ(packet[i], 0) << i;
}

// An IP packet of a 20-byte header and an ICMP part of `icmpLength` bytes.
std::vector<uint8_t> Reply(uint8_t type, uint16_t id, std::size_t icmpLength) {
    std::vector<uint8_t> p(20 + icmpLength, 0);
    // 0x45 means IP version 4 and a header of 5 words, 20 bytes. The ICMP type is thus at byte 20
    // and the identifier at bytes 24 and 25. The length checks keep the writes inside a short
    // packet: an ICMP part of 6 bytes just holds the identifier.
    p[0] = 0x45;
    if (icmpLength >= 1)
        p[20] = type;
    if (icmpLength >= 6)
        std::memcpy(p.data() + 24, &id, 2);
    return p;
}

TEST(EchoTest, ReplyCheck) {
    // The identifier field has 16 bits, so a larger pid is cut: 70001 - 65536 = 4465. The sender
    // and the check must cut it the same way, or replies would never match.
    constexpr uint16_t kPid70001 = 70001 & 0xFFFF;
    struct Case {
        const char* what;
        std::vector<uint8_t> packet;
        uint16_t identifier;
        int want;
    } cases[] = {
        {"a reply to us", Reply(0, 4242, 64), 4242, 1},
        {"16 bytes is enough", Reply(0, 4242, 16), 4242, 1},
        {"shorter than 16", Reply(0, 4242, 12), 4242, -1},
        {"shorter than an ICMP header", Reply(0, 4242, 6), 4242, -1},
        {"an echo request", Reply(8, 4242, 64), 4242, -1},
        {"another process's", Reply(0, 4243, 64), 4242, -1},
        {"pid 70001's 16-bit identifier", Reply(0, kPid70001, 64), kPid70001, 1},
    };
    // The minimum of 16 bytes applies to the ICMP part and not to the whole packet: 12 bytes after
    // the header are refused although the packet has 32. The two short replies carry the right
    // type and identifier, so their length alone rules them out.
    for (const Case& c : cases)
        EXPECT_EQ(CheckEchoReply(c.packet.data(), c.packet.size(), c.identifier), c.want) << c.what;
    EXPECT_EQ(EchoIdentifier(), static_cast<uint16_t>(getpid() & 0xFFFF));
}

TEST(PeerLineTest, AnswersBecomeLines) {
    struct Case {
        std::string answer;
        std::string line;
    } cases[] = {
        {"\"1|1|Tansel|100|srv2|34603011|8080\"", "32.10.77.0.2:1:Tansel:100:srv2:34603011:8080\n"},
        {"", "32.10.77.0.2:EMPTY\n"},
        {"\"Unknow\"", "32.10.77.0.2:EMPTY\n"},
        {"\"no bars here\"", "32.10.77.0.2:EMPTY\n"},
        // Only the first five bars after the first field become colons.
        {"\"a|b|c|d|e|f|g|h\"", "32.10.77.0.2:b:c:d:e:f:g|h\n"},
    };
    // The quotes and the first field with its bar are dropped, and the rest follows the address.
    // An answer without a bar, an empty one included, turns into EMPTY, and each line ends in a
    // newline.
    for (const Case& c : cases)
        EXPECT_EQ(FormatPeerLine(c.answer, "10.77.0.2"), c.line) << c.answer;
}

TEST(PeerLineTest, ALineFitsItsSlotWithTheMarkAfterIt) {
    // Lines of 59, 60 and 61 bytes as written: each leaves room for the '0'.
    const std::string head = "32.10.77.0.2:";
    for (std::size_t want : {59u, 60u, 61u}) {
        // The head takes 13 bytes and the newline 1, so a line of 59 needs 45 x.
        const std::string fields(want - head.size() - 1, 'x');
        const std::string line = FormatPeerLine("\"1|" + fields + "\"", "10.77.0.2");
        SCOPED_TRACE(want);
        EXPECT_LE(line.size() + 1, kPeerSlotBytes);
        EXPECT_EQ(line.back(), '\n');
        EXPECT_EQ(line.substr(0, head.size()), head);
        // 59 bytes plus the mark fill the 60-byte slot, so this line must come through whole. The
        // two longer ones have to be shortened in their fields, since the head and the final
        // newline are still required.
        if (want == 59) {
            EXPECT_EQ(line.size(), 59u);
        }
    }
}

class DiscoveryFilesTest : public ::testing::Test {
  protected:
    test::TestRoot root_;
    test::SysLogCapture log_;
};

TEST_F(DiscoveryFilesTest, SetUpMakesThePrivateDirectoryIndexAndLock) {
    ASSERT_EQ(discoverytest(), 1);
    struct stat st {};
    ASSERT_EQ(stat(root_.Real(kDiscoveryDir).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // An index of four zero bytes is a count of 0 with no slots behind it.
    EXPECT_EQ(root_.ReadFile(kDiscoveryIndex), std::string(4, '\0'));
    EXPECT_EQ(root_.ReadFile(kDiscoveryLock), "lk");
    EXPECT_EQ(log_.Texts(),
              std::vector<std::string>{"Warning #1503(discoverytest): Directory "
                                       "/etc/qarn/discovry/ does not exist, create it!\n"});
    // A second run finds everything in place and says nothing.
    root_.WriteFile(kDiscoveryIndex, std::string("\1\0\0\0", 4));
    ASSERT_EQ(discoverytest(), 1);
    EXPECT_EQ(root_.ReadFile(kDiscoveryIndex), std::string("\1\0\0\0", 4));
    EXPECT_EQ(log_.Texts().size(), 1u);
}

TEST_F(DiscoveryFilesTest, AHeldLockFailsAtOnce) {
    ASSERT_EQ(discoverytest(), 1);
    const std::string lock = root_.Real(kDiscoveryLock);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        const int fd = open(lock.c_str(), O_RDWR);
        // The result travels through the pipe because a failed expectation in the child would not
        // reach the parent's test result.
        const char ok = LockDiscovery(fd) == 1 ? '1' : '0';
        (void)!write(ready[1], &ok, 1);
        pause();
        _exit(0);
    }
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    EXPECT_EQ(ok, '1');
    const int fd = open(lock.c_str(), O_RDWR);
    // A failed lock returns -1 without waiting for the holder and has already closed the
    // descriptor. The caller must not use or close it again, which is why the next attempt opens
    // the lock anew.
    EXPECT_EQ(LockDiscovery(fd), -1);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // closed
    // The holder has to be gone, and waited for, before the next attempt, since its lock lasts as
    // long as it keeps the descriptor open.
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    const int again = open(lock.c_str(), O_RDWR);
    EXPECT_EQ(LockDiscovery(again), 1);
    EXPECT_EQ(UnlockDiscovery(again), 0);
    close(ready[0]);
    close(ready[1]);
}

TEST_F(DiscoveryFilesTest, TheCommunityIsASettingWithItsDefault) {
    // Reading the setting for the first time also writes it with its default, so the two checks
    // that follow depend on this call. The mode 0600 keeps the community from other users.
    EXPECT_EQ(DiscoveryCommunity(), "pomt");
    EXPECT_EQ(root_.ReadFile(kDiscoveryCommunityFile), "DiscoveryCommunity=pomt;\n");
    struct stat st {};
    ASSERT_EQ(stat(root_.Real(kDiscoveryCommunityFile).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The value runs up to the semicolon, so a space inside it is kept.
    root_.WriteFile(kDiscoveryCommunityFile, "DiscoveryCommunity=s3cret word;\n", 0600);
    EXPECT_EQ(DiscoveryCommunity(), "s3cret word");
}

TEST(IfconfigStandInTest, ShowsOnlyLoopbackWithoutAFixture) {
    test::TestRoot root;
    test::RunResult r = test::RunProgram({test::StandInsDir() + "/ifconfig"});
    EXPECT_NE(r.out.find("inet 127.0.0.1  netmask 255.0.0.0"), std::string::npos);
    EXPECT_EQ(r.out.find("eth"), std::string::npos);
    root.WriteFile("/ifconfig.out", "eth0      Link encap:Ethernet\n");
    EXPECT_EQ(test::RunProgram({test::StandInsDir() + "/ifconfig"}).out,
              "eth0      Link encap:Ethernet\n");
}

}  // namespace
}  // namespace qarn

namespace qarn {
namespace {

// Expects the address in network byte order. inet_ntoa reuses one static buffer, so returning a
// std::string copies the text before another call overwrites it.
std::string Dotted(uint32_t address) {
    in_addr a{};
    a.s_addr = address;
    return inet_ntoa(a);
}

TEST(DiscoveryParseTest, ParameterForms) {
    struct Case {
        const char* text;
        bool ok;
        int prefix;
        const char* address;
    } cases[] = {
        {"24.192.168.1.0", true, 24, "192.168.1.0"},
        {"17.10.77.0.0", true, 17, "10.77.0.0"},
        {"30.10.77.0.4", true, 30, "10.77.0.4"},
        {"16.10.77.0.0", false, 0, ""},
        {"31.10.77.0.0", false, 0, ""},
        {"24.255.255.255.255", false, 0, ""},
        {"24.10.77.x.0", false, 0, ""},
        {"24", false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int prefix = 0;
        uint32_t address = 0;
        EXPECT_EQ(ParseMaskIP(c.text, &prefix, &address), c.ok);
        if (c.ok) {
            // The outputs are compared only for accepted texts. SegmentName must give back the
            // very text that was parsed, since that name is used both in the index and for the
            // segment's file.
            EXPECT_EQ(prefix, c.prefix);
            EXPECT_EQ(Dotted(address), c.address);
            EXPECT_EQ(SegmentName(prefix, address), c.text);
        }
    }
    // The page starts at -1, so the 3 can only come from the parser.
    int prefix = 0, page = -1;
    uint32_t net = 0, host = 0;
    ASSERT_TRUE(ParseMaskIPPage("24.10.77.0.0.3", &prefix, &net, &page));
    EXPECT_EQ(page, 3);
    EXPECT_EQ(Dotted(net), "10.77.0.0");
    ASSERT_TRUE(ParseIPMaskIP("10.77.0.2.24.10.77.0.0", &host, &prefix, &net));
    EXPECT_EQ(Dotted(host), "10.77.0.2");
    EXPECT_EQ(prefix, 24);
    EXPECT_EQ(Dotted(net), "10.77.0.0");
    // The all-ones address is refused as a host here, just as it is as a segment above. The prefix
    // inside the longer form keeps the same limits, so 16 fails as well.
    EXPECT_FALSE(ParseIPMaskIP("255.255.255.255.24.10.77.0.0", &host, &prefix, &net));
    EXPECT_FALSE(ParseIPMaskIP("10.77.0.2.16.10.77.0.0", &host, &prefix, &net));
    // The number of dots tells the parameter forms apart: 4 for a segment, 5 with a page after it,
    // 8 for a host followed by a segment.
    EXPECT_EQ(CountDots("10.77.0.2.24.10.77.0.0"), 8);
    EXPECT_EQ(CountDots("24.10.77.0.0"), 4);
    EXPECT_EQ(MaskToPrefix("255.255.255.0"), 24);
    EXPECT_EQ(MaskToPrefix("255.255.252.0"), 22);
    EXPECT_EQ(MaskToPrefix("255.255.254.0"), 23);
}

TEST(DiscoveryParseTest, IfconfigInBothForms) {
    struct Case {
        const char* line;
        bool ok;
        const char* address;
        const char* mask;
    } cases[] = {
        {"          inet addr:192.168.1.5  Bcast:192.168.1.255  Mask:255.255.255.0", true,
         "192.168.1.5", "255.255.255.0"},
        {"          inet addr:10.1.2.3  Mask:255.255.254.0", true, "10.1.2.3", "255.255.254.0"},
        {"        inet 10.77.0.1  netmask 255.255.255.0  broadcast 10.77.0.255", true, "10.77.0.1",
         "255.255.255.0"},
        {"          inet addr:127.0.0.1  Mask:255.0.0.0", false, "", ""},
        {"        inet 127.0.0.1  netmask 255.0.0.0", false, "", ""},
        {"        inet6 fe80::1  prefixlen 64  scopeid 0x20<link>", false, "", ""},
        {"eth0      Link encap:Ethernet  HWaddr 00:11:22:33:44:55", false, "", ""},
    };
    // The second line has no Bcast part, so the mask has to be found by its label and not by its
    // position. Loopback is refused in both forms, and an inet6 line must not pass for inet.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::string address, mask;
        EXPECT_EQ(ParseIfconfigInet(c.line, &address, &mask), c.ok);
        if (c.ok) {
            EXPECT_EQ(address, c.address);
            EXPECT_EQ(mask, c.mask);
        }
    }
}

}  // namespace
}  // namespace qarn
