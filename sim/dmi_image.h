// Builds the BIOS area a board publishes its DMI table in: the F segment with
// the "_DMI_" anchor record and, right after it, the structure table, laid
// out as the boards' BIOS does. The simulated board maps the result as its
// physical memory; tests write it into a /dev/mem stand-in file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qarn::sim {

inline constexpr uint32_t kDmiWindowBase = 0xF0000;  // the F segment
inline constexpr uint32_t kDmiWindowSize = 0x10000;
inline constexpr uint32_t kDmiAnchorLength = 15;  // the anchor record
inline constexpr uint32_t kDmiDefaultAnchorOffset = 0x800;

// Structure types the builder has helpers for.
enum DmiType : uint8_t {
    kDmiBiosInfo = 0,
    kDmiSystemInfo = 1,
    kDmiBaseBoard = 2,
    kDmiProcessor = 4,
    kDmiMemoryController = 5,
    kDmiMemoryModule = 6,
    kDmiSystemSlot = 9,
    kDmiMemoryArray = 16,
    kDmiMemoryDevice = 17,
    kDmiEndOfTable = 127,
};

// Processor status bytes (offset 0x18).
inline constexpr uint8_t kDmiCpuPopulatedEnabled = 0x41;
inline constexpr uint8_t kDmiCpuPopulatedDisabled = 0x40;
inline constexpr uint8_t kDmiCpuEmpty = 0x00;

// Memory module installed-size codes (offset 9) other than a power of two.
inline constexpr uint8_t kDmiSizeNotDeterminable = 0x7D;
inline constexpr uint8_t kDmiSizeNotEnabled = 0x7E;
inline constexpr uint8_t kDmiSizeNotInstalled = 0x7F;
inline constexpr uint8_t kDmiSizeDoubleBank = 0x80;

struct DmiImageBytes {
    uint32_t base;               // physical address of bytes[0]
    std::vector<uint8_t> bytes;  // the whole window
    uint32_t anchorOffset;       // of "_DMI_" in bytes
    uint32_t tableOffset;        // of the first structure in bytes
    uint32_t tableLength;        // as the anchor record gives it
    uint16_t structureCount;     // as the anchor record gives it
};

class DmiImage {
  public:
    // A structure whose formatted part (with its 4-byte header) is `length`
    // bytes, all 0; the result is its handle, which later calls name it by.
    // Setting a field at or past `length` lengthens the formatted part.
    int AddStructure(uint8_t type, uint8_t length);
    void SetByte(int handle, uint8_t offset, uint8_t value);
    void SetWord(int handle, uint8_t offset, uint16_t value);
    void SetDword(int handle, uint8_t offset, uint32_t value);
    // Adds `text` to the structure's strings and stores its number at
    // `offset`; an empty text stores 0, the number that means no string.
    void SetString(int handle, uint8_t offset, const std::string& text);
    // Adds a string no field points at; the result is its number.
    uint8_t AddString(int handle, const std::string& text);

    // The structures with the fields readers look at; empty texts are no string.
    int AddBiosInfo(const std::string& vendor, const std::string& version,
                    const std::string& releaseDate = "");
    int AddSystemInfo(const std::string& manufacturer, const std::string& product,
                      const std::string& version, const std::string& serial);
    int AddBaseBoard(const std::string& manufacturer, const std::string& product,
                     const std::string& version = "", const std::string& serial = "");
    int AddProcessor(const std::string& socket, const std::string& version, uint16_t currentMHz,
                     uint8_t status);
    int AddMemoryController(uint8_t errorDetect, const std::vector<int>& modules = {});
    int AddMemoryModule(const std::string& socket, uint8_t installedSize);
    int AddSlot(const std::string& designation, uint8_t busWidth, uint8_t currentUsage);
    int AddMemoryArray(uint32_t maxCapacityKB, uint16_t devices);
    int AddMemoryDevice(int array, uint16_t sizeMB, const std::string& locator,
                        const std::string& bank);

    // The installed-size code of a module of `sizeMB` (a power of two), or
    // not installed for 0.
    static uint8_t MemorySizeCode(int sizeMB);

    // Layout of the window. The anchor starts on a paragraph as the BIOS
    // places it; an offset near the end cuts the record and the table off.
    void SetAnchorOffset(uint32_t offset) { anchorOffset_ = offset; }
    void SetAnchorPresent(bool present) { anchorPresent_ = present; }
    // The count byte a BIOS may get wrong; by default the number of structures.
    void SetStructureCount(uint16_t count);
    void SetEndOfTable(bool present) { endOfTable_ = present; }
    void SetFill(uint8_t byte) { fill_ = byte; }  // the window outside the table

    DmiImageBytes Build() const;

    // Writes the window into `path` at its physical address, so the file
    // reads as /dev/mem does; false when the file cannot be written.
    bool WriteMemFile(const std::string& path) const;

  private:
    struct Structure {
        std::vector<uint8_t> formatted;
        std::vector<std::string> strings;
    };
    std::vector<uint8_t> Table(uint16_t* count) const;

    std::vector<Structure> structures_;
    uint32_t anchorOffset_ = kDmiDefaultAnchorOffset;
    bool anchorPresent_ = true;
    bool countSet_ = false;
    uint16_t count_ = 0;
    bool endOfTable_ = true;
    uint8_t fill_ = 0;
};

}  // namespace qarn::sim
