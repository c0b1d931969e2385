/*
 * Collects structures in memory and lays them out as a 64 KiB BIOS window that DMI readers can
 * scan. The Add helpers go through AddStructure and the field setters, and a structure's handle is
 * its position in structures_, which is how later calls find it. Nothing is serialised until
 * Build, which gets the packed bytes from Table, completes the anchor record with length, count
 * and checksum, and places the table right behind it. WriteMemFile calls Build and stores the
 * window at its physical address.
 */
#include "sim/dmi_image.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace qarn::sim {
namespace {

constexpr char kAnchor[] = "_DMI_";
constexpr uint8_t kAnchorRevision = 0x23;  // BCD 2.3
constexpr uint32_t kAnchorPad = 1;         // zero byte between the record and the table
constexpr uint16_t kNoErrorInfo = 0xFFFE;

// Formatted lengths of the structures the helpers add.
constexpr uint8_t kBiosInfoLength = 0x12;
constexpr uint8_t kSystemInfoLength = 0x08;
constexpr uint8_t kBaseBoardLength = 0x08;
constexpr uint8_t kProcessorLength = 0x1A;
constexpr uint8_t kMemoryControllerLength = 0x0F;  // plus two bytes per module
constexpr uint8_t kMemoryModuleLength = 0x0C;
constexpr uint8_t kSlotLength = 0x0D;
constexpr uint8_t kMemoryArrayLength = 0x0F;
constexpr uint8_t kMemoryDeviceLength = 0x15;
constexpr uint8_t kEndOfTableLength = 4;

// Stores the low byte first whatever the host's byte order, and needs no alignment.
void PutWord(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void PutDword(uint8_t* at, uint32_t value) {
    PutWord(at, static_cast<uint16_t>(value));
    PutWord(at + 2, static_cast<uint16_t>(value >> 16));
}

void AppendStructure(std::vector<uint8_t>* out, const std::vector<uint8_t>& formatted,
                     const std::vector<std::string>& strings) {
    out->insert(out->end(), formatted.begin(), formatted.end());
    for (const std::string& s : strings) {
        out->insert(out->end(), s.begin(), s.end());
        out->push_back(0);
    }
    // A structure ends with two zero bytes. With strings, the last one's terminator is the first
    // of the two; without any, it has to be added here.
    if (strings.empty()) {
        out->push_back(0);
    }
    out->push_back(0);
}

}  // namespace

int DmiImage::AddStructure(uint8_t type, uint8_t length) {
    const int handle = static_cast<int>(structures_.size());
    Structure s;
    // The header needs four bytes, so a shorter length still gets them, while the length byte
    // keeps the value the caller passed.
    s.formatted.assign(length < 4 ? 4 : length, 0);
    s.formatted[0] = type;
    s.formatted[1] = length;
    PutWord(&s.formatted[2], static_cast<uint16_t>(handle));
    structures_.push_back(std::move(s));
    return handle;
}

void DmiImage::SetByte(int handle, uint8_t offset, uint8_t value) {
    // at() throws std::out_of_range for a handle that names no structure.
    std::vector<uint8_t>& f = structures_.at(handle).formatted;
    if (offset >= f.size()) {
        // A field past the formatted part lengthens it, so the strings still follow.
        f.resize(offset + 1u, 0);
        // Readers find the strings through the length byte, so it has to follow the growth:
        // setting offset 0x1A in a 0x1A-byte structure makes it 27.
        f[1] = static_cast<uint8_t>(f.size());
    }
    f[offset] = value;
}

void DmiImage::SetWord(int handle, uint8_t offset, uint16_t value) {
    SetByte(handle, offset, static_cast<uint8_t>(value));
    SetByte(handle, offset + 1, static_cast<uint8_t>(value >> 8));
}

void DmiImage::SetDword(int handle, uint8_t offset, uint32_t value) {
    SetWord(handle, offset, static_cast<uint16_t>(value));
    SetWord(handle, offset + 2, static_cast<uint16_t>(value >> 16));
}

uint8_t DmiImage::AddString(int handle, const std::string& text) {
    std::vector<std::string>& strings = structures_.at(handle).strings;
    strings.push_back(text);
    // String numbers start at 1, so the size after the push is the new string's number.
    return static_cast<uint8_t>(strings.size());
}

void DmiImage::SetString(int handle, uint8_t offset, const std::string& text) {
    SetByte(handle, offset, text.empty() ? 0 : AddString(handle, text));
}

int DmiImage::AddBiosInfo(const std::string& vendor, const std::string& version,
                          const std::string& releaseDate) {
    const int h = AddStructure(kDmiBiosInfo, kBiosInfoLength);
    SetString(h, 4, vendor);
    SetString(h, 5, version);
    SetWord(h, 6, 0xE000);  // start segment of the BIOS code
    SetString(h, 8, releaseDate);
    SetByte(h, 9, 7);  // (n + 1) * 64 KiB of ROM
    return h;
}

int DmiImage::AddSystemInfo(const std::string& manufacturer, const std::string& product,
                            const std::string& version, const std::string& serial) {
    const int h = AddStructure(kDmiSystemInfo, kSystemInfoLength);
    SetString(h, 4, manufacturer);
    SetString(h, 5, product);
    SetString(h, 6, version);
    SetString(h, 7, serial);
    return h;
}

int DmiImage::AddBaseBoard(const std::string& manufacturer, const std::string& product,
                           const std::string& version, const std::string& serial) {
    const int h = AddStructure(kDmiBaseBoard, kBaseBoardLength);
    SetString(h, 4, manufacturer);
    SetString(h, 5, product);
    SetString(h, 6, version);
    SetString(h, 7, serial);
    return h;
}

int DmiImage::AddProcessor(const std::string& socket, const std::string& version,
                           uint16_t currentMHz, uint8_t status) {
    const int h = AddStructure(kDmiProcessor, kProcessorLength);
    SetString(h, 4, socket);
    SetByte(h, 5, 3);  // central processor
    SetString(h, 0x10, version);
    SetWord(h, 0x14, currentMHz);  // maximum speed
    SetWord(h, 0x16, currentMHz);
    SetByte(h, 0x18, status);
    return h;
}

int DmiImage::AddMemoryController(uint8_t errorDetect, const std::vector<int>& modules) {
    // Each module handle takes two bytes after the fixed part: two modules make 15 + 4 = 19 bytes,
    // with the handles at offsets 15 and 17.
    const auto length = static_cast<uint8_t>(kMemoryControllerLength + 2 * modules.size());
    const int h = AddStructure(kDmiMemoryController, length);
    SetByte(h, 4, errorDetect);
    SetByte(h, 14, static_cast<uint8_t>(modules.size()));
    for (std::size_t i = 0; i < modules.size(); ++i) {
        SetWord(h, static_cast<uint8_t>(15 + 2 * i), static_cast<uint16_t>(modules[i]));
    }
    return h;
}

int DmiImage::AddMemoryModule(const std::string& socket, uint8_t installedSize) {
    const int h = AddStructure(kDmiMemoryModule, kMemoryModuleLength);
    SetString(h, 4, socket);
    SetByte(h, 5, 0xFF);  // no bank connections
    // Offset 9 is the installed size and offset 10 the enabled size; both get the same code.
    SetByte(h, 9, installedSize);
    SetByte(h, 10, installedSize);
    return h;
}

int DmiImage::AddSlot(const std::string& designation, uint8_t busWidth, uint8_t currentUsage) {
    const int h = AddStructure(kDmiSystemSlot, kSlotLength);
    SetString(h, 4, designation);
    SetByte(h, 5, 6);  // PCI
    SetByte(h, 6, busWidth);
    SetByte(h, 7, currentUsage);
    SetByte(h, 8, 4);  // long
    // The handle doubles as the slot ID, so two slots of one image get different IDs.
    SetWord(h, 9, static_cast<uint16_t>(h));
    return h;
}

int DmiImage::AddMemoryArray(uint32_t maxCapacityKB, uint16_t devices) {
    const int h = AddStructure(kDmiMemoryArray, kMemoryArrayLength);
    SetByte(h, 4, 3);  // system board
    SetByte(h, 5, 3);  // system memory
    SetByte(h, 6, 3);  // no error correction
    SetDword(h, 7, maxCapacityKB);
    SetWord(h, 11, kNoErrorInfo);
    SetWord(h, 13, devices);
    return h;
}

int DmiImage::AddMemoryDevice(int array, uint16_t sizeMB, const std::string& locator,
                              const std::string& bank) {
    const int h = AddStructure(kDmiMemoryDevice, kMemoryDeviceLength);
    // The device refers to its array by handle, so the array is normally added first.
    SetWord(h, 4, static_cast<uint16_t>(array));
    SetWord(h, 6, kNoErrorInfo);
    SetWord(h, 8, 64);   // total width
    SetWord(h, 10, 64);  // data width
    SetWord(h, 12, sizeMB);
    SetByte(h, 14, 9);  // DIMM
    SetString(h, 16, locator);
    SetString(h, 17, bank);
    SetByte(h, 18, 0x12);  // DDR
    return h;
}

uint8_t DmiImage::MemorySizeCode(int sizeMB) {
    if (sizeMB <= 0) {
        return kDmiSizeNotInstalled;
    }
    uint8_t n = 0;
    // Finds the smallest n with 2^n >= sizeMB: 256 gives 8, and 100 rounds up to 7. The 64-bit
    // shift keeps the test valid when n reaches 31, for sizes above 2^30.
    while ((int64_t{1} << n) < sizeMB) {
        ++n;
    }
    return n;
}

// Changes the count in the anchor record only; the table keeps the structures it has.
void DmiImage::SetStructureCount(uint16_t count) {
    countSet_ = true;
    count_ = count;
}

std::vector<uint8_t> DmiImage::Table(uint16_t* count) const {
    std::vector<uint8_t> table;
    for (const Structure& s : structures_) {
        AppendStructure(&table, s.formatted, s.strings);
    }
    std::size_t n = structures_.size();
    if (endOfTable_) {
        std::vector<uint8_t> end(kEndOfTableLength, 0);
        end[0] = kDmiEndOfTable;
        end[1] = kEndOfTableLength;
        // The end structure is not in structures_, so it takes the next free handle: after five
        // structures it gets handle 5, and the count becomes 6.
        PutWord(&end[2], static_cast<uint16_t>(n));
        AppendStructure(&table, end, {});
        ++n;
    }
    *count = static_cast<uint16_t>(n);
    return table;
}

DmiImageBytes DmiImage::Build() const {
    DmiImageBytes image;
    image.base = kDmiWindowBase;
    image.bytes.assign(kDmiWindowSize, fill_);
    image.anchorOffset = anchorOffset_;
    // With the default anchor offset the table starts at 0x800 + 15 + 1 = 0x810.
    image.tableOffset = anchorOffset_ + kDmiAnchorLength + kAnchorPad;

    uint16_t count = 0;
    const std::vector<uint8_t> table = Table(&count);
    image.structureCount = countSet_ ? count_ : count;
    image.tableLength = static_cast<uint32_t>(table.size());

    uint8_t record[kDmiAnchorLength + kAnchorPad] = {};
    std::memcpy(record, kAnchor, 5);
    PutDword(&record[8], image.base + image.tableOffset);
    PutWord(&record[12], image.structureCount);
    record[14] = kAnchorRevision;
    // The checksum covers the length, so a changed length needs a new sum. A length of 0x0200
    // whose checksum comes out 0 becomes 0x0201; the sum is then one higher and the checksum 0xFF,
    // so the second pass ends the loop.
    for (;;) {
        PutWord(&record[6], static_cast<uint16_t>(image.tableLength));
        uint8_t sum = 0;
        for (uint32_t i = 0; i < kDmiAnchorLength; ++i) {
            // Byte 5 is the checksum itself and may still hold the previous pass's value.
            if (i != 5) {
                sum = static_cast<uint8_t>(sum + record[i]);
            }
        }
        record[5] = static_cast<uint8_t>(-sum);
        // A zero checksum before a zero length byte would read as the table's
        // start; the BIOS declares one byte of slack then.
        if (record[5] != 0 || record[6] != 0) {
            break;
        }
        ++image.tableLength;
    }

    // Whatever lies past the end of the window is cut off.
    auto put = [&image](uint32_t offset, const uint8_t* data, std::size_t size) {
        for (std::size_t i = 0; i < size && offset + i < image.bytes.size(); ++i) {
            image.bytes[offset + i] = data[i];
        }
    };
    if (anchorPresent_) {
        put(image.anchorOffset, record, sizeof record);
    } else {
        // The table is written even without the anchor, and keeps its leading zero byte whatever
        // the fill is.
        const uint8_t pad = 0;
        put(image.tableOffset - kAnchorPad, &pad, 1);
    }
    put(image.tableOffset, table.data(), table.size());
    return image;
}

bool DmiImage::WriteMemFile(const std::string& path) const {
    const DmiImageBytes image = Build();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    // Sizes the file to 0xF0000 + 0x10000 bytes, which is 1 MiB; the part below the window is
    // never written and reads as zeros.
    bool ok = ::ftruncate(fd, static_cast<off_t>(image.base + image.bytes.size())) == 0;
    std::size_t done = 0;
    while (ok && done < image.bytes.size()) {
        // pwrite may store less than asked, so the loop resumes at done; a result of zero or an
        // error ends it.
        const ssize_t n = ::pwrite(fd, image.bytes.data() + done, image.bytes.size() - done,
                                   off_t{image.base} + static_cast<off_t>(done));
        ok = n > 0;
        done += ok ? static_cast<std::size_t>(n) : 0;
    }
    // close stands first so that the descriptor is released even after a failed write, and its own
    // failure counts too. The incomplete file stays in place on failure.
    return ::close(fd) == 0 && ok;
}

}  // namespace qarn::sim
