/*
 * Copies one segment of physical memory into a private image, finds the DMI anchor in it and turns
 * the structures behind it into strings, bytes and finished texts. DmiOpen has to succeed first:
 * it sets dmi_start_ptr, from which Lookup starts each search by type. The Detect methods take the
 * first structure of a type from GetDmiPtr and step on with FindNextDmiType while the type stays
 * the same. Reads from the image are checked with Has against the end of the segment, and failures
 * are reported by message number through Report.
 */
#include "platform/dmi.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

namespace qarn {

// The DMI codes for these three tables count from 1, so entry 0 belongs to code 1; TableText does
// the shift.
const char* const MemErrDetect[8] = {"Other",      "Unknown",    "None",        "8-bit Parity",
                                     "32-bit ECC", "64-bit ECC", "128-bit ECC", "CRC"};
const char* const slot_width[7] = {"Other",  "Unknown", "8 bit",  "16 bit",
                                   "32 bit", "64 bit",  "128 bit"};
const char* const slot_use[4] = {"Other", "Unknown", "Available", "In use"};

namespace {

constexpr std::size_t kAnchorLength = 5;
constexpr int32_t kCountByte = 12;  // low byte of the anchor's structure count

// How far the walks look, as the boards' tables need.
constexpr int kFirstPairWindow = 100;
constexpr int kFirstStructureWindow = 32;
constexpr int kNextPairWindow = 1000;
constexpr int kNextRounds = 32;
// Limits where a wanted string may begin, counted from the start of the string set; the string
// itself may run on past it.
constexpr int kStringWindow = 1024;
// With the first processor this makes at most 64 counted.
constexpr int kMoreProcessors = 63;
constexpr int kMaskBits = 32;  // CurrentCpuExist holds one bit per processor up to 32

// Formatted-part offsets of the fields read.
constexpr int32_t kCpuVersion = 0x10;
constexpr int32_t kCpuSpeed = 0x16;
constexpr int32_t kCpuStatus = 0x18;
constexpr int kCpuPopulatedEnabled = 0x41;  // socket populated (0x40) and enabled (0x01)
constexpr int32_t kControllerErrorDetect = 4;
constexpr int32_t kModuleSocket = 4;
constexpr int32_t kModuleInstalledSize = 9;
constexpr int32_t kSlotDesignation = 4;
constexpr int32_t kSlotWidth = 6;
constexpr int32_t kSlotUsage = 7;

// Installed-size codes (low 7 bits); others are a power of two in MB.
constexpr int kSizeNotDeterminable = 0x7D;
constexpr int kSizeNotEnabled = 0x7E;
constexpr int kSizeNotInstalled = 0x7F;
constexpr int kSizeMask = 0x7F;
constexpr int kLargestSizeExponent = 30;  // 2^30 MB still fits the "%dM" number

constexpr int kHighByte = 0x80;  // GetDmiByte hands out 7-bit values only

// Each line of a text ends in backslash, backslash, n.
constexpr char kSeparator[] = "\\\\n";
// Three characters, as sizeof also counts the closing NUL.
constexpr std::size_t kSeparatorLength = sizeof kSeparator - 1;

// The position is the error number passed to Report, and the empty first entry keeps the numbering
// from 1. FindDmiString also returns its numbers 1 to 3 as its result, so entries must not be
// moved.
const char* const kMessages[] = {
    "",
    "Error #1(FindDmiString): Offset Error! \n",
    "Error #2(FindDmiString): Can't Find DMI Data! \n",
    "Error #3(FindDmiString): Can't Find DMI Data! \n",
    "Error #4(GetDmiString): Can't Find First DMI Type! \n",
    "Error #5(GetDmiString): Can't Find Next DMI Type! \n",
    "Error #6(GetDmiString): DMI Offset error! \n",
    "Error #7(GetDmiString): Can't Find DMI Data! \n",
    "Error #8(GetDmiByte): Can't Find First DMI Type! \n",
    "Error #9(GetDmiByte): Can't Find Next DMI Type! \n",
    "Error #10(GetDmiByte): DMI Offset error! \n",
    "Error #11(GetDmiByte): Can't Find DMI Data! \n",
    "Error #12(DmiOpen): Alloc Memory Fail! \n",
    "Error #13(DmiOpen): Open Mem Device Fail! \n",
    "Error #14(DmiOpen): Can't find DMI Data! \n",
    "Error #15(DmiOpen): Can't find DMI Data! \n",
};

// Appends to a NUL-terminated text, cut at the output's size.
__attribute__((format(printf, 3, 4))) void AppendText(char* out, std::size_t size,
                                                      const char* format, ...) {
    // The write starts on the old NUL and gets only the room that is left, so the text stays
    // terminated; once it is full, further calls change nothing.
    const std::size_t used = std::strlen(out);
    if (used + 1 >= size) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::vsnprintf(out + used, size - used, format, args);
    va_end(args);
}

// Cuts the final separator of a finished text.
void CutSeparator(char* out) {
    const std::size_t n = std::strlen(out);
    // A text that was cut off inside its last separator does not match and stays as it is.
    if (n > kSeparatorLength && std::strcmp(out + n - kSeparatorLength, kSeparator) == 0) {
        out[n - kSeparatorLength] = '\0';
    }
}

// The getters' messages for a failed lookup, by its LookupFailure.
constexpr int kGetDmiStringMessages[] = {4, 5, 7};
// Both arrays are indexed with the failure value itself, so their order has to follow the
// LookupFailure enumerators.
constexpr int kGetDmiByteMessages[] = {8, 9, 11};

// Gives an empty text for 0, for codes past the table and for the -1 of a failed ByteAt, so
// callers can pass that result straight in. Slot width 5 reads entry 4, "32 bit".
const char* TableText(const char* const* table, int count, int value) {
    return value >= 1 && value <= count ? table[value - 1] : "";
}

}  // namespace

DmiReader::DmiReader(DmiBuild build, PhysMemory& memory, DmiLogHook log)
    : build_(build), memory_(memory), log_(log) {}

// The kernel build keeps its image through DmiClose, so this is where it is finally let go.
DmiReader::~DmiReader() {
    Release();
}

// SyslogMsg keeps the latest message until the next failure; a successful call does not clear it.
void DmiReader::Report(int number) {
    std::snprintf(SyslogMsg, sizeof SyslogMsg, "%s", kMessages[number]);
    if (log_ != nullptr) {
        log_(SyslogMsg);
    }
}

// Can be called in any state, which lets DmiOpen use it on each failure path: the device is closed
// only if a handle is held. dmi_start_ptr points into the image and must be cleared with it;
// pointers from GetDmiPtr become invalid here too.
void DmiReader::Release() {
    if (handle_ >= 0) {
        memory_.Close();
        handle_ = -1;
    }
    image_.reset();
    dmi_start_ptr = nullptr;
}

bool DmiReader::Has(const uint8_t* at, std::size_t length) const {
    const uint8_t* begin = image_.get();
    return begin != nullptr && at >= begin &&
           static_cast<std::size_t>(at - begin) + length <= kDmiSegmentSize;
}

// Returns 0 to 255, or -1 when the offset is negative or past the segment, so callers must test
// the sign before using bits of the result.
int DmiReader::ByteAt(const uint8_t* structure, int32_t offset) const {
    if (offset < 0 || !Has(structure + offset, 1)) {
        return -1;
    }
    return structure[offset];
}

// Socket populated and enabled; a status byte past the end of the segment is
// no evidence of a processor.
bool DmiReader::Populated(const uint8_t* processor) const {
    const int status = ByteAt(processor, kCpuStatus);
    // The sign test has to come first, because -1 has all bits set and would pass the mask. Status
    // 0x41 passes; 0x40, populated but not enabled, does not.
    return status >= 0 && (status & kCpuPopulatedEnabled) == kCpuPopulatedEnabled;
}

// Returns the device handle, or -1 after releasing everything and reporting. The user build has a
// number for each cause, 12 to 14, while the kernel build reports 15 for them all.
int32_t DmiReader::DmiOpen() {
    const bool kernel = build_ == DmiBuild::kKernel;
    const int notFound = kernel ? 15 : 14;
    // The user build reads the memory afresh on each open. The kernel build reads it once and
    // reuses the image; after a failure the image is gone, so its next open reads again.
    if (!kernel || image_ == nullptr) {
        Release();
        image_.reset(new (std::nothrow) uint8_t[kDmiSegmentSize]);
        if (image_ == nullptr) {
            Report(kernel ? notFound : 12);
            return -1;
        }
        handle_ = memory_.Open();
        if (handle_ < 0) {
            Release();
            Report(kernel ? notFound : 13);
            return -1;
        }
        if (!memory_.Read(dmi_QARNMBID_Base, image_.get(), kDmiSegmentSize)) {
            Release();
            Report(notFound);
            return -1;
        }
    }
    dmi_start_ptr = SearchMem();
    // The structure count is part of the anchor; an anchor cut off by the end
    // of the segment is no anchor.
    if (dmi_start_ptr == nullptr || !Has(dmi_start_ptr, kCountByte + 1)) {
        Release();
        Report(notFound);
        return -1;
    }
    return handle_;
}

// Does nothing in the kernel build, where the image, the handle and dmi_start_ptr stay usable for
// later lookups.
void DmiReader::DmiClose() {
    if (build_ == DmiBuild::kUser) {
        Release();
    }
}

const uint8_t* DmiReader::SearchMem() const {
    const uint8_t* image = image_.get();
    if (image == nullptr) {
        return nullptr;
    }
    // Tries each byte position, with no alignment assumed, and takes the first match; the bound
    // keeps the whole comparison inside the segment.
    for (std::size_t i = 0; i + kAnchorLength <= kDmiSegmentSize; ++i) {
        if (std::memcmp(image + i, QARNDMIID, kAnchorLength) == 0) {
            return image + i;
        }
    }
    return nullptr;
}

// Works in two steps: it finds the first two zero bytes after the anchor, then the first zero
// followed by a nonzero byte. That zero is already the type byte and the nonzero one the length,
// so the first structure has type 0. For 00 00 00 14 the pair is at 0 and the result points at the
// third byte.
const uint8_t* DmiReader::FindFirstDmiType() const {
    if (dmi_start_ptr == nullptr) {
        return nullptr;
    }
    const uint8_t* pair = nullptr;
    for (int i = 0; i < kFirstPairWindow && Has(dmi_start_ptr + i, 2); ++i) {
        if (dmi_start_ptr[i] == 0 && dmi_start_ptr[i + 1] == 0) {
            pair = dmi_start_ptr + i;
            break;
        }
    }
    if (pair == nullptr) {
        return nullptr;
    }
    for (int j = 0; j < kFirstStructureWindow && Has(pair + j, 2); ++j) {
        if (pair[j] == 0 && pair[j + 1] != 0) {
            return pair + j;
        }
    }
    return nullptr;
}

// A structure is a formatted part, whose length is in its second byte, then its strings, then two
// zero bytes. With length 0x14 at position 100 the search starts at 120; a pair at 150 puts the
// next structure at 152.
const uint8_t* DmiReader::FindNextDmiType(const uint8_t* structure) const {
    const uint8_t* p = structure;
    for (int round = 0; round < kNextRounds; ++round) {
        if (!Has(p, 2)) {
            return nullptr;
        }
        // The formatted part is skipped first because its fields may hold two zero bytes in a row,
        // which would pass for the end of the structure.
        p += p[1];
        for (int k = 0; k < kNextPairWindow; ++k, ++p) {
            if (!Has(p, 2)) {
                return nullptr;
            }
            if (p[0] == 0 && p[1] == 0) {
                // A structure needs its type and length inside the segment.
                return Has(p + 2, 2) ? p + 2 : nullptr;
            }
        }
    }
    return nullptr;
}

// Copies string `number`, counted from 1, and returns 0 or the number of the reported message. On
// failure `out` is left untouched, so callers that use it regardless must empty it beforehand. A
// string too long for `out` is cut and still counts as success.
int32_t DmiReader::FindDmiString(const uint8_t* structure, int32_t number, char* out,
                                 std::size_t size) {
    if (number == 0) {
        Report(1);
        return 1;
    }
    // A size of 0 must be refused here, since size - 1 below would wrap round.
    if (!Has(structure, 2) || size == 0) {
        Report(3);
        return 3;
    }
    const uint8_t* set = structure + structure[1];
    const uint8_t* p = set;
    // Each pass stands at the start of string k. In "AB", NUL, "CD", NUL, NUL, number 2 skips "AB"
    // and its NUL and stops at "CD"; number 3 meets the last NUL.
    for (int32_t k = 1;; ++k) {
        if (!Has(p, 1) || p - set >= kStringWindow) {
            Report(3);
            return 3;
        }
        // An empty string closes the set, so the structure has fewer strings than asked for.
        if (*p == 0) {
            Report(2);
            return 2;
        }
        if (k == number) {
            break;
        }
        while (Has(p, 1) && *p != 0 && p - set < kStringWindow) {
            ++p;
        }
        ++p;
    }
    const uint8_t* end = p;
    while (Has(end, 1) && *end != 0) {
        ++end;
    }
    if (!Has(end, 1)) {
        Report(3);  // the string runs off the segment
        return 3;
    }
    const std::size_t n = std::min(static_cast<std::size_t>(end - p), size - 1);
    std::memcpy(out, p, n);
    out[n] = '\0';
    return 0;
}

// Returns the first structure of the type, or null with the reason in `failure`, which is not
// written on success.
const uint8_t* DmiReader::Lookup(int32_t type, LookupFailure* failure) const {
    if (dmi_start_ptr == nullptr) {
        *failure = kNoType;
        return nullptr;
    }
    // The anchor's count bounds the walk, so bytes behind the last structure are not taken for
    // another one.
    const int count = dmi_start_ptr[kCountByte];
    const uint8_t* p = nullptr;
    for (int i = 0; i < count; ++i) {
        p = i == 0 ? FindFirstDmiType() : FindNextDmiType(p);
        if (p == nullptr) {
            *failure = i == 0 ? kNoFirst : kNoNext;
            return nullptr;
        }
        if (p[0] == type) {
            return p;
        }
    }
    *failure = kNoType;
    return nullptr;
}

// Before a successful DmiOpen this fails without a message; later failures are reported here or by
// FindDmiString.
int32_t DmiReader::GetDmiString(char* out, std::size_t size, int32_t type, int32_t offset) {
    if (dmi_start_ptr == nullptr) {
        return -1;
    }
    LookupFailure failure;
    const uint8_t* p = Lookup(type, &failure);
    if (p == nullptr) {
        Report(kGetDmiStringMessages[failure]);
        return -1;
    }
    const int number = ByteAt(p, offset);
    // The field holds a string number, not text: 0 means no string was given, and -1 that the
    // field lies past the segment.
    if (number <= 0) {
        Report(6);
        return -1;
    }
    return FindDmiString(p, number, out, size) == 0 ? 0 : -1;
}

// Hands the byte out as a one-character text. A value of 0 looks like an empty text, so success
// has to be read from the return value.
int32_t DmiReader::GetDmiByte(char out[2], int32_t type, int32_t offset) {
    if (dmi_start_ptr == nullptr) {
        return -1;
    }
    LookupFailure failure;
    const uint8_t* p = Lookup(type, &failure);
    if (p == nullptr) {
        Report(kGetDmiByteMessages[failure]);
        return -1;
    }
    const int value = ByteAt(p, offset);
    if (value < 0 || value >= kHighByte) {
        Report(10);
        return -1;
    }
    out[0] = static_cast<char>(value);
    out[1] = '\0';
    return 0;
}

// Drops the failure reason and reports nothing, as the Detect methods treat an absent type as an
// ordinary result.
const uint8_t* DmiReader::GetDmiPtr(int32_t type) {
    LookupFailure failure;
    return Lookup(type, &failure);
}

// Counts the run of processor structures into MaxCpuNum and those populated into CurrentCpuNum,
// with bit k of CurrentCpuExist for processor k + 1. With the second of three sockets empty the
// results are 3, 2 and mask 5.
int32_t DmiReader::DetectCPUConut() {
    MaxCpuNum = 0;
    const uint8_t* p = GetDmiPtr(DMI_PROCESSOR);
    if (p == nullptr) {
        return 0;
    }
    // CPU 1 counts as present whatever its status says.
    int32_t count = 1;
    int32_t populated = 1;
    uint32_t mask = 1;
    for (int k = 1; k <= kMoreProcessors; ++k) {
        p = FindNextDmiType(p);
        if (p == nullptr || p[0] != DMI_PROCESSOR) {
            break;
        }
        ++count;
        if (Populated(p)) {
            ++populated;
            // Later processors are still counted but get no bit, as shifting a 32-bit value by 32
            // or more is undefined.
            if (k < kMaskBits) {
                mask |= uint32_t{1} << k;
            }
        }
    }
    MaxCpuNum = count;
    CurrentCpuNum = populated;
    CurrentCpuExist = static_cast<int32_t>(mask);
    return count;
}

// Leaves an empty text when the string cannot be read. An offset past the segment is passed on as
// number 0, so it is reported as message 1.
void DmiReader::StructureString(const uint8_t* structure, int32_t offset, char* out,
                                std::size_t size) {
    out[0] = '\0';
    const int number = ByteAt(structure, offset);
    FindDmiString(structure, number < 0 ? 0 : number, out, size);
}

// Writes the controller line, then one line for each module in the run. Without modules it returns
// 1, with the controller line and its separator left in `out`.
int32_t DmiReader::DetectMemoryModule(char* out, std::size_t size) {
    out[0] = '\0';
    const char* controller = "";
    char method[2];
    if (GetDmiByte(method, DMI_MEMORY_CONTROLLER, kControllerErrorDetect) == 0) {
        controller = TableText(MemErrDetect, 8, method[0]);
    }
    AppendText(out, size, "Controller: %s%s", controller, kSeparator);

    const uint8_t* p = GetDmiPtr(DMI_MEMORY_MODULE);
    if (p == nullptr) {
        return 1;
    }
    for (; p != nullptr && p[0] == DMI_MEMORY_MODULE; p = FindNextDmiType(p)) {
        char socket[kDmiTextSize];
        StructureString(p, kModuleSocket, socket, sizeof socket);
        // A size byte past the end of the segment tells nothing.
        const int installed = ByteAt(p, kModuleInstalledSize);
        // The top bit is not part of the size: 0x85 gives code 5, and 1 << 5 prints as 32M.
        const int code = installed < 0 ? kSizeNotDeterminable : installed & kSizeMask;
        if (code == kSizeNotEnabled) {
            AppendText(out, size, "%s: Installed, but no memory has been enabled%s", socket,
                       kSeparator);
        } else if (code == kSizeNotInstalled) {
            AppendText(out, size, "%s: Not installed%s", socket, kSeparator);
        } else if (code == kSizeNotDeterminable || code > kLargestSizeExponent) {
            // A size too large for the number is as good as unknown.
            AppendText(out, size, "%s: Not determinable%s", socket, kSeparator);
        } else {
            AppendText(out, size, "%s: %dM%s", socket, 1 << code, kSeparator);
        }
    }
    CutSeparator(out);
    return 0;
}

// Index 0 lists the populated processors; an index from 1 describes that one alone, without number
// or separator. It returns 1 if there is no such processor, but 0 with an empty text if its socket
// is not populated.
int32_t DmiReader::DetectCPUModule(int32_t index, char* out, std::size_t size) {
    out[0] = '\0';
    const uint8_t* p = GetDmiPtr(DMI_PROCESSOR);
    if (p == nullptr || index < 0) {
        return 1;
    }
    auto speed = [this](const uint8_t* cpu) {
        const int low = ByteAt(cpu, kCpuSpeed);
        const int high = ByteAt(cpu, kCpuSpeed + 1);
        // The speed is stored low byte first: 0x20, 0x03 gives 0x0320, 800 MHz. An unreadable byte
        // gives 0.
        return low < 0 || high < 0 ? 0 : low | high << 8;
    };
    char version[kDmiTextSize];
    if (index == 0) {
        int number = 1;
        // The number advances over empty sockets too, so it agrees with the index of a single
        // query. Unlike in DetectCPUConut, CPU 1 has to be populated to appear.
        for (; p != nullptr && p[0] == DMI_PROCESSOR; p = FindNextDmiType(p), ++number) {
            if (Populated(p)) {
                StructureString(p, kCpuVersion, version, sizeof version);
                AppendText(out, size, "CPU %d: %s (%dMHz)%s", number, version, speed(p),
                           kSeparator);
            }
        }
        CutSeparator(out);
        return 0;
    }
    for (int number = 1; number < index; ++number) {
        p = FindNextDmiType(p);
        if (p == nullptr || p[0] != DMI_PROCESSOR) {
            return 1;
        }
    }
    if (Populated(p)) {
        StructureString(p, kCpuVersion, version, sizeof version);
        AppendText(out, size, "%s (%dMHz)", version, speed(p));
    }
    return 0;
}

// Writes one line per slot, such as "name: 32 bit, In use" for width 5 and usage 4; codes outside
// the tables leave their place empty. It returns 1 with an empty text when there are no slots.
int32_t DmiReader::DetectPCIBus(char* out, std::size_t size) {
    out[0] = '\0';
    const uint8_t* p = GetDmiPtr(DMI_SYSTEM_SLOT);
    if (p == nullptr) {
        return 1;
    }
    for (; p != nullptr && p[0] == DMI_SYSTEM_SLOT; p = FindNextDmiType(p)) {
        char designation[kDmiTextSize];
        StructureString(p, kSlotDesignation, designation, sizeof designation);
        AppendText(out, size, "%s: %s, %s%s", designation,
                   TableText(slot_width, 7, ByteAt(p, kSlotWidth)),
                   TableText(slot_use, 4, ByteAt(p, kSlotUsage)), kSeparator);
    }
    CutSeparator(out);
    return 0;
}

}  // namespace qarn
