// SETs that do more than store a number: those handled before the table, and
// the actions behind settings and triggers.
#pragma once

#include <cstdint>

namespace qarn {

enum SetSpecialResult : int {
    kSetNotSpecial = 0,  // go on with the table SET
    kSetRefused = 1,     // the SET fails; the pass reply is already chosen
    kSetPerformed = 2,   // done; the request is answered
};

// Runs first for every SET; `value` is the SET's value text as snmpd gave
// it, already without quotes around the whole (snmpd sends none).
SetSpecialResult SetSpecialOID(const char* oid, const char* value);

// The action behind a setting, poll-interval or trigger row: 1 performed or
// accepted (a setting is then stored), 0 the model lacks the function.
int SetDispatch(const char* oid, int32_t value);

}  // namespace qarn
