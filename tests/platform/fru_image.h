// FRU images built byte by byte from the IPMI layout, apart from the codec
// under test, so the decoder's tests do not lean on its own composer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace qarn::fru_test {

using Bytes = std::vector<uint8_t>;
using Image = std::array<uint8_t, 256>;

inline constexpr uint8_t kText = 0xC0;  // 8-bit text type bits
inline constexpr uint8_t kEnd = 0xC1;

inline uint8_t ZeroSum(const uint8_t* bytes, std::size_t n) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        sum += bytes[i];
    }
    return static_cast<uint8_t>((0x100 - (sum & 0xFF)) & 0xFF);
}

// One type/length field: the byte (type bits | length) and the text.
inline Bytes Field(std::string_view text, uint8_t type = kText) {
    Bytes out{static_cast<uint8_t>(type | text.size())};
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

// Fields in a row, then the end-of-fields marker.
inline Bytes Fields(std::initializer_list<std::string_view> texts) {
    Bytes out;
    for (std::string_view text : texts) {
        const Bytes f = Field(text);
        out.insert(out.end(), f.begin(), f.end());
    }
    out.push_back(kEnd);
    return out;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// Pads an area with zeros so that its checksum ends a multiple of 8 bytes,
// writes its length in units at `unitsByte` and appends the checksum.
inline Bytes CloseArea(Bytes area, std::size_t unitsByte = 1) {
    while ((area.size() + 1) % 8 != 0) {
        area.push_back(0);
    }
    area[unitsByte] = static_cast<uint8_t>((area.size() + 1) / 8);
    area.push_back(ZeroSum(area.data(), area.size()));
    return area;
}

inline Bytes ChassisArea(uint8_t type, std::string_view part, std::string_view serial) {
    return CloseArea(Cat({{1, 0, type}, Fields({part, serial})}));
}

inline Bytes BoardArea(std::initializer_list<std::string_view> texts,
                       std::array<uint8_t, 3> date = {0x10, 0x20, 0x30}) {
    return CloseArea(Cat({{1, 0, 25, date[0], date[1], date[2]}, Fields(texts)}));
}

inline Bytes ProductArea(std::initializer_list<std::string_view> texts) {
    return CloseArea(Cat({{1, 0, 25}, Fields(texts)}));
}

// This system's internal-use area: its units, the image's total units, data.
inline Bytes InternalArea(std::size_t dataBytes, uint8_t totalUnits) {
    Bytes area{0, totalUnits};
    for (std::size_t i = 0; i < dataBytes; ++i) {
        area.push_back(static_cast<uint8_t>(0x40 + i));
    }
    return CloseArea(area, 0);
}

// Areas in header order; an empty one is absent.
struct Layout {
    Bytes internal, chassis, board, product;
};

// The areas one after another from byte 8, the header before them.
inline Image BuildImage(const Layout& layout) {
    Image image{};
    image[0] = 1;
    std::size_t at = 8;
    const Bytes* areas[] = {&layout.internal, &layout.chassis, &layout.board, &layout.product};
    for (int i = 0; i < 4; ++i) {
        const Bytes& area = *areas[i];
        if (area.empty()) {
            continue;
        }
        image[1 + i] = static_cast<uint8_t>(at / 8);
        for (uint8_t b : area) {
            image.at(at++) = b;
        }
    }
    image[7] = ZeroSum(image.data(), 7);
    return image;
}

// Rewrites the header checksum after a test changed the header.
inline void ResumHeader(Image& image) {
    image[7] = ZeroSum(image.data(), 7);
}

}  // namespace qarn::fru_test
