/*
 * Exercises the board's control channel in three ways: request lines handed straight to
 * ControlRequest, requests sent to a server on a Unix socket, and the orlo-sim program run as a
 * separate process. The fixture prepares a root, a board on the virtual clock and a socket path,
 * but starts no server, so a test that uses the socket calls StartServer first. Server and test
 * share one Board object: a test sends text through the socket, then reads the board's inputs
 * directly to see whether the request took effect or was refused without a change.
 */
#include "sim/control.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/sys_path.h"
#include "tests/support/program_runner.h"
#include "tests/support/test_root.h"

namespace qarn::sim {
namespace {

namespace fs = std::filesystem;

// Answers each port read with 0x2D and drops writes, so the trace test knows exactly what a read
// must record: "in 0x0296 0x2d".
class SensorDevice : public PortDevice {
  public:
    uint8_t Read(uint16_t) override { return 0x2D; }
    void Write(uint16_t, uint8_t) override {}
};

// A private root with the board's socket beside its /dev.
class ControlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // root_ is a member, so it is already constructed when SetUp runs, and the path is
        // resolved with the test root in place.
        socket_ = SysPath(kControlSocketPath);
        std::string error;
        board_ = Board::Load("default", Clock::Mode::kVirtual, &error);
        ASSERT_TRUE(board_) << error;
    }
    // The server works on *board_, so it is stopped first, while the board and the root still
    // exist.
    void TearDown() override { server_.reset(); }
    void StartServer() {
        std::string error;
        server_ = ControlServer::Start(*board_, socket_, &error);
        ASSERT_TRUE(server_) << error;
    }
    // Sends one request on its own ControlCall and returns the reply lines, the status line last.
    // A refusal such as "error no input fan.9" is still a completed call and comes back as a
    // reply; the expectation here fails only when the exchange itself does.
    std::vector<std::string> Call(const std::string& line) {
        std::vector<std::string> reply;
        std::string error;
        EXPECT_TRUE(ControlCall(socket_, line, &reply, &error)) << error;
        return reply;
    }
    // Runs orlo-sim (which finds the socket under QARN_ROOT); its exit code
    // and what it printed, standard error after standard output.
    int RunCli(const std::vector<std::string>& args, std::string* out) {
        std::vector<std::string> argv{"orlo-sim"};
        // The program name takes argv[0], so the caller's arguments start at argv[1].
        argv.insert(argv.end(), args.begin(), args.end());
        test::RunResult r = test::RunProgram(argv);
        EXPECT_TRUE(r.started);
        *out = r.out + r.err;
        return r.ExitCode();
    }

    // Members are destroyed in reverse order: the server before the board it serves, and the root
    // last.
    test::TestRoot root_;
    std::string socket_;
    std::unique_ptr<Board> board_;
    std::unique_ptr<ControlServer> server_;
};

