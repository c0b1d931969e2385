#include "common/pass_reply.h"

#include <cstdio>

namespace qarn {

namespace {

const char* g_passReply = "not-writable";
const char* g_passReply2 = "wrong-type";
std::string g_valueText;
std::string g_stringReply;

}  // namespace

void PrintPassReply() {
    if (g_passReply == nullptr)
        return;
    std::fputs(g_passReply, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void SetPassStringReply(const char* oid) {
    g_stringReply = std::string(oid) + "\nstring\n" + g_valueText;
    g_passReply = g_stringReply.c_str();
    g_passReply2 = g_stringReply.c_str();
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
    return g_valueText;
}

}  // namespace qarn
