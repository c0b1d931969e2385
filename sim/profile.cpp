/*
 * Reads board profiles, text files with one keyword per line, and finds them by name in the board
 * folder. LoadProfileFile reads the file within a size limit, ParseProfile splits it into lines,
 * and ParseLine checks each one and adds it to a local Profile. That copy reaches the caller only
 * when the whole text is valid; the first bad line ends the parse with its number. The ProfileChip
 * methods later sort a chip's parameters by key prefix into options, ties and input bindings.
 */
#include "sim/profile.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#ifndef QARN_BOARD_DIR
#error "QARN_BOARD_DIR must name the board profile folder"
#endif

namespace qarn::sim {

namespace {

constexpr const char* kProfileSuffix = ".board";
constexpr std::size_t kProfileMaxBytes = 1 << 20;

struct NamedCode {
    const char* name;
    uint8_t code;
};

// DMI error-detecting method codes of the memory controller structure.
constexpr NamedCode kMemoryChecks[] = {
    {"other", 1}, {"unknown", 2}, {"none", 3},   {"parity", 4},
    {"ecc32", 5}, {"ecc64", 6},   {"ecc128", 7}, {"crc", 8},
};

// DMI slot data bus width codes by width in bits.
constexpr NamedCode kSlotWidths[] = {
    {"8", 3}, {"16", 4}, {"32", 5}, {"64", 6}, {"128", 7},
};

constexpr NamedCode kSlotUsages[] = {{"available", 3}, {"in-use", 4}};

constexpr NamedCode kCpuStatuses[] = {
    {"populated", kDmiCpuPopulatedEnabled},
    {"disabled", kDmiCpuPopulatedDisabled},
    {"empty", kDmiCpuEmpty},
};

template <size_t N>
bool LookupCode(const NamedCode (&table)[N], const std::string& name, uint8_t* code) {
    // The match is exact, including case, and *code is left alone when nothing matches.
    for (const NamedCode& entry : table) {
        if (name == entry.name) {
            *code = entry.code;
            return true;
        }
    }
    return false;
}

std::string Trim(const std::string& s) {
    // Taking \r as blank lets files with CRLF line ends parse like any other.
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return "";
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Splits off the first word; the rest is trimmed.
std::string TakeWord(std::string* rest) {
    std::string s = Trim(*rest);
    size_t sp = s.find_first_of(" \t");
    // Without a blank sp is npos, and substr takes the whole string as the word. "1400 populated X
    // Y" gives "1400" and leaves "populated X Y".
    std::string word = s.substr(0, sp);
    *rest = sp == std::string::npos ? "" : Trim(s.substr(sp));
    return word;
}

// Splits at any whitespace, so fields read this way cannot contain blanks.
std::vector<std::string> Words(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    std::string w;
    while (in >> w) out.push_back(w);
    return out;
}

bool SetDmiField(DmiStrings* dmi, const std::string& field, const std::string& text) {
    struct Field {
        const char* name;
        std::string DmiStrings::*member;
    };
    static const Field kFields[] = {
        {"bios-vendor", &DmiStrings::biosVendor},
        {"bios-version", &DmiStrings::biosVersion},
        {"system-manufacturer", &DmiStrings::systemManufacturer},
        {"system-product", &DmiStrings::systemProduct},
        {"system-serial", &DmiStrings::systemSerial},
        {"board-manufacturer", &DmiStrings::boardManufacturer},
        {"board-product", &DmiStrings::boardProduct},
    };
    for (const Field& f : kFields) {
        if (field == f.name) {
            // A repeated field overwrites the earlier text, and empty text is accepted.
            dmi->*f.member = text;
            return true;
        }
    }
    return false;
}

bool IsPowerOfTwo(int64_t v) {
    // A power of two shares no bit with the number below it: 512 & 511 is 0, but 768 & 767 is 512.
    // The first test keeps out 0, which would pass the second.
    return v > 0 && (v & (v - 1)) == 0;
}

// One line of a profile; false with the reason in *why.
bool ParseLine(const std::string& keyword, std::string rest, Profile* p, std::string* why) {
    int64_t n = 0;
    if (keyword == "model") {
        // The comma operator stores the reason and then returns false; the other checks here use
        // the same form. Keywords with a single value, such as this one, take the last line given,
        // while cpu, memory, slot, chip and input lines add up in file order.
        if (rest.empty() || rest.size() >= 20)
            return *why = "model name must have 1-19 characters", false;
        p->model = rest;
        return true;
    }
    if (keyword == "model-id") {
        if (!ParseNumber(rest, 0, 9999, &n))
            return *why = "model-id needs a number", false;
        p->modelId = static_cast<int>(n);
        return true;
    }
    if (keyword == "dmi") {
        // Takes only the field name off, so the text that remains may contain blanks.
        std::string field = TakeWord(&rest);
        if (!SetDmiField(&p->dmi, field, rest))
            return *why = "unknown dmi field '" + field + "'", false;
        return true;
    }
    if (keyword == "cpu") {
        std::string mhz = TakeWord(&rest);
        std::string status = TakeWord(&rest);
        // With two words taken off, rest is the free text after the status; it may hold blanks or
        // be empty.
        ProfileCpu cpu{0, 0, rest};
        if (!ParseNumber(mhz, 0, 0xFFFF, &n) || !LookupCode(kCpuStatuses, status, &cpu.status))
            return *why = "cpu needs MHZ populated|disabled|empty TEXT", false;
        cpu.mhz = static_cast<int>(n);
        p->cpus.push_back(cpu);
        return true;
    }
    if (keyword == "memory-check") {
        if (!LookupCode(kMemoryChecks, rest, &p->memoryCheck))
            return *why = "unknown memory-check '" + rest + "'", false;
        return true;
    }
    if (keyword == "memory") {
        std::vector<std::string> w = Words(rest);
        if (w.size() != 2)
            return *why = "memory needs SOCKET SIZE", false;
        // Size 0 stands for an empty socket. Only "none" can give it, as numbers start at 1.
        ProfileMemory m{w[0], 0};
        if (w[1] != "none") {
            // The largest size accepted is 1 << 20 = 1,048,576 MB.
            if (!ParseNumber(w[1], 1, 1 << 20, &n) || !IsPowerOfTwo(n))
                return *why = "memory size must be a power of two in MB or none", false;
            m.sizeMb = static_cast<int>(n);
        }
        p->memory.push_back(m);
        return true;
    }
    if (keyword == "slot") {
        std::vector<std::string> w = Words(rest);
        ProfileSlot s{};
        // The word count must be tested first, since the lookups index w[1] and w[2].
        if (w.size() != 3 || !LookupCode(kSlotWidths, w[1], &s.width) ||
            !LookupCode(kSlotUsages, w[2], &s.usage))
            return *why = "slot needs NAME WIDTH available|in-use", false;
        s.name = w[0];
        p->slots.push_back(s);
        return true;
    }
    if (keyword == "chip") {
        std::vector<std::string> w = Words(rest);
        if (w.empty())
            return *why = "chip needs a kind", false;
        // The line number stays 0 here and is filled in by ParseProfile, which counts the lines.
        ProfileChip chip{w[0], {}, 0};
        for (size_t i = 1; i < w.size(); ++i) {
            // Splits at the first '=', so a value may contain more of them or be empty; an empty
            // key is refused.
            size_t eq = w[i].find('=');
            if (eq == std::string::npos || eq == 0)
                return *why = "chip parameter '" + w[i] + "' is not key=value", false;
            chip.params.emplace_back(w[i].substr(0, eq), w[i].substr(eq + 1));
        }
        p->chips.push_back(std::move(chip));
        return true;
    }
    if (keyword == "input") {
        std::vector<std::string> w = Words(rest);
        // The unit is stored as written, without a check here.
        if (w.size() != 3 || !ParseNumber(w[2], INT32_MIN, INT32_MAX, &n))
            return *why = "input needs NAME UNIT VALUE", false;
        p->inputs.push_back({w[0], w[1], n});
        return true;
    }
    *why = "unknown keyword '" + keyword + "'";
    return false;
}

}  // namespace

// With a repeated key the first one wins. An absent key gives nullopt, which differs from a key
// with an empty value.
std::optional<std::string> ProfileChip::Param(const std::string& key) const {
    for (const auto& [k, v] : params) {
        if (k == key)
            return v;
    }
    return std::nullopt;
}

// Whatever carries neither prefix counts as an option, so a mistyped prefix turns up here rather
// than being dropped.
std::vector<std::pair<std::string, std::string>> ProfileChip::Options() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& kv : params) {
        if (!kv.first.starts_with(kChipInputPrefix) && !kv.first.starts_with(kChipTiePrefix))
            out.push_back(kv);
    }
    return out;
}

