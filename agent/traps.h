// The daemon's outbound alerts: snmp_trap.conf, the argument vector every
// SNMPv1 trap is sent with, the alert e-mail, and the detached start of a
// fixed command line (the event action program).
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "abi/segment.h"

namespace qarn {

inline constexpr char kTrapConfFile[] = "/snmp_trap.conf";
inline constexpr char kTrapEnterprise[] = ".1.3.6.1.4.1.32473";

// Words of the trap argument vector, by position.
enum TrapWord : int {
    kTrapWordTool = 0,         // "snmptrap"
    kTrapWordVersionFlag = 1,  // "-v"
    kTrapWordVersion = 2,      // "1"
    kTrapWordCommunity = 3,    // the bare community; "-c" goes before it at the send
    kTrapWordHost = 4,
    kTrapWordEnterprise = 5,
    kTrapWordAgent = 6,    // "": the sender's own address
    kTrapWordGeneric = 7,  // "6": enterprise-specific
    kTrapWordSpecific = 8,
    kTrapWordUptime = 9,  // "": the sender's own
    kTrapWordMessageOid = 10,
    kTrapWordTextType = 11,  // "s"
    kTrapWordText = 12,
    kTrapWordValueOid = 13,
    kTrapWordValueType = 14,  // "i"
    kTrapWordValue = 15,
    kTrapWords = 16,
};

// The vector lives for the daemon's run; the threshold pass fills the
// per-event words and IssueTrap sends it.
struct TrapArgVector {
    std::string word[kTrapWords];
};
extern TrapArgVector TrapArgv;

// The vector's initial placeholders.
void ResetTrapArgv();
// The argv snmptrap runs with: every word but the community, which the tool
// reads from a private snmp.conf (an argv is readable by every local user).
std::vector<std::string> TrapExecArgv();
// The bare community, for the daemon's own SNMP queries.
const std::string& TrapCommunity();

// Reads snmp_trap.conf (creating it with the defaults when missing) into the
// community and host words; e-mail keys move into their MIB rows and out of
// the file, and orlo.conf is rewritten. Malformed files end the daemon.
void ReadTrapConfFile();
// Writes the default file, mode 0600 (it holds the community).
void CreateTrapFile();
// Reads only LM78ChassisIntrusionExist into the segment's hardware block; a
// missing file changes nothing.
void ReadChassisIntrusionType();
// The same into a word of the caller's (the command-line re-configuration has
// no segment).
void ReadChassisIntrusionType(int32_t* exist);

// Sends the trap the vector describes, with the device name added to the
// text of drive and md rows. Returns the tool's wait status, or -1.
int IssueTrap();

// The exact bytes of the alert mail for a time and an alert text.
std::string AlertMailText(std::time_t now, std::string_view text);
// Letters, digits and "._%+-@", not beginning with '-'.
bool IsPlainMailAddress(std::string_view address);
// Sends the alert mail to the addresses of the two e-mail rows through
// sendmail's standard input. An address that is not plain sends nothing and
// logs why. Returns the tool's wait status, or -1.
int SendAlertMail(const char* text);

// Starts "/bin/sh -c command" detached (the daemon never waits for it).
// 0, or -1 when no process could be created.
int NonBlockSystem(const char* command);

// --- Bounds on alert children

// How long one trap or mail child may run before it is stopped.
inline constexpr int kAlertChildSeconds = 5;
// How long all alert children of one threshold pass may take together: well
// inside the watchdog's shortest time-out, so a hung tool cannot let the
// server restart.
inline constexpr int kAlertPassSeconds = 30;

// The clock the bounds are kept on: the monotonic clock, unless a test puts
// in one whose pause moves its time faster than real time. A default-made
// AlertClock restores the monotonic clock.
struct AlertClock {
    long long (*nowMs)() = nullptr;  // milliseconds
    void (*pause)() = nullptr;       // one look's wait while a child runs
};
void SetAlertClock(AlertClock clock);

// Opens and closes one pass's budget; outside a pass each child only has its
// own bound.
void BeginAlertBudget();
void EndAlertBudget();

// Runs argv (argv[0] through PATH, then `fallback` when not empty) with
// `input` on its standard input, for at most the child's bound and what is
// left of the pass's budget; a child still running then is killed with its
// process group and logged; `env` entries ("NAME=VALUE") are added to its
// environment. Returns the wait status, or -1 when it was not run or had to
// be stopped.
int RunAlertChild(const std::vector<std::string>& argv, const std::string& fallback,
                  const std::string& input, const std::vector<std::string>& env = {});

}  // namespace qarn
