// The main-monitor poll: once a second the raw byte of every board sensor is
// read through the driver, converted and published in its polling row and
// MIB row; boards with the second monitor also poll its six voltages.
#pragma once

#include <cstdint>
#include <functional>

namespace qarn {

// One pass over the main-monitor rows 0-22.
void PollLM78();
// One pass over the extra-voltage rows 118-123 of the second monitor.
void PollHX810();
// Whether the loop polls the second monitor for this chip type (2, 3, 5, 6).
bool HasSecondMonitor(int32_t chipType);

// Converts one main-monitor byte by sensor code into *value; a fan code
// publishes its reading on the row its fan number maps to instead. A code
// outside the table logs Error #38 and exits with 1.
void Translation(int32_t code, uint8_t raw, int32_t* value);
// Converts one second-monitor byte by port (0-5); another port logs Error
// #40 and exits with 1.
void HX810_Translation(int32_t port, uint8_t raw, int32_t* value);

// Set by the fan branch of Translation: the value is already published.
extern bool FanRowPublished;

// Sources of the event action program, by temperature.
enum EventActionSource : int {
    kEventSourceSystemTemp = 3,
    kEventSourceCPU1Temp = 4,
    kEventSourceCPU2Temp = 5,
};

// Starts the event action program for an over-temperature source, detached
// (threshold_event.cpp).
void StartEventAction(int source);
// What the temperature check calls to start the program: StartEventAction
// unless a test gives its own; empty restores it.
void SetEventActionStarter(std::function<void(int source)> starter);

}  // namespace qarn
