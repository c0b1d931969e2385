/*
 * Sizes and fills printf-style texts in VFormat, which both composers reach, and ends a failed
 * process in ExitWithMessage: the log entry first, then a client's pass reply, then the exit.
 */
#include "common/message.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "common/pass_reply.h"
#include "common/program_role.h"
#include "common/sys_log.h"

namespace qarn {

namespace {

std::string VFormat(const char* format, va_list args) {
    // The measuring vsnprintf uses up its argument list, so it runs on a copy and args stays fresh
    // for the second pass.
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0)
        return {};
    // The extra byte holds the NUL that vsnprintf writes; the resize drops it, so "abc" is
    // formatted in 4 bytes and returned as 3.
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string FormatOne(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out = VFormat(format, args);
    va_end(args);
    return out;
}

}  // namespace

std::string ComposeMessage(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out = VFormat(format, args);
    va_end(args);
    return out;
}

std::string ComposeNamedMessage(NameFormat<NameConversion::kPlain> plain,
                                NameFormat<NameConversion::kWide> wide, std::string_view name) {
    std::string text(name);
    // A name of 80 characters still takes the plain format, one of 81 the wide.
    const char* format = text.size() > kMessageNameMax ? wide.c_str() : plain.c_str();
    return FormatOne(format, text.c_str());
}

void ExitWithMessage(const char* identity, const std::string& text, PassReplyOnExit reply) {
    WriteSysLog(identity, text);
    if (reply == PassReplyOnExit::kPrint && IsClientBuild())
        PrintPassReply();
    std::fflush(nullptr);
    std::exit(1);
}

}  // namespace qarn
