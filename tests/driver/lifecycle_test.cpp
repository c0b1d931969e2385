/*
 * Loads and unloads the driver in-process over a built DMI table and checks what it leaves behind:
 * return code, printk lines, claimed ports and device major. A test picks the base-board maker
 * with SetBoardMaker, calls init_module, then looks at the region, chrdev and log state that the
 * driver shares with it. Tests that block a later step show that earlier claims are undone. The
 * last two use the file operations without loading the module.
 */
#include <cerrno>
#include <memory>

#include "driver_fixture.h"
#include "kernel/chrdev.h"
#include "kernel/iomem.h"
#include "kernel/region.h"
#include "sim/dmi_image.h"

namespace qarn {
namespace {

// Lines are compared whole: this one has no trailing space, so it can't match the no-monitor line
// below, which starts alike but ends in one.
constexpr const char* kCantLoad = "<1>Error(orlo): Can't load orlo driver!";
// What the load prints over a table with only a base board: no monitor, and
// the model detection's look-up of the missing system structure.
const std::vector<std::string> kNoMonitorLines = {
    "<1>Error(orlo): Can't load orlo driver! ",
    "<1>The mother board doesn't have monitoring chip. ",
    "<1>Error #7(GetDmiString): Can't Find DMI Data! ",
    // No monitor type, so no watchdog variant to set up or disarm.
    "<1>orlo driver can't deal with this WLM78Connect 0 in ASR_Init.",
    "<1>orlo driver can't deal with this WLM78Connect 0 in ASR_Disable.",
};

// The driver over a BIOS area whose DMI table names a base-board maker.
class LifecycleTest : public DriverTest {
  protected:
    // The backend is detached while memory_ still exists; the fixture's members are destroyed only
    // after TearDown.
    void TearDown() override {
        SetMemoryBackend(nullptr);
        DriverTest::TearDown();
    }
    // memory_ owns the image behind the backend, and a further call replaces it, so one test can
    // go through several makers.
    void SetBoardMaker(const std::string& maker) {
        sim::DmiImage image;
        image.AddBiosInfo("MORVATH", "1.0");
        image.AddBaseBoard(maker, "B1");
        sim::DmiImageBytes built = image.Build();
        memory_ = std::make_unique<BlockMemory>(built.base, built.bytes);
        SetMemoryBackend(memory_.get());
    }
    bool HasLine(const std::string& line) {
        for (const std::string& l : log_.Lines())
            if (l == line)
                return true;
        return false;
    }

    std::unique_ptr<BlockMemory> memory_;
};

struct MakerCase {
    const char* maker;
    int result;
};

TEST_F(LifecycleTest, LoadsOnlyOnTheSupportedMakersBoards) {
    // The maker is matched as a case-sensitive prefix: MORVATHX loads, while MORVAT is one letter
    // short and morvath differs in case.
    const MakerCase cases[] = {
        {"MORVATH", 0},       {"MORVATH Corp.", 0}, {"MORVATHX", 0}, {"MORVAT", -ENODEV},
        {"morvath", -ENODEV}, {"OTHER", -ENODEV},   {"", -ENODEV},
    };
    for (const MakerCase& c : cases) {
        // Reset and cleared for each case, so HasLine can't find a line left by the maker before.
        ResetModuleState();
        log_.Clear();
        SetBoardMaker(c.maker);
        EXPECT_EQ(init_module(), c.result) << c.maker;
        if (c.result == 0) {
            EXPECT_GT(orlo_major, 0) << c.maker;
            cleanup_module();
        } else {
            EXPECT_TRUE(HasLine(kCantLoad)) << c.maker;
            EXPECT_TRUE(HasLine("<1>The mother board isn't QARN M/B.")) << c.maker;
            EXPECT_TRUE(ClaimedRegions().empty()) << c.maker;
            EXPECT_EQ(orlo_major, 0) << c.maker;
        }
    }
}

TEST_F(LifecycleTest, LoadWithoutDmiTableIsRefused) {
    // SetBoardMaker wasn't called, so there is no table to read; the load fails just as it does
    // for a wrong maker.
    EXPECT_EQ(init_module(), -ENODEV);
    EXPECT_TRUE(HasLine(kCantLoad));
    EXPECT_TRUE(HasLine("<1>The mother board isn't QARN M/B."));
    EXPECT_TRUE(ClaimedRegions().empty());
}

TEST_F(LifecycleTest, LoadRunsItsStepsInOrderAndRegistersTheDevice) {
    SetBoardMaker("MORVATH");
    ASSERT_EQ(init_module(), 0);
    std::vector<PortRegion> regions = ClaimedRegions();
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].start, 0x295u);
    EXPECT_EQ(regions[0].n, 2u);
    EXPECT_EQ(regions[0].name, "orlo");
    EXPECT_TRUE(chrdev_registered(orlo_major));
    // The empty bus has no board monitor and the table names no model; the
    // load goes on.
    EXPECT_EQ(log_.Lines(), kNoMonitorLines);

