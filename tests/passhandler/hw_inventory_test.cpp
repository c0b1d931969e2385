// The hardware inventory as the X.20 table serves it: a rescan over fixture
// lspci listings, PCI id table and /proc files, the information file it
// writes, and the readers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/passhandler/pass_fixture.h"

namespace qarn::test {
namespace {

// A test lays down the host with Host and Desktop, asks .20.4.0 for a rescan, then reads a
// category's list at .20.2.<category>.0 and one device's text at .20.3.<category>.<number>.0. Each
// Get runs a new process, so a rescan's result has to outlast the process that made it. Changed
// files show up in the answers after another rescan.
class HwInventoryTest : public PassHandlerTest {
  protected:
    void SetUp() override {
        PassHandlerTest::SetUp();
        root_.MakeDir("/proc");
        root_.MakeDir("/stand-ins");
    }
    // Dumb cannot be used here because it passes no environment, and QARN_PROC is what points the
    // program at the fixture's /proc. Exit status and standard error are dropped. A failed request
    // still shows, since its empty output can never equal a StringAnswer, which holds at least the
    // OID and the type.
    std::string Get(const std::string& oid) {
        RunOptions options;
        options.env = {"QARN_PROC=" + root_.Real("/proc")};
        const std::string out = RunProgram({ProgramPath("qarn_dumb"), "-g", oid}, options).out;
        // AllMessages returns what came since its last call, so logged_ holds the messages of this
        // request alone. Check it before the next Get replaces it.
        logged_ = AllMessages();
        return out;
    }
    // A host with a host bridge, a video card lspci cannot name and a
    // network card, and the fixed devices of /proc.
    void Host(int release) {
        // Each device is a block closed by an empty line. The parts of the address and the flags
        // come back in the device's text: 00:03.0 becomes "Bus 0 Device 3 Function 0" and "IRQ 11"
        // becomes "IRQ=11".
        root_.WriteFile("/lspci.out",
                        "00:00.0 Host bridge: Intel Corporation 82845 Host Bridge (rev 04)\n"
                        "\tFlags: bus master, fast devsel, latency 0\n\n"
                        "00:02.0 VGA compatible controller: Unknown device 1002:4752 (rev 27)\n"
                        "\tFlags: bus master, medium devsel, latency 66, IRQ 10\n"
                        "\tMemory at f8000000 (32-bit, non-prefetchable) [size=16M]\n\n"
                        "00:03.0 Ethernet controller: Intel Corporation 82540EM (rev 02)\n"
                        "\tSubsystem: Intel Corporation PRO/1000 MT Desktop Adapter\n"
                        "\tFlags: bus master, 66MHz, medium devsel, latency 64, IRQ 11\n"
                        "\tMemory at febc0000 (32-bit, non-prefetchable) [size=128K]\n"
                        "\tI/O ports at c000 [size=64]\n\n");
        // The numeric listing gives the ids under the same addresses: 00:03.0 is 8086:100e, which
        // the table below names. The video card's line lacks the word "Class" that the other two
        // have, so both forms get read.
        root_.WriteFile("/lspci-n.out",
                        "00:00.0 Class 0600: 8086:1a30 (rev 04)\n"
                        "00:02.0 0300: 1002:4752 (rev 27)\n"
                        "00:03.0 Class 0200: 8086:100e (rev 02)\n");
        // The bar between maker and model turns into a space in the lists: "Intel Corp. 82540EM
        // Gigabit". The video card 1002:4752 has no row, so it is listed by its class text, "VGA
        // compatible controller".
        const std::string table =
            "# the PCI id table\n"
            "0x8086\t0x100e\t\"e1000\"\t\"Intel Corp.|82540EM Gigabit\"\n"
            "0x8086\t0x1a30\t\"ignore\"\t\"Intel Corp.|82845 Host Bridge\"\n";
        // Any other release number writes no release file, but it does not remove one left by an
        // earlier call. A test that changes the release has to unlink the file itself.
        if (release == 73)
            root_.WriteFile("/etc/redhat-release", "Red Hat Linux release 7.3 (Valhalla)\n");
        if (release == 72)
            root_.WriteFile("/etc/redhat-release", "Red Hat Linux release 7.2 (Enigma)\n");
        root_.WriteFile(release == 72 ? "/usr/share/kudzu/pcitable" : "/usr/share/hwdata/pcitable",
                        table);
        // The module name e1000 in this file's name is the one in the table's third column. The
        // description loses its quotes on the way into the card's text.
        root_.WriteFile("/stand-ins/modinfo.e1000.out",
                        "filename:       /lib/modules/k/e1000.ko\n"
                        "description:    \"Intel(R) PRO/1000 Network Driver\"\n");
        root_.WriteFile("/proc/interrupts", kInterrupts);
        root_.WriteFile("/proc/ioports", kIoPorts);
        root_.WriteFile("/proc/dma", " 2: floppy\n 4: cascade\n");
    }
    // The desktop side of the host: the X server's monitor, a mouse and a
    // keyboard in hwconf, their configuration files and their interrupts.
    void Desktop() {
        // The sections around the monitor are decoys. A reader that ignored section bounds would
        // take "Mouse0" as the identifier or the 1.0 - 2.0 of the video card as the sync range.
        root_.WriteFile("/etc/X11/XF86Config",
                        "Section \"InputDevice\"\n\tIdentifier  \"Mouse0\"\nEndSection\n\n"
                        "Section \"Monitor\"\n"
                        "\tIdentifier   \"Monitor0\"\n"
                        "\tVendorName   \"Monitor Vendor\"\n"
                        "\tModelName    \"DELL P1110\"\n"
                        "\tHorizSync    30.0 - 121.0\n"
                        "\tVertRefresh  48.0 - 160.0\n"
                        "EndSection\n\n"
                        "Section \"Device\"\n\tIdentifier  \"Videocard0\"\n"
                        "\tHorizSync    1.0 - 2.0\nEndSection\n");
        // The mouse is "Generic Wheel Mouse (PS/2)" here and "Generic - Wheel Mouse (PS/2)" in its
        // configuration file, so the dash in an answer tells which source the name came from.
        root_.WriteFile("/etc/sysconfig/hwconf",
                        "-\nclass: MOUSE\nbus: PSAUX\ndetached: 0\ndevice: psaux\n"
                        "driver: genericwheelps/2\ndesc: \"Generic Wheel Mouse (PS/2)\"\n"
                        "-\nclass: KEYBOARD\nbus: KEYBOARD\ndetached: 0\ndriver: keybdev\n"
                        "desc: \"Generic keyboard\"\n");
        root_.WriteFile("/etc/sysconfig/mouse",
                        "MOUSETYPE=\"imps2\"\nXMOUSETYPE=\"IMPS/2\"\n"
                        "FULLNAME=\"Generic - Wheel Mouse (PS/2)\"\nDEVICE=/dev/psaux\n");
        root_.WriteFile("/etc/sysconfig/keyboard", "KEYBOARDTYPE=\"pc\"\nKEYTABLE=\"us\"\n");
        // This replaces the /proc files that Host wrote, so Desktop has to be called after Host.
        // In the other order the keyboard and mouse interrupts would be lost, and with them both
        // devices.
        root_.WriteFile("/proc/interrupts", std::string(kInterrupts) + kDesktopInterrupts);
        root_.WriteFile("/proc/ioports", std::string(kIoPorts) + "0060-006f : keyboard\n");
    }
    // No keyboard or mouse line is in here, so a host without Desktop has neither interrupt. The
    // floppy line supplies the IRQ=6 of the floppy controller's text.
    static constexpr char kInterrupts[] =
        "           CPU0\n  0:   12345   IO-APIC-edge  timer\n"
        "  2:       0   XT-PIC  cascade\n"
        "  6:       3   IO-APIC-edge  floppy\n"
        "  8:       1   IO-APIC-edge  rtc\n"
        " 14:     100   IO-APIC-edge  ide0\n";
    static constexpr char kDesktopInterrupts[] =
        "  1:     915   IO-APIC-edge  keyboard\n"
        " 12:      88   IO-APIC-edge  PS/2 Mouse\n";
    // A port range is reported as its last address and its length: 03f0-03f7 gives "03f7[size=8]",
    // because 0x3f7 - 0x3f0 + 1 is 8.
    static constexpr char kIoPorts[] =
        "0000-001f : dma1\n0040-005f : timer\n0070-007f : rtc\n"
        "01f0-01f7 : ide0\n  03f0-03f7 : floppy\n";
    std::vector<LoggedMessage> logged_;
};

// A golden file that cannot be opened yields an empty string, so the comparison with the written
// information file fails instead of passing unnoticed.
std::string Golden() {
    std::ifstream in(std::string(QARN_SOURCE_DIR) +
                     "/tests/fixtures/hw_inventory/information.golden");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(HwInventoryTest, RescanWritesTheInformationFileAndTheReadersServeIt) {
    // Before any rescan the file is empty: no categories.
    EXPECT_EQ(Get(X(".20.1.0")), StringAnswer(X(".20.1.0"), ""));
    Host(73);
    Desktop();
    EXPECT_EQ(Get(X(".20.4.0")), StringAnswer(X(".20.4.0"), "Rescan successfully!"));
    EXPECT_EQ(root_.ReadFile("/etc/qarn/hw-inventory/information"), Golden());
    // The "\\n" here is a backslash and the letter n, not a line break, which keeps the whole text
    // on the third line of the answer. A backslash and a dollar sign separate the three sections:
    // the device, its driver and its resources.
    const std::string nic =
        "Location=Bus 0 Device 3 Function 0\\nDeviceType=Ethernet controller\\nDevice=Intel "
        "Corporation 82540EM (rev 02)\\nSubsystem=Intel Corporation PRO/1000 MT Desktop "
        "Adapter\\nManufature=Intel Corp.\\n\\$\\nDrivename=e1000\\nFilename=/lib/modules/k/"
        "e1000.ko\\ndescription=Intel(R) PRO/1000 Network Driver\\n\\$\\nIRQ=11\\nMemory=febc0000 "
        "(32-bit, non-prefetchable) [size=128K]\\nI/O port=c000 [size=64]";
    // List 256 holds the three lspci devices together, while list 11 holds the network card alone
    // and numbers it from 1 again. A list with nothing in it is an empty string, but a device
    // number past the end of its list answers "No such device".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {X(".20.1.0"), "3:5:7:8:9:10:11:15"},
        {X(".20.2.256.0"),
         "1$Intel Corp. 82845 Host Bridge:2$VGA compatible controller:3$Intel Corp. 82540EM "
         "Gigabit"},
        {X(".20.2.11.0"), "1$Intel Corp. 82540EM Gigabit"},
        {X(".20.2.0.0"), ""},
        {X(".20.2.19.0"), ""},
        {X(".20.3.11.1.0"), nic},
        {X(".20.3.5.1.0"),
         "DeviceType=floppy controller\\n\\$\\n\\$\\nIRQ=6\\nIO port=03f7[size=8]\\nDMA=2"},
        {X(".20.3.11.2.0"), "No such device"},
        {X(".20.3.2.1.0"), "No such device"},
        {X(".20.2.8.0"), "1$keyboard"},
        {X(".20.2.9.0"), "1$Generic - Wheel Mouse (PS/2)"},
        {X(".20.2.10.0"), "1$Monitor0"},
        {X(".20.3.10.2.0"), "No such device"},
        {X(".20.9.0"), ""},
    };
    for (const auto& [oid, text] : cases) EXPECT_EQ(Get(oid), StringAnswer(oid, text)) << oid;
}

TEST_F(HwInventoryTest, TheReleaseChoosesThePciIdTable) {
    struct Case {
        int release;
        std::string name;  // of the network card
    };
    for (const Case& c :
         {Case{72, "Intel Corp. 82540EM Gigabit"}, Case{0, "Intel Corp. 82540EM Gigabit"}}) {
        SCOPED_TRACE(c.release);
        // Host only adds files. Without these removals a release file or a table from the previous
        // case would still be there, and the card could get its name from the wrong one.
        unlink(root_.Real("/etc/redhat-release").c_str());
        unlink(root_.Real("/usr/share/kudzu/pcitable").c_str());
        unlink(root_.Real("/usr/share/hwdata/pcitable").c_str());
        Host(c.release);
        Get(X(".20.4.0"));
        EXPECT_EQ(Get(X(".20.2.11.0")), StringAnswer(X(".20.2.11.0"), "1$" + c.name));
    }
    // Release 7.3 reads hwdata's table: with kudzu's only, the card has no name.
    unlink(root_.Real("/usr/share/hwdata/pcitable").c_str());
    root_.WriteFile("/etc/redhat-release", "Red Hat Linux release 7.3 (Valhalla)\n");
    Get(X(".20.4.0"));
    // The plain listing still calls the card "Intel Corporation 82540EM", but the list does not
    // fall back to that name.
    EXPECT_EQ(Get(X(".20.2.11.0")), StringAnswer(X(".20.2.11.0"), "1$Unknown device"));
}

TEST_F(HwInventoryTest, WithoutLspciOnlyTheFixedDevicesAreListed) {
    Host(73);
    // The presence of this empty file is what makes lspci count as missing. The rescan still
    // reports success and only logs a warning.
    root_.WriteFile("/lspci.absent", "");
    EXPECT_EQ(Get(X(".20.4.0")), StringAnswer(X(".20.4.0"), "Rescan successfully!"));
    // ASSERT stops the test here if nothing was logged, before logged_[0] would read past the end
    // of an empty vector.
    ASSERT_EQ(logged_.size(), 1u);
    EXPECT_EQ(logged_[0].identity, "qarn");
    EXPECT_EQ(logged_[0].text, "Warning #1530(get_lspci_v): /sbin/lspci does not exist !");
    EXPECT_EQ(Get(X(".20.2.256.0")), StringAnswer(X(".20.2.256.0"), ""));
    // Compared with the full host of the first test, 3 and 11 are gone with lspci, and 8, 9 and 10
    // because Desktop was not called.
    EXPECT_EQ(Get(X(".20.1.0")), StringAnswer(X(".20.1.0"), "5:7:15"));
}

// The distribution's hardware database: its PCI records stand in for lspci
// only when lspci is missing; detached records are never listed.
TEST_F(HwInventoryTest, HwconfSuppliesPciDevicesOnlyWithoutLspci) {
    Host(73);
    // The network record carries the same ids, 8086:100e, as the card in the lspci listing, so
    // listing both sources would show the card twice. Desktop is not called, so the keyboard can
    // come only from its record here.
    root_.WriteFile("/etc/sysconfig/hwconf",
                    "-\nclass: NETWORK\nbus: PCI\ndetached: 0\ndriver: e1000\n"
                    "desc: \"Intel Corp.|82540EM Gigabit\"\nvendorId: 8086\ndeviceId: 100e\n"
                    "-\nclass: AUDIO\nbus: PCI\ndetached: 1\ndriver: snd\ndesc: \"Gone\"\n"
                    "vendorId: 1274\ndeviceId: 5000\n"
                    "-\nclass: KEYBOARD\nbus: KEYBOARD\ndetached: 0\ndriver: keybdev\n"
                    "desc: \"Generic keyboard\"\n");
    Get(X(".20.4.0"));
    // lspci works: the keyboard record only.
    EXPECT_EQ(Get(X(".20.2.8.0")), StringAnswer(X(".20.2.8.0"), "1$Generic keyboard"));
    EXPECT_EQ(Get(X(".20.3.8.1.0")), StringAnswer(X(".20.3.8.1.0"),
                                                  "\\nbus=KEYBOARD\\ndevicename=Generic keyboard\\n"
                                                  "\\$\\ndriver=keybdev\\n\\$"));
    EXPECT_EQ(Get(X(".20.2.14.0")), StringAnswer(X(".20.2.14.0"), ""));

    root_.WriteFile("/lspci.absent", "");
    Get(X(".20.4.0"));
    // The bar stays in the name, unlike in names from the PCI id table, which shows that this one
    // is the record's desc taken as it stands.
    EXPECT_EQ(Get(X(".20.2.256.0")),
              StringAnswer(X(".20.2.256.0"), "1$Intel Corp.|82540EM Gigabit"));
    EXPECT_EQ(Get(X(".20.2.11.0")), StringAnswer(X(".20.2.11.0"), "1$Intel Corp.|82540EM Gigabit"));
    const std::string info = Get(X(".20.3.11.1.0"));
    // Only this stretch of the text is checked. The maker is the part of desc before the bar.
    EXPECT_NE(info.find("vendorId=8086\\ndeviceID=100e\\nManufature=Intel Corp."),
              std::string::npos)
        << info;
    EXPECT_EQ(Get(X(".20.2.14.0")), StringAnswer(X(".20.2.14.0"), ""));
}

// Releases 7.2 and 7.3 name the monitor by its identifier; every other host by
// its model name, whose first word is the maker.
TEST_F(HwInventoryTest, TheReleaseChoosesHowTheMonitorIsRead) {
    const std::string timing = "\\nHorizSync=30.0 - 121.0\\nVertRefresh=48.0 - 160.0";
    const std::string end = "\\n\\$\\n\\$\\n";
    const std::string byIdentifier = "devicetype=monitor\\nIdentifier=Monitor0" + timing + end;
    // The maker is cut from "DELL P1110". The file's own VendorName line, "Monitor Vendor",
    // appears in neither form of the text.
    const std::string byModel = "VendorName=DELL\\nModelName=DELL P1110" + timing + end;
    struct Case {
        const char* release;  // the release file's line; null: no file
        std::string name, info;
    };
    const Case cases[] = {
        {"Red Hat Linux release 7.3 (Valhalla)", "Monitor0", byIdentifier},
        {"Red Hat Linux release 7.2 (Enigma)", "Monitor0", byIdentifier},
        {"Red Hat Linux release 8.0 (Psyche)", "DELL P1110", byModel},
        {nullptr, "DELL P1110", byModel},
    };
    Host(0);
    Desktop();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.release == nullptr ? "none" : c.release);
        unlink(root_.Real("/etc/redhat-release").c_str());
        if (c.release != nullptr)
            root_.WriteFile("/etc/redhat-release", std::string(c.release) + "\n");
        Get(X(".20.4.0"));
        EXPECT_EQ(Get(X(".20.2.10.0")), StringAnswer(X(".20.2.10.0"), "1$" + c.name));
        EXPECT_EQ(Get(X(".20.3.10.1.0")), StringAnswer(X(".20.3.10.1.0"), c.info));
    }
    // No Monitor section, or no file: no monitor.
    for (const char* config : {"Section \"Device\"\n\tIdentifier \"Videocard0\"\nEndSection\n",
                               static_cast<const char*>(nullptr)}) {
        // The last case above left no release file, so the monitor is looked for by model name
        // here. The first configuration has an Identifier, but in a Device section, which must not
        // count as a monitor.
        unlink(root_.Real("/etc/X11/XF86Config").c_str());
        if (config != nullptr)
            root_.WriteFile("/etc/X11/XF86Config", config);
        Get(X(".20.4.0"));
        EXPECT_EQ(Get(X(".20.2.10.0")), StringAnswer(X(".20.2.10.0"), "")) << (config != nullptr);
    }
}

