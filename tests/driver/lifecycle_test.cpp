#include <cerrno>

#include "driver_fixture.h"
#include "kernel/chrdev.h"
#include "kernel/region.h"

namespace qarn {
namespace {

using LifecycleTest = DriverTest;

TEST_F(LifecycleTest, LoadWithoutTheMakersDmiIsRefusedAndClaimsNothing) {
    // No DMI table behind the BIOS area at all.
    EXPECT_EQ(init_module(), -ENODEV);
    EXPECT_EQ(log_.Lines(), (std::vector<std::string>{"<1>Error(orlo): Can't load orlo driver!",
                                                      "<1>The mother board isn't QARN M/B."}));
    EXPECT_TRUE(ClaimedRegions().empty());
    EXPECT_EQ(orlo_major, 0);
    EXPECT_EQ(SeamCount("smb_main"), 0);
}

// Only the last close disarms: while another file is open, a program's
// watchdog stays armed.
TEST_F(LifecycleTest, LastCloseDisarmsTheWatchdogAnEarlierOneDoesNot) {
    int major = register_chrdev(0, kOrloName, &orlo_fops);
    ASSERT_GT(major, 0);
    int err = 0;
    auto first = OpenFile::Open(major, &err);
    auto second = OpenFile::Open(major, &err);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(mod_use_count(&orlo_module), 2);

    first.reset();
    EXPECT_EQ(SeamCount("ASR_Disable"), 0);
    second.reset();
    EXPECT_EQ(SeamCount("ASR_Disable"), 1);
    EXPECT_EQ(mod_use_count(&orlo_module), 0);
    EXPECT_EQ(unregister_chrdev(major, kOrloName), 0);
}

TEST_F(LifecycleTest, ReadsAndWritesOfAnyLengthReturnZero) {
    char buf[64] = {};
    long long pos = 0;
    for (size_t n : {size_t{0}, size_t{1}, sizeof buf}) {
        EXPECT_EQ(orlo_read(nullptr, buf, n, &pos), 0);
        EXPECT_EQ(orlo_write(nullptr, buf, n, &pos), 0);
    }
    EXPECT_EQ(orlo_open(nullptr, nullptr), 0);
}

}  // namespace
}  // namespace qarn
