#include "platform/fru.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace qarn {
namespace {

constexpr std::size_t kFieldMax = kFruTextLen - 1;  // room for the NUL
constexpr uint8_t kFieldLengthMask = 0x3F;          // type bits 6-7 are ignored
constexpr uint8_t kTypeText = 0xC0;                 // 8-bit text
constexpr uint8_t kTypeBinary = 0x00;

constexpr uint8_t kFormatVersion = 1;
constexpr uint8_t kRackMountChassis = 0x17;
constexpr uint8_t kLanguageEnglish = 25;

// Internal-use area, in this system's own layout.
constexpr std::size_t kInternalUnitsByte = 0;
constexpr std::size_t kInternalTotalByte = 1;
constexpr std::size_t kInternalDataStart = 2;
constexpr std::size_t kInternalOverhead = 3;  // the two length bytes and the checksum

// The other areas: version, length in units, then area-specific bytes.
constexpr std::size_t kAreaVersionByte = 0;
constexpr std::size_t kAreaUnitsByte = 1;
constexpr std::size_t kChassisTypeByte = 2;
constexpr std::size_t kChassisFieldsStart = 3;
constexpr std::size_t kLanguageByte = 2;
constexpr std::size_t kBoardDateByte = 3;
constexpr std::size_t kBoardDateLen = 3;
constexpr std::size_t kBoardFieldsStart = 6;
constexpr std::size_t kProductFieldsStart = 3;

// One decode's state. The checksum failure flag lives here rather than in a
// global, so FRU commands decoding at the same time never see each other's.
struct FruDecode {
    const uint8_t* image;
    std::size_t imageLen;
    int32_t bCheckSumError;
};

// An area found in the image: reads stop at `end` bytes from `base`, the
// nearer of the area's own end and the image's.
struct FruArea {
    const uint8_t* base;
    std::size_t end;
};

enum AreaState { AREA_ABSENT, AREA_BAD, AREA_GOOD };

// Finds the area at header offset `units` whose length byte (in 8-byte units)
// is at `unitsByte`. An area whose checksum range does not fit in the image
// cannot be checked, so it is as bad as one whose checksum fails.
AreaState FindArea(FruDecode& d, uint8_t offsetUnits, std::size_t unitsByte, FruArea* area) {
    if (offsetUnits == 0) {
        return AREA_ABSENT;
    }
    const std::size_t start = std::size_t{offsetUnits} * kFruUnit;
    if (start + unitsByte >= d.imageLen) {
        d.bCheckSumError = 1;
        return AREA_BAD;
    }
    const std::size_t areaLen = std::size_t{d.image[start + unitsByte]} * kFruUnit;
    const auto count = static_cast<uint8_t>(areaLen);  // the checksum counts modulo 256
    if (start + count > d.imageLen || !CheckCheckSum(d.image + start, count)) {
        d.bCheckSumError = 1;
        return AREA_BAD;
    }
    area->base = d.image + start;
    area->end = std::min(areaLen, d.imageLen - start);
    return AREA_GOOD;
}

// Copies the type/length field at `pos` into `out` and returns where the next
// one starts. The end-of-fields marker, or a field that starts past the area,
// returns `end`, which leaves this field and every later one empty.
std::size_t GetLengthByte(const FruArea& area, std::size_t pos, char* out) {
    if (pos >= area.end || area.base[pos] == kFruEndOfFields) {
        out[0] = '\0';
        return area.end;
    }
    const std::size_t count = area.base[pos] & kFieldLengthMask;
    const std::size_t copy = std::min({count, kFieldMax, area.end - pos - 1});
    std::memcpy(out, area.base + pos + 1, copy);
    out[copy] = '\0';
    return pos + 1 + count;
}

template <std::size_t N>
void GetFields(const FruArea& area, std::size_t pos, char* const (&fields)[N]) {
    for (char* field : fields) {
        pos = GetLengthByte(area, pos, field);
    }
}

int32_t GetCommonHeader(FruDecode& d, FruInfoRecord* fru) {
    if (d.imageLen >= kFruHeaderLen && CheckCheckSum(d.image, kFruHeaderLen)) {
        std::memcpy(fru->Header, d.image, kFruHeaderLen);
        fru->bHeaderOk = 1;
    } else {
        std::memset(fru->Header, 0, kFruHeaderLen);
        fru->bHeaderOk = 0;
        d.bCheckSumError = 1;
    }
    return static_cast<int32_t>(fru->bHeaderOk);
}

void GetInternal(FruDecode& d, FruInfoRecord* fru) {
    FruArea area{};
    if (FindArea(d, fru->Header[FRU_HDR_INTERNAL], kInternalUnitsByte, &area) != AREA_GOOD) {
        return;
    }
    const std::size_t areaLen = std::size_t{area.base[kInternalUnitsByte]} * kFruUnit;
    const std::size_t copy = std::min(
        {areaLen - kInternalOverhead, std::size_t{kFruInternalMax}, area.end - kInternalDataStart});
    std::memcpy(fru->Internal, area.base + kInternalDataStart, copy);
    fru->nInternalLen = static_cast<uint32_t>(areaLen);
}

void GetChassisInfo(FruDecode& d, FruInfoRecord* fru) {
    FruArea area{};
    if (FindArea(d, fru->Header[FRU_HDR_CHASSIS], kAreaUnitsByte, &area) != AREA_GOOD) {
        return;
    }
    fru->bChassisOk = 1;
    fru->ChassisVersion = area.base[kAreaVersionByte];
    fru->ChassisLength = area.base[kAreaUnitsByte];
    fru->ChassisType = area.base[kChassisTypeByte];
    char* const fields[] = {fru->ChassisPartNumber, fru->ChassisSerialNumber};
    GetFields(area, kChassisFieldsStart, fields);
}

void GetBoardInfo(FruDecode& d, FruInfoRecord* fru) {
    FruArea area{};
    if (FindArea(d, fru->Header[FRU_HDR_BOARD], kAreaUnitsByte, &area) != AREA_GOOD) {
        return;
    }
    fru->bBoardOk = 1;
    fru->BoardVersion = area.base[kAreaVersionByte];
    fru->BoardLength = area.base[kAreaUnitsByte];
    fru->BoardLanguage = area.base[kLanguageByte];
    std::memcpy(fru->BoardMfgDate, area.base + kBoardDateByte, kBoardDateLen);
    fru->BoardMfgDateEnd = 0;
    char* const fields[] = {fru->BoardManufacturer, fru->BoardProductName, fru->BoardSerialNumber,
                            fru->BoardPartNumber,   fru->BoardFruFileId,   fru->BoardCustom1,
                            fru->BoardCustom2};
    GetFields(area, kBoardFieldsStart, fields);
}

void GetProductInfo(FruDecode& d, FruInfoRecord* fru) {
    FruArea area{};
    if (FindArea(d, fru->Header[FRU_HDR_PRODUCT], kAreaUnitsByte, &area) != AREA_GOOD) {
        return;
    }
    fru->bProductOk = 1;
    fru->ProductVersion = area.base[kAreaVersionByte];
    fru->ProductLength = area.base[kAreaUnitsByte];
    fru->ProductLanguage = area.base[kLanguageByte];
    char* const fields[] = {fru->ProductManufacturer, fru->ProductName,
                            fru->ProductPartNumber,   fru->ProductVersionText,
                            fru->ProductSerialNumber, fru->ProductAssetTag,
                            fru->ProductFruFileId};
    GetFields(area, kProductFieldsStart, fields);
}

// Composer side: writes bytes into the output and remembers when one would
// not fit, so a record too large for the EEPROM never writes past the buffer.
struct FruWriter {
    uint8_t* image;
    std::size_t len;
    std::size_t pos;
    bool overflow;

