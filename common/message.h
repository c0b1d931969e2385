// Numbered messages: "Error #27(GetOIDValue): Can't find OID(%s)!". Each one
// is written out whole at the single line that reports it, so a search for
// its number finds that line; these helpers only fill in and deliver it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qarn {

// printf-style composition of a message whose format is a literal at the call.
// The message helpers are cold: a message means a failure or an event, and
// keeping them apart keeps a pass request's own code on few pages.
[[gnu::cold]] std::string ComposeMessage(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

// Longest path or object identifier a message prints with its plain "%s"
// form; a longer one is printed by the message of the next lower number,
// whose format has "%-80s" in its place.
inline constexpr std::size_t kMessageNameMax = 80;

// The conversion a named message prints its name with: "%s" in the plain
// text, "%-80s" in the wide one numbered just below it.
enum class NameConversion { kPlain, kWide };

// A message format with exactly one conversion, which is `conversion`. Checked
// when the program is compiled, so a pair can never be fed a wrong format nor
// have its two texts swapped.
template <NameConversion conversion>
class NameFormat {
  public:
    template <std::size_t N>
    consteval NameFormat(const char (&format)[N])
        : format_(format) {  // NOLINT: implicit on purpose
        constexpr std::string_view want = conversion == NameConversion::kPlain ? "%s" : "%-80s";
        int conversions = 0;
        for (std::size_t i = 0; i + 1 < N; ++i) {
            if (format[i] != '%')
                continue;
            if (format[i + 1] == '%') {
                ++i;
                continue;
            }
            ++conversions;
            if (!StartsWith(format + i, N - 1 - i, want))
                FormatMustPrintOneName();
        }
        if (conversions != 1)
            FormatMustPrintOneName();
    }
    const char* c_str() const { return format_; }

  private:
    static consteval bool StartsWith(const char* s, std::size_t n, std::string_view prefix) {
        return n >= prefix.size() && std::string_view(s, prefix.size()) == prefix;
    }
    // Not constexpr: reaching it makes the constant evaluation, and so the
    // build, fail.
    static void FormatMustPrintOneName() {}

    const char* format_;
};

// Composes a message that names one path or object identifier: `plain` (with
// "%s") when the name has at most 80 characters, else `wide` (with "%-80s").
[[gnu::cold]] std::string ComposeNamedMessage(NameFormat<NameConversion::kPlain> plain,
                                              NameFormat<NameConversion::kWide> wide,
                                              std::string_view name);

// Whether the pending pass reply is printed before a fatal exit.
enum class PassReplyOnExit { kPrint, kNone };

// The end of a failed user program: logs the message under the identity, in a
// client program prints the pending pass reply first (kPrint), exits with 1.
[[noreturn, gnu::cold]] void ExitWithMessage(const char* identity, const std::string& text,
                                             PassReplyOnExit reply = PassReplyOnExit::kPrint);

}  // namespace qarn
