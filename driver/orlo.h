// The module orlo: its state, its load and unload, and the entry points of
// /dev/orlo. Everything runs in the context of the loading process or of a
// caller of the device; there is no thread, timer or interrupt.
#pragma once

#include <atomic>
#include <cstdint>

#include "abi/orlo_ioctl.h"
#include "kernel/chrdev.h"
#include "kernel/module.h"
#include "kernel/sched.h"
#include "kernel/semaphore.h"

namespace qarn::orlo {

inline constexpr int32_t kNoValue = 9999;  // a count or identifier with no value

// --- module-wide state ---
extern int32_t orlo_major;     // 0 asks for a dynamic major; then the one assigned
extern int32_t LM78_BasePort;  // board monitor index port; the data port follows
extern int32_t DriverDisable;  // 1 after the driver-disable command, until reload
extern int32_t isapath;        // module parameter: 1 ISA, 0 SMBus, -1 probe decides
extern int32_t QTASR;          // 1: the watchdog timer reset does nothing
extern WaitQueue TimerWQ;
extern MBConfData g_MBConf;  // the driver's hardware configuration record
extern Module orlo_module;
extern const FileOperations orlo_fops;

inline constexpr int kOrloPortCount = 2;
inline constexpr const char* kOrloName = "orlo";

// Locks. ClearChassis_Semaphore and SCABP_Semaphore are taken before
// LM78_Semaphore, never after; nothing else is taken under LM78_Semaphore.
extern Semaphore LM78_Semaphore;
extern Semaphore CheckChassis_Semaphore;
extern Semaphore ClearChassis_Semaphore;
extern Semaphore SCABP_Semaphore;
// Two try-lock bits: a command that finds its bit set fails with -EBUSY.
extern BitWord CommonSemaphore;
inline constexpr int kAsrEnablingBit = 1;
inline constexpr int kAsrDisablingBit = 2;

// Puts every piece of module state back to its value before the first load,
// as a fresh module image would have it. The host loads once; tests load
// many times in one process.
void ResetModuleState();

// --- life cycle ---
int init_module();
void cleanup_module();

// --- device entry points ---
int orlo_open(Inode* inode, File* file);
int orlo_release(Inode* inode, File* file);
ssize_t orlo_read(File* file, char* buf, size_t count, long long* pos);
ssize_t orlo_write(File* file, const char* buf, size_t count, long long* pos);
int orlo_ioctl(Inode* inode, File* file, unsigned int cmd, unsigned long arg);

// Words of g_MBConf that commands write while other commands read them
// without the bus lock (LM78ChassisIntrusionExist, ASRTimeOut,
// PowerModuleConnect, and every word a copy-out reads): each access is one
// relaxed atomic access, so a reader sees an old or a new value, never a race.
inline int32_t LoadConfWord(int32_t& word) {
    return std::atomic_ref<int32_t>(word).load(std::memory_order_relaxed);
}
inline void StoreConfWord(int32_t& word, int32_t value) {
    std::atomic_ref<int32_t>(word).store(value, std::memory_order_relaxed);
}
// Word n (0-36) of g_MBConf.
inline int32_t& ConfWordAt(int word) {
    return *reinterpret_cast<int32_t*>(reinterpret_cast<unsigned char*>(&g_MBConf) + word * 4);
}

// --- helpers ---
void reset_usage();
void block_sleep_tick(int32_t ticks);
int32_t Check_QARN_MB();

}  // namespace qarn::orlo