    void Put(uint8_t byte) {
        if (pos < len) {
            image[pos] = byte;
        } else {
            overflow = true;
        }
        ++pos;
    }
};

// A record's text, bounded by its field in case the NUL is missing.
std::size_t FieldLength(const char* field) {
    std::size_t n = 0;
    while (n < kFieldMax && field[n] != '\0') {
        ++n;
    }
    return n;
}

// A one-character text would have the type/length byte 0xC1, which readers
// take for the end of the fields; it goes out as a binary field instead, whose
// byte the decoder copies all the same.
void PutField(FruWriter& w, const char* field) {
    const std::size_t n = FieldLength(field);
    w.Put(static_cast<uint8_t>((n == 1 ? kTypeBinary : kTypeText) | n));
    for (std::size_t i = 0; i < n; ++i) {
        w.Put(static_cast<uint8_t>(field[i]));
    }
}

// Ends an area begun at `start`: the end-of-fields marker, zeros up to a
// multiple of 8 with the checksum as the last byte, and the length byte at
// `unitsByte`.
void EndArea(FruWriter& w, std::size_t start, std::size_t unitsByte) {
    w.Put(kFruEndOfFields);
    while ((w.pos - start + 1) % kFruUnit != 0) {
        w.Put(0);
    }
    const std::size_t areaLen = w.pos - start + 1;
    if (w.overflow || w.pos >= w.len) {
        w.overflow = true;
        return;
    }
    w.image[start + unitsByte] = static_cast<uint8_t>(areaLen / kFruUnit);
    w.Put(GetCheckSum(w.image + start, static_cast<uint8_t>(areaLen - 1)));
}

uint8_t Version(uint8_t version) {
    return version == 0 ? kFormatVersion : version;
}

// Each Put* writes one area at the writer's position and returns its header
// offset in units, 0 when the record's part is not valid.
uint8_t PutChassisInfo(FruWriter& w, const FruInfoRecord& fru) {
    if (!fru.bChassisOk) {
        return 0;
    }
    const std::size_t start = w.pos;
    w.Put(Version(fru.ChassisVersion));
    w.Put(0);  // length, once known
    w.Put(fru.ChassisType == 0 ? kRackMountChassis : fru.ChassisType);
    PutField(w, fru.ChassisPartNumber);
    PutField(w, fru.ChassisSerialNumber);
    EndArea(w, start, kAreaUnitsByte);
    return static_cast<uint8_t>(start / kFruUnit);
}

uint8_t PutBoardInfo(FruWriter& w, const FruInfoRecord& fru) {
    if (!fru.bBoardOk) {
        return 0;
    }
    const std::size_t start = w.pos;
    w.Put(Version(fru.BoardVersion));
    w.Put(0);
    w.Put(kLanguageEnglish);
    for (uint8_t b : fru.BoardMfgDate) {
        w.Put(b);
    }
    for (const char* field :
         {fru.BoardManufacturer, fru.BoardProductName, fru.BoardSerialNumber, fru.BoardPartNumber,
          fru.BoardFruFileId, fru.BoardCustom1, fru.BoardCustom2}) {
        PutField(w, field);
    }
    EndArea(w, start, kAreaUnitsByte);
    return static_cast<uint8_t>(start / kFruUnit);
}

uint8_t PutProductInfo(FruWriter& w, const FruInfoRecord& fru) {
    if (!fru.bProductOk) {
        return 0;
    }
    const std::size_t start = w.pos;
    w.Put(Version(fru.ProductVersion));
    w.Put(0);
    w.Put(kLanguageEnglish);
    for (const char* field :
         {fru.ProductManufacturer, fru.ProductName, fru.ProductPartNumber, fru.ProductVersionText,
          fru.ProductSerialNumber, fru.ProductAssetTag, fru.ProductFruFileId}) {
        PutField(w, field);
    }
    EndArea(w, start, kAreaUnitsByte);
    return static_cast<uint8_t>(start / kFruUnit);
}

// The internal-use area at byte 8: its own length, the image's total length,
// the data bytes (zeros beyond the 128 the record holds) and the checksum.
void PutInternal(FruWriter& w, const FruInfoRecord& fru, std::size_t units, uint8_t totalUnits) {
    w.pos = kFruHeaderLen;
    const std::size_t start = w.pos;
    const std::size_t areaLen = units * kFruUnit;
    w.Put(static_cast<uint8_t>(units));
    w.Put(totalUnits);
    for (std::size_t i = 0; i < areaLen - kInternalOverhead; ++i) {
        w.Put(i < std::size_t{kFruInternalMax} ? fru.Internal[i] : 0);
    }
    if (!w.overflow) {
        w.Put(GetCheckSum(w.image + start, static_cast<uint8_t>(areaLen - 1)));
    }
}

}  // namespace

