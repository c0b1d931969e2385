// The kernel log: printk writes its text, with the priority prefix the
// caller put in front ("<1>"), to standard error. A capture collects the
// text instead, so tests can read what the module printed.
#pragma once

#include <string>
#include <vector>

namespace qarn {

int printk(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

class PrintkCapture {
  public:
    PrintkCapture();
    ~PrintkCapture();
    PrintkCapture(const PrintkCapture&) = delete;
    PrintkCapture& operator=(const PrintkCapture&) = delete;

    std::string Text() const;
    // The text split at newlines; a last unterminated piece counts as a line.
    std::vector<std::string> Lines() const;
    void Clear();
};

}  // namespace qarn
