// Writes one configuration file afresh: the lines are gathered in memory and
// replace the old file whole on Commit (ReplaceFile), so a reader never sees
// half a file, a failed write leaves the old one, and a writer that ends
// before Commit leaves no temporary file behind.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace qarn {

class ConfFileWriter {
  public:
    // function names the writer in its numbered messages.
    explicit ConfFileWriter(const char* function);
    ~ConfFileWriter();
    ConfFileWriter(const ConfFileWriter&) = delete;
    ConfFileWriter& operator=(const ConfFileWriter&) = delete;

    // Starts the file at the logical path; the new file keeps the old one's
    // mode (a first file gets what a umask of 022 gives).
    bool Open(const std::string& logicalPath);
    // "key=value;" and a newline. A line the readers would not read back as
    // written (longer than 79 characters, or a value holding ';' or a line
    // break) is logged and left out.
    void Line(const char* key, const char* value);
    void Line(const char* key, int32_t value);
    // Replaces the file with the lines; false when that failed.
    bool Commit();

  private:
    const char* function_;
    std::string real_;
    mode_t mode_ = 0644;
    std::string text_;
};

}  // namespace qarn