int32_t CheckCheckSum(const uint8_t* block, uint8_t count) {
    uint8_t sum = 0;
    bool allZero = true;
    for (int i = 0; i < count; ++i) {
        sum = static_cast<uint8_t>(sum + block[i]);
        allZero = allZero && block[i] == 0;
    }
    return count != 0 && !allZero && sum == 0 ? 1 : 0;
}

uint8_t GetCheckSum(const uint8_t* block, uint8_t count) {
    uint8_t sum = 0;
    for (int i = 0; i < count; ++i) {
        sum = static_cast<uint8_t>(sum + block[i]);
    }
    return static_cast<uint8_t>(-sum);
}

int32_t ParseIpmiFru(const uint8_t* image, FruInfoRecord* fru, std::size_t imageLen) {
    FruDecode d{image, std::min(imageLen, kFruImageLen), 0};
    std::memset(fru, 0, sizeof *fru);
    // A bad header leaves every offset 0, so every area counts as absent.
    GetCommonHeader(d, fru);
    GetInternal(d, fru);
    GetChassisInfo(d, fru);
    GetBoardInfo(d, fru);
    GetProductInfo(d, fru);
    return d.bCheckSumError ? 0 : 1;
}

int32_t GetFruTotalLength(const uint8_t* image, FruInfoRecord* fru, std::size_t imageLen) {
    FruDecode d{image, std::min(imageLen, kFruImageLen), 0};
    if (!GetCommonHeader(d, fru)) {
        return -1;
    }
    const std::size_t offset = fru->Header[FRU_HDR_INTERNAL];
    const std::size_t totalByte = offset * kFruUnit + kInternalTotalByte;
    if (offset == 0 || totalByte >= d.imageLen) {
        return 0;
    }
    return image[totalByte];
}

