// Character devices: a driver registers its file operations under a major
// number; the host opens files on it and routes calls to those operations,
// keeping the owner's use count as the kernel does.
#pragma once

#include <sys/types.h>

#include <memory>

#include "kernel/module.h"

namespace qarn {

struct Inode {
    unsigned major = 0;
    unsigned minor = 0;
};

struct File;

struct FileOperations {
    Module* owner = nullptr;
    ssize_t (*read)(File*, char*, size_t, long long*) = nullptr;
    ssize_t (*write)(File*, const char*, size_t, long long*) = nullptr;
    int (*ioctl)(Inode*, File*, unsigned int, unsigned long) = nullptr;
    int (*open)(Inode*, File*) = nullptr;
    int (*release)(Inode*, File*) = nullptr;
};

struct File {
    const FileOperations* f_op = nullptr;
    Inode inode;
    long long f_pos = 0;
};

inline constexpr unsigned kMaxChrdev = 256;

// major 0 asks for a free one (searched from the top down); result the major
// or a negative errno (-EINVAL bad major, -EBUSY taken or none free).
int register_chrdev(unsigned major, const char* name, const FileOperations* fops);
// 0, or -EINVAL when the major is not registered under that name.
int unregister_chrdev(unsigned major, const char* name);
// Whether a driver is registered under the major.
bool chrdev_registered(unsigned major);

// One open file on a registered device. Opening raises the owner's use count
// before the driver's open runs; closing runs release and then drops it, so
// release of the last file sees a count of 1.
class OpenFile {
  public:
    // The file, or null with *err set to a negative errno (-ENODEV when no
    // such device, or the driver's open result).
    static std::unique_ptr<OpenFile> Open(unsigned major, int* err);
    ~OpenFile();
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    int Ioctl(unsigned int cmd, unsigned long arg);
    ssize_t Read(char* buf, size_t n);
    ssize_t Write(const char* buf, size_t n);

  private:
    OpenFile() = default;
    File file_;
};

}  // namespace qarn