std::vector<FanTie> ProfileChip::Ties() const {
    std::vector<FanTie> out;
    const std::string prefix = kChipTiePrefix;
    for (const auto& [k, v] : params) {
        if (k.starts_with(prefix))
            out.push_back({k.substr(prefix.size()), v});
    }
    return out;
}

std::vector<InputBinding> ProfileChip::Bindings() const {
    std::vector<InputBinding> out;
    const std::string prefix = kChipInputPrefix;
    for (const auto& [k, v] : params) {
        if (!k.starts_with(prefix))
            continue;
        // A leading '!' marks the binding as inverted and is cut from the name, so "!p3" becomes
        // "p3" with the flag set.
        bool inverted = v.starts_with('!');
        out.push_back({k.substr(prefix.size()), inverted ? v.substr(1) : v, inverted});
    }
    return out;
}

bool ParseNumber(const std::string& word, int64_t min, int64_t max, int64_t* value) {
    if (word.empty())
        return false;
    // strtoll sets errno on overflow but does not clear it on success, so an old error would
    // otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    // Base 0 lets the prefix choose the base: 0x10 is 16 and 010 is 8, while "08" fails because
    // the 8 is left over. *value is written only on success.
    long long v = std::strtoll(word.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v < min || v > max)
        return false;
    *value = v;
    return true;
}

