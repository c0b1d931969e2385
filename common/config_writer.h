// Writes one configuration file afresh: the lines go to a temporary file in
// the same directory, which replaces the old file only when it is complete,
// so a reader never sees half a file and a failed write leaves the old one.
#pragma once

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

    // Creates the temporary file beside the logical path; false when it
    // cannot.
    bool Open(const std::string& logicalPath);
    // "key=value;" and a newline. A line the readers would not read back as
    // written (longer than 79 characters, or a value holding ';' or a line
    // break) is logged and left out.
    void Line(const char* key, const char* value);
    void Line(const char* key, int32_t value);
    // Flushes and renames over the file; false when any step failed.
    bool Commit();

  private:
    const char* function_;
    std::string real_;
    std::string temp_;
    std::FILE* file_ = nullptr;
    bool failed_ = false;
};

}  // namespace qarn
