// The scan's segment file, the discovery functions over prepared files, and
// a scan of a loopback /30 whose peers answer through an snmpget stand-in.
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

#include "hostinfo/discovery.h"
#include "tests/support/program_runner.h"
#include "tests/support/scoped_env.h"
#include "tests/support/sys_log_capture.h"
#include "tests/support/test_root.h"

namespace qarn {
namespace {

uint32_t Addr(const char* text) {
    return inet_addr(text);
}

// Gives the four bytes in the machine's own order, the form in which the index and segment files
// hold their counts and times.
std::string U32(uint32_t v) {
    return std::string(reinterpret_cast<const char*>(&v), 4);
}

class DiscoveryFunctionsTest : public ::testing::Test {
  protected:
    // discoverytest creates the directory, the index and the lock, so it has to succeed before a
    // test writes its own files there.
    void SetUp() override { ASSERT_EQ(discoverytest(), 1); }

    // The index is a 4-byte count followed by 20-byte slots, each a name padded with zeros.
    // "24.10.77.0.0" takes 12 bytes and 8 zeros. A name longer than 20 would stretch its slot and
    // shift those after it.
    void WriteIndex(const std::vector<std::string>& names) {
        std::string data = U32(static_cast<uint32_t>(names.size()));
        for (const std::string& n : names) {
            std::string slot(20, '\0');
            slot.replace(0, n.size(), n);
            data += slot;
        }
        root_.WriteFile(kDiscoveryIndex, data, 0600);
    }
    // A segment file with the given hosts alive, each with its peer line.
    void WriteSegment(const std::string& name, int prefix, const std::vector<uint32_t>& alive,
                      const std::string& net, uint32_t scanTime = 0) {
        // The layout is a 4-byte count of alive hosts, a 4-byte scan time, one flag character per
        // address and one 60-byte slot per address. A /24 has 256 addresses and so takes 8 + 256 +
        // 15360 = 15624 bytes.
        const uint32_t n = 1u << (32 - prefix);
        std::string flags(n, '0');
        std::string slots(60 * n, '\0');
        // A host's number is the index of both its flag and its slot. The count comes from the
        // length of the list, so a number given twice would be counted twice.
        for (uint32_t i : alive) {
            flags[i] = '1';
            const std::string line =
                "32." + net + std::to_string(i) + ":1:M:100:h" + std::to_string(i) + ":0:80\n";
            slots.replace(60 * i, line.size(), line);
        }
        root_.WriteFile(std::string(kDiscoveryDir) + "/" + name,
                        U32(static_cast<uint32_t>(alive.size())) + U32(scanTime) + flags + slots,
                        0600);
    }
    std::string Call(int f, const char* parameter) {
        char result[1024] = "";
        GetVESKIPDiscovery(f, parameter, result, sizeof result);
        return result;
    }
    // For functions that answer with a bare byte of 0 or 1 instead of text. The buffer starts with
    // 'x' so that an untouched result cannot pass for a 0.
    int Byte(int f, const char* parameter) {
        char result[1024] = "x";
        GetVESKIPDiscovery(f, parameter, result, sizeof result);
        return result[0];
    }