// Needs no server, since ControlRequest takes the board and the line directly. Numbers may be
// decimal, hexadecimal or negative; a malformed number gets the usage text, while a well-formed
// one outside the sensor's range gets that range.
TEST_F(ControlTest, RequestsAndTheirReplies) {
    struct Case {
        const char* request;
        const char* last;
    } cases[] = {
        {"set temp.cpu1 75", "ok"},
        {"set temp.cpu1 0x20", "ok"},
        {"set temp.cpu1 -5", "ok"},
        {"set nosuch 1", "error no input nosuch"},
        {"set temp.cpu1", "error usage: set NAME VALUE"},
        {"set temp.cpu1 warm", "error usage: set NAME VALUE"},
        {"set temp.cpu1 99999999999", "error usage: set NAME VALUE"},
        // A value the input's sensor can never meet is refused with its range.
        {"set chassis 7", "error chassis takes 0..1 0/1"},
        {"set chassis 1", "ok"},
        {"set temp.cpu1 128", "error temp.cpu1 takes -128..127 C"},
        {"set fan.1 -1", "error fan.1 takes 0..100000 rpm"},
        {"set volt.12v 30000", "error volt.12v takes -20000..20000 mV"},
        {"trace sideways", "error unknown request"},
        {"", "error unknown request"},
        {"reboot", "error unknown request"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> reply = ControlRequest(*board_, c.request);
        ASSERT_EQ(reply.size(), 1u) << c.request;
        // rfind with position 0 can match only at the start, so the expected text is a prefix of
        // the reply and a longer error message still passes.
        EXPECT_EQ(reply[0].rfind(c.last, 0), 0u) << c.request << " -> " << reply[0];
    }
    // The accepted values were 75, 0x20 and then -5. The later 128 was refused, so -5 must still
    // stand: a refused request leaves the input alone.
    EXPECT_EQ(board_->inputs().Get("temp.cpu1"), -5);
}

TEST_F(ControlTest, ListAndSetOverTheSocket) {
    StartServer();
    struct stat st {};
    ASSERT_EQ(stat(socket_.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions. 0600 lets only the owner
    // connect.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::vector<std::string> list = Call("list");
    // The inputs, the outputs the chips drive, the board's watchdog in
    // three lines, the status.
    ASSERT_EQ(list.size(), board_->inputs().List().size() + board_->Outputs().size() + 3 + 1);
    EXPECT_EQ(list.back(), "ok");
    // std::find compares whole lines, so name, value and unit must all match exactly.
    EXPECT_NE(std::find(list.begin(), list.end(), "pwm.0x5a.0x59 100% out"), list.end());
    EXPECT_NE(std::find(list.begin(), list.end(), "watchdog.armed 0"), list.end());
    EXPECT_NE(std::find(list.begin(), list.end(), "watchdog.resets 0"), list.end());
    EXPECT_NE(std::find(list.begin(), list.end(), "temp.cpu1 45 C"), list.end());

    EXPECT_EQ(Call("set temp.cpu1 75"), std::vector<std::string>{"ok"});
    EXPECT_EQ(board_->inputs().Get("temp.cpu1"), 75);
    list = Call("list");
    EXPECT_NE(std::find(list.begin(), list.end(), "temp.cpu1 75 C"), list.end());
    EXPECT_EQ(Call("set fan.9 1"), std::vector<std::string>{"error no input fan.9"});
}

// Both requests go out in a single write, so the server has to split its input at newlines and
// answer each line in order. A raw socket is used because ControlCall carries one request per
// call.
TEST_F(ControlTest, SeveralRequestsOnOneConnection) {
    StartServer();
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // addr{} zeroes sun_path and the copy stops one byte short of its size, so the path stays
    // null-terminated.
    std::strncpy(addr.sun_path, socket_.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const std::string both = "set fan.1 1200\nset fan.2 1300\n";
    ASSERT_EQ(write(fd, both.data(), both.size()), static_cast<ssize_t>(both.size()));
    std::string got;
    char buf[64];
    // A stream socket may deliver the two replies together or in pieces, so the text is gathered
    // until both are there. A closed connection or a read error gives n <= 0 and ends the test
    // instead of looping.
    while (got != "ok\nok\n") {
        ssize_t n = read(fd, buf, sizeof buf);
        ASSERT_GT(n, 0) << got;
        got.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    EXPECT_EQ(board_->inputs().Get("fan.1"), 1200);
    EXPECT_EQ(board_->inputs().Get("fan.2"), 1300);
}

// A client that stalls in the middle of a line must not hold up others, and its partial line must
// be kept until the rest arrives.
TEST_F(ControlTest, AnOpenConnectionBlocksNoOther) {
    StartServer();
    int idle = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(connect(idle, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(write(idle, "set fan", 7), 7);  // half a request, then silence
    EXPECT_EQ(Call("set fan.1 900"), std::vector<std::string>{"ok"});
    // Completes the stalled line: "set fan" and ".2 950\n" join to "set fan.2 950", which is
    // answered only now.
    ASSERT_EQ(write(idle, ".2 950\n", 7), 7);
    // Eight zeroed bytes with three read leave a terminator in place for the string comparison.
    char buf[8] = {};
    ASSERT_EQ(read(idle, buf, 3), 3);
    EXPECT_STREQ(buf, "ok\n");
    close(idle);
    EXPECT_EQ(board_->inputs().Get("fan.1"), 900);
    EXPECT_EQ(board_->inputs().Get("fan.2"), 950);
}

// Sends 4000 bytes without a newline. The server must give up on the line, reply once and close
// that connection, yet go on serving new ones.
TEST_F(ControlTest, OverlongLinesAndPathsAreRefused) {
    StartServer();
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::string junk(4000, 'x');
    ASSERT_EQ(write(fd, junk.data(), junk.size()), static_cast<ssize_t>(junk.size()));
    std::string got;
    char buf[64];
    // The loop ends when read returns 0, so this also checks that the server closes the connection
    // after its error.
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    close(fd);
    EXPECT_EQ(got, "error line too long\n");
    EXPECT_EQ(Call("list").back(), "ok");

    std::string error;
    // The 200-character name alone is longer than sun_path can hold, so Start must refuse the path
    // rather than bind a shortened one.
    EXPECT_FALSE(ControlServer::Start(*board_, root_.Real("/") + std::string(200, 'd'), &error));
    EXPECT_NE(error.find("not a usable socket path"), std::string::npos) << error;
}

TEST_F(ControlTest, TraceOnDumpOff) {
    StartServer();
    SensorDevice dev;
    // The claim covers two ports, 0x295 and 0x296. The read that follows happens before tracing is
    // on and must not appear in the dump.
    board_->ports().Claim(0x295, 2, &dev);
    board_->ports().Inb(0x296);
    EXPECT_EQ(Call("trace on"), std::vector<std::string>{"ok"});
    board_->ports().Outb(0x295, 0x27);
    board_->ports().Inb(0x296);
    EXPECT_EQ(Call("trace dump"),
              (std::vector<std::string>{"out 0x0295 0x27", "in 0x0296 0x2d", "ok"}));
    // A dump empties the trace, so a second one straight after it holds only the status line.
    EXPECT_EQ(Call("trace dump"), std::vector<std::string>{"ok"});
    EXPECT_EQ(Call("trace off"), std::vector<std::string>{"ok"});
    board_->ports().Inb(0x296);
    EXPECT_EQ(Call("trace dump"), std::vector<std::string>{"ok"});
    // dev is a local and dies before the board does, so its ports are given back here to leave no
    // dangling pointer.
    board_->ports().Release(&dev);
}

// Start has to tell three things apart at its path: a socket nobody listens on, which it replaces;
// a socket in use, which it refuses; and a file that is no socket, which it refuses and keeps.
TEST_F(ControlTest, StaleSocketIsReplacedLiveOneRefusedOtherFilesKept) {
    {
        // A socket left behind by a host that died.
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, socket_.c_str(), sizeof addr.sun_path - 1);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        // Closing a bound Unix socket does not remove its name from the file system, which leaves
        // exactly the stale entry the test needs.
        close(fd);
    }
    StartServer();
    EXPECT_EQ(Call("list").back(), "ok");

    std::string error;
    EXPECT_FALSE(ControlServer::Start(*board_, socket_, &error));
    EXPECT_NE(error.find("in use"), std::string::npos) << error;
    // The refused second start must not have removed or replaced the first server's socket.
    EXPECT_EQ(Call("list").back(), "ok");

    server_.reset();
    EXPECT_FALSE(fs::exists(socket_));
    std::ofstream(socket_) << "not a socket";
    EXPECT_FALSE(ControlServer::Start(*board_, socket_, &error));
    EXPECT_TRUE(fs::is_regular_file(socket_));
}

TEST_F(ControlTest, OtherUsersAreRefused) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    StartServer();
    // With mode 0600 the file system would turn the other user away before the server saw the
    // connection, so the socket and the directories above it are opened up.
    chmod(socket_.c_str(), 0666);  // let the other user reach the peer check itself
    chmod(root_.path().c_str(), 0755);
    chmod(root_.Real("/dev").c_str(), 0755);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group is changed first, because after setuid has given up root the process may no
        // longer change it. Exit codes 3, 4 and 5 tell the parent which step failed. The child
        // leaves with _exit so that it runs none of the parent's cleanup.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(3);
        std::vector<std::string> reply;
        std::string error;
        if (!ControlCall(socket_, "set temp.cpu1 99", &reply, &error))
            _exit(4);
        _exit(reply.back() == "error permission denied" ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // 45 is the value the board starts with, so the refused request changed nothing.
    EXPECT_EQ(board_->inputs().Get("temp.cpu1"), 45);
}

// The exit codes are 0 for success, 1 for a refused request or an unreachable server, and 2 for a
// command line the program does not understand.
TEST_F(ControlTest, OrloSimCommandLine) {
    StartServer();
    std::string out;
    EXPECT_EQ(RunCli({"set", "temp.cpu2", "80"}, &out), 0) << out;
    EXPECT_EQ(out, "");
    EXPECT_EQ(board_->inputs().Get("temp.cpu2"), 80);
    EXPECT_EQ(RunCli({"list"}, &out), 0) << out;
    EXPECT_NE(out.find("temp.cpu2 80 C\n"), std::string::npos) << out;
    // The status line is consumed by the program and shows only as its exit code.
    EXPECT_EQ(out.find("ok"), std::string::npos) << out;
    EXPECT_EQ(RunCli({"trace", "on"}, &out), 0) << out;
    EXPECT_EQ(RunCli({"trace", "dump"}, &out), 0) << out;
    EXPECT_EQ(RunCli({"set", "nosuch", "1"}, &out), 1);
    EXPECT_EQ(out, "orlo-sim: error no input nosuch\n");
    EXPECT_EQ(RunCli({"frobnicate"}, &out), 2);
    EXPECT_NE(out.find("usage: orlo-sim"), std::string::npos);
    server_.reset();
    EXPECT_EQ(RunCli({"list"}, &out), 1);
    EXPECT_NE(out.find("orlo-sim: "), std::string::npos);
}

}  // namespace
}  // namespace qarn::sim
