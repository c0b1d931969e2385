// Whole-file reads and the line and word splitting of the text readers,
// without the C++ stream library: linked into the static pass handler, that
// library's locale and character-set set-up slows every request's start.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qarn {

// Everything left on `fd` appended to `text`, until end of file or an error.
void ReadAllFrom(int fd, std::string* text);

// The whole file at the real path `path`; false (errno set) only when it
// cannot be opened. A read error ends the text where it stopped.
bool ReadWholeFile(const std::string& path, std::string* text);

// The next line of `text` as getline takes it: up to `delimiter`, which is
// consumed; a last line without one is still a line, nothing after a final
// delimiter is not. False when `text` is used up.
bool NextLine(std::string_view* text, std::string_view* line, char delimiter = '\n');

// The first line of `text`, as getline takes it from a text that is not empty.
std::string_view FirstLine(std::string_view text);

// Every line of `text` as NextLine gives them, as views into it or as copies.
std::vector<std::string_view> SplitLines(std::string_view text);
std::vector<std::string> LineStrings(std::string_view text);

// The next word of `text`: blanks (space, \t, \n, \v, \f, \r) skipped before
// it, the word running to the next blank. False when only blanks are left.
bool NextWord(std::string_view* text, std::string_view* word);

// Every word of `text` as NextWord gives them.
std::vector<std::string> SplitWords(std::string_view text);

// A decimal number after any blanks, taking the longest run that forms one
// (an optional sign, digits) and leaving the rest; false, with `text`
// unchanged, when none starts there or it does not fit.
bool NextInt(std::string_view* text, int32_t* value);

}  // namespace qarn
