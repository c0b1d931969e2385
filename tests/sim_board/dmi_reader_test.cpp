// The system's own DMI reader over each board's BIOS area: what the driver
// reads at load is what the profile says.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/dmi.h"
#include "sim/board.h"

namespace qarn::sim {
namespace {

// Lets the reader work on a simulated board by serving its physical reads from the board's memory.
// It holds only a reference, so the board must outlive it.
class BoardMemory : public PhysMemory {
  public:
    explicit BoardMemory(const Board& board) : board_(board) {}
    int32_t Open() override { return 0; }
    bool Read(uint32_t address, uint8_t* out, std::size_t length) override {
        const uint8_t* at = board_.PhysMemory(address, length);
        // A null pointer means the board has no memory for that range, which the reader sees as a
        // failed read.
        if (!at)
            return false;
        std::memcpy(out, at, length);
        return true;
    }
    void Close() override {}

  private:
    const Board& board_;
};

void IgnoreMessage(const char*) {}

// A failed read returns a marker text rather than an empty string, so it cannot pass for a profile
// field that is empty.
std::string ReadString(DmiReader& reader, int type, int offset) {
    char text[kDmiTextSize] = {};
    if (reader.GetDmiString(text, type, offset) != 0)
        return "(unreadable)";
    return text;
}

TEST(DmiReader, ReadsEveryProfilesStringsAndProcessors) {
    for (const std::string& name : ProfileNames()) {
        SCOPED_TRACE(name);
        std::string error;
        std::unique_ptr<Board> board = Board::Load(name, Clock::Mode::kVirtual, &error);
        ASSERT_TRUE(board) << error;
        const Profile& p = board->profile();
        BoardMemory memory(*board);
        DmiReader reader(DmiBuild::kUser, memory, IgnoreMessage);
        ASSERT_GE(reader.DmiOpen(), 0);
        EXPECT_EQ(ReadString(reader, DMI_BASE_BOARD, 4), p.dmi.boardManufacturer);
        EXPECT_EQ(ReadString(reader, DMI_BASE_BOARD, 5), p.dmi.boardProduct);
        EXPECT_EQ(ReadString(reader, DMI_SYSTEM_INFO, 5), p.dmi.systemProduct);
        EXPECT_EQ(ReadString(reader, DMI_SYSTEM_INFO, 7), p.dmi.systemSerial);
        EXPECT_EQ(ReadString(reader, DMI_BIOS_INFO, 5), p.dmi.biosVersion);

        int populated = 0;
        int32_t mask = 0;
        for (size_t i = 0; i < p.cpus.size(); ++i) {
            // The first processor counts as present whatever its status.
            if (i == 0 || p.cpus[i].status == kDmiCpuPopulatedEnabled) {
                ++populated;
                // Bit i stands for processor i. Two processors with the second empty give
                // populated 1 and mask 0x1.
                mask |= 1 << i;
            }
        }
        // The return value counts every processor entry, populated or not; the two members
        // compared next cover only those present.
        EXPECT_EQ(reader.DetectCPUConut(), static_cast<int32_t>(p.cpus.size()));
        EXPECT_EQ(reader.CurrentCpuNum, populated);
        EXPECT_EQ(reader.CurrentCpuExist, mask);

        char text[1024] = {};
        // The result is 0 when modules are found and 1 when the profile lists none.
        EXPECT_EQ(reader.DetectMemoryModule(text, sizeof text), p.memory.empty() ? 1 : 0);
        for (const ProfileMemory& m : p.memory)
            EXPECT_NE(std::strstr(text, m.socket.c_str()), nullptr) << text;
        reader.DmiClose();
    }
}

}  // namespace
}  // namespace qarn::sim
