// The host's block devices as the RAID monitor and the disk services reach
// them: md array nodes, SCSI disk nodes (and their partitions), the SCSI
// layer's control file and unmounting. One interface, two back-ends: the real
// one passes every call through to the host; the fixture one (used when
// $QARN_ROOT/hostio/model exists) answers from a model of the md driver and
// the SCSI layer kept in that file, so several processes share it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace qarn {

class HostDevices {
  public:
    virtual ~HostDevices() = default;

    // Paths are logical ("/dev/md0"); both back-ends map them under QARN_ROOT.
    // Every call returns as its system call does: -1 with errno on failure.
    virtual int Stat(const std::string& path, struct stat* out) = 0;
    virtual int Open(const std::string& path, int flags) = 0;
    virtual int Close(int fd) = 0;
    virtual int Fstat(int fd, struct stat* out) = 0;
    // The record form (arg points at the command's record, or is null).
    virtual int Ioctl(int fd, unsigned long cmd, void* arg) = 0;
    // The value form (HOT_ADD_DISK, HOT_REMOVE_DISK take a device number).
    virtual int IoctlValue(int fd, unsigned long cmd, unsigned long value) = 0;
    virtual ssize_t Read(int fd, void* buf, std::size_t size, off_t offset) = 0;
    virtual ssize_t Write(int fd, const void* buf, std::size_t size, off_t offset) = 0;
    virtual int Sync(int fd) = 0;
    // Writes one control line ("scsi add-single-device 1 0 11 0") to
    // /proc/scsi/scsi; 0 or -1 with errno.
    virtual int WriteScsiControl(std::string_view line) = 0;
    // umount2 of a mount point as /proc/mounts names it, unescaped.
    virtual int Umount(const std::string& mountPoint) = 0;
};

// The back-end of this process: the fixture when its model file exists at the
// first use, else the real one.
HostDevices& Devices();
// Chooses again at the next Devices() (tests that make or remove the model).
void ResetDevices();

// An open node of Devices(), closed on every path.
class DeviceFd {
  public:
    DeviceFd() = default;
    DeviceFd(const std::string& path, int flags) : fd_(Devices().Open(path, flags)) {}
    DeviceFd(DeviceFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    DeviceFd& operator=(DeviceFd&& other) noexcept {
        if (this != &other) {
            Reset();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    DeviceFd(const DeviceFd&) = delete;
    DeviceFd& operator=(const DeviceFd&) = delete;
    ~DeviceFd() { Reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void Reset() {
        if (fd_ >= 0)
            Devices().Close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

// Device numbers as the host's stat(2) gives them.
uint32_t DevMajor(dev_t dev);
uint32_t DevMinor(dev_t dev);
dev_t MakeDev(uint32_t major, uint32_t minor);

}  // namespace qarn
