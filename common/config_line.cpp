// The line syntax of the configuration files: reading a line in pieces of 79
// characters, and writing one through a temporary file and a rename.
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

namespace {

// The temporary files of the rewrites under way. A fatal message inside a
// rewrite ends the process through exit(), which skips the writer's
// destructor; the exit handler removes them instead.
std::vector<std::string>& OpenTempFiles() {
    static std::vector<std::string> files;
    return files;
}

void RemoveOpenTempFiles() {
    for (const std::string& temp : OpenTempFiles()) ::unlink(temp.c_str());
}

void TrackTempFile(const std::string& temp) {
    // The list is made before the handler is registered, so that it is
    // destroyed only after the handler has run.
    std::vector<std::string>& files = OpenTempFiles();
    static const bool registered = std::atexit(RemoveOpenTempFiles) == 0;
    (void)registered;
    files.push_back(temp);
}

void ForgetTempFile(const std::string& temp) {
    std::vector<std::string>& files = OpenTempFiles();
    files.erase(std::remove(files.begin(), files.end(), temp), files.end());
}

}  // namespace

ConfFileWriter::ConfFileWriter(const char* function) : function_(function) {}

ConfFileWriter::~ConfFileWriter() {
    if (file_ != nullptr)
        std::fclose(file_);
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        ForgetTempFile(temp_);
    }
}

bool ConfFileWriter::Open(const std::string& logicalPath) {
    real_ = SysPath(logicalPath);
    // ".NAME.XXXXXX" in the file's own directory, so the rename stays there.
    std::size_t slash = real_.rfind('/');
    std::size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
    std::string pattern = real_.substr(0, nameAt) + "." + real_.substr(nameAt) + ".XXXXXX";
    int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        return false;
    temp_ = pattern;
    TrackTempFile(temp_);
    // The new file keeps the old one's mode; a first file gets what a umask
    // of 022 gives.
    struct stat old;
    mode_t mode = ::stat(real_.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
    file_ = ::fdopen(fd, "w");
    if (file_ == nullptr) {
        ::close(fd);
        return false;
    }
    return ::fchmod(fd, mode) == 0;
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
    if (std::fprintf(file_, "%s=%s;\n", key, value) < 0)
        failed_ = true;
}

void ConfFileWriter::Line(const char* key, int32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    Line(key, text);
}

bool ConfFileWriter::Commit() {
    std::FILE* file = file_;
    file_ = nullptr;
    bool ok = !failed_ && std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0;
    ok = std::fclose(file) == 0 && ok;
    if (!ok || ::rename(temp_.c_str(), real_.c_str()) != 0)
        return false;
    ForgetTempFile(temp_);
    temp_.clear();
    return true;
}

}  // namespace qarn
