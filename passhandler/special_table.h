// The request-time tables that a GET answers without the MIB table: log
// pages, PCI and LAN cards, file systems, processors, md arrays and the
// service tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qarn {

// Returns when the OID is not one of the tables; otherwise prints the whole
// answer and ends the process with status 0.
void GetSpecialTable(const char* oid);

// What the classification made of a table OID: the form's number (1-25, 0
// for no table), the index or function number, and the form's class text or
// function identifier.
struct SpecialTableMatch {
    int form = 0;
    long index = 0;
    const char* text = "";
    int32_t funcID = 0;
};
SpecialTableMatch ClassifySpecialTable(const char* oid);

// The part of the OID from after its k-th dot up to before the n-th dot that
// follows (or the end): k = m + 1 starts at component m, where component 0
// is the first number.
std::string GetOIDSubString(std::string_view oid, int k, int n);

// Type words of CheckTableIndex.
inline constexpr int kIndexInteger = 1;
inline constexpr int kIndexString = 2;
// A negative index answers 0 or the empty string and ends the process with
// status 0; otherwise returns.
void CheckTableIndex(const char* oid, long index, int type);

// Reply texts from command output: at most 1,999 characters, with newlines
// turned into the two characters \n and bytes above 127 into \xHH as asked.
// An escape that does not fit whole is left out.
inline constexpr std::size_t kTableReplyMax = 1999;
inline constexpr unsigned kEscapeNewlines = 1;
inline constexpr unsigned kEscapeBytes = 2;
// `max` raises the limit for texts that are not request-time tables'.
std::string EscapeReplyText(std::string_view text, unsigned escapes,
                            std::size_t max = kTableReplyMax);

// The processor table from /proc/cpuinfo; 1 when the file cannot be read.
int ReadCpuInfo();
// "n" with 0: the processor count; "d" with i: processor i's description
// (from 1), "N/A" outside the table; anything else the empty text.
const char* GetCpuInfoItem(long i, const char* query);

}  // namespace qarn
