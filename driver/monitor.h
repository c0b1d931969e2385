// Monitor register access: the daemon names every mainboard sensor by a
// register of the W83781D family (plus pseudo registers 0x28-0x33 for fans
// 1-12 and 0xF1-0xFC for their divisors); HW_IOR turns that into the access
// the running board needs.
#pragma once

#include <cstdint>

namespace qarn::orlo {

inline constexpr int kChassisFans = 12;
inline constexpr uint8_t kChassisFanIdle = 0x7F;  // multiplexer input of no switch yet

// Last count read for each fan that shares a monitor input.
extern uint8_t ucChassisFanSpeed[kChassisFans];
// Multiplexer input the chassis-fan switching selected last.
extern uint8_t ucCurrentChassisFan;

// 1 done, 0 failed; *value is what the callers get back either way.
int32_t HW_IOR(int32_t reg, uint8_t* value);
int32_t GetFanSpeed(int32_t reg, uint8_t* value);
int32_t GetFanDivisor(int32_t reg, uint8_t* value);

inline constexpr uint8_t kHQ3Unsupported = 0xFF;
uint8_t Translate2HQ3Address(int32_t reg, bool model30);
void Translate2HQ3Value(int32_t reg, uint8_t* value);

// Decides the path to the board monitor at load: ISA when the index/data
// ports answer, unless the module parameter forces one.
void HaveISAPath();

// Intrusion debounce: start, deadline, debounce seconds, reported state,
// debouncing flag.
struct ChassisStatusWords {
    int32_t start;
    int32_t deadline;
    int32_t seconds;
    int32_t state;
    int32_t debouncing;
};
extern ChassisStatusWords ChassisStatus;
// Feeds the byte read from register 0x42; called under CheckChassis_Semaphore.
void CheckChassisStatus(int32_t reg, uint8_t value);

void ResetMonitorState();

}  // namespace qarn::orlo