bool ParseProfile(const std::string& text, Profile* profile, std::string* error) {
    Profile p;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Blank and comment lines count too, so the number in an error matches the file.
        ++number;
        std::string rest = Trim(line);
        // '#' opens a comment only at the start of a line; further on it is part of the text.
        if (rest.empty() || rest[0] == '#')
            continue;
        std::string keyword = TakeWord(&rest);
        std::string why;
        if (!ParseLine(keyword, rest, &p, &why)) {
            *error = "line " + std::to_string(number) + ": " + why;
            return false;
        }
        // back() is the chip that ParseLine has just added.
        if (keyword == "chip")
            p.chips.back().line = number;
    }
    // The model is the only line a profile must have.
    if (p.model.empty()) {
        *error = "no model line";
        return false;
    }
    *profile = std::move(p);
    return true;
}

bool LoadProfileFile(const std::string& path, Profile* profile, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = path + ": cannot be read";
        return false;
    }
    // A profile is a page or two of text; a device file would be read until
    // memory runs out.
    std::string text(kProfileMaxBytes + 1, '\0');
    // The buffer is one byte larger than the limit, so a file of exactly 1 MiB passes and a longer
    // one shows itself without being read to its end. A short read is the normal case, so the size
    // comes from gcount, not the stream state.
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kProfileMaxBytes) {
        *error = path + ": larger than 1 MiB, no board profile";
        return false;
    }
    if (!ParseProfile(text, profile, error)) {
        *error = path + ": " + *error;
        return false;
    }
    // Set after parsing, because ParseProfile replaces the whole profile.
    profile->source = path;
    return true;
}

std::string BoardDirectory() {
    return QARN_BOARD_DIR;
}

std::string ProfilePath(const std::string& nameOrPath) {
    // Any slash makes it a path, used as it stands; a file in the current folder therefore needs
    // "./" in front.
    if (nameOrPath.find('/') != std::string::npos)
        return nameOrPath;
    return BoardDirectory() + "/" + nameOrPath + kProfileSuffix;
}

std::vector<std::string> ProfileNames() {
    std::vector<std::string> names;
    DIR* dir = opendir(BoardDirectory().c_str());
    // A folder that cannot be opened gives an empty list, not an error.
    if (!dir)
        return names;
    const std::string suffix = kProfileSuffix;
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        // The size test skips a file called just ".board", which would give an empty name.
        if (name.size() > suffix.size() && name.ends_with(suffix))
            names.push_back(name.substr(0, name.size() - suffix.size()));
    }
    closedir(dir);
    // readdir returns entries in no fixed order.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace qarn::sim