    test::TestRoot root_;
    test::SysLogCapture log_;
};

TEST_F(DiscoveryFunctionsTest, SegmentCountAndPagesOfTen) {
    std::vector<std::string> names;
    for (int i = 0; i < 11; ++i) names.push_back("24.10." + std::to_string(i) + ".0.0");
    struct Case {
        std::size_t segments;
        const char* page;
        std::string list;
    } cases[] = {
        {2, "0", "24.10.0.0.0$24.10.1.0.0@0"},
        {2, "1", "@0"},
        {0, "0", "@0"},
        {10, "0",
         "24.10.0.0.0$24.10.1.0.0$24.10.2.0.0$24.10.3.0.0$24.10.4.0.0$24.10.5.0.0$"
         "24.10.6.0.0$24.10.7.0.0$24.10.8.0.0$24.10.9.0.0@0"},
        {11, "0",
         "24.10.0.0.0$24.10.1.0.0$24.10.2.0.0$24.10.3.0.0$24.10.4.0.0$24.10.5.0.0$"
         "24.10.6.0.0$24.10.7.0.0$24.10.8.0.0$24.10.9.0.0@1"},
        {11, "1", "24.10.10.0.0@0"},
        {11, "-1", ""},
    };
    // The digit after '@' tells whether another page follows: ten segments give "@0", eleven give
    // "@1" on page 0 and the last name on page 1. A page past the end is an empty list with "@0",
    // while page -1 gives no answer at all.
    for (const Case& c : cases) {
        WriteIndex({names.begin(), names.begin() + static_cast<long>(c.segments)});
        EXPECT_EQ(Call(1, nullptr), std::to_string(c.segments));
        EXPECT_EQ(Call(2, c.page), c.list) << c.segments << " page " << c.page;
    }
}

TEST_F(DiscoveryFunctionsTest, HostPagesSkipTheNetworkAndBroadcastAddresses) {
    // Despite its name the list holds 14 hosts: 0, 1 to 12, and 255. Function 8 reports the stored
    // count of 14, but the pages leave out 0 and 255 and so show ten hosts and then two.
    std::vector<uint32_t> twelve = {0};
    for (uint32_t i = 1; i <= 12; ++i) twelve.push_back(i);
    twelve.push_back(255);
    WriteIndex({"24.10.77.0.0"});
    WriteSegment("24.10.77.0.0", 24, twelve, "10.77.0.");
    std::string page0;
    for (int i = 1; i <= 10; ++i)
        page0 += "32.10.77.0." + std::to_string(i) + ":1:M:100:h" + std::to_string(i) + ":0:80$";
    // The last '$' separates nothing and becomes the '@' in front of the more-pages digit.
    page0.back() = '@';
    EXPECT_EQ(Call(9, "24.10.77.0.0.0"), page0 + "1");
    EXPECT_EQ(Call(9, "24.10.77.0.0.1"),
              "32.10.77.0.11:1:M:100:h11:0:80$32.10.77.0.12:1:M:100:h12:0:80@0");
    EXPECT_EQ(Call(9, "24.10.77.0.0.2"), "@0");
    EXPECT_EQ(Call(8, "24.10.77.0.0"), "14");
    // Function 10 takes the host first and then the segment. Host 30 is not alive and gives an
    // empty text.
    EXPECT_EQ(Call(10, "10.77.0.3.24.10.77.0.0"), "32.10.77.0.3:1:M:100:h3:0:80");
    EXPECT_EQ(Call(10, "10.77.0.30.24.10.77.0.0"), "");
}

TEST_F(DiscoveryFunctionsTest, SingleHostsAreTestedAndDeleted) {
    WriteIndex({"24.10.77.0.0"});
    WriteSegment("24.10.77.0.0", 24, {2, 3}, "10.77.0.");
    struct Case {
        int f;
        const char* parameter;
        int byte;
    } cases[] = {
        {4, "10.77.0.2.24.10.77.0.0", 1},  {4, "10.77.0.9.24.10.77.0.0", 0},
        {4, "10.77.1.2.24.10.77.0.0", 0},  // outside the segment
        {4, "10.78.0.2.24.10.78.0.0", 0},  // segment not in the index
        {11, "10.77.0.2.24.10.77.0.0", 1}, {4, "10.77.0.2.24.10.77.0.0", 0},
        {11, "10.77.0.2.24.10.77.0.0", 1},  // already deleted: the count stays
    };
    // The cases share one segment file and depend on their order: function 4 finds host 2 at
    // first, function 11 deletes it, and the next function 4 answers 0.
    for (const Case& c : cases)
        EXPECT_EQ(Byte(c.f, c.parameter), c.byte) << c.f << " " << c.parameter;
    // Two hosts were alive and one was deleted. Had the second delete of host 2 lowered the count
    // again, this would be 0.
    EXPECT_EQ(Call(8, "24.10.77.0.0"), "1");
}

TEST_F(DiscoveryFunctionsTest, DeletingASegmentMovesEveryFollowingSlot) {
    std::vector<std::string> names;
    for (int i = 0; i < 12; ++i) names.push_back("24.10." + std::to_string(i) + ".0.0");
    WriteIndex(names);
    WriteSegment("24.10.1.0.0", 24, {5}, "10.1.0.");
    EXPECT_EQ(Byte(6, "24.10.1.0.9"), 1);  // masked as an add is
    EXPECT_FALSE(root_.Exists(std::string(kDiscoveryDir) + "/24.10.1.0.0"));
    EXPECT_EQ(Call(1, nullptr), "11");
    // With slot 1 gone, the last name moves from slot 11 to slot 10, the first place of page 1.
    // The index must also shrink by one slot, to 224 bytes.
    EXPECT_EQ(Call(2, "1"), "24.10.11.0.0@0");
    EXPECT_EQ(root_.ReadFile(kDiscoveryIndex).size(), 4u + 20 * 11);
    EXPECT_EQ(Byte(6, "24.10.1.0.0"), 0);  // no longer in the index
}

TEST_F(DiscoveryFunctionsTest, ParametersOfTheWrongFormGiveNothing) {
    WriteIndex({"24.10.77.0.0"});
    WriteSegment("24.10.77.0.0", 24, {2}, "10.77.0.");
    struct Case {
        int f;
        const char* parameter;
    } cases[] = {
        {3, "16.10.77.0.0"},         // prefix outside 17-30
        {3, "24.10.77.0"},           // three dots
        {8, "24.10.77.0.0.1"},       // five dots
        {10, "10.77.0.2.24.10.77"},  // too few
        {3, nullptr},
    };
    // The index and the segment file are in order here, so an empty answer comes from the form of
    // the parameter. The well-formed call after the loop proves that function 3 does answer for
    // this segment.
    for (const Case& c : cases) EXPECT_EQ(Call(c.f, c.parameter), "") << c.f;
    EXPECT_EQ(Call(3, "24.10.77.0.0"), "1970-01-01T00-00-00");
}

TEST_F(DiscoveryFunctionsTest, AHeldLockRunsNoFunction) {
    WriteIndex({"24.10.77.0.0"});
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const std::string lock = root_.Real(kDiscoveryLock);
    const pid_t holder = fork();
    if (holder == 0) {
        // The byte goes out only after LockDiscovery has returned, so the parent's read keeps its
        // calls from running ahead of the lock.
        LockDiscovery(open(lock.c_str(), O_RDWR));
        (void)!write(ready[1], "1", 1);
        pause();
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    // A refused call leaves an empty text for function 1 and a 0 byte for function 6, the same 0
    // that a segment missing from the index gives.
    EXPECT_EQ(Call(1, nullptr), "");
    EXPECT_EQ(Byte(6, "24.10.77.0.0"), 0);
    // The kernel drops the lock when the holder's descriptors close. Waiting for its end makes
    // sure of that before the last call below.
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    bool warned = false;
    for (const std::string& t : log_.Texts())
        warned |= t ==
                  "Warning #1510(GetVESKIPDiscovery):Can't execute function 1, another "
                  "operation is running!\n";
    EXPECT_TRUE(warned);
    // The count is still 1, so the refused delete left the index alone.
    EXPECT_EQ(Call(1, nullptr), "1");
}

// The segment file of a /30 with host 3 alone alive, for each kind of answer.
TEST_F(DiscoveryFunctionsTest, SegmentFileOfASlashThirty) {
    const std::string record = "\"1|1|Tansel|100|srv2|34603011|8080\"\n";
    // The 5 characters in front, 54 x and the newline fill a 60-byte slot exactly, with no closing
    // quote. In the segment file "32.10.0.0.3:1:" takes 14 bytes, which leaves 44 x, the newline
    // and the '0' mark.
    const std::string longRecord = "\"1|1|" + std::string(54, 'x') + "\n";  // cut to the slot
    struct Case {
        std::string answer;
        std::string line;
    } cases[] = {
        {record, std::string("32.10.0.0.3:1:Tansel:100:srv2:34603011:8080\n") + "0"},
        {"\n", "32.10.0.0.3:EMPTY\n"},
        {"", "32.10.0.0.3:EMPTY\n"},
        {"\"Unknow\"\n", "32.10.0.0.3:EMPTY\n0"},
        {longRecord, "32.10.0.0.3:1:" + std::string(44, 'x') + "\n0"},
    };
    for (const Case& c : cases) {
        // The temporary file has one 60-byte slot for each of the four addresses of a /30, so the
        // answer of host 3 starts at byte 180.
        std::string temp(240, '\0');
        temp.replace(180, c.answer.size(), c.answer);
        root_.WriteFile(kDiscoveryTempFile, temp, 0600);
        ScanTables scan = NewScan(Addr("10.0.0.0"), 30);
        scan.alive[3] = 1;
        ASSERT_EQ(WriteSegmentFile(scan), 1);
        const std::string file = root_.ReadFile(std::string(kDiscoveryDir) + "/30.10.0.0.0");
        // 252 is 8 bytes of count and time, 4 flags and 4 slots of 60. Host 3's slot therefore
        // starts at 12 + 180 = 192. Bytes 4 to 7 hold the scan time and are not compared.
        ASSERT_EQ(file.size(), 252u);
        EXPECT_EQ(file.substr(0, 4), U32(1));
        EXPECT_EQ(file.substr(8, 4), "0001");
        EXPECT_EQ(file.substr(12, 180), std::string(180, '\0'));
        std::string slot = file.substr(192);
        // Compares only as far as the expected line reaches; what follows it in the slot is left
        // open.
        EXPECT_EQ(slot.substr(0, c.line.size()), c.line) << c.answer;
        EXPECT_LE(c.line.size(), 60u);
    }
}

// A /30 on loopback: 127.0.0.1-3 answer the echo (the network address's
// reply is not counted); the stand-in snmpget answers for .2 alone.
class LoopbackScanTest : public DiscoveryFunctionsTest {
  protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "raw sockets need root";
        DiscoveryFunctionsTest::SetUp();
        root_.MakeDir("/bin");
        root_.WriteFile(
            "/bin/snmpget",
            "#!/bin/sh\n"
            "echo \"$@ $(cat \"$SNMPCONFPATH/snmp.conf\" | grep defCommunity)\" >> "
            "\"$QARN_ROOT/snmpget.log\"\n"
            "case \"$*\" in *127.0.0.2*) echo '\"1|1|Tansel|100|srv2|34603011|8080\"';; "
            "*) exit 1;; esac\n",
            0755);
        path_ = std::make_unique<test::ScopedEnv>(
            "PATH", (root_.Real("/bin") + ":" + test::StandInsDir() + ":/usr/bin:/bin").c_str());
    }
    // Held by pointer because its value depends on root_ and is only set in SetUp. As a member of
    // the derived class it is destroyed before root_.
    std::unique_ptr<test::ScopedEnv> path_;
};

TEST_F(LoopbackScanTest, AddingASegmentScansItAndProbesEachHostOnce) {
    EXPECT_EQ(Byte(7, "30.127.0.0.1"), 1);
    EXPECT_EQ(Call(2, "0"), "30.127.0.0.0@0");
    EXPECT_EQ(Call(8, "30.127.0.0.0"), "3");
    EXPECT_EQ(Call(10, "127.0.0.2.30.127.0.0.0"), "32.127.0.0.2:1:Tansel:100:srv2:34603011:8080");
    EXPECT_EQ(Call(10, "127.0.0.1.30.127.0.0.0"), "32.127.0.0.1:EMPTY");
    EXPECT_EQ(Call(9, "30.127.0.0.0.0"),
              "32.127.0.0.1:EMPTY$32.127.0.0.2:1:Tansel:100:srv2:34603011:8080@0");
    const std::string log = root_.ReadFile("/snmpget.log");
    // One probe per host, the community only in the private snmp.conf.
    for (const char* host : {"127.0.0.1 ", "127.0.0.2 ", "127.0.0.3 "}) {
        // The space at the end of each name makes the search match a whole argument. The second
        // search starts just past the first hit, so any further probe of the same host is found.
        const std::size_t at = log.find(host);
        EXPECT_NE(at, std::string::npos) << host;
        EXPECT_EQ(log.find(host, at + 1), std::string::npos) << host;
    }
    EXPECT_EQ(log.find("127.0.0.0 "), std::string::npos);
    // As an argument the community would be followed by a space. In snmp.conf it is followed by a
    // quote, so that line does not match here.
    EXPECT_EQ(log.find("pomt "), std::string::npos);
    EXPECT_NE(log.find("defCommunity \"pomt\""), std::string::npos);
    // Adding it again changes nothing; a rescan counts the hosts again.
    EXPECT_EQ(Byte(7, "30.127.0.0.2"), 1);
    EXPECT_EQ(Call(1, nullptr), "1");
    // Function 5 answers with the new number of hosts. It is 3 and not 6, so a rescan replaces the
    // old count.
    EXPECT_EQ(Call(5, "30.127.0.0.0"), "3");
}

TEST_F(LoopbackScanTest, AddingOneHostProbesItAlone) {
    WriteIndex({"30.127.0.0.0"});
    // The segment starts with no host alive, so the count of 1 and the line below can only come
    // from function 12.
    WriteSegment("30.127.0.0.0", 30, {}, "127.0.0.");
    EXPECT_EQ(Byte(12, "127.0.0.2.30.127.0.0.0"), 1);
    EXPECT_EQ(Call(8, "30.127.0.0.0"), "1");
    EXPECT_EQ(Call(10, "127.0.0.2.30.127.0.0.0"), "32.127.0.0.2:1:Tansel:100:srv2:34603011:8080");
    // The host is already flagged alive, so the call succeeds again but must not raise the count.
    EXPECT_EQ(Byte(12, "127.0.0.2.30.127.0.0.0"), 1);
    EXPECT_EQ(Call(8, "30.127.0.0.0"), "1");  // counted once
}

}  // namespace
}  // namespace qarn
