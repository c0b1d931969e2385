/*
 * Formats log text and sends it to standard error or, while at least one capture is alive, to a
 * shared buffer. Captures that overlap share that buffer, and only the first clears it on entry,
 * so a nested one also sees earlier text. One mutex guards both the depth and the buffer.
 */
#include "kernel/printk.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace qarn {

namespace {
std::mutex g_printkMutex;
int g_captureDepth = 0;
std::string g_captured;
}  // namespace

int printk(const char* fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    // Text past 1023 characters is cut, yet n still counts the full length.
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0)
        return n;
    std::lock_guard lock(g_printkMutex);
    if (g_captureDepth > 0) {
        g_captured += buf;
    } else {
        fputs(buf, stderr);
        fflush(stderr);
    }
    return n;
}

PrintkCapture::PrintkCapture() {
    std::lock_guard lock(g_printkMutex);
    if (g_captureDepth++ == 0)
        g_captured.clear();
}

PrintkCapture::~PrintkCapture() {
    std::lock_guard lock(g_printkMutex);
    --g_captureDepth;
}

std::string PrintkCapture::Text() const {
    std::lock_guard lock(g_printkMutex);
    return g_captured;
}

std::vector<std::string> PrintkCapture::Lines() const {
    std::string text = Text();
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, nl - start));
        // Stepping past a final newline ends the loop, so "a\nb\n" gives two lines, not a third
        // empty one.
        start = nl + 1;
    }
    return lines;
}

void PrintkCapture::Clear() {
    std::lock_guard lock(g_printkMutex);
    g_captured.clear();
}

}  // namespace qarn