int32_t ComposeIpmiFru(uint8_t* image, const FruInfoRecord* fru, std::size_t imageLen) {
    FruWriter w{image, std::min(imageLen, kFruImageLen), 0, false};
    std::fill_n(image, w.len, 0);

    const std::size_t internalUnits = fru->nInternalLen / kFruUnit;
    w.pos = kFruHeaderLen + internalUnits * kFruUnit;
    if (w.pos > w.len) {
        std::fill_n(image, w.len, 0);
        return 0;
    }
    uint8_t header[kFruHeaderLen] = {};
    header[FRU_HDR_VERSION] = kFormatVersion;
    header[FRU_HDR_INTERNAL] = internalUnits != 0 ? 1 : 0;
    header[FRU_HDR_CHASSIS] = PutChassisInfo(w, *fru);
    header[FRU_HDR_BOARD] = PutBoardInfo(w, *fru);
    header[FRU_HDR_PRODUCT] = PutProductInfo(w, *fru);
    const auto totalUnits = static_cast<uint8_t>(w.pos / kFruUnit);
    if (w.overflow) {
        std::fill_n(image, w.len, 0);
        return 0;
    }

    if (fru->bHeaderOk) {
        header[FRU_HDR_CHECKSUM] = GetCheckSum(header, kFruHeaderLen - 1);
        std::memcpy(image, header, kFruHeaderLen);
    }
    if (internalUnits != 0) {
        PutInternal(w, *fru, internalUnits, totalUnits);
    }
    return 1;
}

}  // namespace qarn
