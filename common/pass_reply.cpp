#include "common/pass_reply.h"

#include <cstdio>

namespace qarn {

namespace {

constinit const char* g_passReply = "not-writable";
constinit const char* g_passReply2 = "wrong-type";

// Made at the first use: a request that never composes a string reply sets
// nothing up for them.
std::string& ValueText() {
    static std::string text;
    return text;
}
std::string& StringReply() {
    static std::string reply;
    return reply;
}

}  // namespace

void PrintPassReply() {
    if (g_passReply == nullptr)
        return;
    std::fputs(g_passReply, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void SetPassStringReply(const char* oid) {
    std::string& reply = StringReply();
    reply = std::string(oid) + "\nstring\n" + ValueText();
    g_passReply = reply.c_str();
    g_passReply2 = reply.c_str();
}

void SetPassReply(const char* text) {
    g_passReply = text;
}
void SetPassReply2(const char* text) {
    g_passReply2 = text;
}
const char* PassReply() {
    return g_passReply;
}
const char* PassReply2() {
    return g_passReply2;
}
std::string& PassValueText() {
    return ValueText();
}

}  // namespace qarn
