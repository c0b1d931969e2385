/*
 * Keeps a table of drivers by major number and opens files on them. OpenFile::Open looks the major
 * up once and stores the operations pointer in the file, so later calls go straight to the driver
 * without the table. g_chrdevMutex guards the table, while g_closeMutex guards the changes this
 * code makes to an owner's use count.
 */
#include "kernel/chrdev.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

namespace qarn {

namespace {

// A null fops marks the slot as free. Only the pointer is kept, so the operations must outlive the
// registration and every file opened through it.
struct ChrdevSlot {
    std::string name;
    const FileOperations* fops = nullptr;
};

std::mutex g_chrdevMutex;
ChrdevSlot g_chrdevs[kMaxChrdev];
// A release and the drop of the count after it run as one step, so that of
// two files closed together exactly one sees itself as the last.
std::mutex g_closeMutex;

}  // namespace

int register_chrdev(unsigned major, const char* name, const FileOperations* fops) {
    std::lock_guard lock(g_chrdevMutex);
    if (!fops)
        return -EINVAL;
    if (major == 0) {
        // Tries 255 down to 1; slot 0 is never handed out, since 0 is the request for a free
        // major.
        for (unsigned m = kMaxChrdev - 1; m > 0; --m) {
            if (!g_chrdevs[m].fops) {
                g_chrdevs[m] = {name ? name : "", fops};
                return static_cast<int>(m);
            }
        }
        return -EBUSY;
    }
    if (major >= kMaxChrdev)
        return -EINVAL;
    // Registering the same operations again is allowed and replaces the name.
    if (g_chrdevs[major].fops && g_chrdevs[major].fops != fops)
        return -EBUSY;
    g_chrdevs[major] = {name ? name : "", fops};
    return 0;
}

int unregister_chrdev(unsigned major, const char* name) {
    std::lock_guard lock(g_chrdevMutex);
    if (major == 0 || major >= kMaxChrdev || !g_chrdevs[major].fops || !name ||
        g_chrdevs[major].name != name)
        return -EINVAL;
    g_chrdevs[major] = {};
    return 0;
}

bool chrdev_registered(unsigned major) {
    std::lock_guard lock(g_chrdevMutex);
    return major < kMaxChrdev && g_chrdevs[major].fops != nullptr;
}

std::unique_ptr<OpenFile> OpenFile::Open(unsigned major, int* err) {
    const FileOperations* fops = nullptr;
    {
        // Held for the lookup only, so a driver's open may itself register or unregister a device
        // without deadlock.
        std::lock_guard lock(g_chrdevMutex);
        if (major < kMaxChrdev)
            fops = g_chrdevs[major].fops;
    }
    if (!fops) {
        *err = -ENODEV;
        return nullptr;
    }
    std::unique_ptr<OpenFile> f(new OpenFile);
    f->file_.f_op = fops;
    f->file_.inode.major = major;
    if (fops->owner) {
        std::lock_guard lock(g_closeMutex);
        mod_inc_use_count(fops->owner);
    }
    if (fops->open) {
        int rc = fops->open(&f->file_.inode, &f->file_);
        if (rc < 0) {
            if (fops->owner) {
                std::lock_guard lock(g_closeMutex);
                mod_dec_use_count(fops->owner);
            }
            // With f_op null the destructor returns at once; otherwise it would call release for a
            // failed open and drop the count a second time.
            f->file_.f_op = nullptr;
            *err = rc;
            return nullptr;
        }
    }
    *err = 0;
    return f;
}

OpenFile::~OpenFile() {
    const FileOperations* fops = file_.f_op;
    if (!fops)
        return;
    // The driver's release runs under this lock, so it must not close another OpenFile or open one
    // on a device with an owner: the mutex is not recursive.
    std::lock_guard lock(g_closeMutex);
    if (fops->release)
        fops->release(&file_.inode, &file_);
    if (fops->owner)
        mod_dec_use_count(fops->owner);
}

int OpenFile::Ioctl(unsigned int cmd, unsigned long arg) {
    if (!file_.f_op->ioctl)
        return -ENOTTY;
    return file_.f_op->ioctl(&file_.inode, &file_, cmd, arg);
}

ssize_t OpenFile::Read(char* buf, size_t n) {
    if (!file_.f_op->read)
        return -EINVAL;
    // The driver gets the address of f_pos and moves the position itself; reads and writes share
    // it.
    return file_.f_op->read(&file_, buf, n, &file_.f_pos);
}

ssize_t OpenFile::Write(const char* buf, size_t n) {
    if (!file_.f_op->write)
        return -EINVAL;
    return file_.f_op->write(&file_, buf, n, &file_.f_pos);
}

}  // namespace qarn
