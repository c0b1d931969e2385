// qarn_agent's entry: the daemon start-up in its fixed order, the one-second
// main loop, and the state that the daemon's pieces share for the whole run.
#pragma once

#include <csignal>
#include <cstdint>
#include <ctime>

namespace qarn {

inline constexpr char kOrloDevicePath[] = "/dev/orlo";

// The daemon's /dev/orlo, opened once at start-up and kept open for the
// whole run (its last close disarms the watchdog): 0, or -1 with errno, as
// ioctl(2). Fails with ENODEV while the device is not open.
int DaemonIoctl(unsigned long command, void* arg);

// Process-wide daemon state.
extern std::time_t StartTime;  // taken once before the loop
extern int32_t DriveCount;     // known file systems
extern int32_t NicCount;
extern int32_t SmartCount;
// Both 1 before the threshold pass runs (see the loop's FRU and chassis-fan
// steps).
extern volatile std::sig_atomic_t MainLoopRunning;
extern volatile std::sig_atomic_t LoopWarmedUp;

// The program: no argument runs the daemon, one option (or
// --IPMI_GETSELENTRY with two numbers) runs that operation. Returns the exit
// status of a one-shot run; the daemon never returns.
int Main(int argc, char** argv);

// Detaches into the background: the parent exits 0. Stays in the
// foreground when /dev/null cannot take descriptors 0-2.
void Daemonize();

// Starts the host information services and reads the NIC count; 0, or -1
// when the count cannot be read (NicCount is then 8). Never ends the program.
int InitSubFunction();

// The NIC count from `lspci -n` output as this host's lspci prints it (with
// or without the "Class " word before the class).
inline constexpr char kNicCountCommand[] =
    "lspci -n 2>/dev/null | grep -E '^[^ ]+ (Class )?0200: ' | wc -l";

// The start-up after the alive check and the detach, from opening the device
// to the timer; exits on any
// fatal failure.
void DaemonStartUp();
// One pass of the main loop, serving the timer and requests between steps
// and in place of its one-second sleep.
void MainLoopPass();
// The pass's steps, in order, without the sleep.
void RunLoopSteps();

}  // namespace qarn
