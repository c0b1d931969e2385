// Reads the DMI structure table the BIOS publishes in the F segment: finds
// the anchor, walks the structures, reads strings and bytes from them, counts
// the processors and builds the memory, processor and slot texts.
//
// The same code serves the driver, which maps the segment once and keeps it
// until unload, and the user programs, which copy it from /dev/mem for each
// use. Physical memory comes through PhysMemory; messages go to a hook (the
// driver prints them, the programs write them to syslog as "dmi").
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace qarn {

inline constexpr uint32_t dmi_QARNMBID_Base = 0xF0000;  // the 64 KiB searched
inline constexpr uint32_t kDmiSegmentSize = 0x10000;
inline constexpr char QARNDMIID[6] = "_DMI_";
inline constexpr std::size_t kDmiMessageSize = 160;
inline constexpr std::size_t kDmiTextSize = 256;  // the driver's DMI text buffer

// Structure types read.
inline constexpr int32_t DMI_BIOS_INFO = 0;
inline constexpr int32_t DMI_SYSTEM_INFO = 1;
inline constexpr int32_t DMI_BASE_BOARD = 2;
inline constexpr int32_t DMI_PROCESSOR = 4;
inline constexpr int32_t DMI_MEMORY_CONTROLLER = 5;
inline constexpr int32_t DMI_MEMORY_MODULE = 6;
inline constexpr int32_t DMI_SYSTEM_SLOT = 9;

extern const char* const MemErrDetect[8];  // error-detecting method 1-8
extern const char* const slot_width[7];    // slot data bus width 1-7
extern const char* const slot_use[4];      // slot current usage 1-4

// Physical memory as the build reaches it.
class PhysMemory {
  public:
    virtual ~PhysMemory() = default;
    // Makes physical memory readable; a handle (0 or more) or -1.
    virtual int32_t Open() = 0;
    // Copies `length` bytes from physical `address`; false when they cannot be read.
    virtual bool Read(uint32_t address, uint8_t* out, std::size_t length) = 0;
    virtual void Close() = 0;
};

enum class DmiBuild {
    kKernel,  // maps once, keeps the mapping until unload
    kUser,    // copies the segment from DmiOpen to DmiClose
};

using DmiLogHook = void (*)(const char* message);

class DmiReader {
  public:
    DmiReader(DmiBuild build, PhysMemory& memory, DmiLogHook log);
    ~DmiReader();
    DmiReader(const DmiReader&) = delete;
    DmiReader& operator=(const DmiReader&) = delete;

    // -1 on failure (no anchor, no memory), else a handle.
    int32_t DmiOpen();
    void DmiClose();

    // Outputs hold `size` bytes, at least 1, and always end in a NUL.
    // 0, or -1 with the numbered message; `out` is left alone on failure.
    int32_t GetDmiString(char* out, std::size_t size, int32_t type, int32_t offset);
    template <std::size_t N>
    int32_t GetDmiString(char (&out)[N], int32_t type, int32_t offset) {
        return GetDmiString(out, N, type, offset);
    }
    // Stores the byte and a NUL after it.
    int32_t GetDmiByte(char out[2], int32_t type, int32_t offset);
    const uint8_t* GetDmiPtr(int32_t type);

    // Processor structures; also sets the three processor counts below.
    int32_t DetectCPUConut();
    // 0, or 1 when the table has no structure the text is made of.
    int32_t DetectMemoryModule(char* out, std::size_t size);
    int32_t DetectCPUModule(int32_t index, char* out, std::size_t size);
    int32_t DetectPCIBus(char* out, std::size_t size);

    // The walking primitives.
    const uint8_t* SearchMem() const;
    const uint8_t* FindFirstDmiType() const;
    const uint8_t* FindNextDmiType(const uint8_t* structure) const;
    // 0, or the number of its message (1-3).
    int32_t FindDmiString(const uint8_t* structure, int32_t number, char* out, std::size_t size);

    const uint8_t* dmi_start_ptr = nullptr;  // the anchor, while open
    int32_t MaxCpuNum = 0;                   // processor structures
    int32_t CurrentCpuNum = 0;               // populated processors
    int32_t CurrentCpuExist = 0;             // bit k: processor k + 1 populated
    char SyslogMsg[kDmiMessageSize] = {};    // the last message

  private:
    // Why a lookup found nothing: no first structure, no next one, none of the type.
    enum LookupFailure { kNoFirst = 0, kNoNext = 1, kNoType = 2 };
    const uint8_t* Lookup(int32_t type, LookupFailure* failure) const;
    bool Has(const uint8_t* at, std::size_t length) const;
    int ByteAt(const uint8_t* structure, int32_t offset) const;
    bool Populated(const uint8_t* processor) const;
    void StructureString(const uint8_t* structure, int32_t offset, char* out, std::size_t size);
    void Report(int number);
    void Release();

    DmiBuild build_;
    PhysMemory& memory_;
    DmiLogHook log_;
    std::unique_ptr<uint8_t[]> image_;
    int32_t handle_ = -1;
};

}  // namespace qarn
