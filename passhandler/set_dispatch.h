// SETs that do more than store a number: those handled before the table, and
// the actions behind settings and triggers.
#pragma once

#include <cstdint>

namespace qarn {

enum SetSpecialResult : int {
    kSetNotSpecial = 0,  // go on with the table SET
    kSetRefused = 1,     // the SET fails: the model lacks the function
    kSetPerformed = 2,   // done; the request is answered
};

// Runs first for every SET; `value` is the SET's value text as snmpd gave
// it, already without quotes around the whole (snmpd sends none).
SetSpecialResult SetSpecialOID(const char* oid, const char* value);

// The action behind a setting, poll-interval or trigger row: 1 performed or
// accepted (a setting is then stored), 0 the model lacks the function.
int SetDispatch(const char* oid, int32_t value);

// One row of the SET dispatch table; DevicePath "#" when the action opens no
// device. The end row has OID "#" and FuncID 50.
struct MIBFuncEntry {
    char OID[50];
    char DevicePath[22];
    int32_t FuncID;
};
static_assert(sizeof(MIBFuncEntry) == 76);

inline constexpr int kMIBFuncRows = 51;
extern const MIBFuncEntry MIBFuncTable[kMIBFuncRows + 1];

// The row whose whole OID is `oid`, scanning up to the end row; null on a
// miss.
const MIBFuncEntry* FindMIBFunc(const char* oid);

// The actions. Every failure ends the process with its message and the
// pending pass reply.
int ASREnableFunc(const char* devicePath, int32_t value);
void RebootSystemFunc(int32_t value);
void BPDriverPowerOff(const char* devicePath, int32_t idsel1, int32_t idsel0, int32_t slot);
void BPCoolingFanDisable(const char* devicePath, int32_t idsel1, int32_t idsel0, int32_t value);
void BPCoolingFanSpeedGrade(const char* devicePath, int32_t idsel1, int32_t idsel0, int32_t grade);
void HX810SystemFanSpeedGrade(const char* devicePath, int32_t fan, int32_t grade);
void SetLocatorLED(int32_t command);

}  // namespace qarn
