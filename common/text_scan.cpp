/*
 * Reads descriptors and files into strings and cuts text into lines, words and numbers. The Next
 * functions are cursors: each takes its piece off the front of the caller's view, and the
 * splitting functions loop over them until they return false. Views handed out point into the
 * caller's text, which must outlive them.
 */
#include "common/text_scan.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "platform/unique_fd.h"

namespace qarn {
namespace {

constexpr std::string_view kBlanks = " \t\n\v\f\r";

}  // namespace

void ReadAllFrom(int fd, std::string* text) {
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        // End of file and a read error look the same to the caller, who keeps what was read so
        // far.
        if (n <= 0)
            return;
        text->append(chunk, static_cast<std::size_t>(n));
    }
}

bool ReadWholeFile(const std::string& path, std::string* text) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return false;
    // Cleared only after the open succeeded, so a failed call leaves the caller's old text in
    // place.
    text->clear();
    ReadAllFrom(fd.get(), text);
    return true;
}

bool NextLine(std::string_view* text, std::string_view* line, char delimiter) {
    if (text->empty())
        return false;
    const std::size_t end = text->find(delimiter);
    *line = text->substr(0, end);
    // Steps over the delimiter as well, if there was one. "a\n\nb" gives "a", "" and "b"; "a\n"
    // gives just "a".
    text->remove_prefix(end == std::string_view::npos ? text->size() : end + 1);
    return true;
}

std::string_view FirstLine(std::string_view text) {
    return text.substr(0, text.find('\n'));
}

std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    for (std::string_view line; NextLine(&text, &line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> LineStrings(std::string_view text) {
    std::vector<std::string> lines;
    for (std::string_view line; NextLine(&text, &line);) lines.emplace_back(line);
    return lines;
}

bool NextWord(std::string_view* text, std::string_view* word) {
    const std::size_t start = text->find_first_not_of(kBlanks);
    if (start == std::string_view::npos) {
        text->remove_prefix(text->size());
        return false;
    }
    text->remove_prefix(start);
    // The last word has no blank after it; the minimum turns that npos into the length left.
    const std::size_t end = std::min(text->find_first_of(kBlanks), text->size());
    *word = text->substr(0, end);
    text->remove_prefix(end);
    return true;
}

std::vector<std::string> SplitWords(std::string_view text) {
    std::vector<std::string> words;
    for (std::string_view word; NextWord(&text, &word);) words.emplace_back(word);
    return words;
}

bool NextInt(std::string_view* text, int32_t* value) {
    // Works on a copy so that a failure leaves the caller's text untouched.
    std::string_view rest = *text;
    const std::size_t start = rest.find_first_not_of(kBlanks);
    if (start == std::string_view::npos)
        return false;
    rest.remove_prefix(start);
    // from_chars takes a minus sign but not a plus.
    if (rest.size() > 1 && rest[0] == '+' && rest[1] != '-')
        rest.remove_prefix(1);
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), *value);
    // Covers both no digits and a value outside int32_t; from_chars leaves *value unchanged in
    // either case.
    if (error != std::errc())
        return false;
    // Counted from the start of the original text, so the skipped blanks and plus sign go too: "
    // +12ab" yields 12 and leaves "ab".
    text->remove_prefix(static_cast<std::size_t>(end - text->data()));
    return true;
}

}  // namespace qarn