// The mouse configuration joins hwconf's record: the record keeps its bus,
// name and driver; the device is listed only with a mouse interrupt.
TEST_F(HwInventoryTest, TheMouseConfigurationNeedsTheMouseInterrupt) {
    const std::string config =
        "MOUSETYPE=\"imps2\"\\nXMOUSETYPE=\"IMPS/2\"\\nFULLNAME=\"Generic - Wheel Mouse "
        "(PS/2)\"\\nDEVICE=/dev/psaux";
    const std::string hwconfMouse =
        "-\nclass: MOUSE\nbus: PSAUX\ndetached: 0\ndevice: psaux\n"
        "driver: genericwheelps/2\ndesc: \"Generic Wheel Mouse (PS/2)\"\n";
    struct Case {
        bool hwconf, interrupt;
        std::string list, info;
    };
    // The record is split around the configuration: bus, device and name come before it, the
    // driver after it. No separator stands between the name and "MOUSETYPE", and the comparison is
    // exact. The configuration keeps its quotes in the text, while the list shows FULLNAME without
    // them.
    const Case cases[] = {
        {true, true, "1$Generic - Wheel Mouse (PS/2)",
         "\\nbus=PSAUX\\ndevice=psaux\\ndevicename=Generic Wheel Mouse (PS/2)" + config +
             "\\n\\$\\ndriver=genericwheelps/2\\$\\nIRQ=12"},
        {false, true, "1$Generic - Wheel Mouse (PS/2)", config + "\\$\\nIRQ=12"},
        {true, false, "", "No such device"},
        {false, false, "", "No such device"},
    };
    Host(73);
    Desktop();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.hwconf) + std::to_string(c.interrupt));
        root_.WriteFile("/etc/sysconfig/hwconf", c.hwconf ? hwconfMouse : "");
        root_.WriteFile("/proc/interrupts",
                        std::string(kInterrupts) + (c.interrupt ? kDesktopInterrupts : ""));
        Get(X(".20.4.0"));
        EXPECT_EQ(Get(X(".20.2.9.0")), StringAnswer(X(".20.2.9.0"), c.list));
        EXPECT_EQ(Get(X(".20.3.9.1.0")), StringAnswer(X(".20.3.9.1.0"), c.info));
    }
    // Without the configuration file hwconf's record stands as it is.
    unlink(root_.Real("/etc/sysconfig/mouse").c_str());
    // The last case also left no mouse interrupt, so this shows that the interrupt matters only
    // when the configuration file exists. The name is now the record's, without the dash.
    root_.WriteFile("/etc/sysconfig/hwconf", hwconfMouse);
    Get(X(".20.4.0"));
    EXPECT_EQ(Get(X(".20.2.9.0")), StringAnswer(X(".20.2.9.0"), "1$Generic Wheel Mouse (PS/2)"));
}