    // Unload: device and ports are given back.
    cleanup_module();
    EXPECT_FALSE(chrdev_registered(orlo_major));
    EXPECT_TRUE(ClaimedRegions().empty());
}

TEST_F(LifecycleTest, PortsHeldByAnotherDriverRefuseTheLoad) {
    SetBoardMaker("MORVATH");
    // The driver wants two ports from 0x295, so holding 0x296 alone is enough to overlap; the
    // message still names the start of the range.
    ASSERT_TRUE(request_region(0x296, 1, "other"));
    EXPECT_EQ(init_module(), -EBUSY);
    EXPECT_EQ(log_.Lines(),
              (std::vector<std::string>{kCantLoad, "<1>orlo driver can't get I/O address 0x295."}));
    EXPECT_EQ(orlo_major, 0);
    ASSERT_EQ(ClaimedRegions().size(), 1u);
    EXPECT_EQ(ClaimedRegions()[0].name, "other");
    release_region(0x296, 1);
}

TEST_F(LifecycleTest, NoFreeMajorReleasesThePorts) {
    SetBoardMaker("MORVATH");
    // Static, so the registered pointer stays valid even if a failed ASSERT leaves the test before
    // the unregister loop.
    static const FileOperations other = {};
    for (unsigned m = 1; m < kMaxChrdev; ++m) ASSERT_EQ(register_chrdev(m, "other", &other), 0);
    EXPECT_EQ(init_module(), -EBUSY);
    // The no-monitor lines come first because detection runs before the major is asked for. The
    // ports are already held by then, so the refusal has to release them.
    std::vector<std::string> expected = kNoMonitorLines;
    expected.insert(expected.end(), {kCantLoad, "<1>orlo driver can't get major number."});
    EXPECT_EQ(log_.Lines(), expected);
    EXPECT_TRUE(ClaimedRegions().empty());
    for (unsigned m = 1; m < kMaxChrdev; ++m) unregister_chrdev(m, "other");
}

// Each close drops the use count by one; only the last one reaches zero.
TEST_F(LifecycleTest, EachCloseDropsTheUseCountByOne) {
    // Major 0 asks for a free number. Registering orlo_fops directly goes round init_module, so no
    // board is needed.
    int major = register_chrdev(0, kOrloName, &orlo_fops);
    ASSERT_GT(major, 0);
    int err = 0;
    auto first = OpenFile::Open(major, &err);
    auto second = OpenFile::Open(major, &err);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(mod_use_count(&orlo_module), 2);

    first.reset();
    EXPECT_EQ(mod_use_count(&orlo_module), 1);
    second.reset();
    EXPECT_EQ(mod_use_count(&orlo_module), 0);
    EXPECT_EQ(unregister_chrdev(major, kOrloName), 0);
}

TEST_F(LifecycleTest, ReadsAndWritesOfAnyLengthReturnZero) {
    char buf[64] = {};
    long long pos = 0;
    // The result is 0 rather than the length asked for, even with a null file.
    for (size_t n : {size_t{0}, size_t{1}, sizeof buf}) {
        EXPECT_EQ(orlo_read(nullptr, buf, n, &pos), 0);
        EXPECT_EQ(orlo_write(nullptr, buf, n, &pos), 0);
    }
    EXPECT_EQ(orlo_open(nullptr, nullptr), 0);
}

}  // namespace
}  // namespace qarn
