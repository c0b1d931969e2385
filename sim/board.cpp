/*
 * Assembles a board from a profile and gives access to its memory, outputs and traces. Load reads
 * the profile and hands it to Build, which registers the inputs, makes the BIOS memory and then
 * places the chips in profile order, returning nullptr with a reason at the first failure. The
 * order matters, since PlaceChip wires a chip to inputs already declared and ties its fans to PWM
 * outputs of chips placed before it. Tracing is kept by the two buses; here it is only switched,
 * collected and turned into text.
 */
#include "sim/board.h"

#include <cstdio>

namespace qarn::sim {

namespace {

const char* ProtocolName(SmbusProtocol protocol) {
    switch (protocol) {
        case SmbusProtocol::kQuick:
            return "quick";
        case SmbusProtocol::kSendByte:
            return "send-byte";
        case SmbusProtocol::kReceiveByte:
            return "receive-byte";
        case SmbusProtocol::kWriteByteData:
            return "write-byte-data";
        case SmbusProtocol::kReadByteData:
            return "read-byte-data";
        case SmbusProtocol::kWriteWordData:
            return "write-word-data";
        case SmbusProtocol::kReadWordData:
            return "read-word-data";
        case SmbusProtocol::kProcessCall:
            return "process-call";
    }
    return "?";
}

// "smbus CHANNEL ADDRESS7 PROTOCOL COMMAND DATA ack|nak"; the trunk before
// the multiplexer shows as channel -1.
std::string SmbusTraceLine(const SmbusTransfer& t) {
    char text[96];
    std::snprintf(text, sizeof text, "smbus %d 0x%02x %s 0x%02x 0x%02x %s", t.channel, t.address,
                  ProtocolName(t.protocol), t.command, t.data, t.ack ? "ack" : "nak");
    return text;
}

}  // namespace

Board::Board(Profile profile, Clock::Mode mode) : profile_(std::move(profile)), clock_(mode) {}

std::unique_ptr<Board> Board::Load(const std::string& nameOrPath, Clock::Mode mode,
                                   std::string* error) {
    Profile profile;
    if (!LoadProfileFile(ProfilePath(nameOrPath), &profile, error))
        return nullptr;
    return Build(std::move(profile), mode, error);
}

// The profile is moved into the board first, so everything after reads the board's copy. A failure
// drops the half-built board; the message in *error is a string of its own and outlives it.
std::unique_ptr<Board> Board::Build(Profile profile, Clock::Mode mode, std::string* error) {
    std::unique_ptr<Board> board(new Board(std::move(profile), mode));
    const std::string& source = board->profile_.source;
    for (const ProfileInput& input : board->profile_.inputs) {
        if (!board->inputs_.Add(input.name, input.unit, input.value)) {
            *error = source + ": input '" + input.name + "' is declared twice or badly named";
            return nullptr;
        }
    }
    board->memory_ = BuildBiosMemory(board->profile_);
    // Chips come after the inputs so that each can take the inputs it reads.
    for (const ProfileChip& chip : board->profile_.chips) {
        // Bindings are checked before the kind, so a wrong input name is reported even for a chip
        // that is then skipped as unmodelled.
        for (const InputBinding& b : chip.Bindings()) {
            if (b.chipInput.empty() || !board->inputs_.Get(b.boardInput)) {
                *error = source + ": line " + std::to_string(chip.line) + ": input." + b.chipInput +
                         " names no board input '" + b.boardInput + "'";
                return nullptr;
            }
        }
        if (IsUnmodelledChipKind(chip.kind)) {
            board->unmodelled_.push_back(chip.kind);
            continue;
        }
        std::string why;
        if (!board->PlaceChip(chip, &why)) {
            *error = source + ": line " + std::to_string(chip.line) + ": " + why;
            return nullptr;
        }
    }
    return board;
}

const uint8_t* Board::PhysMemory(uint32_t phys, size_t len) const {
    for (const MemoryRegion& region : memory_) {
        // Comparing offsets and remaining lengths avoids the wrap that phys + len could hit. In a
        // 0x100-byte region at 0x1000, phys 0x10F0 leaves 0x10 bytes: len 0x10 passes, 0x11 does
        // not.
        if (phys >= region.base && phys - region.base <= region.bytes.size() &&
            len <= region.bytes.size() - (phys - region.base))
            return region.bytes.data() + (phys - region.base);
    }
    return nullptr;
}

std::vector<ChipOutput> Board::Outputs() const {
    std::vector<ChipOutput> out;
    for (PlacedChip* chip : chips_)
        for (ChipOutput& o : chip->Outputs()) out.push_back(std::move(o));
    return out;
}

void Board::SetTrace(bool on) {
    // A fresh start: what an earlier "on" gathered is dropped.
    ports_.TakeTrace();
    smbus_.TakeTrace();
    ports_.SetTrace(on);
    smbus_.SetTrace(on);
}

// The buses keep separate lists, so the result does not show how port accesses and SMBus transfers
// interleaved.
std::vector<std::string> Board::TakeTrace() {
    std::vector<std::string> lines;
    for (const PortAccess& a : ports_.TakeTrace()) {
        char text[32];
        std::snprintf(text, sizeof text, "%s 0x%04x 0x%02x", a.write ? "out" : "in", a.port,
                      a.value);
        lines.push_back(text);
    }
    for (const SmbusTransfer& t : smbus_.TakeTrace()) {
        lines.push_back(SmbusTraceLine(t));
    }
    return lines;
}

}  // namespace qarn::sim
