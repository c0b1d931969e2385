// The orlo host program end to end: a driver loaded over the simulated
// board, /dev/orlo served under a test root, used through OrloDevice.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "abi/orlo_ioctl.h"
#include "common/orlo_device.h"
#include "tests/support/program_runner.h"
#include "tests/support/test_root.h"

namespace qarn {
namespace {

using test::RunningProgram;
using test::TestRoot;

constexpr const char* kDevice = "/dev/orlo";

// Waits for the host to serve the device, or to end. The guard only ends a
// hung start; no result depends on how long it took.
bool WaitForDevice(const TestRoot& root, RunningProgram& host) {
    for (int i = 0; i < 3000; ++i) {
        if (root.Exists(kDevice))
            return true;
        if (!host.Running())
            return false;
        usleep(10000);
    }
    return false;
}

// Runs fn in a child process; its exit code.
template <typename Fn>
int InChild(Fn fn) {
    pid_t pid = fork();
    if (pid == 0)
        _exit(fn());
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

class HostTest : public ::testing::Test {
  protected:
    void Start(const std::vector<std::string>& args = {"--board", "default", "--fast"}) {
        std::vector<std::string> argv = {"orlo"};
        argv.insert(argv.end(), args.begin(), args.end());
        host_ = RunningProgram(argv, {}, root_.path() + "/host.out", root_.path() + "/host.err");
        ASSERT_TRUE(host_.started());
        ASSERT_TRUE(WaitForDevice(root_, host_)) << Stderr();
    }
    std::string Stderr() const { return ReadWhole(root_.path() + "/host.err"); }
    static std::string ReadWhole(const std::string& path) {
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    TestRoot root_;
    RunningProgram host_;
};

TEST_F(HostTest, ServesCommandsToTwoProcessesAndStopsCleanly) {
    Start();
    struct stat st {};
    ASSERT_EQ(stat(root_.Real(kDevice).c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(root_.Exists("/dev/orlo-sim"));

    OrloDevice dev;
    ASSERT_TRUE(dev.Open(kDevice)) << strerror(errno);

    MBConfData conf;
    std::memset(&conf, 0xFF, sizeof conf);
    ASSERT_EQ(dev.Ioctl(CheckMBConfIoctl, &conf), 0);
    EXPECT_EQ(conf.LM78ChassisIntrusionExist, -1);  // not a word the command writes
    EXPECT_EQ(conf.Reserved25, 0);
    EXPECT_EQ(conf.ASRTimeOut, -1);

    struct ErrnoCase {
        const char* what;
        uint32_t cmd;
        bool null;
        int err;
    };
    const ErrnoCase cases[] = {
        {"foreign type", IocEncode(kIocNone, 'l', 1, 0), true, EINVAL},
        {"number above 99", OrloIo(100), true, EINVAL},
        {"null record", CheckMBConfIoctl, true, EFAULT},
        {"no controller", IPMI_ERASESEL, true, EAGAIN},
    };
    for (const ErrnoCase& c : cases) {
        errno = 0;
        EXPECT_EQ(dev.Ioctl(c.cmd, c.null ? nullptr : &conf), -1) << c.what;
        EXPECT_EQ(errno, c.err) << c.what;
    }
    int32_t usage = 0;
    EXPECT_EQ(dev.Ioctl(IPMI_GETUSAGE, &usage), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(usage, 9999);  // written back with the failure

    // A record shorter than the command's faults where it ends; the words
    // before stay written.
    std::memset(&conf, 0xFF, sizeof conf);
    EXPECT_EQ(dev.Ioctl(CheckMBConfIoctl, &conf, 10), -1);
    EXPECT_EQ(errno, EFAULT);
    EXPECT_NE(conf.WBLM78Connect, -1);
    EXPECT_EQ(conf.CPU1Vcore, -1);

    // A second process with its own open file, while this one stays open.
    EXPECT_EQ(InChild([] {
                  OrloDevice other;
                  if (!other.Open(kDevice))
                      return 10;
                  MBConfData c{};
                  if (other.Ioctl(PassSysModelIoctl, &c) != 0)
                      return 11;
                  return other.Ioctl(DriverDisableIoctl, nullptr) == 0 ? 0 : 12;
              }),
              0);
    // Disabled for every open file.
    EXPECT_EQ(dev.Ioctl(PassSysModelIoctl, &conf), -1);
    EXPECT_EQ(errno, EPERM);

    dev.Close();
    int status = host_.StopHost();
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << Stderr();
    EXPECT_FALSE(root_.Exists(kDevice));
    EXPECT_FALSE(root_.Exists("/dev/orlo-sim"));
}

// The kernel refuses to unload a module in use, and the open file (or a
// use count a caller took with command 0x08) is what pins it: SIGTERM is
// refused with a printk and the device keeps serving; SIGINT, or a second
// SIGTERM soon after, forces the unload.
TEST_F(HostTest, AnUnloadWhileInUseIsRefusedUntilForced) {
    for (int force : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(force);
        Start();
        OrloDevice dev;
        ASSERT_TRUE(dev.Open(kDevice)) << strerror(errno);
        ASSERT_EQ(kill(host_.pid(), SIGTERM), 0);
        bool refused = false;
        for (int i = 0; i < 1000 && !refused && host_.Running(); ++i) {
            refused = Stderr().find("orlo: module in use") != std::string::npos;
            if (!refused)
                usleep(10000);
        }
        EXPECT_TRUE(refused) << Stderr();
        EXPECT_TRUE(host_.Running());
        MBConfData conf{};
        EXPECT_EQ(dev.Ioctl(PassSysModelIoctl, &conf), 0);
        const int status = host_.Stop(force);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_FALSE(root_.Exists(kDevice));
        dev.Close();
    }
}

// A request and its reply travel as one message each way; a peer whose
// request arrives in pieces (header, then the record a byte at a time) is
// still answered whole.
TEST_F(HostTest, ARequestInPiecesIsAnsweredWhole) {
    Start();
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = root_.Real(kDevice);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    OrloOpenReply opened{-1};
    ASSERT_TRUE(OrloWireReceive(fd, &opened, sizeof opened));
    EXPECT_EQ(opened.result, 0);

    MBConfData conf;
    std::memset(&conf, 0xFF, sizeof conf);
    const OrloWireRequest req{PassSysModelIoctl, 0, sizeof conf};
    ASSERT_TRUE(OrloWireSend(fd, &req, sizeof req));
    const auto* bytes = reinterpret_cast<const uint8_t*>(&conf);
    for (size_t i = 0; i < sizeof conf; ++i) {
        ASSERT_TRUE(OrloWireSend(fd, bytes + i, 1));
        if (i % 50 == 0)
            usleep(1000);
    }
    OrloWireReply reply{};
    std::vector<uint8_t> data;
    ASSERT_TRUE(
        OrloWireReceiveFrame(fd, &reply, sizeof reply, offsetof(OrloWireReply, size), &data));
    EXPECT_EQ(reply.result, 0);
    ASSERT_EQ(data.size(), sizeof conf);
    MBConfData back;
    std::memcpy(&back, data.data(), sizeof back);
    EXPECT_NE(back.SystemModel, -1);  // the word the command writes
    EXPECT_EQ(back.WBLM78Connect, -1);
    close(fd);
}

TEST_F(HostTest, PeerOfAnotherUserIsRefused) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    Start();
    // Open the path up so that the host's own peer check is what refuses.
    chmod(root_.Real(kDevice).c_str(), 0666);
    chmod(root_.path().c_str(), 0755);
    chmod(root_.Real("/dev").c_str(), 0755);
    std::string path = root_.Real(kDevice);
    int code = InChild([&path] {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            return 20;
        // The connection itself goes through; the host answers the open
        // with -EACCES and closes it.
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            return 21;
        OrloOpenReply reply{};
        if (!OrloWireReceive(fd, &reply, sizeof reply) || reply.result != -EACCES)
            return 22;
        close(fd);
        OrloDevice dev;
        if (dev.Open(kDevice))
            return 23;
        return errno == EACCES ? 0 : 24;
    });
    EXPECT_EQ(code, 0);
    // The host goes on serving its own users.
    OrloDevice dev;
    EXPECT_TRUE(dev.Open(kDevice)) << strerror(errno);
}

TEST_F(HostTest, LoadRefusedOnAnotherMakersBoard) {
    std::string profile = ReadWhole(std::string(QARN_SOURCE_DIR) + "/sim/boards/default.board");
    const std::string from = "dmi board-manufacturer MORVATH";
    size_t at = profile.find(from);
    ASSERT_NE(at, std::string::npos);
    profile.replace(at, from.size(), "dmi board-manufacturer OTHERMAKER");
    std::string file = root_.path() + "/other.board";
    std::ofstream(file) << profile;

    test::RunResult r = test::RunProgram({"orlo", "--board", file, "--fast"});
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.ExitCode(), ENODEV);
    EXPECT_NE(r.err.find("<1>Error(orlo): Can't load orlo driver!\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("<1>The mother board isn't QARN M/B.\n"), std::string::npos) << r.err;
    EXPECT_FALSE(root_.Exists(kDevice));
}

TEST(OrloDeviceOpen, FailsLikeOpenOnWhatIsNotTheDevice) {
    TestRoot root;
    root.WriteFile(kDevice, "not a device");
    OrloDevice dev;
    EXPECT_FALSE(dev.Open(kDevice));
    EXPECT_EQ(errno, ENODEV);
    EXPECT_FALSE(dev.Open("/dev/none"));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(dev.Ioctl(HardReset, nullptr), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST_F(HostTest, BadArgumentsAreRefused) {
    for (std::vector<std::string> args : {std::vector<std::string>{"isapath=x"},
                                          {"--board"},
                                          {"--bogus"},
                                          {"--board", "default", "--ports"}}) {
        args.insert(args.begin(), "orlo");
        test::RunResult r = test::RunProgram(args);
        EXPECT_EQ(r.ExitCode(), 2) << args[1];
    }
}

}  // namespace
}  // namespace qarn
