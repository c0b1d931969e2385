/*
 * Builds a FRU image and serves it as a byte-addressed memory. BuildBoardFruImage has Area pack
 * each named area into whole 8-byte units, then writes a header that points at them in those
 * units. FruEeprom keeps the image together with an address counter: reads and writes by register
 * set the counter, and receive bytes advance it. The mutex covers both, so a transfer never sees a
 * half-replaced image.
 */
#include "sim/fru_eeprom.h"

#include <algorithm>
#include <vector>

namespace qarn::sim {

namespace {

constexpr uint8_t kFormatVersion = 1;
constexpr uint8_t kLanguageEnglish = 25;
constexpr uint8_t kTypeAscii = 0xC0;  // 8-bit ASCII, length in the low 6 bits
constexpr uint8_t kEndOfFields = 0xC1;
constexpr std::size_t kUnit = 8;
constexpr std::size_t kMaxFieldLength = 63;
constexpr const char* kMaker = "MORVATH";

// Returns the two's complement of the sum, so the bytes and their checksum add up to 0 modulo 256.
uint8_t ZeroSumByte(const std::vector<uint8_t>& bytes) {
    uint8_t sum = 0;
    for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
    return static_cast<uint8_t>(-sum);
}

void AddField(std::vector<uint8_t>* area, const std::string& text) {
    // The length has six bits, so longer text is cut at 63 characters. Seven characters give the
    // type byte 0xC7, and an empty field is the single byte 0xC0.
    std::size_t n = std::min(text.size(), kMaxFieldLength);
    area->push_back(static_cast<uint8_t>(kTypeAscii | n));
    for (std::size_t i = 0; i < n; ++i) area->push_back(static_cast<uint8_t>(text[i]));
}

// Version, length placeholder, the fixed bytes, the fields, the end mark,
// padding to whole units and the checksum as the last byte.
std::vector<uint8_t> Area(const std::vector<uint8_t>& fixed,
                          const std::vector<std::string>& fields) {
    std::vector<uint8_t> area;
    area.push_back(kFormatVersion);
    area.push_back(0);
    for (uint8_t b : fixed) area.push_back(b);
    for (const std::string& f : fields) AddField(&area, f);
    area.push_back(kEndOfFields);
    while ((area.size() + 1) % kUnit != 0) area.push_back(0);
    // The length includes the checksum still to come and has to be set before the checksum is
    // taken. A board area with a seven-character maker and a four-character board name has 23
    // bytes here, so it ends at 24 and the length is 3.
    area[1] = static_cast<uint8_t>((area.size() + 1) / kUnit);
    area.push_back(ZeroSumByte(area));
    return area;
}

}  // namespace

FruImage BuildBoardFruImage(const std::string& boardProduct, const std::string& product) {
    FruImage image;
    image.fill(0xFF);
    if (boardProduct.empty() && product.empty())
        return image;
    std::vector<uint8_t> board, productArea;
    if (!boardProduct.empty())
        board = Area({kLanguageEnglish, 0, 0, 0},  // language, manufacturing date unknown
                     {kMaker, boardProduct, "", "", ""});
    if (!product.empty())
        productArea = Area({kLanguageEnglish}, {kMaker, product, "", "", "", "", ""});

    std::vector<uint8_t> bytes(kUnit, 0);
    std::size_t next = 1;  // in units, after the header
    bytes[0] = kFormatVersion;
    // An offset left at 0 means the area is absent. A 24-byte board area at unit 1 puts the
    // product area at unit 4.
    if (!board.empty()) {
        bytes[3] = static_cast<uint8_t>(next);
        next += board.size() / kUnit;
    }
    if (!productArea.empty())
        bytes[4] = static_cast<uint8_t>(next);
    bytes[7] = ZeroSumByte(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 7));
    for (uint8_t b : board) bytes.push_back(b);
    for (uint8_t b : productArea) bytes.push_back(b);
    // At their largest the two areas take 88 bytes each, 184 with the header, so the bytes after
    // them stay 0xFF.
    for (std::size_t i = 0; i < bytes.size() && i < image.size(); ++i) image[i] = bytes[i];
    return image;
}

void FruEeprom::SetImage(const FruImage& image) {
    std::lock_guard lock(mutex_);
    programmed_ = image;
}

FruImage FruEeprom::Image() {
    std::lock_guard lock(mutex_);
    return programmed_;
}

void FruEeprom::Reset() {
    std::lock_guard lock(mutex_);
    counter_ = 0;
}

// The 8-bit counter wraps from 255 to 0 by itself, which keeps the index inside the array.
bool FruEeprom::ReceiveByte(uint8_t* value) {
    std::lock_guard lock(mutex_);
    *value = programmed_[counter_++];
    return true;
}

bool FruEeprom::ReadByteData(uint8_t command, uint8_t* value) {
    std::lock_guard lock(mutex_);
    *value = programmed_[command];
    counter_ = static_cast<uint8_t>(command + 1);
    return true;
}

bool FruEeprom::WriteByteData(uint8_t command, uint8_t value) {
    std::lock_guard lock(mutex_);
    programmed_[command] = value;
    // A write moves the counter as a read does, so the next receive byte gives the byte after the
    // one written.
    counter_ = static_cast<uint8_t>(command + 1);
    return true;
}

}  // namespace qarn::sim
