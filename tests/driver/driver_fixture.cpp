/*
 * Puts the driver's globals and clock into a known state before a test, then detaches the clock,
 * which dies with the fixture, and restores the saved model table and index.
 */
#include "driver_fixture.h"

#include <algorithm>
#include <iterator>

namespace qarn {

void DriverTest::SetUp() {
    std::copy(std::begin(g_SysModel), std::end(g_SysModel), savedModels_);
    savedModelIndex_ = g_nSysModelIndex;
    ResetModuleState();
    SetSystemClock(&clock_);
}

void DriverTest::TearDown() {
    SetSystemClock(nullptr);
    std::copy(std::begin(savedModels_), std::end(savedModels_), g_SysModel);
    g_nSysModelIndex = savedModelIndex_;
}

int DriverTest::Call(uint32_t cmd, void* buf, size_t size) {
    UserSpaceScope scope(buf, size);
    return orlo_ioctl(nullptr, nullptr, cmd, reinterpret_cast<unsigned long>(buf));
}

}  // namespace qarn
