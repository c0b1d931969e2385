/*
 * Builds simulated chips from a type name and text options, then checks them through the ports and
 * the SMBus as a program would reach them. The chips of one test share a clock, a port bus and an
 * SMBus, and so work together: a Super I/O chip's GPIO pins pick the SMBus channel, the host
 * controller turns port writes into transfers, and monitors and sensors answer on their own
 * channel. A chip holds its ports and addresses for as long as its pointer lives, so a test has to
 * drop one chip before another can take the same place.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "sim/chip.h"
#include "sim/monitor.h"
#include "sim/smbus.h"
#include "sim/superio.h"

namespace qarn::sim {
namespace {

class ChipFactoryTest : public ::testing::Test {
  protected:
    // A failed build is reported but does not end the test, and the null pointer is still
    // returned, so callers that go on to use the chip check it first.
    std::unique_ptr<PlacedChip> Make(const std::string& type, const ChipOptions& options = {}) {
        std::string error;
        auto chip = MakeChip(type, context_, options, &error);
        EXPECT_NE(chip, nullptr) << type << ": " << error;
        return chip;
    }
    // One byte-data read through the host controller at 0xE800, as the port
    // sequence of the ICH layout goes.
    bool HostRead(uint8_t address8, uint8_t command, uint8_t* value) {
        // Writing ones clears the status bits left by the previous transfer, so the check below
        // sees only the result of this one.
        ports_.Outb(0xE800, 0xFF);
        ports_.Outb(0xE803, command);
        // Bit 0 of the address byte marks a read: 0x5A goes out as 0x5B. Callers may pass either
        // form.
        ports_.Outb(0xE804, address8 | 1);
        // This write starts the transfer, so the command and address must already be in place.
        ports_.Outb(0xE802, SmbusHost::START | SmbusHost::SMB_BYTE_DATA);
        // The status is read once, without waiting, so this works only with a host controller that
        // has no busy time set. Any result other than a plain INTR returns false and leaves *value
        // untouched.
        if ((ports_.Inb(0xE800) & 0x0F) != SmbusHost::INTR)
            return false;
        *value = ports_.Inb(0xE805);
        return true;
    }

    Clock clock_{Clock::Mode::kVirtual};
    PortBus ports_;
    Smbus smbus_;
    // Holds pointers to the three members above, so it is declared after them. The chips are
    // locals of the test bodies and are gone before these members are destroyed.
    ChipContext context_{&ports_, &smbus_, &clock_};
};

TEST_F(ChipFactoryTest, EveryTypeBuildsWithItsDefaults) {
    std::set<std::string> types;
    // A fan multiplexer sits in front of a monitor's fan input.
    auto monitor = Make("w83782d", {{"smbus", "0:0x50"}});
    // Types that cannot be built from an empty option list. The multiplexer names its monitor by
    // channel and 8-bit address, which must match the w83782d made above.
    const std::map<std::string, ChipOptions> needs = {
        {"fan-mux", {{"select", "mux3e"}, {"monitor", "0:0x50"}}},
    };
    for (const ChipFactory& factory : ChipFactories()) {
        // One at a time: several claim the same ports.
        auto need = needs.find(factory.type);
        // The chip is destroyed at the end of each round, which frees its ports for the next type.
        auto chip = Make(factory.type, need != needs.end() ? need->second : ChipOptions{});
        ASSERT_NE(chip, nullptr);
        chip->Reset();
        types.insert(factory.type);
    }
    const std::set<std::string> expected = {"ich-smbus",       "pc97317",
                                            "pc87417",         "w83627",
                                            "w83977",          "pc87366",
                                            "w83781d",         "w83782d",
                                            "hx5810f",         "hq3",
                                            "cpu-temp",        "pcf8574",
                                            "fru-eeprom",      "chipset-pm",
                                            "backplane-finch", "backplane-crane",
                                            "backplane-egret", "backplane-wren",
                                            "backplane-heron", "bmc",
                                            "fan-mux",         "locator-expander"};
    // The sets must match both ways, so a type added to or removed from the factory needs the same
    // change in this list.
    EXPECT_EQ(types, expected);
}

TEST_F(ChipFactoryTest, BadLinesAreRefusedWithAReason) {
    struct Case {
        const char* type;
        ChipOptions options;
    };
    // Among the refusals are an unknown type, an SMBus place without its channel, channels beyond
    // 3, an address over 0xFF (0x150), and values or options that the type does not accept. The
    // same option can be fine elsewhere: "smbus" may be "none" for a monitor with ISA ports, but
    // not for cpu-temp.
    const Case cases[] = {
        {"lm99", {}},
        {"hx5810f", {{"vendor", "0x77"}}},
        {"hx5810f", {{"smbus", "0x5A"}}},
        {"hx5810f", {{"smbus", "5:0x5A"}}},
        {"w83782d", {{"smbus", "0:0x150"}}},
        {"w83782d", {{"vendor", "0xA3"}}},
        {"hq3", {{"isa", "0x295"}}},
        {"pc97317", {{"channel", "4"}}},
        {"ich-smbus", {{"busy", "many"}}},
        {"cpu-temp", {{"smbus", "none"}}},
        {"w83977", {{"channel", "1"}}},
        {"backplane-finch", {{"variant", "D"}}},
        {"backplane-finch", {{"variant", "A"}, {"bays", "5"}}},
        {"backplane-egret", {{"variant", "heron"}}},
        {"backplane-crane", {{"channel", "4"}}},
    };
    for (const Case& c : cases) {
        // Declared inside the loop so that a reason left by an earlier case cannot satisfy the
        // check for this one.
        std::string error;
        EXPECT_EQ(MakeChip(c.type, context_, c.options, &error), nullptr) << c.type;
        EXPECT_FALSE(error.empty()) << c.type;
    }
    std::string error;
    // Without a bus, a chip that lives only on the SMBus must fail to build, while a monitor told
    // to use only its ISA ports must not.
    ChipContext noSmbus{&ports_, nullptr, &clock_};
    EXPECT_EQ(MakeChip("cpu-temp", noSmbus, {}, &error), nullptr);
    EXPECT_NE(MakeChip("w83781d", noSmbus, {{"smbus", "none"}, {"isa", "0x295"}}, &error), nullptr)
        << "an ISA-only monitor needs no SMBus: " << error;
}

// A board as a profile would describe it: the host controller, a PC97317
// whose GPIO pins switch the multiplexer, a monitor on channel 0 also on the
// ISA ports, and a CPU sensor on channel 2.
TEST_F(ChipFactoryTest, ProfileLinesWireABoard) {
    auto host = Make("ich-smbus");
    auto sio = Make("pc97317");
    auto monitor =
        Make("hx5810f",
             {{"vendor", "0x12"}, {"smbus", "0:0x5A"}, {"isa", "0x295"}, {"input", "temp.system"}});
    auto sensor = Make("cpu-temp", {{"smbus", "2:0x92"}});
    // "any" puts the chip ahead of the multiplexer, so it answers whichever channel is selected;
    // the reads on channels 0 and 2 below both reach it.
    auto hq3 = Make("hq3", {{"smbus", "any:0xEE"}});
    ASSERT_TRUE(host && sio && monitor && sensor && hq3);
    for (ChipInput& input : monitor->Inputs())
        if (input.name == "temp1")
            input.set(37);
    for (ChipInput& input : sensor->Inputs()) input.set(52);

    // The firmware left the GPIO at 0xEC80 and the multiplexer on channel 0.
    ports_.Outb(0x2E, superio::kLogicalDevice);
    // The base address registers belong to the selected logical device, so device 7 is chosen
    // before its base is read. 0x2E takes the register number and 0x2F the data.
    ports_.Outb(0x2F, 7);
    ports_.Outb(0x2E, superio::kBaseHigh);
    EXPECT_EQ(ports_.Inb(0x2F), 0xEC);
    EXPECT_EQ(smbus_.Channel(), 0);

    uint8_t value = 0;
    ASSERT_TRUE(HostRead(0x5A, w8378x::kVendorId, &value));
    EXPECT_EQ(value, 0x12);
    ASSERT_TRUE(HostRead(0x5A, w8378x::kTemp1, &value));
    EXPECT_EQ(value, 37);
    // The same reading by the other way in: 0x295 takes the register number and 0x296 gives the
    // value, with no channel involved.
    ports_.Outb(0x295, w8378x::kTemp1);
    EXPECT_EQ(ports_.Inb(0x296), 37);
    EXPECT_FALSE(HostRead(0x92, 0, &value)) << "the sensor is behind channel 2";
    ASSERT_TRUE(HostRead(0xEE, 0x58, &value)) << "before the multiplexer";

    // Channel 2: high select line (bit 4 of 0xEC84) up, low line down.
    ports_.Outb(0xEC84, ports_.Inb(0xEC84) | 0x10);
    // The two lines form the channel number, high line first: 1 and 0 give 2. Reading the port
    // back before writing keeps its other pins as they were.
    ports_.Outb(0xEC80, ports_.Inb(0xEC80) & ~0x10);
    EXPECT_EQ(smbus_.Channel(), 2);
    ASSERT_TRUE(HostRead(0x92, 0, &value));
    EXPECT_EQ(value, 52);
    // The monitor sits on channel 0 and drops out of reach as soon as the channel moves.
    EXPECT_FALSE(HostRead(0x5A, w8378x::kTemp1, &value));
    ASSERT_TRUE(HostRead(0xEE, 0x58, &value));
    EXPECT_EQ(value, 0x56);
}

TEST_F(ChipFactoryTest, FirmwareChannelAndRemovalGiveThePlaceBack) {
    auto sio = Make("pc87417", {{"channel", "3"}, {"gpio", "0xED00"}});
    ASSERT_TRUE(sio);
    EXPECT_EQ(smbus_.Channel(), 3);
    // Bits 4 and 5 are both set for channel 3, at an offset from the base given in the options.
    EXPECT_EQ(ports_.Inb(0xED06) & 0x30, 0x30);
    auto monitor = Make("w83782d", {{"smbus", "3:0x50"}, {"isa", "0x295"}});
    uint8_t value = 0;
    // This call takes the 7-bit address: 0x28 is 0x50 shifted right by one.
    ASSERT_TRUE(smbus_.ReadByteData(0x28, w8378x::kChipId, &value));
    EXPECT_EQ(value, 0x30);

    // Destroying the chip must release both of its places, the SMBus address and the ISA ports;
    // each is checked in turn.
    monitor.reset();
    EXPECT_FALSE(smbus_.ReadByteData(0x28, w8378x::kChipId, &value));
    ports_.Outb(0x295, w8378x::kChipId);
    EXPECT_EQ(ports_.Inb(0x296), 0xFF) << "ISA ports unclaimed again";
    sio.reset();
    EXPECT_EQ(smbus_.Channel(), 0) << "no multiplexer any more";
    EXPECT_EQ(ports_.Inb(0x2F), 0xFF);

    // Made only after the pc87417 is gone, since both answer at 0x2E and 0x2F.
    auto w83627 = Make("w83627", {{"channel", "2"}});
    EXPECT_EQ(smbus_.Channel(), 2);
    // The channel is already set from the option, yet the configuration registers still read 0xFF
    // because no enter key has been written.
    ports_.Outb(0x2E, superio::kDeviceId);
    EXPECT_EQ(ports_.Inb(0x2F), 0xFF) << "locked until the enter key";
}

// What a probe of each monitor line finds through the host controller, and
// whether register 0x27 answers on the ISA ports (0xFF where nothing does).
TEST_F(ChipFactoryTest, MonitorIdentificationThroughTheHostController) {
    struct Probe {
        uint8_t address8;
        uint8_t reg;
        uint8_t value;  // 0 with ack false: no answer
        bool ack;
    };
    struct Case {
        const char* type;
        ChipOptions options;
        std::vector<Probe> probes;
        bool isa;
    };
    // Cases without an "smbus" option test the default place: 0x5A for w83781d and hx5810f, 0xEE
    // for hq3, each probed with the read bit set. For hx5810f the vendor option changes what
    // register 0x4F returns, 0x5C for 0xA3 and 0x12 for 0x12, while 0x58 stays 0x31.
    const Case cases[] = {
        {"w83781d", {{"isa", "0x295"}}, {{0x5B, 0x4F, 0x5C, true}, {0x5B, 0x58, 0x10, true}}, true},
        {"w83782d",
         {{"smbus", "0:0x5A"}},
         {{0x5B, 0x4F, 0x5C, true}, {0x5B, 0x58, 0x30, true}},
         false},
        {"hx5810f",
         {{"vendor", "0xA3"}},
         {{0x5B, 0x4F, 0x5C, true}, {0x5B, 0x58, 0x31, true}, {0xEF, 0x4E, 0, false}},
         false},
        {"hx5810f",
         {{"vendor", "0x12"}},
         {{0x5B, 0x4F, 0x12, true}, {0x5B, 0x58, 0x31, true}},
         false},
        {"hq3",
         {{"smbus", "0:0xEE"}},
         {{0x5B, 0x4F, 0, false}, {0xEF, 0x4E, 0x94, true}, {0xEF, 0x58, 0x56, true}},
         false},
        {"hq3",
         {{"vendor", "0x5C"}, {"id", "0x10"}},
         {{0xEF, 0x4E, 0x5C, true}, {0xEF, 0x58, 0x10, true}},
         false},
        {"w83782d", {{"smbus", "none"}, {"isa", "0x295"}}, {{0x5B, 0x58, 0, false}}, true},
    };
    auto host = Make("ich-smbus");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // Lives for one round only, so the next case finds address 0x5A and port 0x295 free again.
        auto chip = Make(c.type, c.options);
        ASSERT_NE(chip, nullptr);
        for (const Probe& p : c.probes) {
            // Starts at 0 because a failed read leaves it alone, which is why the probes that
            // expect no answer list 0 as their value.
            uint8_t value = 0;
            EXPECT_EQ(HostRead(p.address8, p.reg, &value), p.ack) << int(p.address8);
            EXPECT_EQ(value, p.value) << int(p.address8) << "/" << int(p.reg);
        }
        // Register 0x27 serves here because its reading is not 0xFF, the value that unclaimed
        // ports return.
        ports_.Outb(0x295, 0x27);
        EXPECT_EQ(ports_.Inb(0x296) != 0xFF, c.isa);
    }
}

TEST_F(ChipFactoryTest, HostBusyTimeComesFromTheLine) {
    auto host = Make("ich-smbus", {{"busy", "4"}});
    auto monitor = Make("w83781d");
    // The port sequence is written out because HostRead reads the status only once and would take
    // the busy state for a failure.
    ports_.Outb(0xE800, 0xFF);
    ports_.Outb(0xE803, w8378x::kChipId);
    ports_.Outb(0xE804, 0x5B);
    ports_.Outb(0xE802, SmbusHost::START | SmbusHost::SMB_BYTE_DATA);
    EXPECT_EQ(ports_.Inb(0xE800) & 0x0F, SmbusHost::HOST_BUSY);
    // The clock is virtual, so the transfer stays busy until the test moves time on by the 4 given
    // in the option; only then are INTR and the data checked.
    clock_.Advance(4);
    EXPECT_EQ(ports_.Inb(0xE800) & 0x0F, SmbusHost::INTR);
    EXPECT_EQ(ports_.Inb(0xE805), 0x10);
}

}  // namespace
}  // namespace qarn::sim
