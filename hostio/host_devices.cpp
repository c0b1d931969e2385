/*
 * Gives the process one HostDevices object, chosen at the first Devices() call and kept until
 * ResetDevices() drops it. The choice is the fixture back-end when FixtureDevicesWanted() says so,
 * else RealDevices, which turns each method into one system call or a short run of them. The
 * choice lives in a function-local static guarded by g_choiceMutex, and later calls return the
 * same object without looking for the model again.
 */
#include "hostio/host_devices.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>

#include "common/sys_path.h"
#include "hostio/fixture_devices.h"

namespace qarn {
namespace {

// Every call goes to the host unchanged; only the paths move under QARN_ROOT.
class RealDevices : public HostDevices {
  public:
    int Stat(const std::string& path, struct stat* out) override {
        return ::stat(SysPath(path).c_str(), out);
    }
    int Open(const std::string& path, int flags) override {
        // O_CLOEXEC is added to the caller's flags so that programs this process executes do not
        // inherit the device descriptor.
        return ::open(SysPath(path).c_str(), flags | O_CLOEXEC);
    }
    int Close(int fd) override { return ::close(fd); }
    int Fstat(int fd, struct stat* out) override { return ::fstat(fd, out); }
    int Ioctl(int fd, unsigned long cmd, void* arg) override { return ::ioctl(fd, cmd, arg); }
    int IoctlValue(int fd, unsigned long cmd, unsigned long value) override {
        return ::ioctl(fd, cmd, value);
    }
    ssize_t Read(int fd, void* buf, std::size_t size, off_t offset) override {
        return ::pread(fd, buf, size, offset);
    }
    ssize_t Write(int fd, const void* buf, std::size_t size, off_t offset) override {
        return ::pwrite(fd, buf, size, offset);
    }
    int Sync(int fd) override { return ::fsync(fd); }
    int WriteScsiControl(std::string_view line) override {
        const int fd = ::open(ProcPath("/proc/scsi/scsi").c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return -1;
        const ssize_t n = ::write(fd, line.data(), line.size());
        // close may overwrite errno, so the value left by the write is put back for the caller.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return n == static_cast<ssize_t>(line.size()) ? 0 : -1;
    }
    int Umount(const std::string& mountPoint) override {
        // Flags of 0 ask for a plain unmount: a busy mount point fails with EBUSY and is neither
        // forced nor detached lazily.
        return ::umount2(SysPath(mountPoint).c_str(), 0);
    }
};

std::mutex g_choiceMutex;

// The devices chosen, made at the first use: a pass handler that reaches no
// device sets nothing up for them.
std::unique_ptr<HostDevices>& Chosen() {
    static std::unique_ptr<HostDevices> devices;
    return devices;
}

}  // namespace

HostDevices& Devices() {
    // The lock covers both the test and the creation, so two threads at their first use cannot
    // make two back-ends.
    std::lock_guard<std::mutex> lock(g_choiceMutex);
    std::unique_ptr<HostDevices>& devices = Chosen();
    if (!devices) {
        if (FixtureDevicesWanted())
            devices = MakeFixtureDevices();
        else
            devices = std::make_unique<RealDevices>();
    }
    return *devices;
}

// Destroys the current back-end, so a reference taken from Devices() earlier must not be used
// after this.
void ResetDevices() {
    std::lock_guard<std::mutex> lock(g_choiceMutex);
    Chosen().reset();
}

uint32_t DevMajor(dev_t dev) {
    return major(dev);
}
uint32_t DevMinor(dev_t dev) {
    return minor(dev);
}
dev_t MakeDev(uint32_t maj, uint32_t min) {
    return makedev(maj, min);
}

}  // namespace qarn