// One keyboard, named "keyboard", whose text holds hwconf's record and the
// configuration; none without a keyboard interrupt.
TEST_F(HwInventoryTest, TheKeyboardConfigurationGivesOneKeyboard) {
    // The port range 0060-006f gives "006f[size=16]", since 0x6f - 0x60 + 1 is 16. The text names
    // no IRQ, although the keyboard has to have an interrupt to be listed.
    const std::string config =
        "devicetype=keyboard\\nKEYBOARDTYPE=\"pc\"\\nKEYTABLE=\"us\"\\n\\$\\n\\$\\nIO "
        "port=006f[size=16]";
    const std::string hwconfKeyboards =
        "-\nclass: KEYBOARD\nbus: KEYBOARD\ndetached: 0\ndriver: keybdev\n"
        "desc: \"Generic keyboard\"\n"
        "-\nclass: KEYBOARD\nbus: USB\ndetached: 0\ndriver: usbkbd\ndesc: \"USB keyboard\"\n";
    struct Case {
        bool hwconf, interrupt;
        std::string list, info;
    };
    // The second record, the USB keyboard, appears in neither the list nor the text. In the last
    // case the keyboard's port range is still in /proc/ioports, so the ports alone do not get it
    // listed.
    const Case cases[] = {
        {true, true, "1$keyboard",
         "\\nbus=KEYBOARD\\ndevicename=Generic keyboard\\n\\$\\ndriver=keybdev\\n\\$" + config},
        {false, true, "1$keyboard", config},
        {true, false, "", "No such device"},
    };
    Host(73);
    Desktop();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.hwconf) + std::to_string(c.interrupt));
        root_.WriteFile("/etc/sysconfig/hwconf", c.hwconf ? hwconfKeyboards : "");
        root_.WriteFile("/proc/interrupts",
                        std::string(kInterrupts) + (c.interrupt ? kDesktopInterrupts : ""));
        Get(X(".20.4.0"));
        EXPECT_EQ(Get(X(".20.2.8.0")), StringAnswer(X(".20.2.8.0"), c.list));
        EXPECT_EQ(Get(X(".20.3.8.1.0")), StringAnswer(X(".20.3.8.1.0"), c.info));
    }
}

}  // namespace
}  // namespace qarn::test
