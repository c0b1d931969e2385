// The peer record's pieces: the console version packed as BCD digits and the
// distribution text from the release files.
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <string>

#include "passhandler/service_tables.h"
#include "tests/support/sys_log_capture.h"
#include "tests/support/test_root.h"

namespace qarn {
namespace {

// The major number fills two digits from the right, the minor two digits from the left, and the
// number after the dash ends at the lowest digit: "2.1-3" gives 02, 10 and 0003. A leading "vesk-"
// is skipped, and text without a version gives 0.
TEST(PeerRecordTest, ConsoleVersionIsPackedDigitByDigit) {
    struct Case {
        const char* text;
        uint32_t packed;
    } cases[] = {
        {"vesk-2.1-3", 0x02100003},  // 34603011
        {"2.1-3", 0x02100003},      {"10.25", 0x10250000},  {"2.1", 0x02100000},
        {"3", 0x03000000},          {"85.1-2", 0x85100002},  // prints negative
        {"not installed", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(static_cast<uint32_t>(PackConsoleVersion(c.text)), c.packed) << c.text;
    EXPECT_EQ(PackConsoleVersion("2.1-3"), 34603011);
    // The leading 8 sets the top bit, which is the sign bit of the returned value.
    EXPECT_LT(PackConsoleVersion("85.1-2"), 0);
}

TEST(PeerRecordTest, DistributionFromTheReleaseFiles) {
    test::TestRoot root;
    test::SysLogCapture log;
    utsname u{};
    uname(&u);
    const std::string kernel = std::string(" (") + u.release + ")";
    char text[256];
    GetVESKDiscovery(kDistributionText, "", text, sizeof text);
    EXPECT_EQ(text, "Unknow distribution" + kernel);

    root.WriteFile("/etc/os-release",
                   "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    GetVESKDiscovery(kDistributionText, "", text, sizeof text);
    EXPECT_EQ(text, "Debian GNU/Linux 12 (bookworm)" + kernel);

    // The os-release file is still there, so this also shows that redhat-release wins. The word
    // "release" and the code name are dropped.
    root.WriteFile("/etc/redhat-release", "Red Hat Linux release 7.3 (Valhalla)\n");
    GetVESKDiscovery(kDistributionText, "", text, sizeof text);
    EXPECT_EQ(text, "Red Hat Linux 7.3" + kernel);

    std::string name;
    EXPECT_EQ(GetOSDistribution("/etc/linpus-release", &name), 1);
    EXPECT_EQ(log.Texts().back(),
              "Warnning #2(GetOSDistribution): Can't open this file (/etc/linpus-release)!");
    // A readable file without the expected word returns the same 1 as a missing one.
    root.WriteFile("/etc/linpus-release", "no such word\n");
    EXPECT_EQ(GetOSDistribution("/etc/linpus-release", &name), 1);
}

TEST(PeerRecordTest, RecordNamesTheModelHostAndConsolePort) {
    test::TestRoot root;
    char host[256] = {};
    // The last byte stays zero, so a host name cut short is still terminated.
    gethostname(host, sizeof host - 1);
    char text[512];
    GetVESKDiscovery(kDiscoveryRecord, "Tansel", text, sizeof text);
    // Without a httpd.conf the port, the last field, is 0.
    EXPECT_EQ(std::string(text), std::string("1|0|Tansel|100|") + host + "|0|0");
    root.WriteFile("/var/www/vesk/conf/httpd.conf", "ServerName x\nListen 8080\n");
    GetVESKDiscovery(kDiscoveryRecord, "Tansel", text, sizeof text);
    EXPECT_EQ(std::string(text), std::string("1|0|Tansel|100|") + host + "|0|8080");
    // With both directives present, the Port value is reported rather than Listen's 8080.
    root.WriteFile("/var/www/vesk/conf/httpd.conf", "Listen 8080\nPort 81\n");
    GetVESKDiscovery(kDiscoveryRecord, "Tansel", text, sizeof text);
    EXPECT_EQ(std::string(text), std::string("1|0|Tansel|100|") + host + "|0|81");
}

}  // namespace
}  // namespace qarn
