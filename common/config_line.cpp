// The line syntax of the configuration files: reading a line in pieces of 79
// characters, and writing one whole through a temporary file and a rename.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/config_writer.h"
#include "common/file_replace.h"
#include "common/message.h"
#include "common/sys_log.h"
#include "common/sys_path.h"

namespace qarn {

ConfLineStatus ReadConfLine(std::FILE* fp, ConfLine* line) {
    char piece[kConfLineMax + 1];
    int length = 0;
    int c = 0;
    while (length < kConfLineMax && (c = std::getc(fp)) != EOF) {
        if (c == '\n')
            break;
        piece[length++] = static_cast<char>(c);
    }
    if (length == 0 && c == EOF)
        return ConfLineStatus::kEnd;
    // A full piece takes the newline that ends it along (80 columns); any
    // other character starts the next piece.
    if (length == kConfLineMax) {
        c = std::getc(fp);
        if (c != '\n' && c != EOF)
            std::ungetc(c, fp);
    }
    piece[length] = '\0';

    char* equals = std::strchr(piece, '=');
    if (equals == nullptr)
        return ConfLineStatus::kNoEquals;
    char* end = std::strchr(equals + 1, ';');
    if (end == nullptr)
        return ConfLineStatus::kNoEnd;
    *end = '\0';
    *equals = '\0';
    std::strcpy(line->key, piece);
    std::strcpy(line->value, equals + 1);
    return ConfLineStatus::kLine;
}

void ForEachConfLine(std::FILE* fp, const ConfLineErrors& errors,
                     const std::function<void(const ConfLine&)>& onLine) {
    const PassReplyOnExit reply =
        errors.printPassReply ? PassReplyOnExit::kPrint : PassReplyOnExit::kNone;
    ConfLine line;
    for (;;) {
        switch (ReadConfLine(fp, &line)) {
            case ConfLineStatus::kEnd:
                return;
            case ConfLineStatus::kNoEquals:
                ExitWithMessage(errors.identity, errors.noEquals, reply);
            case ConfLineStatus::kNoEnd:
                ExitWithMessage(errors.identity, errors.noEnd, reply);
            case ConfLineStatus::kLine:
                onLine(line);
                break;
        }
    }
}

int32_t ConfValueToInt(const char* value) {
    const char* p = value;
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    // Clamped rather than wrapped, so a huge number reads as the nearest one.
    int64_t number = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        number = number * 10 + (*p - '0');
        if (number > int64_t{INT32_MAX} + 1)
            number = int64_t{INT32_MAX} + 1;
    }
    if (negative)
        number = -number;
    if (number > INT32_MAX)
        number = INT32_MAX;
    return static_cast<int32_t>(number);
}

// --- writing

ConfFileWriter::ConfFileWriter(const char* function) : function_(function) {}

ConfFileWriter::~ConfFileWriter() = default;

bool ConfFileWriter::Open(const std::string& logicalPath) {
    real_ = SysPath(logicalPath);
    struct stat old;
    mode_ = ::stat(real_.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
    text_.clear();
    return true;
}

void ConfFileWriter::Line(const char* key, const char* value) {
    // The readers split a longer line and cut a value at ';' or a newline, so
    // such a line would come back as another setting or stop the next start.
    if (std::strlen(key) + std::strlen(value) + 2 > static_cast<std::size_t>(kConfLineMax)) {
        WriteSysLog(
            kIdentQarn,
            ComposeMessage(
                "Warning #49(%s): The line of %s is longer than 79 characters, not written!",
                function_, key));
        return;
    }
    if (std::strpbrk(key, "=;\r\n") != nullptr || std::strpbrk(value, ";\r\n") != nullptr) {
        WriteSysLog(kIdentQarn,
                    ComposeMessage(
                        "Warning #50(%s): The value of %s holds ';' or a line break, not written!",
                        function_, key));
        return;
    }
    text_.append(key).append("=").append(value).append(";\n");
}

void ConfFileWriter::Line(const char* key, int32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    Line(key, text);
}

bool ConfFileWriter::Commit() {
    return ReplaceFile(real_, text_, mode_);
}

}  // namespace qarn
