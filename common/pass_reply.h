// The answer a pass handler prints when it has to give up, so that the SNMP
// agent always receives one.
#pragma once

#include <string>

namespace qarn {

// Prints the current reply and a newline on standard output; a null reply
// prints nothing at all.
void PrintPassReply();

// Makes the reply "OID\nstring\nVALUE" with the current value text, held in a
// process-wide buffer, and points both replies at it.
void SetPassStringReply(const char* oid);

// The first reply (printed by PrintPassReply) starts as "not-writable", the
// second as "wrong-type". The texts must outlive their use (literals or the
// process-wide buffer).
void SetPassReply(const char* text);
void SetPassReply2(const char* text);
const char* PassReply();
const char* PassReply2();

// The process-wide value text, empty at start.
std::string& PassValueText();

}  // namespace qarn
