// The discovery table as qarn_dumb answers it: the OID's components become
// the functions' parameters, and the SETs with their marker files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/passhandler/pass_fixture.h"

namespace qarn::test {
namespace {

// Gives the four bytes of v in the host's byte order, the form of the counts at the head of the
// index and segment files.
std::string U32(uint32_t v) {
    return std::string(reinterpret_cast<const char*>(&v), 4);
}

// Each GET or SET is a separate run of qarn_dumb with -g or -s. The tests judge it by its printed
// answer, its exit code and the files under root_.
class DiscoveryTableTest : public PassHandlerTest {
  protected:
    void SetUp() override {
        PassHandlerTest::SetUp();
        root_.MakeDir("/etc/qarn/discovery");
        root_.MakeDir("/bin");
        // The peers' agents: 127.0.0.2 answers its record, the others nothing.
        root_.WriteFile(
            "/bin/snmpget",
            "#!/bin/sh\n"
            "case \"$*\" in *127.0.0.2*) echo '\"1|1|Tansel|100|srv2|34603011|8080\"';; "
            "*) exit 1;; esac\n",
            0755);
    }
    RunResult Run(const std::vector<std::string>& args) {
        RunOptions options;
        // Puts the directory with the scripted snmpget on the program's search path, so that peer
        // queries get the canned answer.
        options.extraPath = {root_.Real("/bin")};
        std::vector<std::string> argv = {ProgramPath("qarn_dumb")};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProgram(argv, options);
    }
    std::string Get(const std::string& oid) { return Run({"-g", oid}).out; }
    int Set(const std::string& oid, const std::string& value) {
        return Run({"-s", oid, "string", value}).ExitCode();
    }
    // Writes a count, then one 20-byte field per name, padded with zeros: "24.10.77.0.0" has 12
    // characters and gets 8. A name may not exceed 20 characters, since the subtraction is
    // unsigned and would wrap.
    void WriteIndex(const std::vector<std::string>& names) {
        std::string data = U32(static_cast<uint32_t>(names.size()));
        for (const std::string& n : names) data += n + std::string(20 - n.size(), '\0');
        root_.WriteFile("/etc/qarn/discovery/index", data, 0600);
    }
    // A /24 with hosts 2 and 3 alive.
    void WriteSegment() {
        // Both tables are indexed by the address's last number: one flag character and one 60-byte
        // slot for each of 256 hosts. The first word of the file, 2, matches the flags set to 1.
        std::string flags(256, '0');
        std::string slots(60 * 256, '\0');
        for (int i : {2, 3}) {
            flags[i] = '1';
            const std::string line = "32.10.77.0." + std::to_string(i) + ":1:M:100:h:0:80\n";
            // Replacing as many bytes as are inserted keeps the later slots in place. Host 2's
            // line is 28 bytes at offset 120, followed by 32 zeros.
            slots.replace(60 * i, line.size(), line);
        }
        root_.WriteFile("/etc/qarn/discovery/24.10.77.0.0", U32(2) + U32(0) + flags + slots, 0600);
    }
};

TEST_F(DiscoveryTableTest, GetsTakeTheirParametersFromTheOid) {
    WriteIndex({"24.10.77.0.0"});
    WriteSegment();
    // In .18.4.24.10.77.0.0.24.10.77.0.3.0, the 4 picks the function, the next five numbers are
    // the segment (prefix length, then address), the five after that the host, and a 0 closes the
    // OID. Host 3 is flagged alive and gives 1, host 4 gives 0. In the .18.9 list the lines lose
    // their newlines and are joined by $.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {X(".18.1.0"), "integer\n1\n"},
        {X(".18.2.0.0"), "string\n24.10.77.0.0@0\n"},
        {X(".18.8.24.10.77.0.0.0"), "integer\n2\n"},
        {X(".18.4.24.10.77.0.0.24.10.77.0.3.0"), "string\n1\n"},
        {X(".18.4.24.10.77.0.0.24.10.77.0.4.0"), "string\n0\n"},
        {X(".18.9.24.10.77.0.0.0.0"),
         "string\n32.10.77.0.2:1:M:100:h:0:80$32.10.77.0.3:1:M:100:h:0:80@0\n"},
        {X(".18.10.24.10.77.0.0.24.10.77.0.2.0"), "string\n32.10.77.0.2:1:M:100:h:0:80\n"},
        {X(".18.8.24.10.78.0.0.0"), "integer\n0\n"},  // no such segment
        {X(".18.6.24.10.77.0.0.0"), "string\n"},      // an action: nothing run
    };
    // An answer is three lines: the OID asked for, the type and the value.
    for (const auto& [oid, answer] : cases) EXPECT_EQ(Get(oid), oid + "\n" + answer) << oid;
    // A SET on .18.6 deletes the segment, so the count is asked again to show that the GET on it
    // left both hosts there.
    EXPECT_EQ(Get(X(".18.8.24.10.77.0.0.0")), X(".18.8.24.10.77.0.0.0") + "\ninteger\n2\n");
}

TEST_F(DiscoveryTableTest, SetsDeleteHostsAndSegments) {
    WriteIndex({"24.10.77.0.0"});
    WriteSegment();
    struct Case {
        std::string oid;
        std::string value;
        int exit;
    } cases[] = {
        {X(".18.11.24.10.77.0.0.24.10.77.0.2.0"), "", 0},
        {X(".18.11.24.10.78.0.0.24.10.78.0.2.0"), "", 1},  // no such segment
        {X(".18.8.24.10.77.0.0.0"), "x", 1},               // not settable
        {X(".18.13.24.10.77.0.0.0"), "x", 1},
    };
    // The cases share one set of files and run in order. Only the first changes anything, which is
    // why one host of two remains.
    for (const Case& c : cases) EXPECT_EQ(Set(c.oid, c.value), c.exit) << c.oid;
    EXPECT_EQ(Get(X(".18.8.24.10.77.0.0.0")), X(".18.8.24.10.77.0.0.0") + "\ninteger\n1\n");
    // Deleting the segment also takes it out of the index, whose count falls from 1 to 0.
    EXPECT_EQ(Set(X(".18.6.24.10.77.0.0.0"), ""), 0);
    EXPECT_EQ(Get(X(".18.1.0")), X(".18.1.0") + "\ninteger\n0\n");
    EXPECT_EQ(Set(X(".18.6.24.10.77.0.0.0"), ""), 1);  // gone already
}

TEST_F(DiscoveryTableTest, MarkerFilesAreMadeOnlyAfresh) {
    WriteIndex({});
    const std::string oid = X(".18.5.24.10.77.0.0.0");  // not in the index: no scan
    // The value becomes the end of the marker's file name, so an empty one, one with a slash and
    // one of 201 characters are refused.
    EXPECT_EQ(Set(oid, ""), 1);
    EXPECT_EQ(Set(oid, "a/b"), 1);
    EXPECT_FALSE(root_.Exists("/tmp/__rescana"));
    EXPECT_EQ(Set(oid, std::string(201, 'v')), 1);
    EXPECT_EQ(Set(oid, "abc"), 0);
    EXPECT_FALSE(root_.Exists("/tmp/__rescanabc"));  // removed after the call
    // A planted link at the marker's name fails the SET; its target is untouched.
    root_.WriteFile("/target", "keep");
    // The value x leads to /tmp/__addsegx, the name this link already occupies. Opening it without
    // insisting on a new file would write through to /target.
    ASSERT_EQ(symlink(root_.Real("/target").c_str(), root_.Real("/tmp/__addsegx").c_str()), 0);
    EXPECT_EQ(Set(X(".18.7.24.10.77.0.0.0"), "x"), 1);
    EXPECT_EQ(root_.ReadFile("/target"), "keep");
    // The failed SET also stopped before adding its segment to the index.
    EXPECT_EQ(Get(X(".18.1.0")), X(".18.1.0") + "\ninteger\n0\n");
}

TEST_F(DiscoveryTableTest, AddingASegmentScansItOnLoopback) {
    if (geteuid() != 0)
        GTEST_SKIP() << "raw sockets need root";
    WriteIndex({});
    EXPECT_EQ(Set(X(".18.7.30.127.0.0.1.0"), "manager"), 0);
    EXPECT_FALSE(root_.Exists("/tmp/__addsegmanager"));
    EXPECT_EQ(Get(X(".18.2.0.0")), X(".18.2.0.0") + "\nstring\n30.127.0.0.0@0\n");
    EXPECT_EQ(Get(X(".18.8.30.127.0.0.0.0")), X(".18.8.30.127.0.0.0.0") + "\ninteger\n3\n");
    // The record is built from the scripted snmpget answer: bars become colons, one of the two
    // leading 1s is dropped and the host's key with prefix 32 goes in front.
    EXPECT_EQ(Get(X(".18.10.30.127.0.0.0.30.127.0.0.2.0")),
              X(".18.10.30.127.0.0.0.30.127.0.0.2.0") +
                  "\nstring\n32.127.0.0.2:1:Tansel:100:srv2:34603011:8080\n");
    // The rescan must leave three hosts, since deleting one afterwards gives 2. The SET on .18.12
    // then scans that single host and brings the count back to 3.
    EXPECT_EQ(Set(X(".18.5.30.127.0.0.0.0"), "again"), 0);
    EXPECT_EQ(Set(X(".18.11.30.127.0.0.0.30.127.0.0.3.0"), ""), 0);
    EXPECT_EQ(Get(X(".18.8.30.127.0.0.0.0")), X(".18.8.30.127.0.0.0.0") + "\ninteger\n2\n");
    EXPECT_EQ(Set(X(".18.12.30.127.0.0.0.30.127.0.0.3.0"), "one"), 0);
    EXPECT_EQ(Get(X(".18.8.30.127.0.0.0.0")), X(".18.8.30.127.0.0.0.0") + "\ninteger\n3\n");
}

}  // namespace
}  // namespace qarn::test
