/*
 * Calls the driver's ioctl entry directly with the test's own record and turns the simulated bus
 * and board into strings a test can compare. A test loads a board first, because that call also
 * starts the trace the transcript is read from. The record helpers then build zeroed requests with
 * a position split into its two select bits, and the name look-ups reach outputs and inputs by
 * walking the board's chips.
 */
#include "backplane_fixture.h"

#include <cstdio>

#include "driver/orlo.h"
#include "kernel/uaccess.h"

namespace qarn {

using namespace orlo;

void BackplaneTest::LoadBoard(const std::string& name) {
    UseBoard(name);
    ASSERT_TRUE(Load());
    StartTrace();
}

int BackplaneTest::IoctlBytes(uint32_t cmd, void* record, size_t size) {
    // The scope has to last until orlo_ioctl returns, so it is a named local and not a temporary.
    UserSpaceScope scope(record, size);
    return orlo_ioctl(nullptr, nullptr, cmd, reinterpret_cast<unsigned long>(record));
}

BPConf BackplaneTest::Conf(int32_t position, int32_t command, int32_t slot, int32_t parameter) {
    BPConf conf{};
    conf.Command = command;
    // Position 2 gives IDSEL1 = 1 and IDSEL0 = 0, position 3 gives 1 and 1.
    conf.IDSEL1 = position / 2;
    conf.IDSEL0 = position % 2;
    conf.Slot = slot;
    conf.Parameter = parameter;
    return conf;
}

LM78Attr BackplaneTest::Status(int32_t position, int32_t command) {
    LM78Attr attr{};
    attr.Command = command;
    attr.IDSEL1 = position / 2;
    attr.IDSEL0 = position % 2;
    return attr;
}

BPConf BackplaneTest::Reconfigure(int32_t position) {
    BPConf conf = Conf(position, BACKPLANE_RECONFIGURE);
    // 7 is neither 0 nor 1, so a word the driver skips can be told from a flag it wrote.
    for (int w = 0; w < 10; ++w) reinterpret_cast<int32_t*>(&conf)[w] = 7;
    EXPECT_EQ(Ioctl(CtlBackPlaneFromIDSELIoctl, &conf), 0);
    return conf;
}

std::vector<int32_t> BackplaneTest::Words0To9(const BPConf& conf) {
    const auto* w = reinterpret_cast<const int32_t*>(&conf);
    // Two pointers select the vector's range constructor, so ten words are copied and not two.
    return {w, w + 10};
}

std::vector<std::string> BackplaneTest::Transcript() {
    std::vector<std::string> lines;
    for (const sim::SmbusTransfer& t : SmbusTrace()) {
        char text[48];
        const char* nak = t.ack ? "" : "!";
        std::string channel = t.channel == 3 ? "" : "c" + std::to_string(t.channel) + " ";
        // The trace holds 7-bit addresses: 0x26 prints as 4C for a write and 4D for a read.
        unsigned write8 = t.address << 1u;
        unsigned read8 = write8 | 1u;
        switch (t.protocol) {
            case sim::SmbusProtocol::kSendByte:
                std::snprintf(text, sizeof text, "w%02X %02X%s", write8, t.data, nak);
                break;
            case sim::SmbusProtocol::kReceiveByte:
                std::snprintf(text, sizeof text, "r%02X%s", read8, nak);
                break;
            case sim::SmbusProtocol::kReadByteData:
                std::snprintf(text, sizeof text, "r%02X.%02X%s", read8, t.command, nak);
                break;
            case sim::SmbusProtocol::kWriteByteData:
                std::snprintf(text, sizeof text, "w%02X.%02X %02X%s", write8, t.command, t.data,
                              nak);
                break;
            default:
                std::snprintf(text, sizeof text, "?%02X", t.address);
                break;
        }
        lines.push_back(channel + text);
    }
    return lines;
}

// The first match in board order wins; an unknown name gives "?", which then fails the caller's
// comparison.
std::string BackplaneTest::Output(const std::string& name) {
    for (sim::PlacedChip* chip : board_->chips())
        for (const sim::ChipOutput& out : chip->Outputs())
            if (out.name == name)
                return out.read();
    return "?";
}

void BackplaneTest::SetChipInput(const std::string& name, double value) {
    for (sim::PlacedChip* chip : board_->chips())
        for (const sim::ChipInput& in : chip->Inputs())
            if (in.name == name)
                return in.set(value);
    ADD_FAILURE() << "no input " << name;
}

}  // namespace qarn
