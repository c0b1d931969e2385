/*
 * Tests the free functions of the user build, such as DmiOpen, GetDmiString and DmiClose, against
 * a /dev/mem file under a test root. WriteDevMem puts a board image into that file, DmiOpen takes
 * it in, and the getters answer from it until DmiClose. The functions share one reader, reached
 * through UserDmi(), so a test that opens it also has to close it. Messages are caught by log_ and
 * compared in order.
 */
#include "hostio/dmi_user.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "sim/dmi_image.h"
#include "tests/support/sys_log_capture.h"
#include "tests/support/test_root.h"

namespace qarn {
namespace {

using sim::DmiImage;

class DmiUserTest : public ::testing::Test {
  protected:
    // The board's BIOS area as the fixture /dev/mem of the test root.
    void WriteDevMem(const DmiImage& dmi) { ASSERT_TRUE(dmi.WriteMemFile(root_.Real("/dev/mem"))); }
    static DmiImage Board() {
        DmiImage dmi;
        dmi.AddBiosInfo("MORVATH", "QB62.1.07");
        dmi.AddSystemInfo("MORVATH", "Bristan-N", "1.0", "BN21-000417");
        dmi.AddBaseBoard("MORVATH", "QB-62");
        dmi.AddProcessor("CPU1", "Xeon", 2400, sim::kDmiCpuPopulatedEnabled);
        dmi.AddProcessor("CPU2", "Xeon", 2400, sim::kDmiCpuEmpty);
        dmi.AddMemoryController(6);
        dmi.AddMemoryModule("DIMM0", DmiImage::MemorySizeCode(256));
        dmi.AddSlot("PCI1", 6, 4);
        return dmi;
    }
    std::vector<std::string> DmiMessages() const {
        std::vector<std::string> texts;
        for (const test::LoggedMessage& m : log_.Messages()) {
            // Checked on each collected message, so a text logged under another identity fails the
            // test even if its wording is right.
            EXPECT_EQ(m.identity, "dmi");
            texts.push_back(m.text);
        }
        return texts;
    }

    test::TestRoot root_;
    test::SysLogCapture log_;
};

TEST_F(DmiUserTest, ReadsTheTableFromDevMem) {
    WriteDevMem(Board());
    const int32_t fd = DmiOpen();
    ASSERT_GE(fd, 0);
    char text[kDmiTextSize];
    ASSERT_EQ(GetDmiString(text, 1, 5), 0);
    EXPECT_STREQ(text, "Bristan-N");
    ASSERT_EQ(GetDmiString(text, 2, 4), 0);
    EXPECT_STREQ(text, "MORVATH");
    EXPECT_EQ(DetectCPUConut(), 2);
    // Two processor structures are counted, but the second socket is empty, so one remains as
    // populated.
    EXPECT_EQ(UserDmi().CurrentCpuNum, 1);
    ASSERT_EQ(DetectMemoryModule(text, sizeof text), 0);
    EXPECT_STREQ(text, R"(Controller: 64-bit ECC\\nDIMM0: 256M)");
    ASSERT_EQ(DetectCPUModule(0, text, sizeof text), 0);
    EXPECT_STREQ(text, "CPU 1: Xeon (2400MHz)");
    ASSERT_EQ(DetectPCIBus(text, sizeof text), 0);
    EXPECT_STREQ(text, "PCI1: 64 bit, In use");
    EXPECT_TRUE(DmiMessages().empty());

    // Closing frees the copy and the descriptor; the getters fail until the next open.
    DmiClose();
    // The result of DmiOpen is a real descriptor, so asking the system about it shows that it was
    // closed.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(GetDmiString(text, 1, 5), -1);
    // This is the text of the last successful call; the failed getter did not touch it.
    EXPECT_STREQ(text, "PCI1: 64 bit, In use");
    EXPECT_TRUE(DmiMessages().empty());
}

TEST_F(DmiUserTest, FailuresAreLoggedAsDmi) {
    // No /dev/mem under the root.
    EXPECT_EQ(DmiOpen(), -1);
    // A file that ends before the F segment.
    root_.WriteFile("/dev/mem", std::string(4096, '\0'));
    // The file opens, but the read at 0xF0000 lies past its 4096 bytes. That gives message #14,
    // the same as for a missing anchor, while a file that cannot be opened gives #13.
    EXPECT_EQ(DmiOpen(), -1);
    // A BIOS area without the anchor.
    DmiImage noAnchor = Board();
    noAnchor.SetAnchorPresent(false);
    WriteDevMem(noAnchor);
    EXPECT_EQ(DmiOpen(), -1);
    // A getter failure while open.
    WriteDevMem(Board());
    // The three failed opens need no DmiClose before the next attempt.
    ASSERT_GE(DmiOpen(), 0);
    char text[kDmiTextSize] = "kept";
    EXPECT_EQ(GetDmiString(text, 3, 4), -1);  // no chassis structure
    EXPECT_STREQ(text, "kept");
    DmiClose();

    const std::vector<std::string> expected = {
        "Error #13(DmiOpen): Open Mem Device Fail! \n",
        "Error #14(DmiOpen): Can't find DMI Data! \n",
        "Error #14(DmiOpen): Can't find DMI Data! \n",
        "Error #7(GetDmiString): Can't Find DMI Data! \n",
    };
    EXPECT_EQ(DmiMessages(), expected);
}

}  // namespace
}  // namespace qarn
