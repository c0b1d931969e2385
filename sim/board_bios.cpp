// The BIOS area of a profile. The DMI table follows its anchor directly, as
// the boards' BIOS lays it out.
// TODO: build through DmiImage (sim/dmi_image.h) once it is on main; this
// writes the few structures the driver reads at load.
#include <cstring>

#include "sim/board.h"

namespace qarn::sim {

namespace {

constexpr uint32_t kAnchorOffset = 0x800;  // anchor inside the F segment
constexpr uint32_t kAnchorLength = 15;

class TableWriter {
  public:
    explicit TableWriter(std::vector<uint8_t>* out) : out_(out) {}

    // Starts a structure of the type with a formatted part of the length.
    void Begin(uint8_t type, uint8_t length) {
        start_ = out_->size();
        strings_.clear();
        out_->resize(start_ + length, 0);
        (*out_)[start_] = type;
        (*out_)[start_ + 1] = length;
        (*out_)[start_ + 2] = static_cast<uint8_t>(count_);
        (*out_)[start_ + 3] = static_cast<uint8_t>(count_ >> 8);
    }
    void Byte(uint8_t offset, uint8_t value) { (*out_)[start_ + offset] = value; }
    void Word(uint8_t offset, uint16_t value) {
        Byte(offset, static_cast<uint8_t>(value));
        Byte(offset + 1, static_cast<uint8_t>(value >> 8));
    }
    // An empty text stays string number 0 (no string).
    void String(uint8_t offset, const std::string& text) {
        if (text.empty())
            return;
        strings_.push_back(text);
        Byte(offset, static_cast<uint8_t>(strings_.size()));
    }
    void End() {
        for (const std::string& s : strings_) {
            out_->insert(out_->end(), s.begin(), s.end());
            out_->push_back(0);
        }
        if (strings_.empty())
            out_->push_back(0);
        out_->push_back(0);
        ++count_;
    }
    int count() const { return count_; }

  private:
    std::vector<uint8_t>* out_;
    std::vector<std::string> strings_;
    size_t start_ = 0;
    int count_ = 0;
};

uint8_t SizeCode(int sizeMb) {
    if (sizeMb == 0)
        return 0x7F;  // not installed
    uint8_t n = 0;
    while ((1 << n) < sizeMb) ++n;
    return n;
}

std::vector<uint8_t> BuildTable(const Profile& p, int* count) {
    std::vector<uint8_t> t;
    TableWriter w(&t);
    const DmiStrings& d = p.dmi;
    w.Begin(0, 0x12);
    w.String(4, d.biosVendor);
    w.String(5, d.biosVersion);
    w.Word(6, 0xE000);
    w.End();
    w.Begin(1, 0x08);
    w.String(4, d.systemManufacturer);
    w.String(5, d.systemProduct);
    w.String(7, d.systemSerial);
    w.End();
    w.Begin(2, 0x08);
    w.String(4, d.boardManufacturer);
    w.String(5, d.boardProduct);
    w.End();
    for (const ProfileCpu& cpu : p.cpus) {
        w.Begin(4, 0x1A);
        w.Byte(5, 3);  // central processor
        w.String(0x10, cpu.version);
        w.Word(0x16, static_cast<uint16_t>(cpu.mhz));
        w.Byte(0x18, cpu.status);
        w.End();
    }
    if (p.memoryCheck != 0) {
        w.Begin(5, 0x0F);
        w.Byte(4, p.memoryCheck);
        w.End();
    }
    for (const ProfileMemory& m : p.memory) {
        w.Begin(6, 0x0C);
        w.String(4, m.socket);
        w.Byte(9, SizeCode(m.sizeMb));
        w.Byte(10, SizeCode(m.sizeMb));
        w.End();
    }
    for (const ProfileSlot& s : p.slots) {
        w.Begin(9, 0x0C);
        w.String(4, s.name);
        w.Byte(6, s.width);
        w.Byte(7, s.usage);
        w.End();
    }
    w.Begin(127, 4);
    w.End();
    *count = w.count();
    return t;
}

}  // namespace

std::vector<MemoryRegion> BuildBiosMemory(const Profile& profile) {
    MemoryRegion f{kBiosAreaBase, std::vector<uint8_t>(kBiosAreaSize, 0)};
    int count = 0;
    std::vector<uint8_t> table = BuildTable(profile, &count);
    // One zero byte between the anchor record and the table, as the BIOS pads it.
    const uint32_t tableOffset = kAnchorOffset + kAnchorLength + 1;
    if (tableOffset + table.size() <= kBiosAreaSize) {
        uint8_t* a = f.bytes.data() + kAnchorOffset;
        std::memcpy(a, "_DMI_", 5);
        const uint32_t length = static_cast<uint32_t>(table.size());
        const uint32_t address = kBiosAreaBase + tableOffset;
        a[6] = static_cast<uint8_t>(length);
        a[7] = static_cast<uint8_t>(length >> 8);
        for (int i = 0; i < 4; ++i) a[8 + i] = static_cast<uint8_t>(address >> (8 * i));
        a[12] = static_cast<uint8_t>(count);
        a[13] = static_cast<uint8_t>(count >> 8);
        a[14] = 0x23;  // BCD revision 2.3
        uint8_t sum = 0;
        for (uint32_t i = 0; i < kAnchorLength; ++i) sum = static_cast<uint8_t>(sum + a[i]);
        a[5] = static_cast<uint8_t>(-sum);
        std::memcpy(f.bytes.data() + tableOffset, table.data(), table.size());
    }
    return {std::move(f)};
}

}  // namespace qarn::sim
