/*
 * Drives the kernel-style calls from ordinary user-space tests: user copies, port regions, port
 * and memory access, logging, bit operations, character devices and timed sleeps. Back ends, the
 * system clock and the registered user buffer are shared state, so a test that installs one takes
 * it away again before its local object dies. The device tests open files on a module and record,
 * from inside release, the use count seen at that moment. Those records are globals that are not
 * cleared, so each vector is filled by one test alone.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "kernel/chrdev.h"
#include "kernel/iomem.h"
#include "kernel/port_io.h"
#include "kernel/printk.h"
#include "kernel/region.h"
#include "kernel/sched.h"
#include "kernel/semaphore.h"
#include "kernel/uaccess.h"

namespace qarn {
namespace {

TEST(UserCopies, FaultOnNullShortOrOutsideBuffers) {
    // The caller owns the middle 8 bytes of a larger block.
    unsigned char block[16] = {};
    // Both neighbours of the 8 bytes are still valid memory, so user - 1 or a run past the end can
    // only be refused by the range check, not by a crash.
    unsigned char* user = block + 4;
    unsigned char local[8] = {};
    UserSpaceScope scope(user, 8);
    struct Case {
        const char* what;
        const void* addr;
        unsigned long n;
        bool ok;
    };
    const Case cases[] = {
        {"whole buffer", user, 8, true},           {"tail", user + 6, 2, true},
        {"empty at end", user + 8, 0, true},       {"null", nullptr, 4, false},
        {"null, no bytes", nullptr, 0, false},     {"runs past the end", user + 6, 4, false},
        {"before the buffer", user - 1, 2, false}, {"driver memory", local, 4, false},
    };
    for (const Case& c : cases) {
        // The result is the number of bytes not copied. A range that only partly fits counts as a
        // full fault: 4 bytes from user + 6 give 4, not 2.
        EXPECT_EQ(copy_from_user(local, c.addr, c.n), c.ok ? 0ul : c.n) << c.what;
        EXPECT_EQ(copy_to_user(const_cast<void*>(c.addr), local, c.n), c.ok ? 0ul : c.n) << c.what;
    }
    int32_t word = 0;
    // Four bytes from user + 4 end exactly at the buffer's end; from user + 5 the last byte lies
    // outside, so the whole word faults.
    EXPECT_EQ(get_user(word, reinterpret_cast<int32_t*>(user + 4)), 0);
    EXPECT_EQ(get_user(word, reinterpret_cast<int32_t*>(user + 5)), -EFAULT);
    EXPECT_EQ(put_user(int32_t{9}, reinterpret_cast<int32_t*>(user + 6)), -EFAULT);
}

TEST(UserCopies, NoRegisteredCallerMeansEveryAddressFaults) {
    unsigned char buf[4] = {};
    int32_t word = 0;
    EXPECT_EQ(get_user(word, reinterpret_cast<int32_t*>(buf)), -EFAULT);
    {
        // The registration lasts as long as this object, so the same address faults before the
        // block, works inside it and faults again after it.
        UserSpaceScope scope(buf, sizeof buf);
        EXPECT_EQ(get_user(word, reinterpret_cast<int32_t*>(buf)), 0);
    }
    EXPECT_EQ(get_user(word, reinterpret_cast<int32_t*>(buf)), -EFAULT);
}

TEST(PortRegions, OverlapsAreRefusedAndReleaseFreesThem) {
    ASSERT_TRUE(request_region(0x7100, 2, "first"));
    // The region holds 0x7100 and 0x7101. Two ports from 0x70FF reach 0x7100 and clash, while two
    // from 0x70FE stop at 0x70FF and two from 0x7102 start just behind it.
    EXPECT_EQ(check_region(0x7100, 2), -EBUSY);
    EXPECT_EQ(check_region(0x70FF, 2), -EBUSY);
    EXPECT_EQ(check_region(0x7101, 1), -EBUSY);
    EXPECT_EQ(check_region(0x7102, 2), 0);
    EXPECT_EQ(check_region(0x70FE, 2), 0);
    // A refused request must claim nothing: had it kept 0x7101, the check after the release would
    // still report busy.
    EXPECT_FALSE(request_region(0x7101, 4, "second"));
    release_region(0x7100, 2);
    EXPECT_EQ(check_region(0x7100, 2), 0);
}

// Only byte accesses are overridden, so the wide ones have to be built from them. A port nobody
// wrote reads 0, because the map creates the entry.
struct FakeBus : PortBackend {
    std::map<uint16_t, uint8_t> ports;
    std::vector<uint16_t> order;
    uint8_t Inb(uint16_t port) override {
        order.push_back(port);
        return ports[port];
    }
    void Outb(uint16_t port, uint8_t value) override {
        order.push_back(port);
        ports[port] = value;
    }
};

TEST(PortIo, EmptyBusReadsFFAndWideAccessesAreLittleEndian) {
    SetPortBackend(nullptr);
    EXPECT_EQ(inb(0x295), 0xFF);
    EXPECT_EQ(inl(0xE800), 0xFFFFFFFFu);

    FakeBus bus;
    SetPortBackend(&bus);
    // The value comes before the port. The bytes 44, 33, 22, 11 land in 0x100 to 0x103, so the
    // word at 0x102 is 0x22 low and 0x11 high, 0x1122.
    outl(0x11223344, 0x100);
    EXPECT_EQ(bus.ports[0x100], 0x44);
    EXPECT_EQ(bus.ports[0x103], 0x11);
    EXPECT_EQ(inw(0x102), 0x1122);
    outb(0x27, 0x295);
    EXPECT_EQ(inb(0x295), 0x27);
    SetPortBackend(nullptr);
}

TEST(IoRemap, MapsOnlyRangesTheBackendHolds) {
    EXPECT_EQ(ioremap(0xF0000, 16), nullptr);
    // The block covers 0xF0000 to 0xFFFFF. From 0xFFFF0, 16 bytes end on its last byte and 17 pass
    // it by one; 0xEFFFF starts one byte too early.
    BlockMemory bios(0xF0000, std::vector<uint8_t>(0x10000, 0x5A));
    SetMemoryBackend(&bios);
    auto* p = static_cast<uint8_t*>(ioremap(0xFFFF0, 16));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[15], 0x5A);
    EXPECT_EQ(ioremap(0xFFFF0, 17), nullptr);
    EXPECT_EQ(ioremap(0xEFFFF, 2), nullptr);
    SetMemoryBackend(nullptr);
}

TEST(Printk, CaptureKeepsPriorityPrefixAndSplitsLines) {
    PrintkCapture capture;
    printk("<1>first %d\n", 1);
    printk("<1>second");
    // The newline is not kept in the line, and text without one still counts as a line.
    EXPECT_EQ(capture.Lines(), (std::vector<std::string>{"<1>first 1", "<1>second"}));
}

TEST(AtomicBits, TestAndSetReportsThePreviousState) {
    BitWord word{0};
    EXPECT_EQ(test_and_set_bit(1, &word), 0);
    EXPECT_EQ(test_and_set_bit(1, &word), 1);
    // The result speaks of the bit asked for alone: bit 1 is set here, yet bit 2 still reports 0.
    EXPECT_EQ(test_and_set_bit(2, &word), 0);
    clear_bit(1, &word);
    EXPECT_EQ(test_bit(1, &word), 0);
    EXPECT_EQ(test_bit(2, &word), 1);
    Semaphore sem(1);
    // Here 0 means the semaphore was taken and 1 that it was not, the reverse of a try-lock
    // returning bool.
    EXPECT_EQ(down_trylock(&sem), 0);
    EXPECT_EQ(down_trylock(&sem), 1);
    up(&sem);
    EXPECT_EQ(down_trylock(&sem), 0);
}

// A device whose release records the owner's count it saw.
Module g_testModule{"test"};
std::vector<int> g_releaseCounts;
int TestRelease(Inode*, File*) {
    g_releaseCounts.push_back(mod_use_count(&g_testModule));
    return 0;
}
int FailingOpen(Inode*, File*) {
    return -EIO;
}

TEST(Chrdev, DynamicMajorAndUseCountAroundOpenAndRelease) {
    static const FileOperations fops = {&g_testModule, nullptr, nullptr,
                                        nullptr,       nullptr, TestRelease};
    // Major 0 asks for a free number, which is the return value; a fixed major returns 0 on
    // success.
    int major = register_chrdev(0, "test", &fops);
    ASSERT_GT(major, 0);
    EXPECT_LT(major, 256);
    int err = 0;
    {
        auto a = OpenFile::Open(major, &err);
        ASSERT_TRUE(a) << err;
        auto b = OpenFile::Open(major, &err);
        ASSERT_TRUE(b);
        EXPECT_EQ(mod_use_count(&g_testModule), 2);
        // The table has no handler except release, so an ioctl ends in -ENOTTY.
        EXPECT_EQ(a->Ioctl(1, 0), -ENOTTY);
    }
    // Release runs before the count drops: the last one sees 1.
    EXPECT_EQ(g_releaseCounts, (std::vector<int>{2, 1}));
    EXPECT_EQ(mod_use_count(&g_testModule), 0);

    // The name must match too; the failed call leaves the device registered for the next one to
    // remove.
    EXPECT_EQ(unregister_chrdev(major, "other"), -EINVAL);
    EXPECT_EQ(unregister_chrdev(major, "test"), 0);
    EXPECT_EQ(OpenFile::Open(major, &err), nullptr);
    EXPECT_EQ(err, -ENODEV);
}

TEST(Chrdev, FailedOpenLeavesNoCountAndFixedMajorsCanClash) {
    static const FileOperations fops = {&g_testModule, nullptr,     nullptr,
                                        nullptr,       FailingOpen, nullptr};
    static const FileOperations other = {};
    ASSERT_EQ(register_chrdev(201, "fixed", &fops), 0);
    EXPECT_EQ(register_chrdev(201, "clash", &other), -EBUSY);
    EXPECT_EQ(register_chrdev(300, "big", &other), -EINVAL);
    int err = 0;
    // The driver's own error reaches the caller through err, and the count taken for the open is
    // given back.
    EXPECT_EQ(OpenFile::Open(201, &err), nullptr);
    EXPECT_EQ(err, -EIO);
    EXPECT_EQ(mod_use_count(&g_testModule), 0);
    EXPECT_EQ(unregister_chrdev(201, "fixed"), 0);
}

}  // namespace
}  // namespace qarn

namespace qarn {
namespace {

TEST(Sleeps, TimedSleepAdvancesVirtualTicksWithoutWaiting) {
    Clock clock(Clock::Mode::kVirtual);
    SetSystemClock(&clock);
    WaitQueue queue;
    unsigned long before = jiffies();
    // The 0 returned is the time left, since the sleep ran its full length.
    EXPECT_EQ(sleep_on_timeout(&queue, 50), 0);
    EXPECT_EQ(jiffies() - before, 50u);
    EXPECT_EQ(sleep_on_timeout(&queue, 0), 0);
    EXPECT_EQ(jiffies() - before, 50u);
    SetSystemClock(nullptr);
}

}  // namespace
}  // namespace qarn

namespace qarn {
namespace {

Module g_closeModule{"close"};
std::mutex g_closeSeenMutex;
std::vector<int> g_closeSeen;
std::promise<void>* g_firstInRelease = nullptr;
std::shared_future<void> g_firstMayGo;

int HoldingRelease(Inode*, File*) {
    // Read before the wait below, so it is the count on entry to release.
    int seen = mod_use_count(&g_closeModule);
    bool first;
    {
        // One lock covers the test and the push, so only one release can be first. It is dropped
        // before the wait, so it cannot be what holds the second release back.
        std::lock_guard lock(g_closeSeenMutex);
        first = g_closeSeen.empty();
        g_closeSeen.push_back(seen);
    }
    if (first) {
        g_firstInRelease->set_value();
        g_firstMayGo.wait();
    }
    return 0;
}

// Two files closed at once: exactly one release sees itself as the last, as
// the driver's "last close disarms the watchdog" needs.
TEST(Chrdev, OfTwoFilesClosedTogetherExactlyOneIsTheLast) {
    static const FileOperations fops = {&g_closeModule, nullptr, nullptr,
                                        nullptr,        nullptr, HoldingRelease};
    int major = register_chrdev(0, "close", &fops);
    ASSERT_GT(major, 0);
    int err = 0;
    auto a = OpenFile::Open(major, &err);
    auto b = OpenFile::Open(major, &err);
    ASSERT_TRUE(a && b);

    std::promise<void> inRelease;
    std::promise<void> go;
    g_firstInRelease = &inRelease;
    g_firstMayGo = go.get_future().share();
    // Closing runs release in the calling thread, and the first release blocks until go is set, so
    // the test needs separate threads.
    std::thread closeA([&] { a.reset(); });
    // The second close starts only once the first is known to be inside release.
    inRelease.get_future().wait();
    std::thread closeB([&] { b.reset(); });
    // Give the second close every chance to overtake the first; the result
    // must not depend on whether it tried.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    go.set_value();
    closeA.join();
    closeB.join();

    // If the second release could run while the first still held its count, both would see 2 and
    // neither would be the last.
    EXPECT_EQ(g_closeSeen, (std::vector<int>{2, 1}));
    EXPECT_EQ(mod_use_count(&g_closeModule), 0);
    EXPECT_EQ(unregister_chrdev(major, "close"), 0);
}

}  // namespace
}  // namespace qarn
